#pragma once
// A project's holds as the window lists them ("task.holds"), read through the records.
//
//   listed_holds(w, project)   the list now
//   matched_holds(w, project)  the list once the plan read matched its first hold to a line
//                              (or after 10 s, as it then stands)
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "daemon/tests/fixture.hpp"
#include "protocol/record.hpp"
#include "protocol/task.hpp"

namespace brelk::e2e {

inline Holds listed_holds(Window& w, const json::Value& project) {
  auto r = w.ask("task.holds", json::Value{{"project", project}});
  EXPECT_TRUE(r.contains("ok")) << r.dump();
  auto value = record::from_value<Holds>(r["ok"]);
  EXPECT_TRUE(value) << r.dump();
  return value ? *value : Holds{};
}

inline Holds matched_holds(Window& w, const json::Value& project) {
  Holds h;
  for (int i = 0; i < 100; ++i) {
    h = listed_holds(w, project);
    if (!h.holds.empty() && h.holds[0].matched) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return h;
}

}  // namespace brelk::e2e
