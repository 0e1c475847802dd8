"""The consumer that `conan create . --test-folder=tests/package/conan` builds:
a program linked through CMakeDeps, and the pkg-config file of PkgConfigDeps."""
import os

from conan import ConanFile
from conan.errors import ConanException
from conan.tools.build import can_run
from conan.tools.cmake import CMake, cmake_layout


class HtmlBuilderTestConan(ConanFile):
    settings = "os", "arch", "compiler", "build_type"
    generators = "CMakeDeps", "CMakeToolchain", "PkgConfigDeps"

    def requirements(self):
        self.requires(self.tested_reference_str)

    def layout(self):
        cmake_layout(self)

    def build(self):
        cmake = CMake(self)
        cmake.configure()
        cmake.build()

    def test(self):
        pc = os.path.join(self.generators_folder, "htmlbuilder.pc")
        if not os.path.isfile(pc):
            raise ConanException(f"PkgConfigDeps made no {pc}")
        if can_run(self):
            self.run(os.path.join(self.cpp.build.bindir, "consumer"), env="conanrun")
