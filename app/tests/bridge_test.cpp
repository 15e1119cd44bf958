// The event bridge on the fake shell: events without a main window, the menu gates against the
// link's state and the page's flags, and the shown paths of the project payloads.
#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/bridge/bridge.hpp"
#include "app/codec/shown.hpp"
#include "app/shell/fake_shell.hpp"

namespace brelk::app::bridge {
namespace {

// Drives ShellEvents against a FakeShell and reads the outcome from two records: calls() for menu
// and badge calls, delivered() for the events that reached windows. Each of these tests settles
// the shell twice before it reads a record. The helpers search the records for an exact line or
// for the latest state of a menu item. The remaining tests need no shell: they compare shown paths
// and payload text byte for byte, so key order and left out keys count.
bool has(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// The last "menu <id> <0|1>" call of an item.
std::string last_menu(const std::vector<std::string>& calls, const std::string& id) {
  // Stays empty when the item had no menu call, which equals neither "0" nor "1", so a missing
  // call fails the expectation.
  std::string last;
  for (const auto& c : calls) {
    // The space after the id keeps it from matching a longer id with the same start. The value is
    // the text after the last space: "menu open-folder 1" gives "1".
    if (c.starts_with("menu " + id + " ")) last = c.substr(c.rfind(' ') + 1);
  }
  return last;
}

link::State connected() { return link::State{link::st::Connected{}}; }

TEST(Bridge, WithoutAMainWindowEventsAreDroppedButTheConnectionAndGatesGoOn) {
  FakeShell shell;
  shell.add_window("settings");
  // The shared link holder is an empty optional, so the kept records work here without a link.
  auto kept = std::make_shared<kept::Kept>(std::make_shared<std::optional<link::Link>>());
  std::vector<kept::Report> reports;
  // The reporter appends through a reference to the local vector, which must therefore outlive the
  // last report.
  kept->set_reporter([&](const kept::Report& r) { reports.push_back(r); });
  ShellEvents events(shell, std::make_shared<TerminalGate>(), kept);
  events.state(connected());
  events.list_flags(true, false);
  events.terminal_closed(TerminalId{});
  events.notices({control::Notice::disk_full()});
  events.brief_changed(ProjectId{3});
  shell.settle();
  shell.settle();
  const auto delivered = shell.delivered();
  ASSERT_EQ(delivered.size(), 1u) << delivered.front();
  EXPECT_TRUE(delivered.front().starts_with("settings event brelk:connection ")) << delivered.front();
  EXPECT_EQ(last_menu(shell.calls(), "open-folder"), "1");
  // The notices reached the kept records even with no window to show them.
  ASSERT_EQ(reports.size(), 1u);
  // std::get throws when the report holds another alternative, so this checks the kind of report
  // as well as its value.
  EXPECT_EQ(std::get<kept::Waiting>(reports.front()), kept::Waiting{false});
}

TEST(Bridge, MenuGatesFollowTheConnectionTheListAndThePanes) {
  FakeShell shell;
  shell.add_window("main");
  // The same gate object goes to the events and later to terminal_gate, so flags set through one
  // are seen by the other.
  auto terminals = std::make_shared<TerminalGate>();
  ShellEvents events(shell, terminals, nullptr);
  auto settle = [&] {
    shell.settle();
    shell.settle();
  };
  events.state(connected());
  events.list_flags(true, false);
  settle();
  EXPECT_EQ(last_menu(shell.calls(), "open-folder"), "1");
  // Open-folder needs the first list flag true and the second false: (true, false) gave "1" above,
  // (true, true) gives "0".
  events.list_flags(true, true);
  settle();
  EXPECT_EQ(last_menu(shell.calls(), "open-folder"), "0");
  events.list_flags(true, false);
  // All three page flags go on together, yet only remove-project turns on at once; new-terminal
  // also waits for panes_flag(true).
  terminal_gate(shell, terminals, [](TerminalGate& g) { g.new_terminal = g.close_terminal = g.remove_project = true; });
  settle();
  EXPECT_EQ(last_menu(shell.calls(), "new-terminal"), "0");  // no panes yet
  EXPECT_EQ(last_menu(shell.calls(), "remove-project"), "1");
  events.panes_flag(true);
  settle();
  EXPECT_EQ(last_menu(shell.calls(), "new-terminal"), "1");
  EXPECT_EQ(last_menu(shell.calls(), "close-terminal"), "1");
  EXPECT_TRUE(has(shell.delivered(), "main event brelk:panes-flag {\"panes\":true}"));
  // Any other state turns them all off; stopping also turns off "quit-and-stop".
  events.state(link::State{link::st::Stopping{}});
  settle();
  // The list, panes and page flags are still set from the steps above, so each "0" comes from the
  // link's state alone.
  for (const char* id : {"open-folder", "new-terminal", "close-terminal", "remove-project", "quit-and-stop"}) {
    EXPECT_EQ(last_menu(shell.calls(), id), "0") << id;
  }
  // Reconnecting sits between the two other states: quit-and-stop comes back, while open-folder
  // still waits for a connection.
  events.state(link::State{link::st::Reconnecting{}});
  settle();
  EXPECT_EQ(last_menu(shell.calls(), "quit-and-stop"), "1");
  EXPECT_EQ(last_menu(shell.calls(), "open-folder"), "0");
}

TEST(Bridge, TheCountOfAListOfZeroRemovesTheBadge) {
  FakeShell shell;
  shell.add_window("main");
  ShellEvents events(shell, nullptr, nullptr);
  ProjectList list;
  list.count = 2;
  events.projects(list);
  list.count = 0;
  events.projects(list);
  events.projects_unknown();  // no count again: dropped as equal
  shell.settle();
  shell.settle();
  std::vector<std::string> badges;
  for (const auto& c : shell.calls()) {
    if (c.starts_with("badge")) badges.push_back(c);
  }
  // Counts 2 and 0 make one badge call each. A third entry would mean that the unknown count had
  // reached the shell too.
  ASSERT_EQ(badges.size(), 2u);
  EXPECT_NE(badges[0].find('2'), std::string::npos) << badges[0];
}

TEST(Shown, PathsInsideHomeAndNestedPayloads) {
  // Home itself becomes a bare "~", with no slash after it.
  EXPECT_EQ(shown::shown_path("/home/u", "/home/u"), "~");
  // A slash at the end of home changes nothing: the result is neither "~a/b" nor "~//a/b".
  EXPECT_EQ(shown::shown_path("/home/u/a/b", "/home/u/"), "~/a/b");
  // Home must match up to a path boundary. "/home/user2/a" begins with the text "/home/u", but the
  // next character is "s", so the path stays whole.
  EXPECT_EQ(shown::shown_path("/home/user2/a", "/home/u"), "/home/user2/a");
  EXPECT_EQ(shown::shown_path("/srv", "/home/u"), "/srv");
  json::Ordered value = json::Ordered::parse(
      R"([{"path":"/home/u/p","near":"/home/u/n","list":[{"root":"/home/u/r"},{"directory":7}]},{"path":"/x"}])");
  // Works in place and at every depth of this value. The first object has both "path" and "near",
  // and its shown path comes from "near"; the number under "directory" gets none. The new key goes
  // after the existing ones.
  shown::add_shown(value, "/home/u");
  EXPECT_EQ(json::dump(value),
            R"([{"path":"/home/u/p","near":"/home/u/n","list":[{"root":"/home/u/r","shown":"~/r"},{"directory":7}],"shown":"~/n"},{"path":"/x","shown":"/x"}])");
}

// The project payloads are the protocol writers' bytes (keys in table order, the keys left out
// that the writers leave out, nulls where they write null) with only the shown paths added.
TEST(Payloads, TheProjectListAsWrittenWithItsShownPaths) {
  // Kind and state are not set here, so the expected "in-place" and "active" are the defaults.
  Project p;
  p.id = ProjectId{7};
  p.name = "Shop";
  p.made_at = 1;
  p.active_at = 2;
  Folder home;
  home.id = *FolderId::from_str("aa000000000000000000000000000000");
  home.path = "/home/u/src/shop";
  home.linked_at = 3;
  // The last member, nullopt, is left out of the written state, unlike the empty members of the
  // collision below, which are written as null.
  home.state = FolderState{folder_state::Branch{"main", false, "/home/u/src/shop", "/home/u/src/shop", std::nullopt}};
  Folder lib;
  lib.id = *FolderId::from_str("bb000000000000000000000000000000");
  lib.role = FolderRole::attached;
  lib.path = "/srv/lib";
  lib.linked_at = 4;
  lib.made = true;
  // The state gets its own shown path, "~/old" from its near path, next to the folder's
  // "/srv/lib", which lies outside home and stays as it is.
  lib.state = FolderState{folder_state::Missing{MissingCause::gone, "/home/u/old"}};
  p.folders = {home, lib};
  p.group = Group::needs;
  p.wait = Wait{project_wait::Agent{5, 6}};
  p.agents = {5};
  p.offers = {Offer{"o1", "/home/u/wt/o1", std::nullopt}};
  p.worktrees = {Worktree{"/home/u/wt/a", "a"}};
  p.collisions = {Collision{1, CollisionRole::agent, AgentRef{"9", "Ada"}, std::nullopt, std::nullopt, "src/a.c", "shop"}};
  ProjectList list;
  list.projects = {p};
  list.count = 1;
  list.bands = {Band{ProjectId{7}, BandState::needs_you}};
  EXPECT_EQ(
      payload::projects(list, "/home/u"),
      R"({"projects":[{"id":7,"name":"Shop","kind":"in-place","state":"active","made_at":1,"active_at":2,"folders":[)"
      R"({"id":"aa000000000000000000000000000000","role":"home","path":"/home/u/src/shop","linked_at":3,)"
      R"("state":{"kind":"branch","name":"main","unborn":false,"repository":"/home/u/src/shop","workdir":"/home/u/src/shop"},)"
      R"("shown":"~/src/shop"},)"
      R"({"id":"bb000000000000000000000000000000","role":"attached","path":"/srv/lib","linked_at":4,"made":true,)"
      R"("state":{"kind":"missing","cause":"gone","near":"/home/u/old","shown":"~/old"},"shown":"/srv/lib"}],)"
      R"("group":"needs","wait":{"kind":"agent","agent":5,"since":6},"agents":[5],"terminals":[],"threads":0,"unsent":0,)"
      R"("pulls":[],"offers":[{"id":"o1","path":"/home/u/wt/o1","shown":"~/wt/o1"}],)"
      R"("worktrees":[{"path":"/home/u/wt/a","branch":"a","shown":"~/wt/a"}],)"
      R"("collisions":[{"id":1,"role":"agent","agent":{"id":"9","name":"Ada"},"other":null,"other_name":null,)"
      R"("path":"src/a.c","folder_name":"shop","shown":"src/a.c"}]}],"count":1,"bands":[{"project":7,"state":"needs-you"}]})");
  // Without the shown paths, the bytes are the writer's own.
  json::Ordered plain = json::Ordered::parse(payload::projects(list, "/home/u"));
  const std::function<void(json::Ordered&)> unshow = [&](json::Ordered& v) {
    if (v.is_object()) v.erase("shown");
    // Scalars have nothing to descend into, so the recursion ends here.
    if (!v.is_structured()) return;
    for (auto& inner : v) unshow(inner);
  };
  unshow(plain);
  EXPECT_EQ(json::dump(plain), record::to_text(list));
}

TEST(Payloads, AFailedStartIsTheEventsRecordWithoutEv) {
  const StartFailed bare{ProjectId{1}, "n", "i", "r", {}, {}, "m"};
  EXPECT_EQ(payload::start_failed(bare),
            R"({"project":1,"name":"n","image":"i","reason":"r","removed":[],"kept":[],"made_by":"m"})");
  // A negative project id and filled lists; the bare record above shows that empty lists are
  // written as [] and not left out.
  const StartFailed full{ProjectId{-2}, "n", "i", "r", {"/w/a"}, {KeptWorktree{"i2", "dirty"}}, "m"};
  EXPECT_EQ(payload::start_failed(full),
            R"({"project":-2,"name":"n","image":"i","reason":"r","removed":["/w/a"],"kept":[{"image":"i2","reason":"dirty"}],"made_by":"m"})");
  const std::string event = control::Event{full}.to_text();
  const std::string ev = R"("ev":"project.start-failed",)";
  // "ev" must be the first key, because the next step cuts it off by length.
  ASSERT_TRUE(event.starts_with("{" + ev)) << event;
  // Skips the opening brace and the "ev" pair, then puts the brace back:
  // {"ev":"project.start-failed","project":-2 becomes {"project":-2.
  EXPECT_EQ(payload::start_failed(full), "{" + event.substr(ev.size() + 1));
}

}  // namespace
}  // namespace brelk::app::bridge
