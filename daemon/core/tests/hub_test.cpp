// The hub on a fake clock with fake domains and a real state.db: the turn's message budget and
// the due-step order, the immediate requests, fan-out, the full disk and its retry, a broken
// store, the bounded stop.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <thread>

#include "daemon/core/hub.hpp"
#include "daemon/core/tests/rig.hpp"
#include "protocol/control_layout.hpp"
#include "protocol/frame.hpp"

namespace brelk::daemon {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using control::Name;

// The search goes on one character after each hit, so overlapping hits count too: "aa" is found
// twice in "aaa".
std::size_t count(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// A window's outbox with a fake writer: once the box is closed it takes what waits and ends.
struct Window {
  // The box and the list stand before the thread, which uses them as soon as it starts. The box is
  // shared because the hub gets its own hold on it through msg::Connected.
  std::shared_ptr<Outbox> box = std::make_shared<Outbox>();
  std::vector<std::string> drained;
  std::thread writer{[this] {
    while (!box->closed()) std::this_thread::sleep_for(1ms);
    // Until the box is closed the thread leaves its items alone, so that take() can read them from
    // the test. Items that are not frames are taken and not recorded.
    while (auto item = box->try_take()) {
      if (auto* f = std::get_if<out::FrameItem>(&*item)) drained.push_back(f->frame.body);
    }
    // This comes after the last push to drained, so a test that sees the box done can read the
    // list while the thread object still exists.
    box->finish();
  }};
  // The close must come before the join, since the writer loops until the box is closed. The hub
  // may have closed the box already.
  ~Window() {
    box->close();
    writer.join();
  }
  // The bodies of the frames that wait now.
  std::vector<std::string> take() { return rig::frame_bodies(*box); }
};

// One hub with its channel and its clock. A test first fills in plugs, then calls make(), then
// sends messages and calls turn() itself, so no hub loop runs behind its back. Time passes for the
// hub when the test adds to t.
struct Rig {
  // The log is shared by the rigs of the process, so its length now marks where this rig's part
  // starts.
  std::size_t log_start = rig::the_log().text().size();
  fs::path dir = rig::temp_folder("brelk-hub");
  Clock::time_point t = Clock::time_point{} + 1000h;
  std::pair<HubSender, HubReceiver> ch = channel<ToHub>();
  Plugs plugs = Plugs::core();
  std::optional<int> exited;
  std::unique_ptr<Hub> hub;

  explicit Rig(bool with_store = true, std::vector<Notice> notices = {}) {
    fs::create_directories(dir / "run");
    // A plain file in the socket's place, so that the stop tests can see that the hub removes it.
    std::ofstream(dir / "run/ui.sock") << "";
    notices_ = std::move(notices);
    with_store_ = with_store;
  }
  ~Rig() { fs::remove_all(dir); }

  // Builds the hub from what the test has set so far. The plugs are moved into it, so a change to
  // rig.plugs after this call does not reach the hub, and the clock hook holds this rig's address,
  // so the rig must stay where it is.
  Hub& make() {
    HubInit init = rig::hub_init(dir, ch.first, [this] { return t; }, with_store_);
    init.notices = notices_;
    init.plugs = std::move(plugs);
    // The hook throws because an exit must not return to the hub. The code is noted first, and the
    // exception then leaves turn() for the test to catch.
    init.exit = [this](int code) {
      exited = code;
      throw HubExited{code};
    };
    hub = std::make_unique<Hub>(std::move(init));
    return *hub;
  }
  void send(ToHub m) { ch.first.send(std::move(m)); }
  std::string log() const { return rig::the_log().text().substr(log_start); }
  // Asks the hub directly, past the channel and the turn: the reply comes back as a value instead
  // of going to a window's outbox. Bodies are read with a table that has the layout requests
  // plugged in.
  control::Reply ask(const std::string& body, std::uint64_t conn = 1) {
    static const control::Table table = [] {
      control::Table t;
      control::plug_layout(t);
      return t;
    }();
    auto request = control::Request::from_body(body, table);
    EXPECT_TRUE(request) << body;
    return hub->request(conn, std::move(*request));
  }

 private:
  std::vector<Notice> notices_;
  bool with_store_ = true;
};

std::string reply_text(const control::Reply& r) { return r.to_text(); }

// Makes the next growing write of state.db fail as a full disk does.
void fill_disk(store::Store& store) {
  // Free pages inside the file would let a write succeed without growing it, so a blob of their
  // total size uses them up first. With 3 free pages of 4096 bytes that is 12,288 bytes. The page
  // limit is then set to the present page count, and the next write that needs a new page fails as
  // on a full disk.
  store::sql::Db* db = *store.connection();
  auto free_pages = db->one_int("PRAGMA freelist_count")->value();
  auto page_size = db->one_int("PRAGMA page_size")->value();
  // A failed ASSERT leaves this helper but not the test that called it.
  ASSERT_TRUE(db->exec("CREATE TABLE IF NOT EXISTS filler (x BLOB)"));
  ASSERT_TRUE(db->run("INSERT INTO filler VALUES (zeroblob(?1))", free_pages * page_size));
  ASSERT_TRUE(db->exec("PRAGMA wal_checkpoint(TRUNCATE)"));
  auto pages = db->one_int("PRAGMA page_count")->value();
  ASSERT_TRUE(db->one_int("PRAGMA max_page_count = " + std::to_string(pages)));
}
void free_disk(store::Store& store) {
  // The limit is lifted far above the file's size. The filler table stays, so the waiting writes
  // need the file to grow.
  ASSERT_TRUE((*store.connection())->one_int("PRAGMA max_page_count = 1000000"));
}

TEST(HubLoop, ATurnHandlesSixteenMessagesThenTheDueStepsInOrder) {
  Rig rig(false);
  int handled = 0;
  // Each step notes how many messages were handled before it ran, so one list shows both the
  // steps' order and that they came after the burst.
  std::vector<std::pair<std::size_t, int>> ran;  // (due step, messages handled by then)
  rig.plugs.on<msg::TextDone>([&](Hub&, msg::TextDone&) { ++handled; });
  for (std::size_t i = 0; i < kDueSteps; ++i) {
    // The index is captured by value, because the step runs long after this loop has ended.
    rig.plugs.due[i] = [&, i](Hub&, Clock::time_point) { ran.emplace_back(i, handled); };
  }
  Hub& hub = rig.make();
  for (int i = 0; i < 17; ++i) rig.send(msg::TextDone{});
  EXPECT_EQ(hub.turn(rig.ch.second), 16u);
  ASSERT_EQ(ran.size(), kDueSteps);
  for (std::size_t i = 0; i < kDueSteps; ++i) {
    EXPECT_EQ(ran[i], std::make_pair(i, 16));
  }
  // The 17th message was left in the channel for this turn, and a turn with a single message runs
  // the due steps as well.
  EXPECT_EQ(hub.turn(rig.ch.second), 1u);
  EXPECT_EQ(handled, 17);
  EXPECT_EQ(ran.size(), 2 * kDueSteps);
}

TEST(HubLoop, AStopInABurstEndsTheTurnAndAFailingHandlerDoesNotEndTheHub) {
  Rig rig;
  int handled = 0;
  rig.plugs.on<msg::TextDone>([&](Hub&, msg::TextDone& m) {
    // The count goes up before the throw, so the failing message is counted as handled too.
    ++handled;
    if (m.open == 99) throw std::runtime_error("boom");
  });
  Hub& hub = rig.make();
  rig.send(msg::TextDone{99});
  rig.send(msg::TextDone{});
  rig.send(msg::Stop{StopCause::request});
  rig.send(msg::TextDone{});
  rig.send(msg::Stop{StopCause::request});  // a second stop is ignored
  // The failing message, the plain one and the stop make three. The two messages behind the stop
  // stay in the channel for a later turn.
  EXPECT_EQ(hub.turn(rig.ch.second), 3u);
  EXPECT_EQ(handled, 2);
  EXPECT_TRUE(hub.stopping());
  EXPECT_NE(rig.log().find("the hub failed in a message: boom"), std::string::npos);
  EXPECT_NE(rig.log().find("the daemon stops: Request"), std::string::npos);
  // Thread "stop" has no shell to wait for: ShellsEnded follows and the stop finishes.
  EXPECT_THROW(
      {
        for (int i = 0; i < 100; ++i) hub.turn(rig.ch.second);
      },
      HubExited);
  EXPECT_EQ(rig.exited, 0);
  // The message left behind the first stop was still handled: a hub that is stopping keeps taking
  // messages until it exits.
  EXPECT_EQ(handled, 3);
  // The store is closed before the exit hook runs, so after the exception the hub has none left.
  EXPECT_EQ(hub.store(), nullptr);
  EXPECT_FALSE(fs::exists(rig.dir / "run/ui.sock"));
  EXPECT_NE(rig.log().find("the daemon stopped in "), std::string::npos);
}

TEST(HubLoop, TheWaitIsTheSmallestSourceAndNoneWhenNothingIsPending) {
  Rig rig(false);
  Hub& empty = rig.make();
  EXPECT_EQ(empty.next_wait(rig.t), std::nullopt);

  Rig other(false);
  other.plugs.waits[static_cast<std::size_t>(WaitSource::Brief)] =
      [](Hub&, Clock::time_point) -> std::optional<Clock::duration> { return 300ms; };
  other.plugs.waits[static_cast<std::size_t>(WaitSource::GitStatus)] =
      [](Hub&, Clock::time_point) -> std::optional<Clock::duration> { return 40ms; };
  // A source without a value has nothing pending. It must not count as zero, or the hub would
  // never sleep.
  other.plugs.waits[static_cast<std::size_t>(WaitSource::Agents)] =
      [](Hub&, Clock::time_point) -> std::optional<Clock::duration> { return std::nullopt; };
  Hub& hub = other.make();
  auto waits = hub.waits(other.t);
  EXPECT_EQ(waits[static_cast<std::size_t>(WaitSource::Brief)], Clock::duration(300ms));
  EXPECT_EQ(waits[0], std::nullopt);  // nothing waits to be written
  // The smaller of 300 ms and 40 ms wins, and the sources without a value are passed over.
  EXPECT_EQ(hub.next_wait(other.t), Clock::duration(40ms));
}

TEST(HubRequests, AnOpenStoreWithoutPaneLayoutsGivesAnEmptyMapOfThem) {
  Rig rig;
  rig.make();
  auto layout = rig.hub->layout();
  ASSERT_TRUE(layout);
  // An empty map says that the store was read and holds no pane layouts. With the store closed the
  // same field is null.
  EXPECT_EQ(layout->panes, (std::map<std::string, std::string>{}));
  EXPECT_EQ(layout->stages, std::nullopt);
}

TEST(HubRequests, RecordsAreWrittenReadBackAndRefused) {
  Rig rig;
  // Project 4 is the one known project, which is why panes:4 is accepted and panes:5 is refused
  // below.
  rig.plugs.knows_project = [](Hub&, ProjectId p) { return p.value == 4; };
  rig.make();
  struct Case {
    std::string body;
    std::string reply;
  } cases[] = {
      {R"({"id":1,"req":"record.write","name":"layout","body":"[1]"})", R"({"ok":"saved","re":1})"},
      {R"({"id":2,"req":"record.write","name":"panes:4","body":"{}"})", R"({"ok":"saved","re":2})"},
      {R"({"id":3,"req":"record.write","name":"stack:4","body":"[2]"})", R"({"ok":"saved","re":3})"},
      {R"({"id":4,"req":"record.write","name":"panes:5","body":"{}"})",
       R"({"err":"the daemon has no record \"panes:5\"","re":4})"},
      {R"({"id":5,"req":"record.write","name":"terminal:00000000000000000000000000000001","body":"{}"})",
       R"({"err":"the daemon has no record \"terminal:00000000000000000000000000000001\"","re":5})"},
      {R"({"id":6,"req":"record.write","name":"panes:4","body":"{}","drop":"stack:4"})",
       R"({"err":"the daemon does not drop \"stack:4\" with this write","re":6})"},
      {R"({"id":7,"req":"record.write","name":"stage:4","body":"[3]","drop":"stack:4"})",
       R"({"ok":"saved","re":7})"},
      {R"({"id":8,"req":"notice.close","notice":"store-corrupt"})", R"({"ok":null,"re":8})"},
      {R"({"id":9,"req":"terminal.list"})", R"({"err":"the hub decides this request elsewhere","re":9})"},
  };
  static const control::Table table = [] {
    control::Table t;
    control::plug_layout(t);
    // terminal.list is read here with the reader of layout.get, just so that it parses and reaches
    // the hub, which then has to refuse it itself.
    t.plug<control::req::LayoutGet>(Name::TerminalList);
    return t;
  }();
  // The cases share one store and their order matters: case 7 drops the stack that case 3 saved,
  // and the layout read further down shows what they leave together.
  for (const auto& c : cases) {
    auto request = control::Request::from_body(c.body, table);
    ASSERT_TRUE(request) << c.body;
    EXPECT_EQ(reply_text(rig.hub->request(1, std::move(*request))), c.reply) << c.body;
  }
  // A body of 65,536 bytes is written; one more byte is refused and nothing is written.
  const std::string fits = "\"" + std::string(65'534, 'x') + "\"";
  auto write = [&](const std::string& body) {
    return reply_text(rig.ask(R"({"id":10,"req":"record.write","name":"view","body":)" +
                              json::dump(json::Value(body)) + "}"));
  };
  EXPECT_EQ(write(fits), R"({"ok":"saved","re":10})");
  EXPECT_EQ(write(fits + " "),
            R"({"code":"too-large","err":"the body is longer than 65536 bytes","re":10})");

  auto layout = rig.hub->layout();
  ASSERT_TRUE(layout);
  EXPECT_EQ(layout->layout, "[1]");
  // The view is still the body that fitted, so the refused write did not replace it.
  EXPECT_EQ(layout->view, fits);
  EXPECT_EQ(layout->stages, (std::map<std::string, std::string>{{"4", "[3]"}}));
  EXPECT_EQ(layout->stacks, std::nullopt);  // dropped with the stage write
  EXPECT_EQ(layout->panes, (std::map<std::string, std::string>{{"4", "{}"}}));
  EXPECT_EQ(layout->window, std::nullopt);
  EXPECT_FALSE(layout->harnesses.empty());
}

TEST(HubRequests, WithTheStoreClosedTheLayoutIsEmptyAndWritesFail) {
  Rig rig(false);
  rig.make();
  // A closed store does not make layout.get fail: the window gets a full answer with nulls and no
  // harnesses. A write is refused at once and does not wait in memory.
  EXPECT_EQ(reply_text(rig.ask(R"({"id":1,"req":"layout.get"})")),
            R"({"ok":{"appearance":null,"harnesses":[],"layout":null,"open_items":null,"panes":null,"stacks":null,"view":null,"window":null},"re":1})");
  EXPECT_EQ(reply_text(rig.ask(R"({"id":2,"req":"record.write","name":"layout","body":"{}"})")),
            R"({"err":"the store is closed","re":2})");
}

TEST(HubRequests, RoutesAnswerTheAskerAndUnbuiltDomainsAreNotSupported) {
  Rig rig(false, {Notice::store_corrupt("state.db.1")});
  // The handler answers with the connection's number, so the reply itself shows whose request it
  // was.
  rig.plugs.answer(Name::ProjectList, [](Hub&, std::uint64_t conn, control::Request& r) {
    return control::Reply::ok(r.id, conn);
  });
  Hub& hub = rig.make();
  Window one, two;
  // A connection gets the current notices as its first frame, before replies to anything it asks.
  rig.send(msg::Connected{1, one.box});
  rig.send(msg::Connected{2, two.box});
  const std::string notices = R"({"ev":"notices","list":[{"kind":"store-corrupt","name":"state.db.1"}]})";
  rig.send(msg::Request{2, control::Request{5, control::Req{Name::ProjectList, {}}}});
  rig.send(msg::Request{1, control::Request{6, control::Req{Name::FilesList, {}}}});
  rig.send(msg::Request{1, control::Request{7, control::Req{Name::NoticeClose,
                                                           control::req::NoticeClose{"store-corrupt"}}}});
  // Two connects and three requests, within the budget of one turn.
  EXPECT_EQ(hub.turn(rig.ch.second), 5u);
  // The closing window gets the changed notice list before the reply to its own request.
  // files.list has no handler here and gets the not-supported error.
  EXPECT_EQ(one.take(), (std::vector<std::string>{
                            notices,
                            R"({"code":"not-supported","err":"the daemon does not do this yet","re":6})",
                            R"({"ev":"notices","list":[]})", R"({"ok":null,"re":7})"}));
  // The other window gets the event, but not the reply to the close that it did not ask for.
  EXPECT_EQ(two.take(), (std::vector<std::string>{notices, R"({"ok":2,"re":5})",
                                                  R"({"ev":"notices","list":[]})"}));
  // Closing it again changes nothing and sends no event; a gone connection gets nothing.
  rig.send(msg::Disconnected{2});
  rig.send(msg::Request{1, control::Request{8, control::Req{Name::NoticeClose,
                                                           control::req::NoticeClose{"store-corrupt"}}}});
  hub.turn(rig.ch.second);
  hub.send_to(2, control::Reply::ok(9));
  // A reply sent to this target shows up in neither window.
  hub.send_to(kToolTargets, control::Reply::ok(10));
  hub.broadcast_quiet({control::ev::HoldsChanged{ProjectId{3}}});
  EXPECT_EQ(one.take(), (std::vector<std::string>{R"({"ok":null,"re":8})",
                                                  R"({"ev":"holds.changed","project":3})"}));
  EXPECT_TRUE(two.take().empty());
}

TEST(HubRequests, AToolCallWhoseCallerGaveUpIsNotStarted) {
  Rig rig(false);
  std::vector<std::string> started;
  rig.plugs.on<msg::Ask>([&](Hub&, msg::Ask& m) {
    started.push_back(m.call.tool);
    m.reply.send(ToolAnswer::result("done", false));
  });
  Hub& hub = rig.make();
  auto [gone, gave_up] = oneshot<ToolAnswer>();
  // The waiter gives up before the hub has seen the call, which marks the reply as not to be
  // begun.
  EXPECT_EQ(gave_up.wait_until(Clock::now()).how, Waited::late);
  auto [live, waits] = oneshot<ToolAnswer>();
  ToolCall late, fresh;
  late.tool = "create_threads";
  fresh.tool = "list_threads";
  rig.send(msg::Ask{std::move(gone), std::move(late), {}, Clock::now(), {}, nullptr});
  rig.send(msg::Ask{std::move(live), std::move(fresh), {}, Clock::now(), {}, nullptr});
  // Both calls are taken from the channel and count in the turn, but the handler sees just the one
  // whose caller still waits.
  EXPECT_EQ(hub.turn(rig.ch.second), 2u);
  EXPECT_EQ(started, std::vector<std::string>{"list_threads"});
  auto got = waits.wait_until(Clock::now());
  ASSERT_TRUE(got.value);
  EXPECT_EQ(got.value->to_body(), ToolAnswer::result("done", false).to_body());
}

TEST(HubRequests, InputThatDoesNotReadIsLoggedAndAFullQueueTellsOnlyTheSender) {
  Rig rig(false);
  // Two outcomes in one hook: the text "full" stands for a full queue, other input for a terminal
  // without a shell.
  rig.plugs.input = [](Hub&, const TerminalId&, std::string bytes) {
    return bytes == "full" ? InputTaken::Full : InputTaken::NoShell;
  };
  Hub& hub = rig.make();
  Window one, two;
  rig.send(msg::Connected{1, one.box});
  rig.send(msg::Connected{2, two.box});
  TerminalId id;
  id.bytes[0] = 1;
  auto body = [&](std::string data) { return term::Input{id, std::move(data)}.to_frame()->body; };
  // These five bytes are not an input frame's body, so the hub logs them and goes on to the next
  // message.
  rig.send(msg::Input{1, "short"});
  rig.send(msg::Input{1, body("full")});
  rig.send(msg::Input{2, body("gone")});
  hub.turn(rig.ch.second);
  EXPECT_NE(rig.log().find("connection 1: an input frame does not read"), std::string::npos);
  auto frames = one.take();
  // The first frame is the notices from connecting, the second tells of the dropped input.
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[1], R"({"ev":"input.dropped","terminal":")" + id.text() + R"("})");
  // Input for a terminal without a shell is dropped with no event, and the other window's full
  // queue is not reported here either.
  EXPECT_EQ(two.take().size(), 1u);  // its notices only
}

TEST(HubStore, AFullDiskGivesOneNoticeAndRetriesEveryTenSecondsWithoutSpinning) {
  Rig rig;
  Hub& hub = rig.make();
  Window window;
  rig.send(msg::Connected{1, window.box});
  hub.turn(rig.ch.second);
  // Takes away the notices sent on connecting, so that later checks see just what the full disk
  // causes.
  window.take();
  fill_disk(*hub.store());
  // At 20,002 bytes the body does not fit in the pages that the file has, so writing it needs the
  // file to grow.
  const std::string big = "[" + std::string(20'000, '1') + "]";
  auto write = [&](std::string_view name, std::uint64_t id) {
    return reply_text(rig.ask(R"({"id":)" + std::to_string(id) + R"(,"req":"record.write","name":")" +
                              std::string(name) + R"(","body":")" + big + R"("})"));
  };
  // The window is told that its record waits, not that it failed: the hub keeps the change in
  // memory and tries again.
  EXPECT_EQ(write("layout", 1), R"({"ok":"waiting","re":1})");
  rig.t += 4s;
  EXPECT_EQ(write("window", 2), R"({"ok":"waiting","re":2})");
  // Two writes met the full disk, yet the window gets one event and the log one line.
  EXPECT_EQ(window.take(), (std::vector<std::string>{R"({"ev":"notices","list":[{"kind":"disk-full"}]})"}));
  EXPECT_EQ(count(rig.log(), "the disk is full: the changes wait in memory"), 1u);
  EXPECT_EQ(hub.notices(), (std::vector<Notice>{Notice::disk_full()}));

  // The retry is 10 s after the last write; a failed retry waits 10 s again.
  EXPECT_EQ(hub.next_wait(rig.t), Clock::duration(10s));
  rig.t += 10s;
  EXPECT_EQ(hub.next_wait(rig.t), Clock::duration::zero());
  // No message came, but the turn still runs its due steps, and the retry is among them. It fails,
  // and both records go on waiting.
  EXPECT_EQ(hub.turn(rig.ch.second), 0u);
  EXPECT_EQ(hub.store()->waiting(), 2u);
  // The failed retry must move its time forward. If the wait stayed at zero, the loop would turn
  // without a pause for as long as the disk is full.
  EXPECT_EQ(hub.next_wait(rig.t), Clock::duration(10s));
  EXPECT_TRUE(window.take().empty());

  free_disk(*hub.store());
  rig.t += 10s;
  hub.turn(rig.ch.second);
  EXPECT_EQ(hub.store()->waiting(), 0u);
  // With nothing left to write there is no retry to wait for, so the hub may sleep until a message
  // comes.
  EXPECT_EQ(hub.next_wait(rig.t), std::nullopt);
  EXPECT_TRUE(hub.notices().empty());
  EXPECT_EQ(window.take(), (std::vector<std::string>{R"({"ev":"notices","list":[]})"}));
  EXPECT_EQ(count(rig.log(), "the changes that waited are in state.db"), 1u);
  // The retry wrote the content that waited, not just an emptied queue.
  EXPECT_EQ(hub.store()->read(store::Record::of(store::Record::Kind::Window))->value_or(""), big);
}

TEST(HubStore, AStoreThatCannotMoveAsideBreaksEveryLaterWrite) {
  Rig rig(true, {Notice::store_corrupt("state.db.1")});
  Hub& hub = rig.make();
  auto broken = store::StoreError::move(store::FsError{13, "rename: denied"});
  // The failed commit is handed in as a result, so the test reaches the broken state without
  // harming a real file.
  hub.after_commit(std::unexpected(broken));
  EXPECT_TRUE(hub.store_broken());
  EXPECT_NE(rig.log().find("state.db is corrupt and did not move aside: rename: denied"),
            std::string::npos);
  // The new notice is added behind the first, which stays. That leaves two reasons to choose from
  // when a write is refused.
  ASSERT_EQ(hub.notices().size(), 2u);
  EXPECT_EQ(hub.notices()[1], Notice::cannot_save(rig.dir.native(), broken.text()));
  // The reason is the cannot-save notice's, never the moved-aside file name.
  EXPECT_EQ(reply_text(rig.ask(R"({"id":1,"req":"record.write","name":"layout","body":"{}"})")),
            R"({"err":"the daemon cannot save: )" + broken.text() + R"(","re":1})");
  // The refused write did not reach the store: the record is still absent.
  EXPECT_EQ(hub.store()->read(store::Record::of(store::Record::Kind::Layout))->value_or("none"),
            "none");
  // A repair carries the changes to the store and the notes for the log that explain them.
  Repair repair{{store::Apply::remove(store::Record::of(store::Record::Kind::View))},
                {"the view has no project, so the daemon deletes it"}};
  EXPECT_FALSE(hub.write_repair(std::move(repair), "the view records"));
  const auto log = rig.log();
  const auto note = log.find("the view has no project, so the daemon deletes it");
  const auto failed = log.find("cannot write the repairs of the view records: the daemon cannot save: ");
  ASSERT_NE(note, std::string::npos);
  ASSERT_NE(failed, std::string::npos);
  // The notes are logged before the write is tried, so the log gives the reason for a repair even
  // when it cannot be saved.
  EXPECT_LT(note, failed);
}

TEST(HubRestore, StepsRunInOrderAndARepairIsWritten) {
  Rig rig;
  std::vector<std::size_t> ran;
  for (std::size_t i = 0; i < kRestoreSteps; ++i) {
    rig.plugs.restore[i] = [&, i](Hub&) {
      ran.push_back(i);
      // A step that throws must not keep the later ones from running: the list below still goes on
      // from 3 to 11.
      if (i == 3) throw std::runtime_error("step 3");
    };
  }
  Hub& hub = rig.make();
  // The record has to exist first, or its removal by the repair would prove nothing.
  ASSERT_TRUE(hub.store()->write(store::Record::of(store::Record::Kind::View), "{}"));
  hub.restore();
  EXPECT_EQ(ran, (std::vector<std::size_t>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}));
  EXPECT_TRUE(hub.write_repair(
      Repair{{store::Apply::remove(store::Record::of(store::Record::Kind::View))}, {}}, "views"));
  // The star opens the read's result. The empty value inside it means that the read worked and
  // found no record.
  EXPECT_EQ(*hub.store()->read(store::Record::of(store::Record::Kind::View)), std::nullopt);
  // A repair with no changes and no notes counts as written.
  EXPECT_TRUE(hub.write_repair(Repair{}, "nothing"));
}

TEST(HubRestore, TheWiringRunsOnceBeforeTheFirstStepOrElseBeforeTheLoop) {
  std::vector<std::string> ran;
  {
    Rig rig;
    rig.plugs.wiring = {[&](Hub&) { ran.push_back("wire 1"); }, [&](Hub&) { ran.push_back("wire 2"); }};
    rig.plugs.restore[0] = [&](Hub&) { ran.push_back("restore"); };
    rig.plugs.before_loop.push_back([&](Hub&) { ran.push_back("loop"); });
    Hub& hub = rig.make();
    hub.restore();
    // The wiring already ran in restore(), so this call must not run it a second time.
    hub.before_loop();
    EXPECT_EQ(ran, (std::vector<std::string>{"wire 1", "wire 2", "restore", "loop"}));
  }
  ran.clear();
  {
    Rig rig;
    rig.plugs.wiring = {[&](Hub&) { ran.push_back("wire"); }};
    rig.plugs.before_loop.push_back([&](Hub&) { ran.push_back("loop"); });
    // Without a restore, the wiring is still due and runs ahead of the first hook of before_loop.
    rig.make().before_loop();
    EXPECT_EQ(ran, (std::vector<std::string>{"wire", "loop"}));
  }
}

TEST(HubStop, SigtermFinishesAtOnceAndARequestedStopIsBounded) {
  {
    Rig rig;
    Hub& hub = rig.make();
    Window window;
    rig.send(msg::Connected{1, window.box});
    rig.send(msg::Stop{StopCause::sigterm});
    // A sigterm is finished within the turn that takes it, unlike a request, which first waits for
    // the shells over further turns.
    EXPECT_THROW(hub.turn(rig.ch.second), HubExited);
    EXPECT_EQ(rig.exited, 0);
    EXPECT_EQ(hub.store(), nullptr);
    EXPECT_FALSE(fs::exists(rig.dir / "run/ui.sock"));
    // The hub has closed the box and the writer has emptied it by the time of the exit, so the
    // last frame, the stopping event, was not lost.
    EXPECT_TRUE(window.box->done());
    EXPECT_EQ(window.drained.back(), R"({"ev":"stopping","cause":"sigterm"})");
  }
  // A shell that never ends: the hub finishes the stop after its limit.
  for (bool sigterm : {false, true}) {
    Rig rig;
    auto release = std::make_shared<std::atomic<bool>>(false);
    // The flag is held by a shared pointer copied into the hook and the stop function, so it lives
    // as long as the thread that still polls it.
    rig.plugs.shell_stops = [release](Hub&) {
      std::vector<Plugs::ShellStop> stops;
      stops.emplace_back("t1", [release] {
        while (!*release) std::this_thread::sleep_for(1ms);
      });
      return stops;
    };
    int closed = 0;
    rig.plugs.close_shells = [&](Hub&) { ++closed; };
    Hub& hub = rig.make();
    rig.send(msg::Stop{StopCause::request});
    hub.turn(rig.ch.second);
    EXPECT_TRUE(hub.stopping());
    // The whole stop may take 5.5 s, and with nothing else pending that limit is what the hub
    // waits for.
    EXPECT_EQ(hub.next_wait(rig.t), Clock::duration(5500ms));
    rig.t += 5s;
    // Runs the due steps without taking messages. At 5 s the limit is not reached, so the hub has
    // not exited.
    hub.run_due();
    EXPECT_FALSE(rig.exited);
    if (sigterm) {
      // A sigterm is not ignored as a second request is: it ends the stop under way at 5 s,
      // without the last half second.
      rig.send(msg::Stop{StopCause::sigterm});
    } else {
      // This brings the clock to 5.5 s, the limit itself, which is enough for the next turn to
      // finish.
      rig.t += 500ms;
    }
    EXPECT_THROW(hub.turn(rig.ch.second), HubExited);
    EXPECT_EQ(rig.exited, 0);
    // Both ways out close the shells that did not end by themselves, and do so one time.
    EXPECT_EQ(closed, 1);
    *release = true;
  }
}

}  // namespace
}  // namespace brelk::daemon
