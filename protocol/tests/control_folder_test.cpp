/*
 * Feeds JSON request bodies for folders and worktrees through plug_folder and checks the outcome
 * at three depths. Bodies looks at which texts read and which error a refused one gives, and
 * ValuesAndWriting looks at the parsed structs and the text request_text makes of them.
 * WorktreeChecks skips parsing: it fills a ProjectWorktreeStart by hand and calls the check
 * functions directly. That test keeps changing the same struct, so its steps depend on their
 * order.
 */
#include "protocol/control_folder.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "protocol/tests/control_util.hpp"

namespace {

using namespace brelk;
using namespace brelk::control;

// Binds plug_folder, which leaves the one-argument function that expect_bodies takes.
Result<Request> read(const std::string& body) { return test::read_with(plug_folder, body); }

// One key with its value, without comma or braces, so a case can put it in the middle or at the
// end of a body. It is a std::string so that + joins it to the raw literals around it.
const std::string kFolder = R"("folder":"0123456789abcdef0123456789abcdef")";

// An empty failure marks a body that must read. Unknown keys such as `note` are passed over. Null
// counts as left out for `start` and `name`, but `confirm` refuses it although the key may be
// missing. Variant names are matched by case: `head` reads, `HEAD` does not.
TEST(ControlFolder, Bodies) {
  const struct {
    std::string body;
    std::string failure;
  } cases[] = {
      {R"({"id":1,"req":"project.attach-folder","project":4,"path":"/x","note":1})", ""},
      {R"({"id":1,"req":"project.attach-folder","project":4})", "missing field `path`"},
      {R"({"id":1,"req":"project.unlink-folder","project":4,)" + kFolder + "}", ""},
      {R"({"id":1,"req":"project.unlink-folder","project":4,)" + kFolder + R"(,"confirm":null})",
       "invalid type: null"},
      {R"({"id":1,"req":"project.unlink-folder","project":4,"folder":"zz"})", "not a folder id"},
      {R"({"id":1,"req":"project.relink-folder","project":4,)" + kFolder + R"(,"path":"/y"})", ""},
      {R"({"id":1,"req":"project.relink-folder","project":4,)" + kFolder + "}", "missing field `path`"},
      {R"({"id":1,"req":"project.worktree-preview","project":4})", ""},
      {R"({"id":1,"req":"project.worktree-preview","project":4,"name":null,"start":"head"})", ""},
      {R"({"id":1,"req":"project.worktree-preview","project":4,"branch":1})", "invalid type"},
      {R"({"id":1,"req":"project.worktree-start","project":4})", ""},
      {R"({"id":1,"req":"project.worktree-start","project":4,"start":null,"launch":{}})", ""},
      {R"({"id":1,"req":"project.worktree-start","project":4,"start":"HEAD"})",
       "unknown variant `HEAD`, expected `default` or `head`"},
      {R"({"id":1,"req":"project.worktree-start","project":4,"start":{"head":null}})",
       "invalid type"},
      {R"({"id":1,"req":"project.worktree-start","project":4,"launch":{"line":5}})", "invalid type"},
      {R"({"id":1,"req":"project.worktree-start","project":4,"checkouts":["a",2]})", "invalid type"},
      {R"({"id":1,"req":"project.open-worktree","project":4,"offer":"o1"})", ""},
      {R"({"id":1,"req":"project.dismiss-offer","project":4})", "missing field `offer`"},
      {R"({"id":1,"req":"project.resolve-start","project":4,"action":"keep"})", ""},
      {R"({"id":1,"req":"project.resolve-start","project":4})", "missing field `action`"},
      {R"({"id":1,"req":"project.resolve-start","project":4,"action":"Keep"})",
       "unknown variant `Keep`, expected `remove` or `keep`"},
  };
  test::expect_bodies(read, cases);
}

// Each result stays in a named local while the pointer taken from its request is in use.
TEST(ControlFolder, ValuesAndWriting) {
  const auto unlink = read(R"({"id":1,"req":"project.unlink-folder","project":4,)" + kFolder + "}");
  const auto* u = unlink->req.get<req::ProjectUnlinkFolder>();
  ASSERT_NE(u, nullptr);
  EXPECT_FALSE(u->confirm);
  // The body had no `confirm`, yet the writer spells out the default false, so the text written is
  // longer than the text read.
  EXPECT_EQ(request_text(1, Name::ProjectUnlinkFolder, *u),
            R"({"id":1,"req":"project.unlink-folder","project":4,)" + kFolder + R"(,"confirm":false})");

  const auto bare = read(R"({"id":1,"req":"project.worktree-start","project":4})");
  const auto* s = bare->req.get<req::ProjectWorktreeStart>();
  ASSERT_NE(s, nullptr);
  // Left-out keys stay empty optionals instead of getting defaults, and the writer then leaves
  // them out again. This differs from `confirm` above.
  EXPECT_FALSE(s->start || s->name || s->checkouts || s->branch || s->launch || s->parent);
  EXPECT_EQ(request_text(1, Name::ProjectWorktreeStart, *s),
            R"({"id":1,"req":"project.worktree-start","project":4})");

  // The keys come in a mixed order and `launch` holds an unknown `x`. Writing puts them into one
  // fixed order, with `project` before `name` and `parent` last, and `x` is gone because the
  // struct did not keep it.
  const auto full = read(
      R"({"id":1,"req":"project.worktree-start","parent":"/w","launch":{"line":"go","x":1},)"
      R"("start":"head","branch":"b","checkouts":["api"],"name":"N","project":4})");
  const auto* f = full->req.get<req::ProjectWorktreeStart>();
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(request_text(1, Name::ProjectWorktreeStart, *f),
            R"({"id":1,"req":"project.worktree-start","project":4,"name":"N","checkouts":["api"],)"
            R"("branch":"b","start":"head","launch":{"line":"go"},"parent":"/w"})");

  const auto offer = read(R"({"id":1,"req":"project.dismiss-offer","project":4,"offer":"o"})");
  // The body type OnOffer does not tell which request was read, so the name is checked separately.
  EXPECT_EQ(offer->req.name, Name::ProjectDismissOffer);
  EXPECT_EQ(offer->req.get<req::OnOffer>()->offer, "o");
}

TEST(ControlFolder, WorktreeChecks) {
  // Stands in for the branch rule, which check_worktree_keys gets as an argument. It refuses
  // exactly one text, so the test decides when the branch is at fault.
  const auto any_branch = [](std::string_view b) { return b != "bad..name"; };
  req::ProjectWorktreeStart s;
  EXPECT_FALSE(check_worktree_keys(s, any_branch));
  // Both fields are bad here: the name is one byte over 512 and the branch is refused. The message
  // speaks of the name, which shows that the name is judged first.
  s.name = std::string(513, 'n');
  s.branch = "bad..name";
  EXPECT_EQ(check_worktree_keys(s, any_branch)->message, "the name has more than 512 bytes");
  s.name = "ok";
  EXPECT_EQ(check_worktree_keys(s, any_branch),
            ReplyError("\"bad..name\" is not a valid branch name", ErrorCode::invalid));
  s.branch = "fine";
  // Name and branch are good by now, so only the launch line can fail. Newlines are allowed but a
  // tab is not, and the limit includes 20000 bytes: 20000 newlines pass, 20001 letters fail. A
  // failure prints the size instead of the long line.
  for (const auto& [line, ok] : std::vector<std::pair<std::string, bool>>{
           {"", false}, {"a\tb", false}, {std::string(20000, '\n'), true}, {std::string(20001, 'a'), false}}) {
    s.launch = Launch{line};
    EXPECT_EQ(!check_worktree_keys(s, any_branch).has_value(), ok) << line.size();
  }
  // A launch without a line passes, while a launch with an empty line was refused above.
  s.launch = Launch{};
  EXPECT_FALSE(check_worktree_keys(s, any_branch));

  Candidate api;
  api.image = "api";
  Candidate web;
  web.image = "web";
  web.refusal = "has changes";
  // No checkouts are named yet, so both candidates count and the refusal of web stops the plan.
  EXPECT_EQ(plan_failure(s, {api, web}), ReplyError("web: has changes", ErrorCode::invalid));
  // Naming only api takes web out of the plan, and its refusal no longer matters.
  s.checkouts = std::vector<std::string>{"api"};
  EXPECT_FALSE(plan_failure(s, {api, web}));
  s.checkouts = std::vector<std::string>{"api", "db"};
  EXPECT_EQ(plan_failure(s, {api, web})->message, "the project has no repository db");
  // An empty list is not the same as no list: it names nothing and is refused, where a missing
  // list meant the whole project.
  s.checkouts = std::vector<std::string>{};
  EXPECT_EQ(plan_failure(s, {api, web}), ReplyError("the start names no repository", ErrorCode::invalid));

  // With the flag true, the answer is that the start runs, under the code making. With false, keep
  // passes and remove is refused.
  EXPECT_EQ(resolve_failure(ResolveStart::keep, true),
            ReplyError("the start of the project runs", ErrorCode::making));
  EXPECT_EQ(resolve_failure(ResolveStart::remove, false),
            ReplyError("a start that did not finish removes nothing", ErrorCode::invalid));
  EXPECT_FALSE(resolve_failure(ResolveStart::keep, false));
}

}  // namespace
