// The events of a terminal as a window gets them over ui.sock, checked key by key: "ev" first,
// then "terminal" holding the whole terminal record in the record's own key order. (Every other
// end-to-end test checks each frame through the protocol's readers; this one pins the form.)
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "daemon/tests/fixture.hpp"
#include "protocol/control_terminal.hpp"
#include "protocol/record.hpp"

namespace brelk::e2e {
namespace {

std::vector<std::string> keys_of(const json::Ordered& object) {
  std::vector<std::string> keys;
  for (const auto& [k, v] : object.items()) keys.push_back(k);
  return keys;
}

// The body of the first kept event named `ev` about `terminal`.
std::optional<json::Ordered> body_of(const Window& w, const std::string& ev, const std::string& terminal) {
  for (const auto& body : w.bodies) {
    auto v = json::Ordered::parse(body, nullptr, false);
    if (v.is_discarded() || !v.is_object() || v.value("ev", "") != ev) continue;
    if (terminal_of(json::sorted(v)) == terminal) return v;
  }
  return std::nullopt;
}

// The keys a terminal record writes, in declared order.
std::vector<std::string> info_keys(const json::Value& info) {
  auto read = record::from_value<control::TerminalInfo>(info);
  EXPECT_TRUE(read) << info.dump();
  return read ? keys_of(record::to_ordered(*read)) : std::vector<std::string>{};
}

struct Wire : ProjectTest {};

TEST_F(Wire, TerminalOpenedAndChangedCarryTheWholeRecordUnderTerminal) {
  ::setenv("SHELL", "/bin/bash", 1);
  fs::create_directories(work.path / "p");
  open(work.path / "p", "no-git");
  w->keep_bodies = true;

  json::Value b = json::Value::object();
  b["project"] = project;
  b["folder"] = folder;
  auto opened = w->ask("terminal.open", b);
  ASSERT_TRUE(opened.contains("ok")) << opened.dump();
  const std::string id = opened["ok"]["id"];
  ASSERT_TRUE(w->event("terminal.opened", [&](const json::Value& e) { return terminal_of(e) == id; }));

  auto event = body_of(*w, "terminal.opened", id);
  ASSERT_TRUE(event);
  EXPECT_EQ(keys_of(*event), (std::vector<std::string>{"ev", "terminal"}));
  const auto& info = (*event)["terminal"];
  ASSERT_TRUE(info.is_object());
  const std::vector<std::string> expected{"id", "folder", "running", "cause", "reason", "path",
                                          "opened_at", "next_offset", "project", "folder_id",
                                          "shell", "marks", "command", "status", "unseen",
                                          "mac_restarted", "sizes"};
  EXPECT_EQ(keys_of(info), expected);
  EXPECT_EQ(info_keys(json::sorted(info)), expected);
  EXPECT_EQ(info["id"], id);
  EXPECT_EQ(info["project"], project);
  EXPECT_EQ(info["folder_id"], folder);
  EXPECT_EQ(info["folder"], root.string());
  EXPECT_EQ(info["running"], true);
  EXPECT_TRUE(info["cause"].is_null());

  // The shell's start (its integration reporting in) changes the terminal.
  ASSERT_TRUE(w->event("terminal.changed", [&](const json::Value& e) { return terminal_of(e) == id; }));
  auto changed = body_of(*w, "terminal.changed", id);
  ASSERT_TRUE(changed);
  EXPECT_EQ(keys_of(*changed), (std::vector<std::string>{"ev", "terminal"}));
  const auto& now = (*changed)["terminal"];
  ASSERT_TRUE(now.is_object());
  EXPECT_EQ(keys_of(now), info_keys(json::sorted(now)));
  EXPECT_EQ(now["id"], id);
  EXPECT_EQ(now["folder_id"], folder);
}

}  // namespace
}  // namespace brelk::e2e
