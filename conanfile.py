"""Conan 2 recipe for htmlbuilder, the library alone (no tests, no tool).

    conan create . --test-folder=tests/package/conan              # shared
    conan create . --test-folder=tests/package/conan -o "&:shared=False"

Consumers take the CMake package (find_package(htmlbuilder), target
htmlbuilder::htmlbuilder) from CMakeDeps and htmlbuilder.pc from
PkgConfigDeps, made from package_info() below.
"""
import os
import re

from conan import ConanFile
from conan.tools.build import check_min_cppstd
from conan.tools.cmake import CMake, CMakeToolchain, cmake_layout
from conan.tools.files import copy, load, rmdir

required_conan_version = ">=2.0"


class HtmlBuilderConan(ConanFile):
    name = "htmlbuilder"
    description = "Small, exact HTML templating library with contextual escaping"
    license = "MIT"
    topics = ("html", "templates", "escaping")
    package_type = "library"
    settings = "os", "arch", "compiler", "build_type"
    options = {"shared": [True, False], "fPIC": [True, False]}
    default_options = {"shared": True, "fPIC": True}
    exports_sources = ("CMakeLists.txt", "LICENSE", "README.md", "CHANGELOG.md", "cmake/*",
                       "include/*", "src/*", "data/*", "docs/*")

    def set_version(self):
        # The version is the project's, as CMakeLists.txt declares it.
        text = load(self, os.path.join(self.recipe_folder, "CMakeLists.txt"))
        self.version = re.search(r"project\(htmlbuilder VERSION ([0-9.]+)", text).group(1)

    def config_options(self):
        if self.settings.os == "Windows":
            del self.options.fPIC

    def configure(self):
        if self.options.shared:
            self.options.rm_safe("fPIC")

    def layout(self):
        cmake_layout(self)

    def validate(self):
        check_min_cppstd(self, 17)

    def generate(self):
        toolchain = CMakeToolchain(self)
        toolchain.cache_variables["HTMLBUILDER_TEST"] = "OFF"
        toolchain.cache_variables["HTMLBUILDER_TOOLS"] = "OFF"
        toolchain.cache_variables["HTMLBUILDER_INSTALL"] = "ON"
        toolchain.generate()

    def build(self):
        cmake = CMake(self)
        cmake.configure()
        cmake.build()

    def package(self):
        cmake = CMake(self)
        cmake.install()
        copy(self, "LICENSE", self.source_folder, os.path.join(self.package_folder, "licenses"))
        # Conan's generators write the consumers' CMake and pkg-config files
        # from package_info(); the installed ones would name this build's
        # prefix.
        rmdir(self, os.path.join(self.package_folder, "lib", "cmake"))
        rmdir(self, os.path.join(self.package_folder, "lib", "pkgconfig"))

    def package_info(self):
        self.cpp_info.set_property("cmake_file_name", "htmlbuilder")
        self.cpp_info.set_property("cmake_target_name", "htmlbuilder::htmlbuilder")
        # The installed package's second target, the platform layer, is part
        # of the one library here.
        self.cpp_info.set_property("cmake_target_aliases", ["htmlbuilder::platform"])
        self.cpp_info.set_property("pkg_config_name", "htmlbuilder")
        self.cpp_info.libs = ["htmlbuilder", "cppplatform"]  # in link order
        # share/htmlbuilder holds the default error template.
        self.cpp_info.resdirs = ["share"]
        if not self.options.shared:
            # The export macros are empty in a static build.
            self.cpp_info.defines = ["HTMLBUILDER_STATIC", "CPP_PLATFORM_STATIC"]
            if self.settings.os in ("Linux", "FreeBSD"):
                self.cpp_info.system_libs = ["pthread", "m"]
