// The agents' attach_folder calls on a hub with the real folder table, resolvers and readers:
// the answer once the folder's state is known, "unchanged" for a folder attached already, the
// error codes, parked answers at their deadline and "E42" for an attach that never replies.
#include <gtest/gtest.h>

#include <cstdlib>

#include "daemon/core/tests/hub_rig.hpp"
#include "daemon/folders/folder_hub.hpp"
#include "daemon/projects/projects_hub.hpp"
#include "daemon/projects/sinks.hpp"

namespace brelk::daemon::projects {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Nothing here is delivered by itself: what the resolvers and readers send waits in the channel
// until pump hands it over, and a test reaches a deadline by adding to t. So a test can stop a
// call at a chosen stage.
struct Attach : ::testing::Test, rig::HubRig {
  std::shared_ptr<folders_hub::FolderHub> fh = std::make_shared<folders_hub::FolderHub>();
  State st;
  ProjectId project;

  Attach() : rig::HubRig("brelk-attach") {}
  void SetUp() override {
    // The local variable hides the rig's init() from its own declaration on, so the call needs
    // this->.
    HubInit init = this->init();
    // The tests below step t by exactly this much, so a change here has to be made there too.
    init.hooks.tool_deadline = 2s;
    // The folders attached here lie beside the data folder: an agent attaches nothing in it.
    init.data_dir = dir / "data";
    // A reply sent to a sink's number comes back through this hook, which is how an attach's
    // outcome finds the tool call that waits for it.
    init.plugs.tool_replies = [this](Hub& h, std::uint64_t n, const control::Reply& r) { attach_replied(h, st, n, r); };
    hub = std::make_unique<Hub>(std::move(init));
    hub->domains().folders = fh;
    // The state is a member of the fixture, so the deleter does nothing; a plain shared_ptr would
    // delete it a second time.
    hub->domains().projects = std::shared_ptr<State>(&st, [](State*) {});
    st.seams = standard_seams();
    fh->on_state = [this](Hub& h, const FolderState&) { answer_parked(h, st); };
    fs::create_directories(dir / "home");
    store::NewProject p{"Proj", store::ProjectKind::InPlace, store::ProjectState::Active, 1, {}};
    store::NewFolder f;
    f.id = *folders::random_id();
    f.path = (dir / "home").string();
    p.folders.push_back(f);
    auto made = make_project(*hub, st, p, std::nullopt, {});
    ASSERT_TRUE(made) << made.error().message;
    project = made->id;
  }
  // The hub reaches the projects' state: it ends before the test does.
  void TearDown() override { stop(); }

  // Starts one call at the present t and returns the receiving end at once; the answer comes
  // through it later, when pump or a sweep produces it.
  ReplyWaiter<ToolAnswer> call(const std::string& path) {
    auto [tx, rx] = oneshot<ToolAnswer>();
    OwnedScope scope;
    scope.project = project;
    scope.project_name = "Proj";
    ToolUse use{std::move(scope), Caller{}, tools::Checked{tools::AttachFolder{path}}, std::move(tx), t};
    attach_folder_call(*hub, st, use);
    return rx;
  }
  // Hands the resolvers' and readers' messages to the folders until `enough` (at most 10 s).
  void pump(const std::function<bool()>& enough, bool readers = true) {
    // 400 turns of at most 25 ms make the 10 s. The sweeps below run on each turn, also when no
    // message came.
    for (int i = 0; i < 400 && !enough(); ++i) {
      if (auto m = ch.second.recv_for(25ms)) {
        if (auto* r = std::get_if<msg::Resolved>(&*m)) folders_hub::on_resolved(*hub, *fh, *r);
        // With `readers` false the message is still taken from the channel and then lost, so a
        // later pump cannot deliver it.
        if (auto* r = std::get_if<msg::FolderRead>(&*m); r && readers) folders_hub::on_folder_read(*hub, *fh, *r);
        if (auto* r = std::get_if<msg::ReaderReport>(&*m); r && readers) folders_hub::on_reader_report(*hub, *fh, *r);
      }
      folders_hub::due_requests(*hub, *fh);
      answer_parked(*hub, st);
      expire_sinks(*hub, st);
    }
  }
  static std::string text_of(const std::optional<ToolAnswer>& a) {
    if (!a) return "<none>";
    const auto* r = std::get_if<ToolResult>(&a->form);
    return r ? (r->is_error ? "error: " : "") + r->text : "<failure>";
  }
  std::string answer_of(const std::string& path) {
    auto waiter = call(path);
    std::optional<ToolAnswer> got;
    pump([&] {
      if (!got) got = waiter.wait_for(0ms);
      return got.has_value();
    });
    return text_of(got);
  }
};

TEST_F(Attach, AnswersWithTheFolderOnceItsStateIsKnown) {
  const auto repo = dir / "repo";
  ASSERT_EQ(std::system(("git init -q -b main " + repo.string()).c_str()), 0);
  // The expected text is built from the canonical path, since the temporary folder may itself be
  // reached through a symbolic link.
  const auto real = fs::canonical(repo).string();
  EXPECT_EQ(answer_of(real), R"({"project":"Proj","folder":{"repository":"repo","path":")" + real +
                                 R"(","branch":"main"}})");
  // An answered call leaves nothing behind, neither a sink nor a parked answer that a later sweep
  // could expire.
  EXPECT_TRUE(st.sinks.sinks.empty() && st.sinks.parked.empty());
  EXPECT_EQ(answer_of(real), R"({"project":"Proj","folder":{"repository":"repo","path":")" + real +
                                 R"(","branch":"main","unchanged":true}})");

  fs::create_directories(dir / "plain");
  const auto plain = fs::canonical(dir / "plain").string();
  EXPECT_EQ(answer_of(plain), R"({"project":"Proj","folder":{"path":")" + plain + R"(","no_git":true}})");

  const auto missing = (dir / "nothing-here").string();
  auto refused = answer_of(missing);
  EXPECT_TRUE(refused.starts_with("error: ")) << refused;
  EXPECT_NE(refused.find(missing), std::string::npos) << refused;
  EXPECT_NE(log().find("attach_folder fails: "), std::string::npos);
}

TEST_F(Attach, AFolderStillReadAtTheDeadlineIsAnsweredWithItsPathAlone) {
  const auto repo = dir / "slow";
  ASSERT_EQ(std::system(("git init -q -b main " + repo.string()).c_str()), 0);
  const auto real = fs::canonical(repo).string();
  auto waiter = call(real);
  // The attach is written, but no reader report is handed over: the answer stays parked.
  pump([&] { return !st.sinks.parked.empty(); }, false);
  ASSERT_EQ(st.sinks.parked.size(), 1u);
  EXPECT_FALSE(waiter.wait_for(0ms));
  // Exactly the deadline is enough. The answer has neither "branch" nor "no_git", because without
  // a report it is not known which of them holds.
  t += 2s;
  answer_parked(*hub, st);
  EXPECT_EQ(text_of(waiter.wait_for(0ms)), R"({"project":"Proj","folder":{"path":")" + real + R"("}})");
}

TEST_F(Attach, ACallWhoseAttachNeverRepliesGetsE42AndNoSecondAnswer) {
  // No pump follows, so the attach's reply is never handed over and the call stays in its sink.
  auto waiter = call((dir / "home").string());
  ASSERT_EQ(st.sinks.sinks.size(), 1u);
  // Copied now, because the expiry below removes the sink and the late reply still needs its
  // number.
  const auto number = st.sinks.sinks.begin()->first;
  EXPECT_EQ(number, kFirstSink);
  // 1999 ms is one short of the 2 s deadline and must not expire the call; the next millisecond
  // does.
  t += 1999ms;
  expire_sinks(*hub, st);
  EXPECT_FALSE(waiter.wait_for(0ms));
  t += 1ms;
  expire_sinks(*hub, st);
  auto got = waiter.wait_for(0ms);
  ASSERT_TRUE(got);
  // The wording is taken from error_answer, so the test checks the code E42 and not a copy of its
  // text.
  const auto e42 = std::get<ToolResult>(error_answer(tools::ToolError("E42")).form).text;
  EXPECT_EQ(text_of(got), "error: " + e42);
  EXPECT_NE(log().find("a tool call passed its deadline"), std::string::npos);
  // The late reply finds no sink and is dropped without a word.
  hub->send_to(number, control::Reply::err(0, "late", control::ErrorCode::not_found));
  EXPECT_EQ(log().find("attach_folder fails: late"), std::string::npos);
}

TEST(Sinks, NumbersStartAt2To62AndRepositoryNamesDropTheGitEnding) {
  Sinks s;
  auto sink = [] { return ToolSink{oneshot<ToolAnswer>().first, "p", "/x", {}}; };
  // Numbers count up by one from 2^62, so the second sink gets 2^62 + 1.
  EXPECT_EQ(s.add(sink()), std::uint64_t{1} << 62);
  EXPECT_EQ(s.add(sink()), (std::uint64_t{1} << 62) + 1);
  // Taking a sink removes it, so a second reply to the same number finds none.
  EXPECT_TRUE(s.take_for_reply((std::uint64_t{1} << 62) + 1));
  EXPECT_FALSE(s.take_for_reply((std::uint64_t{1} << 62) + 1));
  // Trailing slashes go first, then a last part that is exactly ".git": "/w/app/.git//" becomes
  // "/w/app/.git", then "/w/app", and gives "app". "x.git" is a name of its own and stays whole,
  // and "/.git" leaves nothing to name.
  struct Case {
    std::string path, name;
  } cases[] = {
      {"/w/app", "app"},        {"/w/app/", "app"},   {"/w/app/.git", "app"}, {"/w/app/.git/", "app"},
      {"app", "app"},           {"/.git", ""},    {"a/.git", "a"},        {"/w/x.git", "x.git"},
      {"/w/app/.git//", "app"},
  };
  for (const auto& c : cases) EXPECT_EQ(repository_name(c.path), c.name) << c.path;
}

}  // namespace
}  // namespace brelk::daemon::projects
