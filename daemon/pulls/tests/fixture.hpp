#pragma once
// The bytes of a file under daemon/pulls/tests/fixtures.
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace brelk::pulls::test {

inline std::string fixture(const std::string& name) {
  std::ifstream in(std::filesystem::path(BRELK_SOURCE_DIR) / "daemon/pulls/tests/fixtures" / name, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace brelk::pulls::test
