// The attach tools' success answers: their keys in order, flags only when true, and the pull
// request list cut to its last 20.
#include "daemon/agents/hub/attach.hpp"

#include <gtest/gtest.h>

namespace brelk::daemon::agents {
namespace {

// Gives the JSON text of a success answer. EXPECT_TRUE records a failure without stopping the
// test, so the ternary returns an empty string where there is no ToolResult to read.
std::string text(const ToolAnswer& a) {
  auto* r = std::get_if<ToolResult>(&a.form);
  EXPECT_TRUE(r && !r->is_error);
  return r ? r->text : "";
}

TEST(Attach, FolderKeysInOrderAndFlagsOnlyWhenTrue) {
  EXPECT_EQ(text(attach_folder_answer("Shop", {"/w/app", "app", "main", false, false})),
            R"({"project":"Shop","folder":{"repository":"app","path":"/w/app","branch":"main"}})");
  // An absent repository or branch leaves its key out rather than writing null. Both flags go
  // inside the folder object here, unlike the spec answer, where unchanged stands at the top.
  EXPECT_EQ(text(attach_folder_answer("Shop", {"/w/notes", std::nullopt, std::nullopt, true, true})),
            R"({"project":"Shop","folder":{"path":"/w/notes","no_git":true,"unchanged":true}})");
}

TEST(Attach, SpecWithUnchangedAtTheTopAndNoPlanKeyWithoutAPlan) {
  SpecItem a{"specs/a.md", "A", "markdown", "specs/a.plan.md"};
  SpecItem b{"specs/b", "B", "folder", std::nullopt};
  EXPECT_EQ(text(attach_spec_answer("Shop", a, false, {b})),
            R"({"project":"Shop","spec":{"path":"specs/a.md","name":"A","format":"markdown","plan":"specs/a.plan.md"},)"
            R"("specs":[{"path":"specs/b","name":"B","format":"folder"}]})");
  // An empty list of other specs is still written as [], so the specs key is there in both
  // answers.
  EXPECT_EQ(text(attach_spec_answer("Shop", b, true, {})),
            R"({"unchanged":true,"project":"Shop","spec":{"path":"specs/b","name":"B","format":"folder"},"specs":[]})");
}

TEST(Attach, PullRequestsListTheLastTwentyAndCountTheRest) {
  std::vector<PullItem> pulls;
  for (std::uint64_t n = 1; n <= 22; ++n) pulls.push_back({"https://h/o/r/pull/" + std::to_string(n), n});
  // With 22 pulls and room for 20, omitted is 22 - 20 = 2 and the list starts at number 3.
  auto got = text(attach_answer_in("Shop", pulls.back(), true, pulls, "repo"));
  EXPECT_TRUE(got.starts_with(R"({"omitted":2,"project":"Shop","pull_request":{"url":"https://h/o/r/pull/22",)"
                              R"("number":22,"folder":"repo","unchanged":true},"pull_requests":[{"url":"https://h/o/r/pull/3","number":3},)"))
      << got;
  EXPECT_TRUE(got.ends_with(R"({"url":"https://h/o/r/pull/22","number":22}]})")) << got;
  // A single pull is under the bound, so the omitted key is missing altogether instead of being 0.
  EXPECT_EQ(text(attach_answer_in("Shop", {"u", 7}, false, {{"u", 7}}, std::nullopt)),
            R"({"project":"Shop","pull_request":{"url":"u","number":7},"pull_requests":[{"url":"u","number":7}]})");
}

}  // namespace
}  // namespace brelk::daemon::agents
