#pragma once
// Set-up shared by the harness tests: a fresh temporary folder removed with everything in it,
// whole-file reads and writes, and a host whose home, data folder and tool lie inside a folder.
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "harness/types.hpp"

namespace brelk::harness::fixture {

struct TempDir {
  std::filesystem::path path;
  TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "brelk-harness-XXXXXX").string();
    path = ::mkdtemp(tmpl.data());
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
};

// Writes the bytes, making the folders above the file first.
inline void write(const std::filesystem::path& p, std::string_view bytes) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
}

inline std::string read(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The permission bits, following links.
inline unsigned mode_of(const std::filesystem::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0);
  return st.st_mode & 07777;
}

// Home in root/home, data folder in root/data, the tool at data/bin/brelk; nothing is created.
inline void place(Host& host, const std::filesystem::path& root) {
  host.home = root / "home";
  host.data = root / "data";
  host.tool = host.data / "bin" / "brelk";
}

}  // namespace brelk::harness::fixture
