#pragma once
// What tests read of their own process's threads.
//
//   threads_named(name)  how many threads of this process carry the OS name `name`.
#include <filesystem>
#include <fstream>
#include <string>

namespace brelk::testing {

inline int threads_named(const std::string& name) {
  int n = 0;
  for (const auto& t : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream in(t.path() / "comm");
    std::string comm;
    std::getline(in, comm);
    n += comm == name;
  }
  return n;
}

}  // namespace brelk::testing
