// Small helpers for the updater tests: temporary folders, files and programs.
#pragma once

#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

#include "tests/support/run_command.h"

namespace kelo::updater::testing {

// A fresh folder under the temporary folder, removed with everything in it.
class TempDir {
 public:
  // mkdtemp replaces the XXXXXX in place and creates the folder. If it fails, path_ stays empty
  // and the destructor removes nothing.
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "kelo-updater-test-XXXXXX").string();
    if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  // The error_code overload is used so that a failed removal cannot throw out of the destructor.
  ~TempDir() {
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Reads the whole file as raw bytes. A file that cannot be opened yields an empty vector.
inline std::vector<std::uint8_t> read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline std::string read_text(const std::filesystem::path& path) {
  auto bytes = read_file(path);
  return {bytes.begin(), bytes.end()};
}

inline void write_file(const std::filesystem::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

// True when the shell's command -v finds name, that is, when the shell exits with status 0.
inline bool have_program(const std::string& name) {
  return test_support::run_command({"sh", "-c", "command -v " + name + " >/dev/null"}) == 0;
}

}  // namespace kelo::updater::testing
