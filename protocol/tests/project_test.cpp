// Project and project start records: both writing modes with their left-out and null keys, the
// list event with its keys beside "ev", project equality, and the launch line check.
#include "protocol/project.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "protocol/project_start.hpp"
#include "protocol/tests/domain_util.hpp"

namespace brelk {
namespace {

using testing::event_text;
using testing::read;
using testing::refusal;
using testing::reply_text;

// Sets the plain members and leaves lists, counts and optional members at their defaults, so the
// written text shows what a project carries when it has nothing to tell.
Project bare() {
  Project p;
  p.id = ProjectId{4};
  p.name = "App";
  p.kind = ProjectKind::in_place;
  p.state = ProjectState::active;
  p.made_at = 100;
  p.active_at = 200;
  p.group = Group::idle;
  return p;
}

// Starts from bare() and fills the lists, counts and optional keys, so that a key lost in writing
// or reading shows up in the tests below.
Project full() {
  Project p = bare();
  p.kind = ProjectKind::worktree;
  p.state = ProjectState::making;
  // The role is not set here, and "home" in the expected text is its default.
  Folder f;
  f.id = *FolderId::from_str("00112233445566778899aabbccddeeff");
  f.path = "/src/app";
  f.linked_at = 50;
  f.state = FolderState{folder_state::Reading{}};
  p.folders.push_back(f);
  p.group = Group::needs;
  // In order these are the review, its threads, the unsent ones and the time: 7, 2, 1 and 300 in
  // the written text.
  p.wait = Wait{project_wait::Review{7, 2, 1, 300}};
  p.agents = {11, 12};
  p.terminals = {*TerminalId::from_str("ffeeddccbbaa99887766554433221100")};
  p.threads = 3;
  p.unsent = 1;
  p.pulls = {9};
  p.offers.push_back(Offer{"o1", "/wt/one", "feature"});
  // The empty second member leaves its key out, so this worktree is written with its path alone.
  p.worktrees.push_back(Worktree{"/wt/two", std::nullopt});
  // The two empty members in the middle are written as null, unlike the empty one of the worktree
  // above.
  p.collisions.push_back(
      Collision{5, CollisionRole::agent, AgentRef{"11", "Fixer"}, std::nullopt, std::nullopt,
                "/other/x.txt", "other"});
  p.unfinished = true;
  p.ready = 2;
  p.task_waits = 4;
  p.snoozed_until = 999;
  return p;
}

TEST(Project, BareLeavesOutTheEmptyKeys) {
  // Empty lists such as agents and offers are written as [], but an empty worktrees list is left
  // out, as are wait, unfinished, ready, task_waits and snoozed_until. A new key that is written
  // by default would change both strings of this test.
  EXPECT_EQ(record::to_text(bare()),
            R"({"id":4,"name":"App","kind":"in-place","state":"active","made_at":100,)"
            R"("active_at":200,"folders":[],"group":"idle","agents":[],"terminals":[],)"
            R"("threads":0,"unsent":0,"pulls":[],"offers":[],"collisions":[]})");
  EXPECT_EQ(reply_text(bare()),
            R"({"active_at":200,"agents":[],"collisions":[],"folders":[],"group":"idle","id":4,)"
            R"("kind":"in-place","made_at":100,"name":"App","offers":[],"pulls":[],)"
            R"("state":"active","terminals":[],"threads":0,"unsent":0})");
}

TEST(Project, FullBothModes) {
  // This mode keeps the order in which the fields are listed, in the nested records too.
  EXPECT_EQ(record::to_text(full()),
            R"({"id":4,"name":"App","kind":"worktree","state":"making","made_at":100,)"
            R"("active_at":200,"folders":[{"id":"00112233445566778899aabbccddeeff",)"
            R"("role":"home","path":"/src/app","linked_at":50,"state":{"kind":"reading"}}],)"
            R"("group":"needs","wait":{"kind":"review","review":7,"threads":2,"unsent":1,)"
            R"("since":300},"agents":[11,12],"terminals":["ffeeddccbbaa99887766554433221100"],)"
            R"("threads":3,"unsent":1,"pulls":[9],"offers":[{"id":"o1","path":"/wt/one",)"
            R"("branch":"feature"}],"worktrees":[{"path":"/wt/two"}],"collisions":[{"id":5,)"
            R"("role":"agent","agent":{"id":"11","name":"Fixer"},"other":null,)"
            R"("other_name":null,"path":"/other/x.txt","folder_name":"other"}],)"
            R"("unfinished":true,"ready":2,"task_waits":4,"snoozed_until":999})");
  // The same content with keys in byte order at every depth. Lists keep their own order, since it
  // carries meaning.
  EXPECT_EQ(reply_text(full()),
            R"({"active_at":200,"agents":[11,12],"collisions":[{"agent":{"id":"11","name":"Fixer"},)"
            R"("folder_name":"other","id":5,"other":null,"other_name":null,"path":"/other/x.txt",)"
            R"("role":"agent"}],"folders":[{"id":"00112233445566778899aabbccddeeff",)"
            R"("linked_at":50,"path":"/src/app","role":"home","state":{"kind":"reading"}}],)"
            R"("group":"needs","id":4,"kind":"worktree","made_at":100,"name":"App",)"
            R"("offers":[{"branch":"feature","id":"o1","path":"/wt/one"}],"pulls":[9],)"
            R"("ready":2,"snoozed_until":999,"state":"making","task_waits":4,)"
            R"("terminals":["ffeeddccbbaa99887766554433221100"],"threads":3,"unfinished":true,)"
            R"("unsent":1,"wait":{"kind":"review","review":7,"since":300,"threads":2,"unsent":1},)"
            R"("worktrees":[{"path":"/wt/two"}]})");
  // Reading must restore the keys written as null and the tagged wait and folder state, or the two
  // projects would differ.
  EXPECT_EQ(read<Project>(record::to_text(full())), full());
}

TEST(Project, WaitKindsAndEnumerations) {
  // A wait is written flat: "kind" names the alternative and that alternative's own keys follow
  // beside it.
  EXPECT_EQ(record::to_text(Wait{project_wait::Agent{3, 10}}),
            R"({"kind":"agent","agent":3,"since":10})");
  EXPECT_EQ(record::to_text(Wait{project_wait::Tasks{5, 10}}),
            R"({"kind":"tasks","lines":5,"since":10})");
  // Words with an underscore in C++ are written with a hyphen.
  EXPECT_EQ(record::to_text(BandState::needs_you), R"("needs-you")");
  EXPECT_EQ(record::to_text(BandState::at_work), R"("at-work")");
  // The message lists the accepted words in order, so adding or moving a group changes this text.
  // The capital N alone causes the refusal.
  EXPECT_EQ(refusal<Group>(R"("Needs")"),
            "unknown variant `Needs`, expected one of `needs`, `working`, `background`, `done`, "
            "`idle`, `quiet`, `snoozed`");
}

TEST(Project, EqualityFollowsEveryKey) {
  EXPECT_EQ(full(), full());
  // Each step starts again from a fresh full() and changes one thing, so an inequality can have
  // only one cause.
  Project p = full();
  p.folders[0].state = FolderState{folder_state::NoGit{}};
  EXPECT_NE(p, full());
  p = full();
  // Only the time differs, 301 against 300, so the comparison has to reach inside the wait.
  p.wait = Wait{project_wait::Review{7, 2, 1, 301}};
  EXPECT_NE(p, full());
  p = full();
  // The same two agents in another order make a different project.
  p.agents = {12, 11};
  EXPECT_NE(p, full());
  p = full();
  // An optional that gains a value must count as well.
  p.collisions[0].other = ProjectId{8};
  EXPECT_NE(p, full());
}

TEST(ProjectList, EventKeysFollowEv) {
  // An empty list event still carries its three keys, so a receiver sees that there are no
  // projects and not that nothing was said.
  EXPECT_EQ(event_text("project.changed", ProjectList{}),
            R"({"ev":"project.changed","projects":[],"count":0,"bands":[]})");
  EXPECT_EQ(reply_text(ProjectList{}), R"({"bands":[],"count":0,"projects":[]})");
  // The count is 0 although one project is listed: it is passed on as given and not worked out
  // from the list.
  ProjectList list{{bare()}, 0, {Band{ProjectId{4}, BandState::quiet}}};
  const std::string text = event_text("project.changed", list);
  // These 46 characters end just inside the project's "name" key. With "id" first, the project is
  // seen to be in field order; in sorted form it would begin with "active_at".
  EXPECT_EQ(text.substr(0, 46), R"({"ev":"project.changed","projects":[{"id":4,"n)");
  EXPECT_NE(text.find(R"(],"count":0,"bands":[{"project":4,"state":"quiet"}]})"), std::string::npos);
}

TEST(OpenResult, Outcomes) {
  // The outcome is told by the one outer key, "held" or "opened", with the content under it and no
  // "kind" tag.
  EXPECT_EQ(reply_text(OpenResult{Held{"/p", {HeldBy{ProjectId{2}, "Two"}}}}),
            R"({"held":{"path":"/p","projects":[{"id":2,"name":"Two"}]}})");
  const std::string opened = reply_text(OpenResult{bare()});
  // The 23 characters reach the first inner key, which is enough to show that the project inside
  // is sorted too.
  EXPECT_EQ(opened.substr(0, 23), R"({"opened":{"active_at":)");
  EXPECT_EQ(read<OpenResult>(opened), OpenResult{bare()});
}

TEST(Holders, NullWhenUnknown) {
  // An unknown time is written as null and not left out, and a negative time passes through
  // unchanged.
  EXPECT_EQ(reply_text(Holders{{HolderAt{ProjectId{1}, std::nullopt}, HolderAt{ProjectId{2}, -5}}}),
            R"({"holders":[{"project":1,"wrote_at":null},{"project":2,"wrote_at":-5}]})");
}

TEST(StartPreview, MinimalAndFullCandidates) {
  StartPreview p;
  p.branch = "feature";
  // With no refusal, no start choices and fallback false, those keys are all left out, while
  // "checked" is written whether true or false.
  Candidate bare_candidate{"app", "App", "repository", true, {}, {}, {}, false};
  p.candidates.push_back(bare_candidate);
  EXPECT_EQ(reply_text(p),
            R"({"branch":"feature","candidates":[{"checked":true,"image":"app","kind":"repository",)"
            R"("name":"App"}]})");
  p.directory = "/wt";
  // The underscore is there because default is a C++ keyword; the written word is "default".
  const StartChoice main{StartKind::default_, "main", "c1"};
  const StartChoice head{StartKind::head, "HEAD", "c2"};
  // The chosen start is written out in full as a second copy of one of the listed choices, not as
  // a reference to it.
  p.candidates[0] = Candidate{"app", "App", "repository", false, "dirty", {main, head}, head, true};
  EXPECT_EQ(record::to_text(p),
            R"({"branch":"feature","directory":"/wt","candidates":[{"image":"app","name":"App",)"
            R"("kind":"repository","checked":false,"refusal":"dirty","start":[{"kind":"default",)"
            R"("name":"main","id":"c1"},{"kind":"head","name":"HEAD","id":"c2"}],)"
            R"("start_from":{"kind":"head","name":"HEAD","id":"c2"},"fallback":true}]})");
  EXPECT_EQ(reply_text(p),
            R"({"branch":"feature","candidates":[{"checked":false,"fallback":true,"image":"app",)"
            R"("kind":"repository","name":"App","refusal":"dirty","start":[{"id":"c1",)"
            R"("kind":"default","name":"main"},{"id":"c2","kind":"head","name":"HEAD"}],)"
            R"("start_from":{"id":"c2","kind":"head","name":"HEAD"}}],"directory":"/wt"})");
}

TEST(StartFailed, EventWritesEveryKey) {
  // The lists of removed and kept worktrees are empty here but must still appear as [].
  StartFailed f{ProjectId{6}, "App", "app", "no space", {}, {}, "brelk"};
  EXPECT_EQ(event_text("project.start-failed", f),
            R"({"ev":"project.start-failed","project":6,"name":"App","image":"app",)"
            R"("reason":"no space","removed":[],"kept":[],"made_by":"brelk"})");
  f.removed = {"/wt/a"};
  f.kept = {KeptWorktree{"lib", "has changes"}};
  EXPECT_EQ(event_text("project.start-failed", f),
            R"({"ev":"project.start-failed","project":6,"name":"App","image":"app",)"
            R"("reason":"no space","removed":["/wt/a"],"kept":[{"image":"lib",)"
            R"("reason":"has changes"}],"made_by":"brelk"})");
}

TEST(StartRequests, KindsActionsAndLaunchRead) {
  EXPECT_EQ(read<StartKind>(R"("default")"), StartKind::default_);
  EXPECT_EQ(read<StartKind>(R"("head")"), StartKind::head);
  // Two accepted words are joined with "or", whereas longer lists begin with "one of".
  EXPECT_EQ(refusal<StartKind>(R"("tip")"), "unknown variant `tip`, expected `default` or `head`");
  EXPECT_EQ(read<ResolveStart>(R"("keep")"), ResolveStart::keep);
  EXPECT_EQ(refusal<ResolveStart>(R"("Keep")"),
            "unknown variant `Keep`, expected `remove` or `keep`");
  // A value that is not a string fails as a wrong type, before any word is compared.
  EXPECT_EQ(refusal<ResolveStart>("1"), "invalid type: integer `1`, expected variant identifier");
  EXPECT_EQ(read<Launch>(R"({})"), Launch{});
  // A null line means the same as a missing one, and keys that a launch does not know are ignored.
  EXPECT_EQ(read<Launch>(R"({"line":null,"other":1})"), Launch{});
  EXPECT_EQ(read<Launch>(R"({"line":"make"})").line, "make");
  EXPECT_EQ(refusal<Launch>(R"({"line":3})"), "invalid type: integer `3`, expected a string");
  // No line writes an empty object, which reads back as the same launch.
  EXPECT_EQ(record::to_text(Launch{}), "{}");
}

TEST(Launch, IsValid) {
  // Exactly as long as the limit allows; one more "a" below must be refused.
  const std::string long_ok(kLaunchMaxBytes, 'a');
  // 6667 three-byte characters: 20001 bytes, fewer than 20000 characters.
  std::string wide;
  for (int k = 0; k < 6667; ++k) wide += "\xE2\x82\xAC";
  // No line at all is valid but an empty one is not. Newline is the one control character allowed:
  // carriage return, tab, zero, 7F and the range U+0080 to U+009F are refused, and U+00A0 is the
  // first accepted above it. The row with \0 needs its length given, since the literal would
  // otherwise end there. Without its first character, wide has 19998 bytes and fits.
  const std::vector<std::pair<std::optional<std::string>, bool>> cases = {
      {std::nullopt, true},
      {"", false},
      {"claude --resume", true},
      {"one\ntwo", true},
      {"one\rtwo", false},
      {"a\tb", false},
      {std::string("a\0b", 3), false},
      {"a\x7F", false},
      {"a\xC2\x85", false},   // U+0085
      {"a\xC2\x9F", false},   // U+009F
      {"a\xC2\xA0", true},    // U+00A0
      {"caf\xC3\xA9", true},  // é
      {"bad \xFF", false},    // not UTF-8
      {long_ok, true},
      {long_ok + "a", false},
      {wide, false},
      {wide.substr(3), true},
  };
  for (const auto& [line, valid] : cases) {
    // A failing row prints at most 20 bytes of its line, so the very long ones do not flood the
    // output.
    EXPECT_EQ(Launch{line}.is_valid(), valid) << (line ? line->substr(0, 20) : "none");
  }
}

}  // namespace
}  // namespace brelk
