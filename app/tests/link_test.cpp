// The link against a scripted ui.sock: the hello and first requests, replies, events, output
// flow control, stops, write failures and the link operations.
#include "app/tests/link_fixture.hpp"

#include "app/bridge/bridge.hpp"
#include "app/link/reader.hpp"
#include "app/shell/fake_shell.hpp"

namespace brelk::app::link {
namespace {

// Compares whole texts, so the ids, the order of the keys and the spacing are part of what is
// checked. The ids count from 1 in the order of writing.
TEST_F(LinkTest, TheHelloAndTheFirstRequestsGoOutInOrderByteForByte) {
  start();
  ASSERT_TRUE(opened(1));
  auto first = wait_frames(1, 1);
  EXPECT_EQ(first[0], (Hello{1, kBuild, static_cast<std::uint32_t>(::getpid())}.to_frame()));
  // Without a count, requests() does not wait: it returns what the log holds at this moment.
  EXPECT_TRUE(requests(1).empty()) << "nothing before the daemon's hello";
  welcome(1);
  auto sent = requests(1, 2);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].text, R"({"id":1,"req":"layout.get"})");
  EXPECT_EQ(sent[1].text, R"({"id":2,"req":"project.list"})");
  EXPECT_TRUE(events_->wait_for(R"(state {"state":"connected","build":"same"})"));
}

// Two connections in one test: the first is given up because an event comes where the hello should
// be, the second gets a hello that reads but names protocol 2 where the link speaks 1, hence
// "newer".
TEST_F(LinkTest, AFirstFrameThatIsNoHelloOrAHelloOfAnotherProtocol) {
  ::testing::internal::CaptureStderr();
  start();
  ASSERT_TRUE(opened(1));
  wait_frames(1, 1);
  event(control::Event{control::ev::Notices{}});
  // The link reconnects; this time the daemon speaks protocol 2.
  welcome(2, 2);
  ASSERT_TRUE(events_->wait_for(R"(state {"state":"otherProtocol","age":"newer"})"));
  // That nothing is sent cannot be waited for, so the link gets 200 ms in which a wrong request
  // would show.
  std::this_thread::sleep_for(200ms);
  EXPECT_TRUE(requests(2).empty()) << "no request to a daemon of another protocol";
  EXPECT_THAT(::testing::internal::GetCapturedStderr(),
              HasSubstr("brelk: the first frame of the background process is Control\n"));
}

// Two requests are open at once and are answered in turn with a reply for nobody, an error and a
// success, so a reply given to the wrong waiter would show in either result.
TEST_F(LinkTest, RepliesFindTheirWaitersAndOthersAreDropped) {
  connected();
  auto asked = async([&] {
    return link_->ask(codec::Request::of<control::Name::TerminalClear>(control::req::TerminalClear{kTerm}), 10s);
  });
  // Runs beside the first ask on a thread of its own, so either of the two may be written first.
  auto failing = async([&] {
    return link_->ask(codec::Request::of<control::Name::TerminalSeen>(control::req::TerminalSeen{kTerm}), 10s);
  });
  auto sent = requests(1, 4);
  ASSERT_EQ(sent.size(), 4u);
  // Indexes 0 and 1 are the two requests of the connection's start. The other two are told apart
  // by name, because their order is not fixed.
  const auto& clear = sent[2].request.req.name == control::Name::TerminalClear ? sent[2] : sent[3];
  const auto& seen = sent[2].request.req.name == control::Name::TerminalSeen ? sent[2] : sent[3];
  // No request has the id 9999. It goes first, to show that a reply without a waiter leaves the
  // two real ones as they were.
  reply(control::Reply::ok(9999, "nobody"));
  reply(control::Reply::err(seen.id, "no such terminal", control::ErrorCode::not_found));
  reply(control::Reply::ok(clear.id, json::Value{{"cleared", true}}));
  auto got = asked.get();
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, (json::Value{{"cleared", true}}));
  auto failed = failing.get();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().to_json(), R"({"code":"not-found","reason":"no such terminal"})");
}

// Bodies a faulty daemon could send: a reply that names its request but does not read fails
// that request at once; one too deep to parse is dropped. Either way the line is logged and the
// next frame is read.
TEST_F(LinkTest, RepliesThatDoNotReadFailTheirRequestAtOnceAndTheNextOneIsMatched) {
  connected();
  ::testing::internal::CaptureStderr();
  // The limit of 60 seconds is far beyond the 10 seconds waited below, so a future that is ready
  // by then cannot have come from the time-out.
  auto asked = async([&] {
    return link_->ask(codec::Request::of<control::Name::TerminalClear>(control::req::TerminalClear{kTerm}), 60s);
  });
  const auto first = requests(1, 3).back();
  // Built as a tree: no record writes a reply with both "ok" and "err".
  send(brelk::Frame{json::dump(json::Value{{"re", first.id}, {"ok", 1}, {"err", "x"}}), Kind::Control});
  ASSERT_EQ(asked.wait_for(10s), std::future_status::ready) << "failed at once, not at its time limit";
  auto failed = asked.get();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().to_json(), R"({"code":"error","reason":"a reply holds neither ok nor err"})");
  // The JSON of the error looks like any refusal by the daemon; this flag is what marks a reply
  // that came but did not read.
  EXPECT_TRUE(failed.error().reply_unread);

  // Too deep for the parser, then an event and a reply that read.
  const std::size_t depth = json::kMaxDepth + 100;
  // The brackets balance, so the depth alone is what the parser refuses. The body has no readable
  // id either, so there is no request to fail.
  send(brelk::Frame{R"({"ev":"notices","list":)" + std::string(depth, '[') + std::string(depth, ']') + "}",
                    Kind::Control});
  event(control::Event{control::ev::FilesIndexed{ProjectId{8}}});
  // The event was sent after the frame that is too deep, so its arrival shows that the link went
  // on reading.
  ASSERT_TRUE(events_->wait_for("files_indexed 8"));
  auto next = async([&] {
    return link_->ask(codec::Request::of<control::Name::TerminalSeen>(control::req::TerminalSeen{kTerm}), 10s);
  });
  // The fourth request: two from the start of the connection, the one that failed, and this one.
  const auto second = requests(1, 4).back();
  reply(control::Reply::ok(second.id, json::Value{{"seen", true}}));
  auto got = next.get();
  ASSERT_TRUE(got) << got.error().reason;
  EXPECT_EQ(*got, (json::Value{{"seen", true}}));
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_THAT(err, HasSubstr("brelk: a control frame does not read: a reply holds neither ok nor err\n"));
  // Counts the logged lines: one for the reply with both keys and one for the body that is too
  // deep. The event and the reply that read add none.
  std::size_t dropped = 0;
  for (auto at = err.find("brelk: a control frame does not read: "); at != std::string::npos;
       at = err.find("brelk: a control frame does not read: ", at + 1)) {
    ++dropped;
  }
  EXPECT_EQ(dropped, 2u) << err;
}

TEST_F(LinkTest, EventsGoToTheirOperations) {
  connected();
  event(control::Event{control::ev::TerminalClosed{kTerm}});
  event(control::Event{control::ev::FilesIndexed{ProjectId{3}}});
  event(control::Event{control::ev::BriefChanged{ProjectId{4}}});
  // Unlike the three events before it, this one has no operation of its own in the recorder and
  // arrives through spec_event.
  event(control::Event{control::ev::HoldsChanged{ProjectId{5}}});
  event(control::Event{control::ev::Notices{{control::Notice{control::notice::DiskFull{}}}}});
  // Events are handled in the order sent, so once the last has arrived the others have too.
  ASSERT_TRUE(events_->wait_for("notices 1"));
  auto calls = events_->calls();
  // The calls made while connecting come earlier in the list, so the comparison starts at the
  // first event of this test.
  std::vector<std::string> after(std::find(calls.begin(), calls.end(), "terminal_closed " + kTerm.text()), calls.end());
  EXPECT_THAT(after, ElementsAre("terminal_closed " + kTerm.text(), "files_indexed 3", "brief_changed 4",
                                 "spec_event holds.changed", "notices 1"));
  // The link keeps the notices itself besides handing them to the window.
  EXPECT_EQ(link_->notices().size(), 1u);
}

TEST_F(LinkTest, OutputIsCheckedAgainstWhatTheViewHasAndBoundedInFlight) {
  connected();
  Messages sink;
  ::testing::internal::CaptureStderr();
  attached(sink, 0);
  // A start message is ten bytes when no end is given: the tag 1, the offset in eight bytes, and a
  // flag that is 0 here.
  EXPECT_EQ(sink.got(1)[0], std::string(1, '\x01') + u64_be(0) + std::string(1, '\0'));
  output(0, "abc");
  output(0, "abc");  // the view has these bytes
  const std::string chunk(kMaxChunk, 'x');
  // The three bytes of "abc" count towards the bound too. After 31 chunks the view is owed 3 + 31
  // * kMaxChunk bytes, which still fits; one more chunk would make it 3 bytes more than 2 MiB.
  for (std::uint64_t k = 0; k < 32; ++k) output(3 + k * kMaxChunk, chunk);  // the 32nd passes 2 MiB
  output(3 + 32 * kMaxChunk, "late");                                          // dropped while stalled
  // 33 messages: the start, one "abc" and 31 chunks. The second "abc", the last chunk and "late"
  // are not among them.
  auto got = sink.got(33);
  ASSERT_EQ(got.size(), 33u);
  EXPECT_EQ(got[1], std::string(1, '\0') + u64_be(0) + "abc");
  const std::uint64_t received = 3 + 31 * kMaxChunk;
  // The 31st chunk may reach the sink before the link has seen the 32nd. An acknowledgement sent
  // in that gap would lower the bytes in flight, and the stream would never stall, so the test
  // waits for the flag, reading it under the link's own mutex.
  ASSERT_TRUE(wait_until([&] {
    std::lock_guard lock(link_->shared()->mutex);
    return link_->shared()->inner.attaches.at(kTerm).stalled;
  }, 10s)) << "the bound was passed";
  // The view catches up: the link attaches again from where it is.
  link_->ack(kTerm, received);
  // The third request was the first attach; the fourth asks for the same terminal from the first
  // byte the view did not get.
  auto sent = requests(1, 4);
  ASSERT_EQ(sent.size(), 4u);
  EXPECT_EQ(sent[3].text, fmt::format(R"({{"id":{},"req":"terminal.attach","terminal":"{}","offset":{}}})", sent[3].id,
                                      kTerm.text(), received));
  // Leaves time for the link's last line to reach standard error, and for a message that should
  // not come to reach the sink.
  std::this_thread::sleep_for(100ms);
  const std::string err = ::testing::internal::GetCapturedStderr();
  const std::string id = kTerm.text();
  // The range is written as start..end with the end left out: three bytes from 0 are 0..3.
  EXPECT_THAT(err, HasSubstr("brelk: terminal " + id + ": the link drops the output 0..3, because the UI has the bytes to 3\n"));
  EXPECT_THAT(err, HasSubstr(fmt::format("brelk: terminal {}: {} bytes in flight pass the bound, so the link drops the "
                                         "output from {} until the UI catches up\n",
                                         id, received, received)));
  EXPECT_THAT(err, HasSubstr(fmt::format("brelk: terminal {}: the link attaches again from {}\n", id, received)));
  EXPECT_EQ(sink.got().size(), 33u) << "nothing after the bound";
}

// The daemon's "stopping" cause decides what follows the end of the connection.
TEST_F(LinkTest, AfterAStopOnSigtermTheLinkWaitsForTheDaemon) {
  connected();
  // The cause has to arrive before the close, since it is what the link goes by when the
  // connection ends.
  event(control::Event{control::ev::Stopping{control::StopCause::sigterm}});
  order({{"close", true}});
  EXPECT_TRUE(events_->wait_for(R"(state {"state":"afterShutdown"})"));
}

// The same close as after SIGTERM; only the cause differs, and with it the state that the window
// is told.
TEST_F(LinkTest, AfterAStopOnRequestTheLinkReconnects) {
  connected();
  event(control::Event{control::ev::Stopping{control::StopCause::request}});
  order({{"close", true}});
  EXPECT_TRUE(events_->wait_for(R"(state {"state":"reconnecting"})"));
  // The state alone would only announce a new connection; the script's log shows that one was
  // really made.
  EXPECT_TRUE(opened(2));
}

TEST_F(LinkTest, AWriteThatFailsClosesTheConnectionWithItsLine) {
  connected();
  // The script stops reading from the link, so the socket's buffers fill up and a large write
  // cannot finish.
  order({{"pause", true}});
  ::testing::internal::CaptureStderr();
  const std::string big(8 << 20, 'x');  // far more than the socket takes unread
  auto got = link_->ask(codec::Request::of<control::Name::RecordWrite>(control::req::RecordWrite{"layout", big, {}}), 10s);
  ASSERT_FALSE(got);
  // The reason is that of a closed connection and not of a missing answer, so the write failed
  // before the ask ran into its own limit of 10 seconds.
  EXPECT_THAT(got.error().reason, HasSubstr("the connection to the background process closed: "));
  EXPECT_TRUE(events_->wait_for("projects_unknown"));
  EXPECT_THAT(::testing::internal::GetCapturedStderr(),
              HasSubstr("brelk: a write to the background process failed, so the connection closes: "));
  // The pause holds only for what the link sends; the script still takes orders, so it can be told
  // to read again.
  order({{"pause", false}});
}

// The three ways an ask ends without a reply, each with an error of its own: no connection yet, no
// answer within the limit, and a connection that closes during the wait.
TEST_F(LinkTest, AskWithoutConnectionWithATimeOutAndWhenTheConnectionEnds) {
  start();
  // The script listens already, but until the daemon's hello has come the link treats this as no
  // connection and refuses the request itself.
  auto none = link_->ask(codec::Request::of<control::Name::TerminalList>(control::req::TerminalList{}), 1s);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), ThreadError::own(std::string(kNoConnection)));
  welcome(1);
  ASSERT_TRUE(events_->wait_for(R"(state {"state":"connected","build":"same"})"));
  // Lets the two opening requests reach the log first, so that the next one is the third.
  requests(1, 2);
  auto late = link_->ask(codec::Request::of<control::Name::TerminalList>(control::req::TerminalList{}), 200ms);
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error().reason, kNoAnswer);
  // The request was written although its ask has given up, so its id can still be read from the
  // log and answered late.
  const auto id = requests(1, 3).back().id;
  {
    // The map of waiters is shared with the link's threads, so it is looked at under their mutex.
    std::lock_guard lock(link_->shared()->mutex);
    EXPECT_FALSE(link_->shared()->inner.waiters.contains(id)) << "a waiter that timed out is removed";
  }
  reply(control::Reply::ok(id));  // found no waiter: dropped
  auto ended = async([&] {
    return link_->ask(codec::Request::of<control::Name::TerminalList>(control::req::TerminalList{}), 10s);
  });
  // The request has to be written before the connection closes. If the close came first, the ask
  // would fail for want of a connection and not with kClosed.
  requests(1, 4);
  order({{"close", true}});
  auto closed = ended.get();
  ASSERT_FALSE(closed);
  EXPECT_EQ(closed.error(), ThreadError::own(std::string(kClosed)));
}

// Both writes do go to the daemon, as requests three and four. What they share is the answer: the
// first waiter is not served by the reply to its own request, only by the reply to the newest.
TEST_F(LinkTest, WritesOfOneNameCoalesceAndTheNewestAnswerServesAll) {
  connected();
  auto first = link_->write_dropping("view", R"({"a":1})", std::nullopt);
  auto second = link_->write_dropping("view", R"({"a":2})", std::nullopt);
  auto sent = requests(1, 4);
  ASSERT_EQ(sent.size(), 4u);
  const auto* body = sent[3].request.req.get<control::req::RecordWrite>();
  ASSERT_TRUE(body);
  EXPECT_EQ(body->body, R"({"a":2})");
  reply(control::Reply::ok(sent[2].id, "saved"));  // the older body's: ignored
  bool closed = false;
  // An empty result means that no answer came within the time, so the first writer is still
  // waiting after its own request was answered.
  EXPECT_FALSE(first->wait_for(300ms, closed));
  // Deliberately another result than the "saved" sent before: when both waiters report waiting, it
  // was this reply that served them.
  reply(control::Reply::ok(sent[3].id, json::Value{{"waiting", nullptr}}));
  for (auto* answer : {&first, &second}) {
    auto got = (*answer)->wait_for(10s, closed);
    // Two layers: the outer value says that an answer came, the inner one that it was a success
    // and not an error text.
    ASSERT_TRUE(got && *got);
    EXPECT_EQ(**got, codec::WriteResult::waiting);
  }
  // Nothing is left unanswered, so the flush succeeds.
  EXPECT_TRUE(link_->flush(1s));
}

// A refusal of a record write reaches its waiter as the daemon's text; one for the body's size
// says so first, so that the window can tell it from the others.
TEST_F(LinkTest, ARefusedRecordWriteGivesTheDaemonsTextAndMarksARefusalForSize) {
  connected();
  auto big = link_->write_dropping("view", R"({"a":1})", std::nullopt);
  auto sent = requests(1, 3);
  ASSERT_EQ(sent.size(), 3u);
  // The error code too_large is what puts "too-large: " before the daemon's text. The refusal
  // below carries no such code, and its text arrives unchanged.
  reply(control::Reply::err(sent[2].id, "the body is longer than 65536 bytes", control::ErrorCode::too_large));
  bool closed = false;
  auto got = big->wait_for(10s, closed);
  // An answer came, and it is a refusal: the outer value is set and the inner one holds the error.
  ASSERT_TRUE(got && !*got);
  EXPECT_EQ(got->error(), "too-large: the body is longer than 65536 bytes");
  auto unknown = link_->write_dropping("nothing", "{}", std::nullopt);
  sent = requests(1, 4);
  ASSERT_EQ(sent.size(), 4u);
  reply(control::Reply::err(sent[3].id, "the daemon has no record \"nothing\""));
  got = unknown->wait_for(10s, closed);
  ASSERT_TRUE(got && !*got);
  EXPECT_EQ(got->error(), "the daemon has no record \"nothing\"");
}

// A text that is not UTF-8 fails its own request before anything is written; the connection
// and the next requests go on.
TEST_F(LinkTest, ARequestWithATextThatIsNotUtf8FailsAloneAndIsNotSent) {
  connected();
  // The bytes ff and fe do not occur in UTF-8 at all. The call needs no thread of its own, since
  // it fails without waiting for the daemon.
  auto refused = link_->ask(codec::Request::of<control::Name::ProjectOpen>({"/home/a\xff\xfe", false}), 10s);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), ThreadError::own(codec::not_utf8("path")));
  EXPECT_THAT(refused.error().reason, HasSubstr("\"path\""));
  bool closed = false;
  // The byte c3 opens a sequence of two bytes, but a quotation mark follows it, so the body is cut
  // off in the middle of a character.
  auto write = link_->write_dropping("view", "{\"a\":\"\xc3\"}", std::nullopt)->wait_for(1s, closed);
  ASSERT_TRUE(write);
  ASSERT_FALSE(*write);
  EXPECT_EQ(write->error(), codec::not_utf8("body"));
  // Had the refused write been kept, the flush would find it unanswered and run out of time.
  EXPECT_TRUE(link_->flush(1s)) << "a refused write is not kept to be sent again";
  auto next = async([&] {
    return link_->ask(codec::Request::of<control::Name::ProjectOpen>({"/home/ü", true}), 10s);
  });
  // Counting is the proof here: with the two opening requests, the valid one is the third, so
  // neither refused request used the connection.
  auto sent = requests(1, 3);
  ASSERT_EQ(sent.size(), 3u) << "nothing was written for the refused ones";
  EXPECT_EQ(sent[2].request.req.name, control::Name::ProjectOpen);
  // The letter ü is valid UTF-8 and goes out as it is, without an escape.
  EXPECT_EQ(sent[2].text, fmt::format(R"({{"id":{},"req":"project.open","path":"/home/ü","new":true}})", sent[2].id));
  reply(control::Reply::ok(sent[2].id, json::Value{{"project", 4}}));
  auto got = next.get();
  ASSERT_TRUE(got) << got.error().reason;
  EXPECT_EQ(*got, (json::Value{{"project", 4}}));
  // Counts again after a pause, in case a refused request is sent late.
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(requests(1).size(), 3u);
}

// Two gates are tried. Writes of panes are refused until the terminal list has been answered;
// writes of stages are still refused after that, because the layout that came held none.
TEST_F(LinkTest, PaneAndStageWritesWaitForTheTerminalList) {
  connected();
  bool closed = false;
  auto early = link_->write_dropping("panes:1", "{}", std::nullopt)->wait_for(1s, closed);
  ASSERT_TRUE(early && !*early);
  // The link gives this refusal itself; the daemon has not been asked.
  EXPECT_EQ(early->error(), kPanesFirst);
  // The first request, layout.get, has stood unanswered since the connection began. It is answered
  // only now, so the refusal above happened with no layout at hand.
  auto sent = requests(1, 2);
  control::LayoutBodies layout;
  layout.view = "v";
  reply(control::Reply::ok_record(sent[0].id, layout));
  auto got = link_->layout(10s);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->view, "v");
  auto listed = async([&] { return link_->terminal_list(10s); });
  // The third request is the terminal list, which also shows that the refused write of panes was
  // not sent.
  sent = requests(1, 3);
  // An empty list is enough: what opens the gate is that the answer came, not what it holds.
  reply(control::Reply::ok(sent[2].id, json::Value::array()));
  ASSERT_TRUE(listed.get());
  EXPECT_TRUE(events_->wait_for("panes_flag true"));
  auto stage = link_->write_dropping("stage:1", "{}", std::nullopt)->wait_for(1s, closed);
  ASSERT_TRUE(stage && !*stage);
  EXPECT_EQ(stage->error(), kStagesFirst) << "the layout held no stages";
  auto panes = link_->write_dropping("panes:1", R"({"p":1})", std::nullopt);
  sent = requests(1, 4);
  reply(control::Reply::ok(sent[3].id, "saved"));
  auto saved = panes->wait_for(10s, closed);
  ASSERT_TRUE(saved && *saved);
  // With no time to wait, this is the layout the link holds already. The saved body has been
  // entered in it under "1", the part of the record's name after the colon.
  EXPECT_EQ(link_->layout(0ms)->panes, (std::map<std::string, std::string>{{"1", R"({"p":1})"}}));
  // The connection ends: the flags go, and the window hears it.
  events_->clear();
  order({{"close", true}});
  // The flag for stages never became true, so its fall must not be reported. The short limit keeps
  // this check for an absent call from taking the usual 10 seconds.
  EXPECT_TRUE(events_->wait_for("stages_flag false", 300ms) == false);
  EXPECT_TRUE(events_->wait_for("panes_flag false"));
  EXPECT_TRUE(events_->wait_for("list_flags false false"));
  EXPECT_TRUE(events_->wait_for("projects_unknown"));
}

// The third argument of attach tells the views of one terminal apart: the older has 1, the newer
// 2. A detach acts only when its number is that of the view attached now.
TEST_F(LinkTest, ADetachOfAnOlderViewSendsNothing) {
  connected();
  Messages older, newer;
  attached(older);
  auto sink = std::shared_ptr<Sink>(&newer, [](Sink*) {});
  // Attaches the same terminal again without a detach; the newer view takes the older one's place.
  auto again = async([&] { return link_->attach(kTerm, 0, 2, sink); });
  auto sent = requests(1, 4);
  reply(control::Reply::ok(sent[3].id));
  ASSERT_TRUE(again.get());
  // Succeeds without a reply. It can run on the test's own thread for that reason: had it sent a
  // request, nobody would be there to answer it.
  EXPECT_TRUE(link_->detach(kTerm, 1));
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(requests(1).size(), 4u) << "no terminal.detach for the older view";
  // The newer view needs a stream start of its own before output is passed on to it.
  event(control::Event{control::ev::StreamStart{kTerm, 0, false, std::nullopt}});
  output(0, "hi");
  EXPECT_EQ(newer.got(2).size(), 2u) << "the newer view still gets the output";
  // This number is the current one, so a request goes out and the call blocks until the test
  // replies.
  auto detached = async([&] { return link_->detach(kTerm, 2); });
  sent = requests(1, 5);
  EXPECT_EQ(sent[4].request.req.name, control::Name::TerminalDetach);
  reply(control::Reply::ok(sent[4].id));
  EXPECT_TRUE(detached.get());
}

// The daemon's hello is never sent. The write is therefore still unanswered when the flush gives
// up, and no layout has come by the end of its wait.
TEST_F(LinkTest, FlushAndLayoutWithoutAConnection) {
  start();
  auto answer = link_->write_dropping("view", "{}", std::nullopt);
  EXPECT_FALSE(link_->flush(200ms));
  EXPECT_FALSE(link_->layout(200ms));
}

// The view keeps its channel across connections, so the stream goes on from what was handed
// to it (16), not from what it acknowledged (14): the bytes between are on their way already.
TEST_F(LinkTest, AReconnectSendsThePendingWritesThenLayoutListFocusAndTheAttaches) {
  connected();
  Messages sink;
  attached(sink, 10);
  output(10, "abcdef");
  // Waits until the six bytes have been handed over, which moves the stream from 10 to 16. Without
  // it the close could come first and the new attach would ask from 10.
  sink.got(2);
  link_->ack(kTerm, 14);
  {
    // Set straight in the shared state, under its mutex, so that the new connection has a focus to
    // report.
    std::lock_guard lock(link_->shared()->mutex);
    link_->shared()->inner.focused = true;
  }
  auto pending = link_->write_dropping("view", R"({"v":1})", std::nullopt);
  // The write has to be on the first connection, and unanswered there, before that one closes;
  // only then is it sent a second time.
  requests(1, 4);
  order({{"close", true}});
  welcome(2);
  // Five requests, against two on a first connection: the pending write leads, and the focus and
  // the attach follow the usual pair.
  auto sent = requests(2, 5);
  ASSERT_EQ(sent.size(), 5u);
  std::vector<std::string> texts;
  for (auto& s : sent) texts.push_back(s.text);
  // The first id is taken from the log and not assumed; the others have to follow it one by one.
  const auto id = sent[0].id;
  EXPECT_THAT(texts, ElementsAre(fmt::format(R"({{"id":{},"req":"record.write","name":"view","body":"{{\"v\":1}}"}})", id),
                                 fmt::format(R"({{"id":{},"req":"layout.get"}})", id + 1),
                                 fmt::format(R"({{"id":{},"req":"project.list"}})", id + 2),
                                 fmt::format(R"({{"id":{},"req":"window.focus","on":true}})", id + 3),
                                 fmt::format(R"({{"id":{},"req":"terminal.attach","terminal":"{}","offset":16}})", id + 4,
                                             kTerm.text())));
  // The reply answers the id of the second sending, yet it reaches the waiter made on the first
  // connection.
  reply(control::Reply::ok(id, "saved"));
  bool closed = false;
  auto saved = pending->wait_for(10s, closed);
  ASSERT_TRUE(saved && *saved);
}

// The page's channel of an attached terminal: its output, then, once the terminal is detached,
// the end marker after it, so that the page releases the channel.
TEST_F(LinkTest, ADetachEndsThePagesChannelAfterItsOutput) {
  connected();
  FakeShell shell;
  shell.add_window("main");
  auto channel = shell.channel("main", 5);
  ASSERT_TRUE(channel);
  // The sink made by the bridge passes each stream message on to the page's channel, so what
  // arrives is checked in the shell and not in a recorder.
  auto done = async([&] { return link_->attach(kTerm, 0, 5, bridge::channel_sink(shell, *channel)); });
  reply(control::Reply::ok(requests(1, 3).back().id));
  ASSERT_TRUE(done.get());
  event(control::Event{control::ev::StreamStart{kTerm, 0, false, std::nullopt}});
  // The message crosses from the link's thread to the shell, so the shell is settled again at each
  // poll until something has been delivered.
  ASSERT_TRUE(wait_until([&] {
    shell.settle();
    return !shell.delivered().empty();
  }, 10s));
  // Each entry holds the channel, the message's place in it counted from 0, and the message. The
  // end marker below takes the next place, 1, with null for its message.
  EXPECT_THAT(shell.delivered(), ElementsAre(R"(main batch [[5,0,"AQAAAAAAAAAAAA=="]])"));
  auto detached = async([&] { return link_->detach(kTerm, 5); });
  reply(control::Reply::ok(requests(1, 4).back().id));
  ASSERT_TRUE(detached.get());
  shell.settle();
  // The list of deliveries keeps growing, so the start message is still in it before the end
  // marker.
  EXPECT_THAT(shell.delivered(), ElementsAre(R"(main batch [[5,0,"AQAAAAAAAAAAAA=="]])", R"(main batch [[5,1,null]])"));
}

// Compares the joined data and not the frames, so the link is free to cut the input as it likes as
// long as the order holds.
TEST_F(LinkTest, InputGoesOutAsInputFramesInOrder) {
  connected();
  std::string bytes;
  // The letters run through the alphabet over and over, so a piece that is lost or out of place
  // would as a rule break the pattern.
  for (int i = 0; i < 100'000; ++i) bytes.push_back(static_cast<char>('a' + i % 26));
  link_->input(kTerm, bytes);
  link_->input(kTerm, "tail");
  std::string got;
  wait_until([&] {
    // The whole log is read again at each poll, so what was joined before has to go first.
    got.clear();
    for (auto& f : frames(1)) {
      if (f.kind != Kind::Input) continue;
      auto in = term::Input::from_body(f.body);
      EXPECT_TRUE(in && in->terminal == kTerm);
      if (in) got += in->data;
    }
    // The 4 is the length of "tail"; stopping earlier could miss the second input.
    return got.size() >= bytes.size() + 4;
  }, 10s);
  EXPECT_EQ(got, bytes + "tail");
}

// The three messages of the stream, byte for byte, with values that fill every byte of the
// integers and the texts of an end.
TEST_F(LinkTest, TheStreamMessagesAsTheViewGetsThem) {
  connected();
  Messages sink;
  attached(sink, 0);
  // All eight bytes differ, so a swapped order shows. Those of the second number have their top
  // bit set, which would show a sign carried into the next byte.
  const std::uint64_t at = 0x0102030405060708u;
  const std::uint64_t end = 0xf1e2d3c4b5a69788u;
  event(control::Event{control::ev::StreamStart{kTerm, at, true, end}});
  // The length is given because the text begins with a zero byte, where a plain C string would
  // end.
  const std::string raw("\x00\xff\x7f\x80 ok\n", 8);
  output(at, raw);
  output(at + raw.size(), "");
  // A second start while the stream runs is passed on too, and here it moves the stream back to 5.
  event(control::Event{control::ev::StreamStart{kTerm, 5, false, std::nullopt}});
  event(control::Event{control::ev::TerminalEnded{kTerm, control::EndCause::shell_could_not_start,
                                                  control::StartFailure::not_executable, "/bin/zsh \"x\""}});
  // Sent after the terminal has already ended once: the view gets this end as well.
  event(control::Event{control::ev::TerminalEnded{kTerm, control::EndCause::daemon_stopped, std::nullopt, std::nullopt}});
  // Seven messages: the start from attached(), the second start, the eight raw bytes, the empty
  // run, the third start and the two ends.
  auto got = sink.got(7);
  ASSERT_EQ(got.size(), 7u);
  // With an end the message has 18 bytes: the tag 1, eight bytes of offset, the flag 1, and eight
  // bytes of end.
  EXPECT_EQ(got[1], std::string("\x01\x01\x02\x03\x04\x05\x06\x07\x08\x01\xf1\xe2\xd3\xc4\xb5\xa6\x97\x88", 18));
  EXPECT_EQ(got[2], std::string("\x00\x01\x02\x03\x04\x05\x06\x07\x08", 9) + raw);
  EXPECT_EQ(got[3], std::string(1, '\0') + u64_be(at + raw.size())) << "an empty run is a message of its own";
  EXPECT_EQ(got[4], std::string("\x01\0\0\0\0\0\0\0\x05\0", 10));
  // An end is the tag 2 followed by JSON. Values that are not there are written as null and not
  // left out, as the second end shows.
  EXPECT_EQ(got[5], std::string(1, '\x02') +
                        R"({"cause":"shell-could-not-start","reason":"not-executable","path":"/bin/zsh \"x\""})");
  EXPECT_EQ(got[6], std::string(1, '\x02') + R"({"cause":"daemon-stopped","reason":null,"path":null})");
}

// Output before the stream start is ignored; after it, a gap the daemon leaves is written
// through with its line, and what the view has is dropped with its line.
TEST_F(LinkTest, OutputIsIgnoredUntilTheStartAndAGapIsForwardedWithItsLine) {
  connected();
  Messages sink;
  ::testing::internal::CaptureStderr();
  auto sink_ptr = std::shared_ptr<Sink>(&sink, [](Sink*) {});
  // No offset is asked for, so the position is unknown until the daemon's start names it, here as
  // 100.
  auto done = async([&] { return link_->attach(kTerm, std::nullopt, 1, sink_ptr); });
  reply(control::Reply::ok(requests(1, 3).back().id));
  ASSERT_TRUE(done.get());
  output(0, "early");  // before the stream start: ignored
  event(control::Event{control::ev::StreamStart{kTerm, 100, true, std::nullopt}});
  output(100, "abc");
  // The view is at 103 when this comes. The 11 bytes are handed over all the same, and the
  // position becomes 121.
  output(110, "after a gap");
  // The view never got 105..108, but the link keeps a single position and not a list of gaps:
  // anything below 121 counts as delivered.
  output(105, "old");
  auto got = sink.got(3);
  // Three messages may be there before a wrong fourth, so the sink is read again after a pause.
  std::this_thread::sleep_for(100ms);
  got = sink.got();
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[1], std::string(1, '\0') + u64_be(100) + "abc");
  EXPECT_EQ(got[2], std::string(1, '\0') + u64_be(110) + "after a gap");
  const std::string err = ::testing::internal::GetCapturedStderr();
  const std::string id = kTerm.text();
  EXPECT_THAT(err, HasSubstr("brelk: terminal " + id +
                             ": the output jumps from 103 to 110: the background process has no bytes in between\n"));
  EXPECT_THAT(err, HasSubstr("brelk: terminal " + id + ": the link drops the output 105..108, because the UI has the "
                             "bytes to 121\n"));
  EXPECT_EQ(err.find("0..5"), std::string::npos) << "output before the start is ignored without a line";
}

// Past the bound the link drops output; once the view has drawn all it got, the link attaches
// again from there, ignores what comes before the new start, and forwards again after it.
TEST_F(LinkTest, TheBoundAndItsRecovery) {
  connected();
  Messages sink;
  attached(sink, 0);
  const std::string chunk(kMaxChunk, 'x');
  // Counted from 0 here: 32 chunks make exactly 2 MiB, which is still allowed, so the sink gets
  // those 32 and the start, 33 in all.
  for (std::uint64_t k = 0; k < 33; ++k) output(k * kMaxChunk, chunk);  // the 33rd passes 2 MiB
  ASSERT_EQ(sink.got(33).size(), 33u);
  const std::uint64_t received = 32 * kMaxChunk;
  // Acknowledging before the stall would make room for the last chunk, and there would be nothing
  // to recover from.
  ASSERT_TRUE(wait_until([&] {
    std::lock_guard lock(link_->shared()->mutex);
    return link_->shared()->inner.attaches.at(kTerm).stalled;
  }, 10s));
  // One byte short of everything handed over, which must not bring the stream back yet.
  link_->ack(kTerm, received - 1);
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(requests(1).size(), 3u) << "not caught up yet";
  // The surplus of 5000 is cut off. If it were counted, the attach below would ask from an offset
  // the view never reached.
  link_->ack(kTerm, received + 5000);  // counts only up to what was handed over
  auto sent = requests(1, 4);
  ASSERT_EQ(sent.size(), 4u);
  EXPECT_EQ(sent[3].text, fmt::format(R"({{"id":{},"req":"terminal.attach","terminal":"{}","offset":{}}})", sent[3].id,
                                      kTerm.text(), received));
  output(received, "before the start");  // the daemon's older stream: ignored
  // The attach has had no reply; it is this start that ends the stall and lets output through
  // again.
  event(control::Event{control::ev::StreamStart{kTerm, received, false, received + 2}});
  output(received, "go");
  auto got = sink.got(35);
  ASSERT_EQ(got.size(), 35u);
  // The same 18-byte form as in the test of the stream messages, with the flag 0 and an end two
  // bytes after the start.
  EXPECT_EQ(got[33], std::string(1, '\x01') + u64_be(received) + std::string(1, '\0') + u64_be(received + 2));
  EXPECT_EQ(got[34], std::string(1, '\0') + u64_be(received) + "go");
}

// A skip stalls the stream; a view that has drawn everything sends no more acknowledgements,
// so the link attaches again at once.
TEST_F(LinkTest, ASkipAttachesAgainAtOnceWhenTheViewHasDrawnEverything) {
  connected();
  Messages sink;
  ::testing::internal::CaptureStderr();
  attached(sink, 0);
  output(0, "abcd");
  // An acknowledgement counts only up to what was handed over, so "abcd" has to be with the view
  // before it is acknowledged.
  sink.got(2);
  link_->ack(kTerm, 4);
  event(control::Event{control::ev::Skip{kTerm, 4}});
  // No further acknowledgement is sent here; the skip itself has to bring about the new attach.
  auto sent = requests(1, 4);
  ASSERT_EQ(sent.size(), 4u);
  EXPECT_EQ(sent[3].text, fmt::format(R"({{"id":{},"req":"terminal.attach","terminal":"{}","offset":4}})", sent[3].id,
                                      kTerm.text()));
  output(4, "lost");  // while it waits for the new start
  event(control::Event{control::ev::StreamStart{kTerm, 4, false, std::nullopt}});
  output(4, "ef");
  // Four messages: the first start, "abcd", the new start and "ef". The output sent in between is
  // left out.
  auto got = sink.got(4);
  ASSERT_EQ(got.size(), 4u);
  EXPECT_EQ(got[3], std::string(1, '\0') + u64_be(4) + "ef");
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_THAT(err, HasSubstr("brelk: terminal " + kTerm.text() + ": the background process skipped the output from 4\n"));
  EXPECT_THAT(err, HasSubstr("brelk: terminal " + kTerm.text() + ": the link attaches again from 4\n"));
}

// The end of a shell reaches the window whether or not a view has the terminal attached.
TEST_F(LinkTest, AnEndedTerminalReachesTheWindowAttachedOrNot) {
  connected();
  const control::ev::TerminalEnded ended{kTerm, control::EndCause::shell_exited, std::nullopt, std::nullopt};
  event(control::Event{ended});
  EXPECT_TRUE(events_->wait_for("terminal_ended " + record::to_text(ended)));
}

// A view that has had no stream start yet asks again as it first asked (no offset: the daemon
// chooses); one whose stream started goes on from what was handed to it.
TEST_F(LinkTest, AReconnectAttachesAsFirstAskedBeforeAnyStart) {
  connected();
  Messages sink;
  auto sink_ptr = std::shared_ptr<Sink>(&sink, [](Sink*) {});
  auto done = async([&] { return link_->attach(kTerm, std::nullopt, 1, sink_ptr); });
  reply(control::Reply::ok(requests(1, 3).back().id));
  ASSERT_TRUE(done.get());
  order({{"close", true}});
  welcome(2);
  // Three requests this time: there is no pending write and no focus to report, so the attach
  // comes right after the usual pair.
  auto sent = requests(2, 3);
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[2].text,
            fmt::format(R"({{"id":{},"req":"terminal.attach","terminal":"{}","offset":null}})", sent[2].id, kTerm.text()));
  output(0, "before");  // still waiting for the start: ignored
  // With no offset asked for, the start gives the position, and output counts from there.
  event(control::Event{control::ev::StreamStart{kTerm, 0, true, std::nullopt}});
  output(0, "now");
  auto got = sink.got(2);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[1], std::string(1, '\0') + u64_be(0) + "now");
}

// A reader whose connection is no longer the driver's changes nothing.
TEST(LinkReader, FramesOfAnOlderConnectionAreIgnored) {
  auto events = std::make_shared<Recorder>();
  auto shared = std::make_shared<Shared>(Config{}, events);
  shared->inner.generation = 5;
  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  Fd ours(pair[0]);
  // The other end goes to the reader, whose Fd owns it from here on.
  std::thread reader([&] { read_loop(shared, Fd(pair[1]), 4); });
  FdSink sink(ours.get());
  ASSERT_TRUE(write_frame(sink, Hello{1, kBuild, 7}.to_frame()));
  ASSERT_TRUE(write_frame(sink, brelk::Frame{control::Event{control::ev::Notices{{control::Notice{control::notice::DiskFull{}}}}}.to_text(), Kind::Control}));
  ::shutdown(ours.get(), SHUT_RDWR);
  // The shutdown above ends the reader's input, so the loop returns. After the join no other
  // thread uses the shared state, and it is read without the mutex.
  reader.join();
  EXPECT_TRUE(shared->inner.notices.empty());
  // What reached the driver carries the old generation, which the driver drops.
  bool timed_out = false;
  auto first = shared->driver.recv_until(Clock::now() + 1s, timed_out);
  ASSERT_TRUE(first);
  EXPECT_EQ(std::get<ReadMsg>(*first).generation, 4u);
  // The end of the loop still tells the window that the projects are unknown, even for an old
  // generation; the notice in the second frame made no call.
  EXPECT_THAT(events->calls(), ElementsAre("projects_unknown"));
}

}  // namespace
}  // namespace brelk::app::link
