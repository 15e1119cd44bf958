// The git commands through the real window under Xvfb, driven through the control socket beside
// the stand-in daemon: the bodies the daemon gets, with and without the optional keys of a diff;
// refused paths that send nothing; a watch that answers null whatever the daemon said; and what
// a daemon that never answers gives: "unknown" for staging (it may have landed), "error" for a
// diff.
#include <gtest/gtest.h>

#include "app/tests/support.hpp"

namespace brelk::app::testing {
namespace {

const std::string kFolder = "aa000000000000000000000000000000";

json::Value ok(json::Value v) { return json::Value{{"ok", std::move(v)}}; }
json::Value err(std::string code, std::string reason) {
  return json::Value{{"err", {{"code", std::move(code)}, {"reason", std::move(reason)}}}};
}

struct App : StartedApp {
  App(const Install& install, std::map<std::string, std::string> extra) : StartedApp(install, {with_serve(std::move(extra)), {}, {}}) {}
  static std::map<std::string, std::string> with_serve(std::map<std::string, std::string> extra) {
    extra["FAKE_DAEMON"] = "serve";
    return extra;
  }
  json::Value invoke(const std::string& command, json::Value args) {
    return ask({{"invoke", command}, {"window", "main"}, {"args", std::move(args)}}, 60s);
  }
  // The git requests the daemon read so far, without their ids.
  std::vector<json::Value> git_requests() const {
    std::vector<json::Value> out;
    for (auto line : json_lines(requests)) {
      if (!line.value("req", "").starts_with("git.")) continue;
      line.erase("id");
      out.push_back(std::move(line));
    }
    return out;
  }
};

json::Value at(const std::string& path, json::Value more = json::Value::object()) {
  json::Value args{{"project", 7}, {"folder", kFolder}, {"path", path}};
  args.update(more);
  return args;
}
json::Value sent(const std::string& name, json::Value body) {
  body["req"] = name;
  return body;
}

TEST(GuiGit, GitCommandsReachTheDaemonWithTheirFields) {
  Install install("gui_git_fields", false);
  const json::Value diff{{"head", {{"kind", "text"}, {"text", "a\n"}, {"lossy", false}}},
                         {"work", {{"kind", "binary"}, {"size", 12}}},
                         {"header", {{"kind", "renamed"}, {"old", "a.txt"}}}};
  const json::Value refused{{"refused", {{{"path", "b.txt"}, {"reason", "conflict"}}}}};
  App a(install, {{"FAKE_REPLIES", json::dump(json::Value{{"git.diff", ok(diff)},
                                                           {"git.stage", ok(refused)},
                                                           {"git.unstage", ok({{"refused", json::Value::array()}})},
                                                           {"git.watch", ok({{"watching", 7}})}})}});
  ASSERT_TRUE(a.connected()) << a.app->err();
  const std::size_t before = a.git_requests().size();  // the window may watch on its own

  // Refused paths send nothing: an empty `old` as well as a bad `path`.
  EXPECT_EQ(a.invoke("git_diff", at("a.txt", {{"old", ""}})), err("error", R"(the path "" is refused: the path is empty)"));
  EXPECT_EQ(a.invoke("git_diff", at("../a.txt")),
            err("error", R"(the path "../a.txt" is refused: the path holds an empty component, . or ..)"));
  EXPECT_EQ(a.git_requests().size(), before);

  EXPECT_EQ(a.invoke("git_diff", at("b.txt")), ok(diff));
  EXPECT_EQ(a.invoke("git_diff", at("b.txt", {{"old", "a.txt"}, {"against", "staged"}})), ok(diff));
  const json::Value paths{{"project", 7}, {"folder", kFolder}, {"paths", {"b.txt", "a.txt"}}};
  EXPECT_EQ(a.invoke("git_stage", paths), ok(refused));
  EXPECT_EQ(a.invoke("git_unstage", paths), ok({{"refused", json::Value::array()}}));
  EXPECT_EQ(a.invoke("git_watch", {{"project", 7}}), ok(nullptr));
  EXPECT_EQ(a.invoke("git_watch", {{"project", nullptr}}), ok(nullptr));

  auto all = a.git_requests();
  std::vector<json::Value> got(all.begin() + static_cast<std::ptrdiff_t>(before), all.end());
  EXPECT_EQ(got, (std::vector<json::Value>{
                     sent("git.diff", at("b.txt")),
                     sent("git.diff", at("b.txt", {{"old", "a.txt"}, {"against", "staged"}})),
                     sent("git.stage", paths),
                     sent("git.unstage", paths),
                     {{"req", "git.watch"}, {"project", 7}},
                     {{"req", "git.watch"}, {"project", nullptr}},
                 }));
}

TEST(GuiGit, ADaemonThatNeverAnswersLeavesStagingUnknownAndADiffFailed) {
  Install install("gui_git_silent", false);
  App a(install, {{"FAKE_SILENT", "git.stage,git.unstage,git.diff"}});
  ASSERT_TRUE(a.connected()) << a.app->err();
  const json::Value paths{{"project", 7}, {"folder", kFolder}, {"paths", {"a.txt"}}};
  EXPECT_EQ(a.invoke("git_stage", paths), err("unknown", "the background process did not answer"));
  EXPECT_EQ(a.invoke("git_diff", at("a.txt")), err("error", "the background process did not answer"));
}

}  // namespace
}  // namespace brelk::app::testing
