// Worktree offers through the real daemon: linked worktrees made with git outside the daemon are
// offered in project.list with ids the test computes itself, locked ones only once unlocked;
// dismissing hides an offer across a restart; opening one makes a project homed at it.
#include <gtest/gtest.h>

#include <fstream>

#include "daemon/tests/fixture.hpp"
#include "protocol/json.hpp"
#include "protocol/project.hpp"
#include "protocol/record.hpp"

namespace brelk::e2e {
namespace {

// The offer id of a key by the system's tools: SHA-256, its first 10 bytes, base32 in lower case.
std::string id_of(const fs::path& dir, const std::string& key) {
  const auto file = dir / "key";
  // The stream is a temporary, so it is flushed and closed at the end of this statement, before
  // the shell reads the file. No newline follows the key, as one would change the hash.
  std::ofstream(file) << key;
  const auto out = dir / "id";
  // The cut keeps 20 hex digits, which are 10 bytes or 80 bits. At 5 bits a character that gives
  // exactly 16 base32 characters. The letters go to upper case first because that is the base16
  // alphabet basenc decodes.
  sh("sha256sum < '" + file.string() + "' | cut -c1-20 | tr a-f A-F | basenc --base16 -d | base32 | "
     "tr A-Z a-z | tr -d '=\\n' > '" + out.string() + "'");
  std::ifstream in(out);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

struct Offers : WindowTest {
  // The project's offers once `done` holds for them (within ten seconds).
  std::vector<Offer> offers_when(const json::Value& id, const std::function<bool(const std::vector<Offer>&)>& done) {
    // Holds the newest list read. A round in which the project is not listed leaves the earlier
    // one in place.
    std::vector<Offer> last;
    for (int k = 0; k < 100; ++k) {
      if (auto p = listed(id)) last = p->offers;
      if (done(last)) break;
      ::usleep(100'000);
    }
    // A timeout returns the last list too, without failing the test, so callers must check the
    // result themselves.
    return last;
  }
  static bool has(const std::vector<Offer>& offers, const fs::path& path) {
    return std::any_of(offers.begin(), offers.end(), [&](const Offer& o) { return o.path == path.string(); });
  }
  json::Value on_offer(const json::Value& project, const std::string& offer) {
    json::Value b = json::Value::object();
    b["project"] = project;
    b["offer"] = offer;
    return b;
  }
};

TEST_F(Offers, OfferedDismissedAcrossARestartAndOpened) {
  make_repo(root / "app");
  git_in(root / "app", "worktree add -q ../app-feature -b feature/one");
  // Locked from its creation, so there is no moment at which the daemon could see it unlocked and
  // offer it early.
  git_in(root / "app", "worktree add -q --lock ../app-locked -b locked");
  json::Value b = json::Value::object();
  b["path"] = (root / "app").string();
  auto opened = w->ask("project.open", b);
  ASSERT_TRUE(opened.contains("ok")) << opened.dump();
  const auto app = opened["ok"]["opened"]["id"];

  auto offers = offers_when(app, [&](const auto& o) { return has(o, root / "app-feature"); });
  ASSERT_EQ(offers.size(), 1u) << "the locked worktree and the project's own folder are not offered";
  EXPECT_EQ(offers[0].path, (root / "app-feature").string());
  EXPECT_EQ(offers[0].branch, "feature/one");
  // The key behind an id is the worktree's path, a newline and the branch name, so the same folder
  // on another branch would have another id.
  const auto feature_id = id_of(work.path, (root / "app-feature").string() + "\nfeature/one");
  EXPECT_EQ(offers[0].id, feature_id);
  EXPECT_EQ(offers[0].id.size(), 16u);

  git_in(root / "app", "worktree unlock ../app-locked");
  offers = offers_when(app, [&](const auto& o) { return has(o, root / "app-locked"); });
  ASSERT_TRUE(has(offers, root / "app-locked")) << "offered once unlocked";
  const auto locked_id = id_of(work.path, (root / "app-locked").string() + "\nlocked");

  // Sixteen letters of the base32 alphabet have the form of a real id, so this is refused for
  // matching no offer; the "x" below gets the same answer.
  auto unknown = w->ask("project.dismiss-offer", on_offer(app, "aaaaaaaaaaaaaaaa"));
  EXPECT_EQ(unknown["err"], "the project has no such offer");
  EXPECT_EQ(unknown["code"], "not-found");
  // The offer id is real here but the project is not, and the answer names the project.
  auto none = w->ask("project.dismiss-offer", on_offer(999, feature_id));
  EXPECT_EQ(none["err"], "the daemon has no project 999");
  EXPECT_EQ(none["code"], "not-found");
  EXPECT_EQ(w->ask("project.open-worktree", on_offer(999, feature_id))["err"], "the daemon has no project 999");
  EXPECT_EQ(w->ask("project.open-worktree", on_offer(app, "x"))["err"], "the project has no such offer");

  EXPECT_EQ(w->ask("project.dismiss-offer", on_offer(app, feature_id))["ok"], nullptr);
  EXPECT_FALSE(has(listed(app)->offers, root / "app-feature"));
  // The row is named by the project's id and holds a JSON array of offer keys, not of ids. The
  // doubled backslash below stands for the newline of the key as JSON escapes it.
  const std::string record = "dismissed-offers:" + app.dump();
  EXPECT_EQ(sql(db(), "SELECT body FROM record WHERE name='" + record + "'"),
            "[\"" + (root / "app-feature").string() + "\\nfeature/one\"]");

  // The window goes before the daemon it is connected to, and the old daemon ends before a new one
  // starts on the same home folder, where the dismissal was stored.
  w.reset();
  daemon.reset();
  daemon.emplace(install, home.path);
  w.emplace(install, daemon->ui_sock());
  offers = offers_when(app, [&](const auto& o) { return has(o, root / "app-locked"); });
  EXPECT_TRUE(has(offers, root / "app-locked"));
  EXPECT_FALSE(has(offers, root / "app-feature")) << "the dismissal lasts across a restart";
  ASSERT_EQ(offers.size(), 1u);
  EXPECT_EQ(offers[0].id, locked_id) << "the same id after a restart";

  auto made = w->ask("project.open-worktree", on_offer(app, locked_id));
  ASSERT_TRUE(made.contains("ok")) << made.dump();
  auto project = record::from_value<Project>(made["ok"]);
  ASSERT_TRUE(project) << made.dump();
  EXPECT_EQ(project->state, ProjectState::active);
  // The project takes the name of the branch, "locked", not that of the folder, "app-locked".
  EXPECT_EQ(project->name, "locked");
  ASSERT_EQ(project->folders.size(), 1u);
  EXPECT_EQ(project->folders[0].path, (root / "app-locked").string());
  EXPECT_EQ(project->folders[0].role, FolderRole::home);
  EXPECT_TRUE(listed(made["ok"]["id"]));
  EXPECT_TRUE(listed(app)->offers.empty()) << "the opened worktree is a project's folder now";
  // Opening an offer also puts its key into the dismissed record, next to the one dismissed by
  // hand.
  EXPECT_NE(sql(db(), "SELECT body FROM record WHERE name='" + record + "'").find("app-locked\\nlocked"),
            std::string::npos);
}

}  // namespace
}  // namespace brelk::e2e
