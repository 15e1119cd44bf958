/*
 * Checks the log's entry format, size limit, rotation, late opening and panic entries by reading
 * back the files it writes. Tests that hold a Log value run in the test process itself, while
 * those that call log::init do so in a child, because the installed log serves every thread of its
 * process. A child reports a failed step through its exit status, and the parent reads the files
 * once that status is in. The last test covers thread names: the system's short form and the full
 * logical form that panic entries carry.
 */
#include "platform/log.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <regex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/tests/child.hpp"
#include "platform/tests/temp_dir.hpp"
#include "platform/thread.hpp"
#include "platform/utf8.hpp"

namespace brelk {
namespace {

using testing::read_file;
using testing::TempDir;
using testing::write_file;

constexpr std::size_t kStampLength = 20;  // "2026-12-25T20:05:07Z"

TEST(LogTime, FormatsUtcCalendarTimes) {
  const struct {
    std::int64_t seconds;
    const char* text;
  } cases[] = {
      {0, "1970-01-01T00:00:00Z"},
      {-5, "1970-01-01T00:00:00Z"},
      {1798229107, "2026-12-25T20:05:07Z"},
      {951782400, "2000-02-29T00:00:00Z"},
      {253402300800, "10000-01-01T00:00:00Z"},
  };
  for (const auto& c : cases) EXPECT_EQ(log::format_time(c.seconds), c.text) << c.seconds;
  EXPECT_TRUE(std::regex_match(log::timestamp(), std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)")));
}

// An entry is the stamp (20 bytes), a blank, the text and a line feed, so an entry of 40 bytes
// needs a text of 18. The length must be at least 22, or the unsigned subtraction wraps.
std::string text_of_length(std::size_t entry_length) {
  return std::string(entry_length - kStampLength - 2, 'x');
}

TEST(Log, RotatesOnlyWhenTheEntryWouldPassTheLimit) {
  TempDir dir;
  // 59 letters and a line feed make 60 bytes, so the next entry of 40 lands exactly on the limit
  // of 100.
  write_file(dir / "daemon.log", std::string(59, 'o') + "\n");
  write_file(dir / "daemon.log.1", "an older rotation\n");
  auto log = log::Log::in_dir(dir.path(), 100, false);
  ASSERT_TRUE(log.is_open());

  ASSERT_TRUE(log.line(text_of_length(40)));  // 60 + 40 = 100: appended
  EXPECT_EQ(read_file(dir / "daemon.log").size(), 100u);

  ASSERT_TRUE(log.line(text_of_length(50)));  // 100 + 50 > 100: rotated first
  // The full file has replaced the older rotation under the same name, which is why the folder
  // holds two files below, not three.
  EXPECT_EQ(read_file(dir / "daemon.log.1").size(), 100u);
  const std::string fresh = read_file(dir / "daemon.log");
  EXPECT_EQ(fresh.size(), 50u);
  EXPECT_EQ(fresh.back(), '\n');
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 2);

  struct stat st {};
  ASSERT_EQ(::stat((dir / "daemon.log").c_str(), &st), 0);
  // The file made by the rotation must be private too, not just the one it replaced.
  EXPECT_EQ(st.st_mode & 07777, 0600u);
}

TEST(Log, CutsALongEntryAtACharacterBoundaryAndNeverRotatesAnEmptyFile) {
  TempDir dir;
  auto log = log::Log::in_dir(dir.path(), 31, false);
  // Stamp, blank and "abcdef" take 27 bytes; the limit less the line feed (30) lands inside
  // the second "é" (two bytes each).
  const std::string text = "abcdef\xC3\xA9\xC3\xA9\xC3\xA9";
  ASSERT_TRUE(log.line(text));
  const std::string first = read_file(dir / "daemon.log");
  // Only the first "é" fits: 27 + 2 = 29 bytes, and the line feed makes 30. A second one would end
  // at byte 31, past the 30 left for text.
  EXPECT_EQ(first.size(), 30u);
  EXPECT_EQ(first.substr(kStampLength), " abcdef\xC3\xA9\n");
  EXPECT_TRUE(utf8::valid(first));
  EXPECT_FALSE(std::filesystem::exists(dir / "daemon.log.1"));
}

TEST(Log, RetriesTheOpenOnEachEntry) {
  TempDir dir;
  auto log = log::Log::in_dir(dir / "logs", 1000, false);
  EXPECT_FALSE(log.is_open());
  EXPECT_FALSE(log.line("dropped: no folder yet"));
  std::filesystem::create_directory(dir / "logs");
  ASSERT_TRUE(log.line("kept"));
  const std::string logged = read_file(dir / "logs" / "daemon.log");
  // The stamp is followed at once by the second entry, so the dropped one was not kept for later.
  EXPECT_EQ(logged.substr(kStampLength), " kept\n");
}

TEST(Log, GoesToStandardErrorUntilInstalledThenToTheFileOnce) {
  TempDir dir;
  const auto before = dir / "stderr-before";
  // The child gives up its own descriptor 2 and installs a log, neither of which may leak into the
  // other tests. Exit status 1 means the first init failed, 2 that a second one was accepted.
  const int status = testing::in_child([&] {
    const int err = ::open(before.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ::dup2(err, 2);
    log::line("early words");
    // With true as the last argument the log also takes over descriptor 2, so the raw write
    // further down ends up in daemon.log.
    if (!log::init(log::Log::in_dir(dir.path(), 5'000'000, true))) return 1;
    log::line("installed");
    if (log::init(log::Log::in_dir(dir / "missing", 5'000'000, true))) return 2;
    ::write(2, "raw stderr\n", 11);
    log::linef("{} and {}", "formatted", 42);
    return 0;
  });
  ASSERT_EQ(status, 0);
  const std::string early = read_file(before);
  // The match covers the whole file, so it also proves that nothing written after init still
  // reached the old standard error.
  EXPECT_TRUE(std::regex_match(early, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ early words\n)"))) << early;
  const std::string logged = read_file(dir / "daemon.log");
  EXPECT_NE(logged.find("Z installed\n"), std::string::npos);
  EXPECT_NE(logged.find("raw stderr\n"), std::string::npos);
  EXPECT_NE(logged.find("Z formatted and 42\n"), std::string::npos);
}

TEST(Log, PanicsInThreadsAreLoggedWithTheLogicalName) {
  TempDir dir;
  const int status = testing::in_child([&] {
    log::init(log::Log::in_dir(dir.path(), 5'000'000, false));
    // The name has 37 bytes, far more than the system keeps for a thread, so finding it whole in
    // the log shows that the entry uses the logical name.
    auto named = thread::spawn("stop-0123456789abcdef0123456789abcdef", [] { throw std::runtime_error("boom"); });
    if (!named) return 1;
    named->join();
    auto quiet = thread::spawn("agent-7", [] {
      // Both ways of holding back the message are tried in turn: the flag of run_guarded, then a
      // Quiet object in scope around a direct panic. Each must still leave an entry with the
      // thread's name.
      thread::run_guarded([] { throw std::runtime_error("secret words"); }, true);
      log::Quiet hush;
      log::panic("more secret words");
    });
    quiet->join();
    // A thread not started by thread::spawn has no logical name, and an int carries no message, so
    // both fallback wordings appear in one entry.
    std::thread plain([] { thread::run_guarded([] { throw 42; }); });
    plain.join();
    return 0;
  });
  ASSERT_EQ(status, 0);
  const std::string logged = read_file(dir / "daemon.log");
  EXPECT_NE(logged.find("Z panic in stop-0123456789abcdef0123456789abcdef: boom\n"), std::string::npos) << logged;
  const auto quiet_line = logged.find("Z panic in agent-7\n");
  ASSERT_NE(quiet_line, std::string::npos) << logged;
  EXPECT_NE(logged.find("Z panic in agent-7\n", quiet_line + 1), std::string::npos) << logged;
  EXPECT_EQ(logged.find("secret words"), std::string::npos);
  EXPECT_NE(logged.find("Z panic in a thread: an exception of an unknown type\n"), std::string::npos) << logged;
}

TEST(Log, EntriesFromManyThreadsNeverInterleave) {
  TempDir dir;
  const int status = testing::in_child([&] {
    log::init(log::Log::in_dir(dir.path(), 5'000'000, false));
    std::vector<std::thread> writers;
    for (int t = 0; t < 8; ++t) {
      writers.emplace_back([t] {
        // An entry takes at most 141 bytes, so all 1600 stay near 226 kB, well below the limit,
        // and no rotation moves lines out of the file read below.
        for (int i = 0; i < 200; ++i) log::linef("writer {} entry {} {}", t, i, std::string(100, 'a' + t));
      });
    }
    for (auto& w : writers) w.join();
    return 0;
  });
  ASSERT_EQ(status, 0);
  const std::string logged = read_file(dir / "daemon.log");
  // The back reference asks for the same letter 100 times in a row, so a piece of another writer's
  // entry inside the run breaks the match.
  const std::regex entry(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ writer (\d) entry \d+ ([a-h])\2{99})");
  std::size_t lines = 0;
  for (std::size_t at = 0; at < logged.size();) {
    const auto end = logged.find('\n', at);
    ASSERT_NE(end, std::string::npos);
    const std::string one = logged.substr(at, end - at);
    std::smatch m;
    ASSERT_TRUE(std::regex_match(one, m, entry)) << one;
    // The letter must belong to the writer named in the same line: writer 3 writes only "d".
    EXPECT_EQ(m[2].str()[0], 'a' + (m[1].str()[0] - '0'));
    ++lines;
    at = end + 1;
  }
  EXPECT_EQ(lines, 1600u);
}

TEST(Thread, OsNameIsCutTo15BytesAtACharacterBoundary) {
  EXPECT_EQ(thread::os_name("conn-3"), "conn-3");
  EXPECT_EQ(thread::os_name("conn-12-writer-x"), "conn-12-writer-");
  // "exit-watch-" takes 11 bytes and two "é" fill it to 15; the third is dropped whole.
  EXPECT_EQ(thread::os_name("exit-watch-\xC3\xA9\xC3\xA9\xC3\xA9"), "exit-watch-\xC3\xA9\xC3\xA9");
  std::string seen_os, seen_logical;
  auto t = thread::spawn("exit-watch-123456", [&] {
    // 15 bytes and the closing NUL, the longest name Linux keeps for a thread.
    char name[16] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    seen_os = name;
    seen_logical = thread::current_name();
  });
  ASSERT_TRUE(t);
  // The join comes before the strings are read, since the thread writes them without a lock.
  t->join();
  EXPECT_EQ(seen_os, "exit-watch-1234");
  EXPECT_EQ(seen_logical, "exit-watch-123456");
}

}  // namespace
}  // namespace brelk
