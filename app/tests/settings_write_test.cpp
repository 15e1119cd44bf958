// The Settings window's write of the settings, against a scripted link (the test answers each
// record write, or leaves it unanswered; a wait with no answer passes its whole limit at once)
// and a shell whose main thread the test sees: the font list is read there only when a family
// changes, a refused body changes and writes nothing, and a write that fails or is not answered
// leaves the new settings applied in both windows.
#include <algorithm>
#include <mutex>

#include <gtest/gtest.h>

#include "app/kept/kept.hpp"  // first: the link's frames before the shell's
#include "app/actions/window.hpp"
#include "app/shell/fake_shell.hpp"
#include "protocol/record_impl.hpp"

namespace brelk::app::kept {
namespace {

using link::Answer;
using link::WriteAnswer;

// Stands in for the link: a write is recorded and, if an answer is set, answered before the call
// returns. One mutex guards all the fields, and the getters return copies, so a result a test
// holds does not change when later writes are recorded.
class FakePort final : public Port {
 public:
  struct Write {
    std::string name;
    std::string body;
  };
  // How the next writes are answered: none leaves them unanswered.
  void answer_with(std::optional<WriteAnswer> answer) {
    // The answer stays in force for later writes until it is replaced. A reply already handed out
    // keeps what it had.
    std::lock_guard lock(mutex_);
    answer_ = std::move(answer);
  }
  std::vector<Write> writes() {
    std::lock_guard lock(mutex_);
    return writes_;
  }
  // Goes through writes(), which takes and frees the mutex by itself. Locking here as well would
  // hang, because std::mutex cannot be locked twice by one thread.
  std::vector<Write> writes_of(const std::string& name) {
    std::vector<Write> out;
    for (auto& w : writes()) {
      if (w.name == name) out.push_back(w);
    }
    return out;
  }
  std::vector<std::chrono::milliseconds> limits() {
    std::lock_guard lock(mutex_);
    return limits_;
  }

  std::optional<control::LayoutBodies> layout(std::chrono::milliseconds) override { return std::nullopt; }
  std::vector<control::Notice> notices() override { return {}; }
  // The write is recorded even when it will stay unanswered, so a test can tell "sent but not
  // answered" from "not sent". The third argument is ignored.
  Reply write_dropping(const std::string& name, std::string body, std::optional<std::string>) override {
    auto reply = std::make_shared<Answer<WriteAnswer>>();
    std::lock_guard lock(mutex_);
    writes_.push_back({name, std::move(body)});
    if (answer_) reply->put(*answer_);
    return reply;
  }
  std::string data_folder() override { return "/data/brelk"; }
  std::uint64_t connection() override { return 1; }
  std::optional<WriteAnswer> wait(Answer<WriteAnswer>& answer, std::chrono::milliseconds limit,
                                  bool& closed) override {
    // An answer is either put already by write_dropping or will not come, so a zero wait is enough
    // and no test spends the real limit. The limit is recorded only when the wait ran out, so
    // limits() lists the unanswered waits and not the answered ones.
    auto got = answer.wait_for(std::chrono::milliseconds(0), closed);
    if (!got && !closed) {
      std::lock_guard lock(mutex_);
      limits_.push_back(limit);
    }
    return got;
  }

 private:
  std::mutex mutex_;
  std::optional<WriteAnswer> answer_ = WriteAnswer(codec::WriteResult::saved);
  std::vector<Write> writes_;
  std::vector<std::chrono::milliseconds> limits_;
};

struct SettingsWrite : ::testing::Test {
  // Declared before kept because members are built in this order and kept takes it. The pointer is
  // shared, so the test scripts and reads the same port that kept writes to.
  std::shared_ptr<FakePort> port = std::make_shared<FakePort>();
  Kept kept{port, "/home/u"};
  FakeShell shell;
  // Two windows let told() show that both hear of a change. "Sans" is in the list but flagged
  // false, which makes it the family refused as a code font. The starting settings go straight
  // into kept; the tests count on this making no write and no event.
  SettingsWrite() {
    shell.add_window("main");
    shell.add_window("settings");
    shell.set_fonts({{"Iosevka", true}, {"Mono", true}, {"Sans", false}});
    settings::Settings s = settings::Settings::defaults();
    s.code_family = "Mono";
    kept.set_settings(s);
  }
  json::Value current() { return *json::parse(settings::payload(kept.settings())); }
  // Starts from the full current settings, so a request differs from them in one field. A key that
  // is not there yet is added, which is how the unknown field "alpha" gets into a body.
  json::Value with(const char* key, json::Value value) {
    json::Value body = current();
    body[key] = std::move(value);
    return body;
  }
  // Gives the window labels in order of delivery: "main event brelk:settings {...}" becomes
  // "main". It settles first so queued events are counted, and it covers the whole test, not just
  // the time since the last call.
  std::vector<std::string> told() {
    shell.settle();
    std::vector<std::string> out;
    for (auto& line : shell.delivered()) {
      if (line.find(" event brelk:settings ") != std::string::npos) out.push_back(line.substr(0, line.find(' ')));
    }
    return out;
  }
  // The count also runs from the start of the test, so a second read shows as 2, not 1.
  std::size_t font_reads() {
    shell.settle();
    auto calls = shell.calls();
    return static_cast<std::size_t>(std::count(calls.begin(), calls.end(), "fonts"));
  }
};

TEST_F(SettingsWrite, AnUnchangedFamilyNeverAsksTheMainThreadAndTheWriteIsWaitedFor) {
  // The same code family as now, and a terminal family left as none: no font list.
  auto done = actions::settings_write(shell, kept, with("terminal_scrollback", 2000u));
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(*done, "saved");
  EXPECT_EQ(font_reads(), 0u);
  EXPECT_EQ(kept.settings().terminal_scrollback, 2000u);
  ASSERT_EQ(port->writes_of("settings").size(), 1u);
  // The body is compared with the stored form of what kept now holds, not with the JSON that was
  // sent in.
  EXPECT_EQ(port->writes_of("settings")[0].body, settings::stored(kept.settings()));
  EXPECT_EQ(told(), (std::vector<std::string>{"main", "settings"}));

  port->answer_with(WriteAnswer(codec::WriteResult::waiting));
  EXPECT_EQ(actions::settings_write(shell, kept, with("terminal_scrollback", 8000u)), json::Value("waiting"));
  EXPECT_EQ(font_reads(), 0u);
}

TEST_F(SettingsWrite, AChangedFamilyReadsTheListOnceAndOneNotInItFailsWithNothingChanged) {
  EXPECT_EQ(actions::settings_write(shell, kept, with("terminal_family", "Iosevka")), json::Value("saved"));
  EXPECT_EQ(font_reads(), 1u);
  EXPECT_EQ(kept.settings().terminal_family, "Iosevka");

  const auto before = port->writes().size();
  // "Sans" is on the list, so this refusal comes from its false flag, and the list has to be read
  // to find it. That read makes the count 2 while the number of writes stays as before.
  EXPECT_EQ(actions::settings_write(shell, kept, with("code_family", "Sans")),
            std::unexpected(std::string(R"(the code font "Sans" is not a monospace font of this computer)")));
  EXPECT_EQ(font_reads(), 2u);
  EXPECT_EQ(kept.settings().code_family, "Mono");
  EXPECT_EQ(port->writes().size(), before);

  // A main thread that does not run: the list cannot come, and nothing changes.
  shell.stop();
  // "Iosevka" would pass the font check, so the only thing that can fail here is reading the list.
  EXPECT_EQ(actions::settings_write(shell, kept, with("code_family", "Iosevka")),
            std::unexpected(std::string(actions::kFontsNotRead)));
  EXPECT_EQ(kept.settings().code_family, "Mono");
  EXPECT_EQ(port->writes().size(), before);
}

TEST_F(SettingsWrite, ABadValueFailsWithItsTextAndNothingIsWrittenOrTold) {
  EXPECT_EQ(actions::settings_write(shell, kept, with("interface_size", 30)),
            std::unexpected(std::string("the interface size is not an integer from 12 to 16")));
  EXPECT_EQ(actions::settings_write(shell, kept, with("alpha", 1)),
            std::unexpected(std::string(R"(the settings have no field "alpha")")));
  // Looks at the writes of every record, not only those named settings.
  EXPECT_TRUE(port->writes().empty());
  EXPECT_TRUE(told().empty());
  EXPECT_EQ(kept.settings().interface_size, settings::Settings::defaults().interface_size);
}

TEST_F(SettingsWrite, AWriteNotAnsweredFailsWhileBothWindowsAlreadyHaveTheNewSettings) {
  port->answer_with(std::nullopt);
  EXPECT_EQ(actions::settings_write(shell, kept, with("terminal_scrollback", 3000u)),
            std::unexpected(std::string("the background process did not answer the write of the record settings in 30000 ms")));
  // Exactly one wait ran out, with kWriteWait as its limit, the same 30000 ms the error text
  // names.
  EXPECT_EQ(port->limits(), (std::vector<std::chrono::milliseconds>{kWriteWait}));
  EXPECT_EQ(kept.settings().terminal_scrollback, 3000u);
  EXPECT_EQ(told(), (std::vector<std::string>{"main", "settings"}));
  for (auto& line : shell.delivered()) {
    if (line.find(" event brelk:settings ") == std::string::npos) continue;
    // Neither the label nor the event name holds a brace, so the first one starts the JSON
    // payload.
    auto payload = json::parse(line.substr(line.find('{')));
    ASSERT_TRUE(payload) << line;
    EXPECT_EQ((*payload)["settings"]["terminal_scrollback"], 3000) << line;
  }

  port->answer_with(WriteAnswer(std::unexpected(std::string("the disk is full"))));
  EXPECT_EQ(actions::settings_write(shell, kept, with("terminal_scrollback", 5000u)),
            std::unexpected(std::string("cannot write the record settings: the disk is full")));
  // The failed write does not bring back 3000: the new value is applied before the answer is
  // known.
  EXPECT_EQ(kept.settings().terminal_scrollback, 5000u);
}

}  // namespace
}  // namespace brelk::app::kept
