// The kept records against a scripted link: the layout bodies, the notice list and the answers
// of the writes are the test's, and the clock is too (a wait that has no answer passes its
// whole limit at once, which the port notes). Then once over the real link against a scripted
// ui.sock, whose requests are read back with the protocol's reader.
#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "app/kept/kept.hpp"  // first: the link's frames before the shell's
#include "app/keymaps/record.hpp"
#include "app/tests/link_fixture.hpp"
#include "protocol/record_impl.hpp"

namespace brelk::app::kept {
namespace {

using namespace std::chrono_literals;
using link::Answer;
using link::WriteAnswer;

// A port without threads or timers of its own: a write is stored together with its reply and,
// unless the test says otherwise, answered as saved before write_dropping returns. Kept may call
// it from several threads while the test reads it, so the fields are touched only under mutex_,
// and the getters hand out copies.
class FakePort final : public Port {
 public:
  struct Write {
    std::string name;
    std::string body;
    // Holds the record to delete with this write; none when the write drops nothing.
    std::optional<std::string> drop;
  };

  // What the daemon holds: none means the layout never comes.
  void set_bodies(std::optional<control::LayoutBodies> bodies) {
    std::lock_guard lock(mutex_);
    bodies_ = std::move(bodies);
  }
  void set_notices(std::vector<control::Notice> list) {
    std::lock_guard lock(mutex_);
    notices_ = std::move(list);
  }
  // How the next writes are answered: none leaves them unanswered, a closed one closes them.
  void answer_with(std::optional<WriteAnswer> answer, bool close = false) {
    // The setting stays in force for the writes that follow until the next call, and it does not
    // reach writes already made. Both values are replaced together, so a close from an earlier
    // case does not carry over. With no answer and no close, the reply stays open and a wait on it
    // runs into its limit.
    std::lock_guard lock(mutex_);
    answer_ = std::move(answer);
    close_ = close;
  }
  // The writes from now on wait for their answers as the real link does: the test gives each
  // one through answer(n), the n-th write since the start.
  void hold_answers() {
    // answer_ has to be cleared here: it starts as saved, and write_dropping would go on putting
    // it into the replies before the test could give its own. No method turns hold_ off again, so
    // this lasts for the rest of the test.
    std::lock_guard lock(mutex_);
    answer_.reset();
    close_ = false;
    hold_ = true;
  }
  std::shared_ptr<Answer<WriteAnswer>> answer(std::size_t n) {
    std::lock_guard lock(mutex_);
    // n counts from 0 over the writes of all names, not only those of one record. at() throws when
    // that write has not arrived yet, so a test with several threads first waits until the write
    // is there.
    return replies_.at(n);
  }
  void reconnect() {
    std::lock_guard lock(mutex_);
    // The number goes from 1 to 3 at the first call, while the bodies and notices stay as they
    // were. Whatever Kept gives differently afterwards therefore comes from the new connection
    // number alone.
    connection_ += 2;
  }
  std::vector<Write> writes() {
    std::lock_guard lock(mutex_);
    return writes_;
  }
  std::vector<Write> writes_of(const std::string& name) {
    std::vector<Write> out;
    // writes() takes the mutex and gives it back before the loop runs over its copy. Taking the
    // lock in this method as well would deadlock, since std::mutex is not recursive.
    for (auto& w : writes()) {
      if (w.name == name) out.push_back(w);
    }
    return out;
  }
  std::vector<std::chrono::milliseconds> limits() {
    std::lock_guard lock(mutex_);
    return limits_;
  }

  std::optional<control::LayoutBodies> layout(std::chrono::milliseconds limit) override {
    std::lock_guard lock(mutex_);
    // A limit is noted only when there is no layout, because only then would a real port have
    // waited it out. A test can thus read from limits() which calls waited for a layout and for
    // how long.
    if (!bodies_) limits_.push_back(limit);
    return bodies_;
  }
  std::vector<control::Notice> notices() override {
    std::lock_guard lock(mutex_);
    return notices_;
  }
  Reply write_dropping(const std::string& name, std::string body, std::optional<std::string> drop) override {
    // The write and its reply are appended under one lock, so index n means the same write in
    // writes_ and in replies_ even with several callers. The answer is put in before the reply is
    // returned, so a later wait with a limit of 0 ms already finds it.
    auto reply = std::make_shared<Answer<WriteAnswer>>();
    std::lock_guard lock(mutex_);
    writes_.push_back({name, std::move(body), std::move(drop)});
    replies_.push_back(reply);
    if (answer_) reply->put(*answer_);
    if (close_) reply->close();
    return reply;
  }
  std::string data_folder() override { return "/data/brelk"; }
  std::uint64_t connection() override {
    std::lock_guard lock(mutex_);
    return connection_;
  }
  std::optional<WriteAnswer> wait(Answer<WriteAnswer>& answer, std::chrono::milliseconds limit,
                                  bool& closed) override {
    // The flag is copied and the mutex released before the real wait. Waiting with mutex_ held
    // would block answer() and further writes on other threads, so the answer being waited for
    // could not be given until the limit had passed.
    bool hold = false;
    {
      std::lock_guard lock(mutex_);
      hold = hold_;
    }
    if (hold) return answer.wait_for(limit, closed);
    // A wait of 0 ms only asks what is there already. If there is neither an answer nor a close,
    // the full limit counts as passed and is noted, so a test of the 30 s timeout ends at once.
    auto got = answer.wait_for(0ms, closed);
    if (!got && !closed) {
      std::lock_guard lock(mutex_);
      limits_.push_back(limit);
    }
    return got;
  }

 private:
  std::mutex mutex_;
  std::optional<control::LayoutBodies> bodies_;
  std::vector<control::Notice> notices_;
  // Saved is the starting answer, so a test that cares only about the bodies need not script
  // anything.
  std::optional<WriteAnswer> answer_ = WriteAnswer(codec::WriteResult::saved);
  bool close_ = false;
  std::uint64_t connection_ = 1;
  std::vector<Write> writes_;
  std::vector<std::shared_ptr<Answer<WriteAnswer>>> replies_;
  bool hold_ = false;
  std::vector<std::chrono::milliseconds> limits_;
};

struct KeptTest : ::testing::Test {
  // The order of the two members matters: they are initialised as declared, and kept is built from
  // port. The test keeps its own share of the port so that it can script and read it. The home
  // folder /home/u is what turns into ~ in the paths of the notices.
  std::shared_ptr<FakePort> port = std::make_shared<FakePort>();
  Kept kept{port, "/home/u"};
};

// Gives one text for all three outcomes, so a table can hold plain strings. An error goes through
// its JSON form: a plain message becomes a quoted string, a coded one an object with code and
// message.
std::string text_of(const Written& written) {
  if (written) return std::string(written.value() == codec::WriteResult::saved ? "saved" : "waiting");
  return json::dump(written.error().to_json());
}

// ---- names, drops and sizes -----------------------------------------------------------------

TEST_F(KeptTest, ThePageWritesOnlyItsOwnNamesAndDropsAStackOnlyWithItsStage) {
  // The refusal is also the switch between the two halves of the loop: an empty one expects
  // exactly one more write at the port, any other expects an error and no write.
  struct Case {
    std::string name;
    std::optional<std::string> drop;
    std::string refusal;  // empty: written
  };
  // The ids are plain decimal numbers: 0 is accepted, but a leading zero as in 07, a sign as in +3
  // and an empty id are refused. The upper bound is that of 64 bits, so 18446744073709551615
  // passes and the number after it does not. A drop passes only for stack:7 with stage:7, that is
  // with the same id and without a second one.
  const std::vector<Case> cases = {
      {"view", {}, ""},
      {"layout", {}, ""},
      {"open_items", {}, ""},
      {"walkthrough", {}, ""},
      {"panes:7", {}, ""},
      {"stage:7", {}, ""},
      {"recent-items:7", {}, ""},
      {"panes:7:3", {}, ""},
      {"stage:7:0", {}, ""},
      {"panes:7:18446744073709551615", {}, ""},
      {"stage:7", "stack:7", ""},
      {"views", {}, R"(the UI writes no record "views")"},
      {"panes", {}, R"(the UI writes no record "panes")"},
      {"panes:", {}, R"(the UI writes no record "panes:")"},
      {"panes:07", {}, R"(the UI writes no record "panes:07")"},
      {"panes:7:03", {}, R"(the UI writes no record "panes:7:03")"},
      {"panes:7:+3", {}, R"(the UI writes no record "panes:7:+3")"},
      {"panes:7:", {}, R"(the UI writes no record "panes:7:")"},
      {"panes:x:3", {}, R"(the UI writes no record "panes:x:3")"},
      {"panes:7:18446744073709551616", {}, R"(the UI writes no record "panes:7:18446744073709551616")"},
      {"recent-items:7:3", {}, R"(the UI writes no record "recent-items:7:3")"},
      {"stack:7", {}, R"(the UI writes no record "stack:7")"},
      {"settings", {}, R"(the UI writes no record "settings")"},
      {"a\"b\n", {}, R"(the UI writes no record "a\"b\n")"},
      {"stage:7", "stack:8", R"(the UI cannot drop Some("stack:8") with the record "stage:7")"},
      {"layout", "stack:7", R"(the UI cannot drop Some("stack:7") with the record "layout")"},
      {"stage:7:1", "stack:7", R"(the UI cannot drop Some("stack:7") with the record "stage:7:1")"},
      {"panes:7", "stack:7", R"(the UI cannot drop Some("stack:7") with the record "panes:7")"},
  };
  for (const auto& c : cases) {
    // The port keeps its writes over all the cases, so the count before the call is what shows
    // whether this case added one.
    const auto before = port->writes().size();
    const Written written = kept.write_dropping_within(c.name, json::Value::object(), c.drop);
    if (c.refusal.empty()) {
      EXPECT_EQ(text_of(written), "saved") << c.name;
      ASSERT_EQ(port->writes().size(), before + 1) << c.name;
      EXPECT_EQ(port->writes().back().name, c.name);
      EXPECT_EQ(port->writes().back().drop, c.drop);
    } else {
      ASSERT_FALSE(written) << c.name;
      // The false in WriteError means that the error carries no code, which is why its JSON form
      // is a bare string and not an object.
      EXPECT_EQ(written.error(), (WriteError{false, c.refusal})) << c.name;
      EXPECT_EQ(json::dump(written.error().to_json()), json::dump(json::Value(c.refusal)));
      EXPECT_EQ(port->writes().size(), before) << c.name;
    }
  }
  // The check behind the names, asked directly: a name must start with the given prefix and must
  // have an id after it, and a second id is allowed for a stage.
  EXPECT_FALSE(session_owned("panes:7:3", "stack:"));
  EXPECT_FALSE(session_owned("panes:", "panes:"));
  EXPECT_TRUE(session_owned("stage:12:40", "stage:"));
}

TEST_F(KeptTest, TheSizeLimitCountsTheBytesOfTheCompactSortedText) {
  // {"a":1,"b":"…"} is 14 bytes around the string; "é" is two bytes.
  std::string at_limit;
  // Here (65536 - 14) / 2 gives 32761 copies of a two-byte letter, which is 65522 bytes; with the
  // 14 around them the body is exactly 65536 bytes. Counting letters instead of bytes would put it
  // at about half the limit.
  for (int i = 0; i < (65'536 - 14) / 2; ++i) at_limit += "é";
  json::Value body = json::Value::object();
  // b is set before a on purpose: the text that reaches the port starts with a, which shows that
  // the keys are sorted before the body is measured and sent.
  body["b"] = at_limit;
  body["a"] = 1;
  auto queued = kept.queue_named("layout", body, std::nullopt);
  ASSERT_TRUE(queued);
  ASSERT_EQ(port->writes().size(), 1u);
  EXPECT_EQ(port->writes()[0].body.size(), 65'536u);
  EXPECT_TRUE(port->writes()[0].body.starts_with(R"({"a":1,"b":"éé)"));

  // One more single-byte letter makes 65537, the smallest body that is refused. Both ways in are
  // tried: queue_named returns the refusal itself, and write_dropping_within turns it into an
  // error with the code too-large.
  body["b"] = at_limit + "x";
  const std::string over = "the body is 65537 bytes, over the limit of 65536 bytes";
  EXPECT_EQ(kept.queue_named("layout", body, std::nullopt), (Queued(std::unexpected(Refused{true, over}))));
  const Written written = kept.write_dropping_within("layout", body, std::nullopt);
  ASSERT_FALSE(written);
  EXPECT_EQ(json::dump(written.error().to_json()), R"({"code":"too-large","message":")" + over + R"("})");
  EXPECT_EQ(port->writes().size(), 1u);  // nothing more reached the link
}

// ---- the answers of a write -----------------------------------------------------------------

TEST_F(KeptTest, EachAnswerOfAWriteHasItsText) {
  struct Case {
    std::optional<WriteAnswer> answer;
    bool close;
    std::string text;
  };
  // The code too-large is given when the daemon's text is that word alone or that word followed by
  // a colon and a message. With one letter less, too-larg stays an ordinary message. A closed
  // reply and a missing answer have texts of their own, which do not come from the daemon.
  const std::vector<Case> cases = {
      {WriteAnswer(codec::WriteResult::saved), false, "saved"},
      {WriteAnswer(codec::WriteResult::waiting), false, "waiting"},
      {WriteAnswer(std::unexpected("too-large: the body is longer than 65536 bytes")), false,
       R"({"code":"too-large","message":"cannot write the record view: too-large: the body is longer than 65536 bytes"})"},
      {WriteAnswer(std::unexpected("too-large")), false,
       R"({"code":"too-large","message":"cannot write the record view: too-large"})"},
      {WriteAnswer(std::unexpected("too-larg")), false, R"("cannot write the record view: too-larg")"},
      {WriteAnswer(std::unexpected("the daemon has no record \"view\"")), false,
       R"("cannot write the record view: the daemon has no record \"view\"")"},
      {std::nullopt, true, R"("the window app ends")"},
      {std::nullopt, false, R"("the background process did not answer the write of the record view in 30000 ms")"},
  };
  for (const auto& c : cases) {
    // Answer and close are both set anew for each case, since the port keeps them between writes.
    port->answer_with(c.answer, c.close);
    EXPECT_EQ(text_of(kept.write_dropping_within("view", json::Value::object(), std::nullopt)), c.text);
  }
  // The one that got no answer waited the whole 30 s.
  EXPECT_EQ(port->limits(), std::vector<std::chrono::milliseconds>{30'000ms});
  // The failing cases reached the port too: these errors come from the answers, not from a check
  // before the write.
  EXPECT_EQ(port->writes().size(), cases.size());
}

// ---- notices --------------------------------------------------------------------------------

TEST_F(KeptTest, NoticesAreReportedOnceAndTheDiskStateWhenItChanges) {
  std::vector<Report> reports;
  kept.set_reporter([&](const Report& r) { reports.push_back(r); });
  const auto corrupt = control::Notice::store_corrupt("state.db.corrupt-1");
  const auto cannot = control::Notice::cannot_save("/home/u/.brelk/state.db", "Permission denied");
  // The same notice in two lists gives one report. What was already reported is remembered across
  // calls, so the daemon may send its whole list again.
  kept.daemon_notices({corrupt});
  kept.daemon_notices({corrupt});
  EXPECT_EQ(reports, (std::vector<Report>{Notice{notice::MovedAside{"state.db.corrupt-1"}}}));
  reports.clear();
  // The list holds one notice already reported and two new ones. A full disk is a state and not a
  // notice, so it gives Waiting{false}, which comes before the notice although it stands last in
  // the list. In the path, /home/u is shortened to ~.
  kept.daemon_notices({corrupt, cannot, control::Notice::disk_full()});
  EXPECT_EQ(reports, (std::vector<Report>{Waiting{false},
                                          Notice{notice::CannotOpen{"~/.brelk/state.db", "Permission denied"}}}));
  reports.clear();
  // Another order, and a list without the corrupt notice, report nothing: only unseen notices and
  // a change of the disk state count.
  kept.daemon_notices({control::Notice::disk_full(), cannot});
  EXPECT_TRUE(reports.empty());
  // The first list without disk_full ends that state and gives Waiting{true}; the second finds it
  // already ended and adds no report.
  kept.daemon_notices({});
  kept.daemon_notices({});
  EXPECT_EQ(reports, (std::vector<Report>{Waiting{true}}));
  // The window's notices as the page reads them.
  EXPECT_EQ(record::to_text(Notice{notice::MovedAside{"n"}}), R"({"kind":"movedAside","name":"n"})");
  EXPECT_EQ(record::to_text(Notice{notice::CannotOpen{"~/p", "r"}}), R"({"kind":"cannotOpen","path":"~/p","reason":"r"})");
}

TEST_F(KeptTest, ReportsBeforeTheReporterAreLostAndASecondReporterIsRefused) {
  // Taken in before there is a reporter, so both the notice and the full disk count as known
  // although nobody was told. The same list given later is therefore silent, and only the end of
  // the full disk is reported.
  const auto corrupt = control::Notice::store_corrupt("x");
  kept.daemon_notices({corrupt, control::Notice::disk_full()});
  std::vector<Report> first;
  std::vector<Report> second;
  kept.set_reporter([&](const Report& r) { first.push_back(r); });
  ::testing::internal::CaptureStderr();
  kept.set_reporter([&](const Report& r) { second.push_back(r); });
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "brelk: the reporter of the kept layout is already set\n");
  kept.daemon_notices({corrupt, control::Notice::disk_full()});
  EXPECT_TRUE(first.empty());  // seen before the reporter came
  kept.daemon_notices({corrupt});
  EXPECT_EQ(first, (std::vector<Report>{Waiting{true}}));
  EXPECT_TRUE(second.empty());
}

// ---- settings and keymaps -------------------------------------------------------------------

control::LayoutBodies bodies_with(std::optional<std::string> settings, std::optional<std::string> keymaps = {}) {
  control::LayoutBodies b;
  b.settings = std::move(settings);
  b.keymaps = std::move(keymaps);
  return b;
}

// Builds a body as the page would send it, the defaults with one size replaced. The size is not
// checked here, so a test can also make one that must be refused, such as 40.
json::Value settings_body(int interface_size) {
  json::Value body = *json::parse(settings::payload(settings::Settings::defaults()));
  body["interface_size"] = static_cast<unsigned>(interface_size);
  return body;
}

TEST_F(KeptTest, AFaultyStoredSettingsBodyIsWrittenBackRepairedAtEachTakeUntilThePageSetsThem) {
  const std::string faulty = R"({"interface_size":99,"code_size":14})";
  ::testing::internal::CaptureStderr();
  // The size 99 is out of range and falls back to the default 13, while the valid code_size of 14
  // in the same body is kept. A fault costs only its own setting.
  EXPECT_EQ(kept.take_settings(faulty).interface_size, 13);
  EXPECT_EQ(kept.take_settings(faulty).code_size, 14);
  (void)::testing::internal::GetCapturedStderr();
  // The expected repaired body is the defaults with code_size 14. It is written at both takes,
  // because the port's stored body does not change and the second take finds the same fault again.
  auto repaired = settings::Settings::defaults();
  repaired.code_size = 14;
  const auto writes = port->writes_of("settings");
  ASSERT_EQ(writes.size(), 2u);
  for (const auto& w : writes) EXPECT_EQ(w.body, settings::stored(repaired));
  // A body without a fault is not written back.
  (void)kept.take_settings(settings::stored(repaired));
  EXPECT_EQ(port->writes_of("settings").size(), 2u);

  // Once settings have been set here they win over any stored body. The take returns them and
  // leaves the faulty body alone, since a repair written now would go over the newer settings.
  auto mine = settings::Settings::defaults();
  mine.interface_size = 15;
  kept.set_settings(mine);
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(kept.take_settings(faulty), mine);
  (void)::testing::internal::GetCapturedStderr();
  EXPECT_EQ(port->writes_of("settings").size(), 2u);
}

TEST_F(KeptTest, ThePagesSettingsChangeSurvivesALaterStaleLayout) {
  // The link keeps giving this older body for the whole test, as a cached layout would. start()
  // returns no frame because the bodies hold no window record.
  port->set_bodies(bodies_with(settings::stored(settings::Settings::defaults())));
  ASSERT_FALSE(kept.start());
  std::vector<settings::Settings> announced;
  // The callback reads the settings back, which proves two things: the new value is in place
  // before anyone is told of it, and settings() can be called from inside the announcement.
  auto changed = kept.change_settings(settings_body(14), {}, [&](const settings::Settings& s) {
    announced.push_back(s);
    EXPECT_EQ(kept.settings().interface_size, 14);  // kept before it is announced
  });
  ASSERT_TRUE(changed) << changed.error();
  // change_settings only queues the write and returns its reply; the outcome is waited for as a
  // separate step.
  EXPECT_EQ(text_of(kept.wait_coded("settings", *changed)), "saved");
  ASSERT_EQ(announced.size(), 1u);
  const auto writes = port->writes_of("settings");
  ASSERT_EQ(writes.size(), 1u);
  EXPECT_EQ(writes[0].body, settings::stored(announced[0]));

  auto state = kept.read_state();  // the link still holds the older body
  // The body from the link still holds the default size, yet the answer has 14. The older body
  // must neither replace the change nor be taken as a reason to write again.
  ASSERT_TRUE(state) << state.error();
  EXPECT_EQ(state->first["settings"]["interface_size"], 14);
  EXPECT_EQ(kept.settings().interface_size, 14);
  EXPECT_EQ(port->writes_of("settings").size(), 1u);  // not written back

  // A change that its check refuses keeps, announces and writes nothing.
  auto refused = kept.change_settings(settings_body(40), {}, [&](const settings::Settings& s) { announced.push_back(s); });
  ASSERT_FALSE(refused);
  EXPECT_EQ(announced.size(), 1u);
  EXPECT_EQ(kept.settings().interface_size, 14);
  EXPECT_EQ(port->writes_of("settings").size(), 1u);
}

// The layout came too late for the first take: the kept settings are still the defaults. A
// change starts from the stored body, read first, so that the user's other settings stay.
TEST_F(KeptTest, AChangeBeforeTheStoredSettingsWereTakenReadsThemFirst) {
  auto stored = settings::Settings::defaults();
  stored.code_size = 15;
  stored.idea_folder = "/home/u/ideas";
  stored.dark_theme = "night";
  // The two ways to change settings, a whole body from the window and a function that edits the
  // current ones, must give the same result when nothing was taken before.
  struct Case {
    const char* name;
    std::function<Changed(Kept&)> change;
    std::function<void(settings::Settings&)> expect;
  };
  // The window's body carries default values beside interface_size 14, yet the expected result
  // keeps the stored code_size 15, the folder and the theme. Only what the window really changed
  // may go over the stored settings.
  const std::vector<Case> cases = {
      {"the window's body",
       [](Kept& k) { return k.change_settings(settings_body(14), {}, {}); },
       [](settings::Settings& s) { s.interface_size = 14; }},
      {"a chooser", [](Kept& k) { return k.change_settings([](settings::Settings& s) { s.session_parent = "/w"; }, {}); },
       [](settings::Settings& s) { s.session_parent = "/w"; }},
  };
  // A new port and a new Kept for each case, because settings once changed would win in the next
  // one. start() is left out on purpose, so that the change itself has to read the layout.
  for (const auto& c : cases) {
    auto late = std::make_shared<FakePort>();
    Kept k{late, "/home/u"};
    late->set_bodies(bodies_with(settings::stored(stored)));
    auto changed = c.change(k);
    ASSERT_TRUE(changed) << c.name << ": " << changed.error();
    auto want = stored;
    c.expect(want);
    const auto writes = late->writes_of("settings");
    ASSERT_EQ(writes.size(), 1u) << c.name;
    EXPECT_EQ(writes[0].body, settings::stored(want)) << c.name;
    EXPECT_EQ(k.settings(), want) << c.name;
    // The stored body is not taken again over the change.
    EXPECT_EQ(k.take_settings(settings::stored(stored)), want) << c.name;
  }
}

// Without any layout a change has no base: refused, and nothing is kept, announced or written.
// What the Settings window reads then is the defaults, and a later layout still gives the
// stored settings.
TEST_F(KeptTest, AChangeWhileNoLayoutCanBeReadIsRefusedAndWritesNothing) {
  // The port has no bodies from the beginning, so each attempt waits for a layout and gives up.
  // Writing the defaults plus one change instead would lose whatever settings the daemon holds.
  int announced = 0;
  auto by_body = kept.change_settings(settings_body(14), {}, [&](const settings::Settings&) { ++announced; });
  EXPECT_EQ(by_body, Changed(std::unexpected(std::string(kNoLayout))));
  auto by_chooser = kept.change_settings([](settings::Settings& s) { s.session_parent = "/w"; },
                                         [&](const settings::Settings&) { ++announced; });
  EXPECT_EQ(by_chooser, Changed(std::unexpected(std::string(kNoLayout))));
  EXPECT_EQ(announced, 0);
  EXPECT_TRUE(port->writes().empty());
  // One full wait for each of the two changes. This is checked before loaded_settings, which asks
  // for the layout as well and would add to the list.
  EXPECT_EQ(port->limits(), (std::vector<std::chrono::milliseconds>{kLayoutWait, kLayoutWait}));
  EXPECT_EQ(kept.settings(), settings::Settings::defaults());
  EXPECT_EQ(kept.loaded_settings(), (std::expected<settings::Settings, std::string>(std::unexpected(std::string(kNoLayout)))));

  auto stored = settings::Settings::defaults();
  stored.code_size = 15;
  // The refused changes left no mark: the settings do not count as changed here, so the stored
  // body that comes now is taken as it is.
  port->set_bodies(bodies_with(settings::stored(stored)));
  EXPECT_EQ(kept.loaded_settings(), stored);
}

// Windows given the defaults are told of stored settings taken later, once; a take that
// changes nothing, or one the window's own change stands over, tells nothing.
TEST_F(KeptTest, ALateTakeThatDiffersIsAnnouncedOnce) {
  // The first take equals the defaults already in use, so nobody needs to hear of it. Of the two
  // takes with code_size 15 only the first makes a difference, which leaves one announcement.
  std::vector<settings::Settings> announced;
  kept.set_settings_announcer([&](const settings::Settings& s) { announced.push_back(s); });
  (void)kept.take_settings(settings::stored(settings::Settings::defaults()));
  EXPECT_TRUE(announced.empty());
  auto stored = settings::Settings::defaults();
  stored.code_size = 15;
  (void)kept.take_settings(settings::stored(stored));
  (void)kept.take_settings(settings::stored(stored));
  EXPECT_EQ(announced, std::vector<settings::Settings>{stored});

  auto mine = stored;
  mine.interface_size = 16;
  // set_settings does not go through the announcer, and the take after it gives way to the
  // settings set here. The count therefore stays at 1 after both.
  kept.set_settings(mine);
  (void)kept.take_settings(settings::stored(settings::Settings::defaults()));
  EXPECT_EQ(announced.size(), 1u);
}

TEST_F(KeptTest, KeymapsOfANewerBuildAreNeverWritten) {
  // The body has v 2 and a field this build does not know. It is handed on whole for reading, but
  // writing it back from here could lose what the newer build stored.
  const std::string newer = R"({"v":2,"active":"brelk","copies":[],"future":true})";
  port->set_bodies(bodies_with(std::nullopt, newer));
  (void)kept.start();
  EXPECT_EQ(kept.keymaps(), *json::parse(newer));
  int announced = 0;
  // The result has two layers: the outer one fails when no layout can be read, the inner one when
  // the change itself is refused. Here the layout was read, so the outer one holds a value and the
  // refusal is inside.
  auto changed = kept.change_keymaps(keymaps::default_body(), [&](const json::Value&) { ++announced; });
  ASSERT_TRUE(changed);
  ASSERT_FALSE(*changed);
  EXPECT_EQ(changed->error(), "the keymaps are of a newer build, so this build writes none");
  EXPECT_EQ(announced, 0);
  EXPECT_TRUE(port->writes_of("keymaps").empty());
  EXPECT_EQ(kept.keymaps(), *json::parse(newer));
}

TEST_F(KeptTest, ThePagesKeymapsAreKeptWrittenSortedAndWinOverTheStoredBody) {
  port->set_bodies(bodies_with(std::nullopt, R"({"v":1,"active":"brelk","copies":[]})"));
  // The keys stand in another order than in the written text below, which is sorted: active,
  // copies, v.
  json::Value mine = *json::parse(R"({"v":1,"copies":[],"active":"vscode"})");
  std::vector<json::Value> announced;
  auto changed = kept.change_keymaps(mine, [&](const json::Value& v) { announced.push_back(v); });
  ASSERT_TRUE(changed && *changed);
  EXPECT_EQ(announced, std::vector<json::Value>{mine});
  const auto writes = port->writes_of("keymaps");
  ASSERT_EQ(writes.size(), 1u);
  EXPECT_EQ(writes[0].body, R"({"active":"vscode","copies":[],"v":1})");
  // The daemon's body still says brelk, both in the link's layout and in the direct take after
  // this. Neither may undo the keymaps the page has set.
  auto state = kept.read_state();
  ASSERT_TRUE(state);
  EXPECT_EQ(state->first["keymaps"]["active"], "vscode");
  EXPECT_EQ(kept.take_keymaps(R"({"v":1,"active":"brelk","copies":[]})")["active"], "vscode");
}

// A keymaps write that is not answered, or whose answer can no longer come, takes the
// keymaps back to the daemon's body and announces that body again; the daemon's "waiting"
// keeps the new one.
TEST_F(KeptTest, AKeymapsWriteThatFailsPutsTheFormerKeymapsBack) {
  port->set_bodies(bodies_with(std::nullopt, R"({"v":1,"active":"brelk","copies":[]})"));
  const json::Value former = *json::parse(R"({"v":1,"active":"brelk","copies":[]})");
  const json::Value mine = *json::parse(R"({"v":1,"active":"vscode","copies":[]})");
  // kept_after is what keymaps() must give once the write has ended; it also decides which
  // announcements are expected.
  struct Case {
    std::optional<WriteAnswer> answer;
    bool close = false;
    std::expected<codec::WriteResult, std::string> expected;
    json::Value kept_after;
  };
  const std::vector<Case> cases{
      {std::nullopt, false,
       std::unexpected(std::string("the background process did not answer the write of the record keymaps in 30000 ms")),
       former},
      {std::nullopt, true, std::unexpected(std::string(kEnds)), former},
      {WriteAnswer(std::unexpected(std::string("disk full"))), false,
       std::unexpected(std::string("cannot write the record keymaps: disk full")), former},
      {WriteAnswer(codec::WriteResult::waiting), false, codec::WriteResult::waiting, mine},
  };
  // All the cases share one Kept, so each must end with the former keymaps in place for the next
  // to start from. The failures get there by themselves; the waiting case needs a write of its
  // own.
  for (const auto& c : cases) {
    SCOPED_TRACE(json::dump(c.kept_after));
    port->answer_with(c.answer, c.close);
    std::vector<json::Value> announced;
    EXPECT_EQ(kept.write_keymaps(mine, [&](const json::Value& v) { announced.push_back(v); }), c.expected);
    EXPECT_EQ(kept.keymaps(), c.kept_after);
    if (c.kept_after == former) {
      // The new keymaps are announced before the answer is known, so a failure needs a second
      // announcement to bring the listeners back.
      EXPECT_EQ(announced, (std::vector<json::Value>{mine, former}));
    } else {
      EXPECT_EQ(announced, std::vector<json::Value>{mine});
      // Back to the daemon's body for the next case.
      port->answer_with(WriteAnswer(codec::WriteResult::saved));
      // A saved write, not just a reset of the copy, makes the former body the one that Kept
      // believes the daemon holds.
      ASSERT_TRUE(kept.write_keymaps(former, {}));
    }
  }
}

// Two keymaps writes in flight at once: a failed one goes back to the keys the daemon holds
// (its body at the start, or the last write it answered), never to the keys of an earlier
// write that failed as well.
TEST_F(KeptTest, KeymapsWritesInFlightTogetherComeBackToTheKeysTheDaemonHolds) {
  port->set_bodies(bodies_with(std::nullopt, R"({"v":1,"active":"brelk","copies":[]})"));
  const json::Value held = *json::parse(R"({"v":1,"active":"brelk","copies":[]})");
  const json::Value first = *json::parse(R"({"v":1,"active":"vscode","copies":[]})");
  const json::Value second = *json::parse(R"({"v":1,"active":"vscode","copies":[],"note":2})");
  // Reads the layout before any write is in flight, so the daemon's body is known as the one to
  // come back to.
  ASSERT_EQ(kept.keymaps(), held);
  port->hold_answers();
  // The two writes announce from their own threads, so the list needs a lock. Both are declared
  // before the futures: a future from std::async waits for its thread when destroyed, so even an
  // assertion that leaves early does not leave a thread using a dead list.
  std::mutex mutex;
  std::vector<json::Value> announced;
  const auto announce = [&](const json::Value& v) {
    std::lock_guard lock(mutex);
    announced.push_back(v);
  };
  // n is the total of keymaps writes since the start of the test, so the second half waits for 3
  // and 4, not for 1 and 2 again.
  const auto written = [&](std::size_t n) {
    return testing::wait_until([&] { return port->writes_of("keymaps").size() >= n; }, 10s);
  };
  const WriteAnswer refused = std::unexpected(std::string("disk full"));

  // Both fail, the first one first.
  auto a = std::async(std::launch::async, [&] { return kept.write_keymaps(first, announce); });
  // Waiting for the first write before the second is started fixes their order, so answer(0)
  // belongs to the first and answer(1) to the second.
  ASSERT_TRUE(written(1));
  auto b = std::async(std::launch::async, [&] { return kept.write_keymaps(second, announce); });
  ASSERT_TRUE(written(2));
  // The first write fails while a later change is already in place. Going back now would wipe out
  // the second one, so the keymaps stay and nothing is announced.
  port->answer(0)->put(refused);
  EXPECT_FALSE(a.get());
  EXPECT_EQ(kept.keymaps(), second) << "the later change stays while it is written";
  port->answer(1)->put(refused);
  EXPECT_FALSE(b.get());
  // The second must not return to the keys it replaced, because those were the first write's and
  // the daemon refused them. It goes back to the body from the start.
  EXPECT_EQ(kept.keymaps(), held);
  {
    std::lock_guard lock(mutex);
    // Three announcements for two failures: the first failure stayed silent, and only the second
    // brought the held keys back.
    EXPECT_EQ(announced, (std::vector<json::Value>{first, second, held}));
    announced.clear();
  }

  // The first is saved, the second fails: back to the first.
  a = std::async(std::launch::async, [&] { return kept.write_keymaps(first, announce); });
  ASSERT_TRUE(written(3));
  b = std::async(std::launch::async, [&] { return kept.write_keymaps(second, announce); });
  ASSERT_TRUE(written(4));
  // This answer moves the point of return: from now on the daemon holds the first keymaps,
  // although the second ones are the current ones here. The failure that follows goes back to them
  // and not to the body from the start.
  port->answer(2)->put(WriteAnswer(codec::WriteResult::saved));
  EXPECT_EQ(a.get(), codec::WriteResult::saved);
  port->answer(3)->put(refused);
  EXPECT_FALSE(b.get());
  EXPECT_EQ(kept.keymaps(), first);
  std::lock_guard lock(mutex);
  EXPECT_EQ(announced, (std::vector<json::Value>{first, second, first}));
}

TEST_F(KeptTest, WithoutALayoutTheCopiesKeepTheirStartValues) {
  port->set_bodies(std::nullopt);
  EXPECT_EQ(kept.start(), std::nullopt);
  EXPECT_EQ(kept.settings(), settings::Settings::defaults());
  EXPECT_EQ(kept.choice(), look::Choice::system);
  EXPECT_EQ(kept.keymaps(), (std::expected<json::Value, std::string>(std::unexpected(std::string(kNoLayout)))));
  EXPECT_EQ(kept.read_state(), (std::unexpected(std::string(kNoLayout))));
  auto changed = kept.change_keymaps(keymaps::default_body(), {});
  ASSERT_FALSE(changed);
  EXPECT_EQ(changed.error(), kNoLayout);
  // The limits show who waited, in the order of the calls: start() for only 300 ms, since the
  // window opens after it, then keymaps(), read_state() and change_keymaps() for 10 s each.
  // settings() and choice() give what they have without waiting.
  EXPECT_EQ(port->limits(), (std::vector<std::chrono::milliseconds>{300ms, 10'000ms, 10'000ms, 10'000ms}));
  EXPECT_TRUE(port->writes().empty());
}

// ---- start and the page's start answer ------------------------------------------------------

TEST_F(KeptTest, StartTakesTheChoiceAndTheWindowFrame) {
  control::LayoutBodies b;
  b.appearance = R"({"choice":"dark"})";
  b.window = R"({"x":10,"y":20,"width":1200,"height":700})";
  port->set_bodies(b);
  EXPECT_EQ(kept.start(), (look::WindowRecord{10, 20, 1200, 700}));
  EXPECT_EQ(kept.choice(), look::Choice::dark);

  // A second Kept on the same port, because the first already holds the dark choice and would not
  // show the fallback.
  Kept other{port, ""};
  // The choice is matched by case, so Dark is not dark and the result is system. The window body
  // is valid JSON but lacks three of its four numbers. Neither fault stops the start; both leave a
  // line on stderr.
  b.appearance = R"({"choice":"Dark"})";
  b.window = R"({"x":10})";
  port->set_bodies(b);
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(other.start(), std::nullopt);
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("brelk: the record appearance holds a body that Brelk cannot use, so the choice is System\n"),
            std::string::npos);
  EXPECT_NE(err.find("brelk: the record window does not parse, so the window opens at its default frame: "),
            std::string::npos);
  EXPECT_EQ(other.choice(), look::Choice::system);
}

TEST(StateAnswer, RecordsThatDoNotParseAreUnreadableWithTheirLines) {
  control::LayoutBodies b;
  // Each record has its own kind of fault. The layout and the walkthrough are cut off, stage 8 is
  // no JSON beside a good stage 7, and recent parses but holds an array under at where an object
  // is needed. One bad record must not keep the others from the page.
  b.layout = "{";
  b.open_items = R"({"tabs":[]})";
  b.stages = std::map<std::string, std::string>{{"7", R"({"s":1})"}, {"8", "nope"}};
  b.recent = R"({"at":[]})";
  b.walkthrough = "[";
  ::testing::internal::CaptureStderr();
  const json::Ordered answer = state_answer(b);
  const std::string err = ::testing::internal::GetCapturedStderr();
  std::vector<std::string> keys;
  // The order of the keys is part of the answer, which is why the ordered type is used.
  // recentItems is missing because these bodies have no such records.
  for (const auto& [key, value] : answer.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"layout", "openItems", "unreadable", "choice", "settings", "keymaps",
                                            "dataFolder", "stages", "recent", "walkthrough", "notice"}));
  EXPECT_TRUE(answer["layout"].is_null());
  EXPECT_EQ(answer["openItems"], json::Ordered::parse(R"({"tabs":[]})"));
  // Of the four faulty records only the layout is listed here; the others are told apart by their
  // null alone.
  EXPECT_EQ(answer["unreadable"], json::Ordered::parse(R"(["layout"])"));
  EXPECT_EQ(answer["choice"], "system");
  EXPECT_EQ(answer["stages"], json::Ordered::parse(R"({"7":{"s":1},"8":null})"));
  EXPECT_TRUE(answer["recent"].is_null());
  EXPECT_TRUE(answer["walkthrough"].is_null());
  // The two JSON types are not the same, so the expected value is dumped and parsed again before
  // the comparison. Records that are absent, unlike faulty ones, are filled with defaults and
  // leave no line.
  EXPECT_EQ(answer["keymaps"], json::Ordered::parse(json::dump(keymaps::default_body())));
  EXPECT_EQ(answer["settings"], json::Ordered::parse(settings::payload(settings::Settings::defaults())));
  for (const char* line : {"brelk: cannot parse the record layout: ", "brelk: the stage layout 8 does not parse: ",
                           "brelk: the record session-recent does not parse, so the box sorts by the start times\n",
                           "brelk: cannot parse the record walkthrough, so the walkthrough starts again: "}) {
    EXPECT_NE(err.find(line), std::string::npos) << line << "\n" << err;
  }
  EXPECT_EQ(err.find("openItems"), std::string::npos);
}

TEST_F(KeptTest, ReadStateGivesTheFirstShownNoticeTheDataFolderAndTheRecentItems) {
  control::LayoutBodies b;
  b.recents = std::map<std::string, std::string>{{"3", R"({"items":[]})"}};
  b.recent = R"({"at":{"x":1}})";
  port->set_bodies(b);
  // The full disk stands first but has no notice to show, so the answer takes the second entry.
  // The corrupt one after it is left out, as the answer has room for one notice.
  port->set_notices({control::Notice::disk_full(), control::Notice::cannot_save("/home/u/s.db", "r"),
                     control::Notice::store_corrupt("m")});
  auto state = kept.read_state();
  ASSERT_TRUE(state);
  const json::Ordered& answer = state->first;
  EXPECT_EQ(answer["notice"], json::Ordered::parse(R"({"kind":"cannotOpen","path":"~/s.db","reason":"r"})"));
  EXPECT_EQ(answer["dataFolder"], "/data/brelk");
  EXPECT_EQ(answer["recentItems"], json::Ordered::parse(R"({"3":{"items":[]}})"));
  EXPECT_EQ(answer["recent"], json::Ordered::parse(R"({"at":{"x":1}})"));
  EXPECT_FALSE(answer.contains("stages"));
  EXPECT_EQ(answer.back(), answer["notice"]);
}

// ---- the page's own choice and bodies on its connection -------------------------------------

TEST_F(KeptTest, ThePagesChoiceAndLayoutWinUntilTheNextConnection) {
  control::LayoutBodies b;
  b.appearance = R"({"choice":"light"})";
  b.layout = R"({"v":"old"})";
  port->set_bodies(b);
  (void)kept.start();
  EXPECT_EQ(kept.choice(), look::Choice::light);
  // The same body twice: nothing changed.
  auto first = kept.read_state();
  ASSERT_TRUE(first);
  // The second part of the result is a choice only when this read changed it. The body says light
  // and light is already in use, so there is none.
  EXPECT_EQ(first->second, std::nullopt);

  // The menu's choice and a layout the page wrote; the link's cached bodies stay the older ones.
  kept.with_choice([](look::Choice& c) { c = look::Choice::dark; });
  // The layout is written and answered as saved, yet the port's bodies stay the same, as a cached
  // layout would. On this connection the written body has to stand in for the older one.
  EXPECT_EQ(text_of(kept.write_dropping_within("layout", *json::parse(R"({"v":"new"})"), std::nullopt)), "saved");
  auto same = kept.read_state();
  ASSERT_TRUE(same);
  EXPECT_EQ(same->first["choice"], "dark");
  EXPECT_EQ(same->first["layout"], json::Ordered::parse(R"({"v":"new"})"));
  EXPECT_EQ(same->second, std::nullopt);
  EXPECT_EQ(kept.choice(), look::Choice::dark);

  // A new connection reads the stored bodies again.
  port->reconnect();
  // With a new connection number the daemon's bodies count again, even over the page's own choice
  // and layout. The choice goes from dark to light, so this time the second part holds it.
  auto after = kept.read_state();
  ASSERT_TRUE(after);
  EXPECT_EQ(after->first["choice"], "light");
  EXPECT_EQ(after->first["layout"], json::Ordered::parse(R"({"v":"old"})"));
  EXPECT_EQ(after->second, look::Choice::light);
  EXPECT_EQ(kept.choice(), look::Choice::light);

  // A layout write that the daemon refuses does not stand in for the stored body.
  port->answer_with(WriteAnswer(std::unexpected("no")));
  // Only a write the daemon accepted may stand in for the stored body. Otherwise the page would be
  // shown a layout that is kept nowhere.
  EXPECT_FALSE(kept.write_dropping_within("layout", *json::parse(R"({"v":"refused"})"), std::nullopt));
  EXPECT_EQ(kept.read_state()->first["layout"], json::Ordered::parse(R"({"v":"old"})"));
}

TEST_F(KeptTest, TheWindowRecordIsSentWithoutWaiting) {
  // With no answer ever coming, any wait would leave its limit at the port; the empty list at the
  // end shows that neither call waited.
  port->answer_with(std::nullopt);
  kept.write_window({1, 2, 1000, 700});
  kept.send("appearance", *json::parse(R"({"choice":"dark"})"));
  const auto writes = port->writes();
  ASSERT_EQ(writes.size(), 2u);
  EXPECT_EQ(writes[0].name, "window");
  // The frame is written in its own field order and with a decimal point, not sorted like the
  // records of the page.
  EXPECT_EQ(writes[0].body, R"({"x":1.0,"y":2.0,"width":1000.0,"height":700.0})");
  EXPECT_EQ(writes[1].body, R"({"choice":"dark"})");
  ::testing::internal::CaptureStderr();
  // JSON has no form for a NaN, so the frame is refused before it reaches the port and the count
  // stays at 2.
  kept.write_window({std::nan(""), 2, 1000, 700});
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "brelk: cannot write the record window: the frame holds a number that is not finite\n");
  EXPECT_EQ(port->writes().size(), 2u);
  EXPECT_TRUE(port->limits().empty());
}

// ---- many callers at once (the ThreadSanitizer build runs this too) -------------------------

TEST_F(KeptTest, CallersOnManyThreadsKeepTheLockOrder) {
  port->set_bodies(bodies_with(settings::stored(settings::Settings::defaults()), R"({"v":1,"active":"brelk","copies":[]})"));
  std::atomic<int> reported{0};
  kept.set_reporter([&](const Report&) { ++reported; });
  std::vector<std::thread> threads;
  threads.emplace_back([&] {
    // The sizes run from 12 to 16, all within the range, so each change really is kept and queued.
    // The other threads meanwhile read, change and write the state these calls share.
    for (int i = 0; i < 50; ++i) (void)kept.change_settings(settings_body(12 + i % 5), {}, [](const settings::Settings&) {});
  });
  threads.emplace_back([&] {
    for (int i = 0; i < 50; ++i) (void)kept.change_keymaps(keymaps::default_body(), [](const json::Value&) {});
  });
  threads.emplace_back([&] {
    for (int i = 0; i < 50; ++i) (void)kept.read_state();
  });
  threads.emplace_back([&] {
    for (int i = 0; i < 50; ++i) {
      // Even rounds send an empty list and odd ones a full disk, so the state flips at every round
      // but the first, which matches the start.
      kept.daemon_notices(i % 2 ? std::vector<control::Notice>{control::Notice::disk_full()}
                                : std::vector<control::Notice>{});
    }
  });
  threads.emplace_back([&] {
    for (int i = 0; i < 50; ++i) {
      // The choice and the layout are the two things read_state() merges with the link's bodies,
      // and another thread is calling it at the same time.
      kept.with_choice([&](look::Choice& c) { c = i % 2 ? look::Choice::dark : look::Choice::light; });
      (void)kept.write_dropping_within("layout", json::Value::object(), std::nullopt);
    }
  });
  for (auto& t : threads) t.join();
  // Of 50 rounds the first changes nothing, which leaves 49. The full disk gives no notice of its
  // own, and the port's list is empty, so nothing else is counted.
  EXPECT_EQ(reported.load(), 49);  // each change of the disk state
  // The queued settings bodies follow the order of the changes: the last one is the kept one.
  EXPECT_EQ(port->writes_of("settings").back().body, settings::stored(kept.settings()));
}


// ---- over the real link ---------------------------------------------------------------------

class KeptOverTheLink : public link::LinkTest {
 protected:
  // The layout.get of connection `conn` (after the pending writes sent again) answered with
  // `bodies`.
  void layout(int conn, const control::LayoutBodies& bodies) {
    std::optional<std::uint64_t> id;
    testing::wait_until([&] {
      // The loop runs to the end and keeps the last match, so a repeated request is answered under
      // its newest id.
      for (auto& s : requests(conn)) {
        if (s.request.req.name == control::Name::LayoutGet) id = s.id;
      }
      return id.has_value();
    }, 10s);
    // An assertion in a helper leaves only the helper, not the test; the test then goes on without
    // a layout.
    ASSERT_TRUE(id);
    reply(control::Reply::ok_record(*id, bodies));
  }
  // The record writes connection `conn` carried, in order.
  std::vector<control::req::RecordWrite> record_writes(int conn, std::size_t at_least) {
    std::vector<control::req::RecordWrite> out;
    testing::wait_until([&] {
      // The requests are read from the beginning at each try, so the list is emptied first;
      // otherwise writes already seen would be counted twice. After 10 s the method returns what
      // it has, and the caller checks the size.
      out.clear();
      for (auto& s : requests(conn)) {
        if (const auto* w = s.request.req.get<control::req::RecordWrite>()) out.push_back(*w);
      }
      return out.size() >= at_least;
    }, 10s);
    return out;
  }
  // Takes whatever request came last, so the caller must first wait until the one it means has
  // arrived.
  std::uint64_t last_id(int conn) { return requests(conn).back().id; }
};

TEST_F(KeptOverTheLink, TheFirstTakeRepairsTheSettingsAndThePagesChoiceLastsForItsConnection) {
  connected();
  // Kept gets a shared holder with a copy of the fixture's link in it, not the port of the tests
  // above.
  auto holder = std::make_shared<std::optional<link::Link>>(*link_);
  Kept kept(holder);
  control::LayoutBodies bodies;
  bodies.appearance = R"({"choice":"light"})";
  // The size is a string, so it falls back to the default. As nothing else is stored, the repaired
  // body is that of the defaults, and it goes out as the first record write.
  bodies.settings = R"({"interface_size":"big"})";
  bodies.window = R"({"x":5,"y":6,"width":1100,"height":700})";
  layout(1, bodies);
  // The link has the layout before the first take, whose own wait is short.
  ASSERT_TRUE(link_->layout(10s));
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(kept.start(), (look::WindowRecord{5, 6, 1100, 700}));
  (void)::testing::internal::GetCapturedStderr();
  EXPECT_EQ(kept.choice(), look::Choice::light);
  auto writes = record_writes(1, 1);
  ASSERT_EQ(writes.size(), 1u);
  EXPECT_EQ(writes[0].name, "settings");
  EXPECT_EQ(writes[0].body, settings::stored(settings::Settings::defaults()));

  // A page write and its answer, through the wire.
  auto written = async([&] {
    // The call blocks until its answer comes, and this same test has to give that answer as the
    // daemon, so it runs on another thread.
    return kept.write_dropping_within("view", *json::parse(R"({"z":1,"a":[]})"), std::nullopt);
  });
  writes = record_writes(1, 2);
  ASSERT_EQ(writes.size(), 2u);
  EXPECT_EQ(writes[1].body, R"({"a":[],"z":1})");
  EXPECT_EQ(writes[1].name, "view");
  // Safe to use last_id here, since the write was seen on the wire just before and is the newest
  // request. The reply carries its id, which is how the link finds the waiting caller.
  reply(control::Reply::err(last_id(1), "the daemon has no record \"view\""));
  const Written got = written.get();
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), (WriteError{false, R"(cannot write the record view: the daemon has no record "view")"}));

  // The menu's choice holds on this connection, and the next one reads the stored body again.
  kept.with_choice([](look::Choice& c) { c = look::Choice::dark; });
  auto same = kept.read_state();
  ASSERT_TRUE(same) << same.error();
  EXPECT_EQ(same->first["choice"], "dark");
  EXPECT_EQ(same->first["dataFolder"], (dir_.path / "d").string());
  // The daemon's side closes the connection and a second one is greeted. Its layout has the same
  // bodies as before, so the change back to light comes only from the new connection ending the
  // menu's choice.
  order({{"close", true}});
  welcome(2);
  layout(2, bodies);
  auto next = kept.read_state();
  ASSERT_TRUE(next) << next.error();
  EXPECT_EQ(next->first["choice"], "light");
  EXPECT_EQ(next->second, look::Choice::light);
}

}  // namespace
}  // namespace brelk::app::kept
