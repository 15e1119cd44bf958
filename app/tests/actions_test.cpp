// The thread, conversation and focus actions against the scripted ui.sock, the size guard of
// the user's texts and the plan and hold event mappers.
#include "app/actions/actions.hpp"

#include <fstream>

#include "app/shell/fake_shell.hpp"
#include "app/tests/link_fixture.hpp"
#include "protocol/spec_requests.hpp"

namespace brelk::app::link {
namespace {

using actions::FileError;

// Exercises the window's actions directly, without the router, against the scripted daemon of
// LinkTest or a FakeShell. Actions that need an answer block, so the test reads the request that
// went out and replies with its id. A connection sends two requests of its own first, which is why
// the first request of an action is found at index 2. The later tests need no daemon: they cover
// the folder panel, the size limit on outgoing texts and the mapping of daemon events to window
// events.
control::req::ThreadCreate thread_at(std::string path) {
  control::req::ThreadCreate t;
  t.project = ProjectId{1};
  t.folder = *FolderId::from_str("00112233445566778899aabbccddeeff");
  t.path = std::move(path);
  t.line = 3;
  t.span = 1;
  t.text = "x";
  t.body = "why?";
  t.token = "t1";
  return t;
}

TEST_F(LinkTest, AThreadOnARefusedPathSendsNothing) {
  connected();
  // One path for each way of being refused: absolute, a leading "..", a ".." that climbs out only
  // after a step down ("a/../../b" ends above the start), and empty. The refusal is made on this
  // side, so it carries the plain "error" code.
  for (const std::string path : {"/etc/passwd", "../up", "a/../../b", ""}) {
    SCOPED_TRACE(path);
    auto got = actions::thread_create(*link_, thread_at(path));
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().code, control::ErrorCode::error);
    EXPECT_TRUE(got.error().reason.starts_with("the path " + text::quoted(path) + " is refused: ")) << got.error().reason;
  }
  EXPECT_EQ(requests(1).size(), 2u) << "only the connection's own requests";
  // A daemon that stays silent: the link's time limit.
  auto silent = actions::thread_create(*link_, thread_at("src/a.cpp"));
  ASSERT_FALSE(silent);
  EXPECT_EQ(silent.error(), ThreadError::own(std::string(kNoAnswer)));
  auto sent = requests(1, 3);
  EXPECT_EQ(sent[2].request.req.get<control::req::ThreadCreate>()->path, "src/a.cpp");
}

TEST_F(LinkTest, CopyIdPutsTheConversationOnTheClipboard) {
  connected();
  FakeShell shell;
  struct Case {
    json::Value reply;
    std::optional<std::string> failure;
  };
  // A null conversation and a reply without the key count the same: both give kNoConversation.
  const std::vector<Case> cases{{{{"conversation", "c-41"}}, std::nullopt},
                                {{{"conversation", nullptr}}, std::string(actions::kNoConversation)},
                                {json::Value::object(), std::string(actions::kNoConversation)}};
  // Starts at the connection's own two requests; each case raises it by one, so the last element
  // of the list is the request of that case.
  std::size_t n = 2;
  for (const auto& c : cases) {
    SCOPED_TRACE(json::dump(c.reply));
    // copy_id waits for the daemon's reply, and this thread is the one that sends it. A direct
    // call would block until the link's time limit.
    auto copied = async([&] { return actions::copy_id(shell, *link_, 41); });
    auto sent = requests(1, ++n);
    EXPECT_EQ(sent.back().text, fmt::format(R"({{"id":{},"req":"agent.conversation","agent":41}})", sent.back().id));
    reply(control::Reply::ok(sent.back().id, c.reply));
    auto got = copied.get();
    if (c.failure) {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error(), ThreadError::own(*c.failure));
    } else {
      EXPECT_TRUE(got);
    }
  }
  shell.settle();
  const auto calls = shell.calls();
  EXPECT_THAT(calls, ::testing::Contains("clipboard c-41"));
  // One entry for three cases: the two failures must leave the clipboard as it was.
  EXPECT_EQ(std::count_if(calls.begin(), calls.end(),
                          [](const std::string& c) { return c.starts_with("clipboard"); }),
            1);
}

TEST_F(LinkTest, FocusWhileDisconnectedSendsNothingAndGoesOutOnceAfterTheConnection) {
  start();
  ASSERT_TRUE(opened(1));
  wait_frames(1, 1);
  // Three changes before the welcome collapse into a single request with the last state, so
  // sent[2] below says true and no fourth request follows.
  link_->focus(true);
  link_->focus(false);
  link_->focus(true);
  // Gives a request sent too early the time to arrive; without the pause the empty check below
  // could pass before it showed up.
  std::this_thread::sleep_for(200ms);
  EXPECT_TRUE(requests(1).empty());
  welcome(1);
  auto sent = requests(1, 3);
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[2].text, fmt::format(R"({{"id":{},"req":"window.focus","on":true}})", sent[2].id));
  // Once connected, a change goes out as its own request.
  link_->focus(false);
  sent = requests(1, 4);
  ASSERT_EQ(sent.size(), 4u);
  EXPECT_EQ(sent[3].text, fmt::format(R"({{"id":{},"req":"window.focus","on":false}})", sent[3].id));
}

TEST(PickFolder, OnTheMainThreadAndRefusedOnceTheLoopEnded) {
  FakeShell shell;
  auto cancelled = actions::pick_folder(shell, "/tmp");
  ASSERT_TRUE(cancelled);
  // A cancelled panel is a success holding no folder, which callers must tell apart from the
  // failure below, where the panel never opened.
  EXPECT_FALSE(*cancelled);
  shell.stop();
  ::testing::internal::CaptureStderr();
  // Two calls after the stop, so the count below shows that each refusal writes its own line to
  // stderr and the first does not silence the second.
  for (int i = 0; i < 2; ++i) {
    auto refused = actions::pick_folder(shell, std::nullopt);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), actions::kPanelDidNotOpen);
  }
  const std::string err = ::testing::internal::GetCapturedStderr();
  const std::string line = "brelk: cannot run a job on the main thread: ";
  std::size_t lines = 0;
  for (std::size_t at = err.find(line); at != std::string::npos; at = err.find(line, at + 1)) ++lines;
  EXPECT_EQ(lines, 2u) << err;
}

// Only the text varies between requests, so a difference in size comes from the text and its
// escapes alone.
codec::Request spec_write(std::string text) {
  return codec::Request::of<control::Name::SpecWrite>(SpecWrite{ProjectId{1}, "s", "proposal.md", std::move(text), std::nullopt});
}

TEST(WriteFits, TheTextIsMeasuredAsTheLinkWritesIt) {
  // Measured with the largest 64-bit id, which has 20 digits. Real ids are never longer, so a text
  // that fits here fits with whatever id the link gives it.
  const std::size_t overhead = spec_write("").to_text(std::numeric_limits<std::uint64_t>::max()).size();
  const std::size_t room = actions::kFrameTextLimit - overhead;
  const FileError too_large{"too-large", std::string(actions::kTooLargeToSend)};
  struct Case {
    std::string what;
    std::string text;
    bool fits;
  };
  // The sizes sit on both sides of the limit. Two-byte letters: room - 1 bytes plus 2 make room +
  // 1, one too many. Control characters grow sixfold when escaped: room / 6 of them take at most
  // room bytes, and one more goes over. Counting the characters of the raw text would let both
  // through.
  const std::vector<Case> cases{
      {"exactly the limit", std::string(room, 'a'), true},
      {"one byte more", std::string(room + 1, 'a'), false},
      {"two-byte letters", std::string(room - 1, 'a') + "\xc3\xa9", false},
      {"control characters as six-byte escapes", std::string(room / 6 + 1, '\x01'), false},
      {"as many escapes as fit", std::string(room / 6, '\x01'), true},
      {"3 MB of control characters", std::string(3'000'000, '\x02'), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto fits = actions::write_fits(spec_write(c.text));
    // The verdict is the frame body's own: the bytes the link sends with the largest id.
    const auto frame = spec_write(c.text).checked_frame(std::numeric_limits<std::uint64_t>::max());
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->body.size() <= actions::kFrameTextLimit, c.fits);
    if (c.fits) {
      EXPECT_TRUE(fits);
    } else {
      ASSERT_FALSE(fits);
      EXPECT_EQ(fits.error(), too_large);
    }
  }
  // specs_lines gives the same refusal with the code "error".
  auto lines = actions::specs_lines_fits(
      codec::Request::of<control::Name::SpecsLines>(SpecsLines{ProjectId{1}, std::string(actions::kFrameTextLimit, 'a'), false}));
  // The text alone fills the limit exactly, so the JSON around it is what pushes the frame over.
  ASSERT_FALSE(lines);
  EXPECT_EQ(lines.error(), ThreadError::own(std::string(actions::kTooLargeToSend)));
}

TEST(WindowEvents, SpecAndHoldEventsAndNothingElse) {
  using control::Event;
  namespace ev = control::ev;
  struct Case {
    Event event;
    std::optional<actions::WindowEvent> specs;
    std::optional<actions::WindowEvent> tasks;
  };
  const std::vector<Case> cases{
      {Event{ev::SpecsChanged{ProjectId{7}, {"a", "b"}}}, actions::WindowEvent{"specs-changed", R"({"project":7,"specs":["a","b"]})"},
       std::nullopt},
      {Event{ev::SpecsWaits{ProjectId{7}}}, actions::WindowEvent{"specs-waits", R"({"project":7})"}, std::nullopt},
      {Event{ev::SpecFileChanged{ProjectId{7}, "s", {"p/q.md"}}},
       actions::WindowEvent{"spec-file-changed", R"({"project":7,"spec":"s","paths":["p/q.md"]})"}, std::nullopt},
      {Event{ev::HoldsChanged{ProjectId{7}}}, std::nullopt, actions::WindowEvent{"holds-changed", R"({"project":7})"}},
      {Event{ev::TerminalClosed{kTerm}}, std::nullopt, std::nullopt},
  };
  // Each event goes through both mappers, so one that claims an event of the other fails as well.
  // The closed terminal must come back empty from both.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.event.name());
    EXPECT_EQ(actions::spec_window_event(c.event), c.specs);
    EXPECT_EQ(actions::task_window_event(c.event), c.tasks);
  }
}

}  // namespace
}  // namespace brelk::app::link
