#pragma once
// A fresh folder per test with small helpers to lay out spec trees in it.
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

namespace brelk::specs::test {

struct Tree {
  std::filesystem::path root;
  Tree() {
    std::string pattern = (std::filesystem::temp_directory_path() / "brelk-specs-XXXXXX").string();
    root = std::filesystem::path(::mkdtemp(pattern.data()));
    root = std::filesystem::canonical(root);
  }
  ~Tree() {
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
  }
  Tree(const Tree&) = delete;
  Tree& operator=(const Tree&) = delete;

  // Writes a file (its folders made) and gives its path.
  std::filesystem::path put(const std::string& rel, std::string_view text = "") const {
    const auto path = root / rel;
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }
  std::filesystem::path dir(const std::string& rel) const {
    std::filesystem::create_directories(root / rel);
    return root / rel;
  }
  std::filesystem::path link(const std::string& rel, const std::filesystem::path& target) const {
    const auto path = root / rel;
    std::filesystem::create_directories(path.parent_path());
    std::filesystem::create_symlink(target, path);
    return path;
  }
  std::filesystem::path operator/(const std::string& rel) const { return root / rel; }
};

}  // namespace brelk::specs::test
