// A temporary folder for test fixtures, removed with everything in it when
// the object goes away. Names and paths are UTF-8 on every system.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#if defined(_WIN32)
#include <process.h>

#include <random>
#endif

namespace testsupport {

class TempDir {
 public:
  TempDir() {
#if defined(_WIN32)
    // No mkdtemp here: try fresh names until one can be made.
    std::random_device random;
    const std::filesystem::path base = std::filesystem::temp_directory_path();
    for (int attempt = 0; path_.empty(); ++attempt) {
      if (attempt == 100) std::abort();
      const std::filesystem::path candidate =
          base / ("htmlbuilder-" + std::to_string(_getpid()) + "-" + std::to_string(random()));
      if (std::filesystem::create_directory(candidate)) path_ = candidate;
    }
#else
    std::string pattern = (std::filesystem::temp_directory_path() / "htmlbuilder-XXXXXX").string();
    if (mkdtemp(&pattern[0]) == nullptr) std::abort();
    path_ = pattern;
#endif
  }
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const {
    return path_;
  }

  // The path in UTF-8 of the file `name` (UTF-8) in this folder, which need
  // not exist.
  std::string pathOf(const std::string& name) const {
    return (path_ / std::filesystem::u8path(name)).u8string();
  }

  // Writes `bytes` to the file `name` (UTF-8) in this folder and returns its
  // path in UTF-8.
  std::string write(const std::string& name, const std::string& bytes) const {
    const std::filesystem::path file = path_ / std::filesystem::u8path(name);
    std::filesystem::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return file.u8string();
  }

 private:
  std::filesystem::path path_;
};

}  // namespace testsupport
