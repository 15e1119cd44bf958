#pragma once
// Helpers for the store's tests: a fresh data folder, and opening a store on it.
#include <filesystem>
#include <string>
#include <vector>

#include "store/store.hpp"

namespace brelk::store::testing {

// A temporary data folder, removed with its contents at the end of the test.
struct TempFolder {
  TempFolder();
  ~TempFolder();
  std::filesystem::path path;
  std::filesystem::path db() const { return path / "state.db"; }
};

// Opens a store; fails the test (and answers none) when opening fails.
std::optional<Opened> open_store(const std::filesystem::path& folder);
// The steps 1..n only: a file at version n.
std::vector<Step> steps_up_to(std::uint32_t n);
// Opens a raw connection to state.db with the store's functions, for fixtures and checks.
sql::Db raw(const std::filesystem::path& folder);

}  // namespace brelk::store::testing
