// The pull requests in the brief and the project list, through the real daemon with the fake gh:
// an open pull request whose checks fail names the failing check of its detail and holds its
// project up (band "blocked"); a merged one is the latest merge of a brief after weeks away.
#include <time.h>

#include "daemon/tests/pulls_fixture.hpp"
#include "protocol/brief.hpp"
#include "protocol/project.hpp"
#include "protocol/record.hpp"

namespace brelk::e2e {
namespace {

std::int64_t wall_now() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// A time as GitHub writes it.
std::string github_time(std::int64_t seconds) {
  const time_t t = static_cast<time_t>(seconds);
  tm parts{};
  ::gmtime_r(&t, &parts);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
  return text;
}

// octo/demo#7 on the branch "work" as the list read shapes it; one of its checks failed.
std::string found(const std::string& state, const std::string& extra = "") {
  return R"([{"number":7,"title":"Add the demo","state":")" + state +
         R"(","head":"work","base":"main","mergeable":"MERGEABLE","merge_state":"CLEAN","comments":2,)"
         R"("checks":["SUCCESS","FAILURE"],"created":"2030-01-01T00:00:00Z",)"
         R"("updated":"2030-01-02T00:00:00Z","reviews":[])" +
         extra + "}]";
}

// The recorded detail answer of octo/demo#7 (its one failed check is "ci/legacy"), on "work" and
// with the title of the list read.
std::string detail_answer() {
  auto v = json::parse(read_file(fs::path(BRELK_SOURCE_DIR) / "daemon/pulls/tests/fixtures/detail_full.json"));
  EXPECT_TRUE(v);
  if (!v) return "";
  auto& pr = (*v)["data"]["repository"]["pullRequest"];
  pr["title"] = "Add the demo";
  pr["headRefName"] = "work";
  return json::dump(*v);
}

struct BriefPulls : PullsTest {
  brief::Brief get() {
    auto r = w->ask("brief.get", json::Value{{"project", project}}, 15s);
    EXPECT_TRUE(r.contains("ok")) << r.dump();
    auto read = record::from_value<brief::Brief>(r.value("ok", json::Value()));
    EXPECT_TRUE(read) << r.dump();
    return read ? *read : brief::Brief{};
  }
  // The notes of the line `text` in the section `section` of a brief (parts included); none
  // when no such line is there.
  static std::optional<std::vector<std::string>> notes(const brief::Brief& b, const std::string& section,
                                                       const std::string& text) {
    auto v = record::to_value(b);
    for (const auto& s : v["sections"]) {
      if (s.value("section", "") != section) continue;
      std::vector<json::Value> lines;
      for (const auto& l : s.value("lines", json::Value::array())) lines.push_back(l);
      for (const auto& p : s.value("parts", json::Value::array()))
        for (const auto& l : p["lines"]) lines.push_back(l);
      for (const auto& l : lines) {
        if (l.value("text", "") != text) continue;
        std::vector<std::string> out;
        for (const auto& n : l.value("notes", json::Value::array())) out.push_back(n.get<std::string>());
        return out;
      }
    }
    return std::nullopt;
  }
  std::optional<BandState> band() {
    auto r = w->ask("project.list");
    auto l = record::from_value<ProjectList>(r.value("ok", json::Value()));
    EXPECT_TRUE(l) << r.dump();
    if (!l) return std::nullopt;
    for (const auto& b : l->bands)
      if (b.project.value == project.get<std::int64_t>()) return b.state;
    return std::nullopt;
  }
  // The id of the project's one pull request once it is listed; "" when none came in time.
  std::string row(std::chrono::milliseconds limit = 30s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      auto l = w->ask("pull.list", json::Value{{"project", project}});
      if (l.contains("ok") && !l["ok"]["folders"].empty() && !l["ok"]["folders"][0]["pulls"].empty())
        return l["ok"]["folders"][0]["pulls"][0].value("id", "");
      std::this_thread::sleep_for(200ms);
    }
    return "";
  }
};

TEST_F(BriefPulls, FailingChecksNameTheFailedCheckAndHoldTheProjectUp) {
  fake_gh();
  answer("pr list *--head=work *", "list", found("OPEN"));
  answer("api graphql *", "detail", detail_answer());
  open(repo(), "branch");
  const std::string id = row();
  ASSERT_FALSE(id.empty()) << call_list() << daemon->log();
  EXPECT_EQ(band(), BandState::blocked) << "an open pull request whose checks fail";

  // Its detail names the checks.
  ASSERT_TRUE(w->ask("pull.refresh", json::Value{{"pull", id}, {"project", project}}).contains("ok"));
  ASSERT_TRUE(w->event("pull.detail.changed", [&](const json::Value& e) { return e.at("project") == project; }, 30s))
      << call_list() << daemon->log();
  const auto b = get();
  auto named = notes(b, "now", "Add the demo");
  ASSERT_TRUE(named) << record::to_value(b).dump();
  EXPECT_EQ(*named, std::vector<std::string>{"CI failed: ci/legacy"});
}

TEST_F(BriefPulls, AMergedPullRequestIsTheLatestMergeAfterWeeksAway) {
  fake_gh();
  // Merged just after the project opens (a merge from before the checkout was linked is not
  // taken for it).
  answer("pr list *--head=work *", "list", found("MERGED", R"(,"merged":")" + github_time(wall_now() + 5) + "\""));
  open(repo(), "branch");
  ASSERT_FALSE(row().empty()) << call_list() << daemon->log();
  // Last looked at three weeks ago.
  exec_beside(db(), "insert into brief_mark (project, interacted_at) values (" +
                        std::to_string(project.get<std::int64_t>()) + ", " +
                        std::to_string(wall_now() - 21 * 86'400) + ")");
  auto b = get();
  EXPECT_EQ(b.band, brief::Band::weeks);
  auto merged = notes(b, "what-it-is", "Add the demo");
  ASSERT_TRUE(merged) << record::to_value(b).dump();
  EXPECT_EQ(*merged, std::vector<std::string>{"merged 1 minutes ago"});
}

}  // namespace
}  // namespace brelk::e2e
