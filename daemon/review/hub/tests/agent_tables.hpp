#pragma once
// What the tests of the agents' thread tools share on a real store: a thread's id as the tools
// write it, the scope of one agent's call in the project "api", and a thread an agent holds.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "daemon/core/tool_scope.hpp"
#include "daemon/tools/thread_ids.hpp"
#include "store/tests/tables_fixture.hpp"

namespace brelk::daemon::threads {

inline std::string tid(std::int64_t n) { return tools::id::encode_with(tools::id::kThread, n); }

// The scope of a call by `agent` in the project "api", with no folder rows.
inline OwnedScope api_scope(std::int64_t project, std::int64_t agent) {
  OwnedScope s;
  s.agent = agent;
  s.project_name = "api";
  s.project = ProjectId{project};
  return s;
}

// A thread that `by` holds on a.txt of folder 1, with no comment; its id.
inline std::int64_t add_held(store::TableTx& tx, std::int64_t project, std::int64_t by) {
  store::NewHeld h;
  h.project = project;
  h.folder = store::testing::fid(1);
  h.path = "a.txt";
  h.agent = by;
  auto row = store::insert_held(tx, h);
  EXPECT_TRUE(row);
  return row ? row->id : 0;
}

}  // namespace brelk::daemon::threads
