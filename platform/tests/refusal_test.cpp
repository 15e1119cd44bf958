/*
 * Runs the daemon's refusal and its SIGTERM pipe in child processes, since the one redirects
 * standard error and the other changes how the process takes a signal. For a refusal, the child's
 * exit status carries the code, while the parent checks the refusal file and the captured log. The
 * signal test uses small exit statuses to name the step that failed.
 */
#include "platform/refusal.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/signals.hpp"
#include "platform/tests/child.hpp"
#include "platform/tests/temp_dir.hpp"

namespace brelk {
namespace {

namespace fs = std::filesystem;
using testing::in_child;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

// Runs the refusal in a child whose standard error (the log before it is installed) goes to
// `err`; the child's exit status is the refusal's code.
int refuse_in_child(const fs::path& data, std::string_view text, refuse::Kind kind, const fs::path& err) {
  return in_child([&] {
    // Truncated on each call, so the file holds the log of the latest refusal alone.
    const int fd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ::dup2(fd, 2);
    return static_cast<int>(refuse::refuse(data, text, kind));
  });
}

TEST(Refusal, WritesTheExactTextPrivatelyAndReturnsTheCode) {
  TempDir dir;
  fs::create_directories(dir / "run");
  // Longer than the new text, so overwriting in place without truncating would leave a tail and
  // fail the exact comparison.
  write_file(dir / "run/daemon.refusal", "an older, longer refusal text that must go entirely");
  // A leftover temporary must not stop the next refusal, and must be gone afterwards.
  write_file(dir / "run/daemon.refusal.tmp", "left by a crash");
  const std::string text = R"({"found":9,"known":4,"reason":"newer-schema"})";

  EXPECT_EQ(refuse_in_child(dir.path(), text, refuse::Kind::NewerSchema, dir / "err"), 12);
  EXPECT_EQ(read_file(dir / "run/daemon.refusal"), text);
  struct stat st {};
  ASSERT_EQ(::stat((dir / "run/daemon.refusal").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_FALSE(fs::exists(dir / "run/daemon.refusal.tmp"));
  EXPECT_NE(read_file(dir / "err").find("Z the daemon refuses to start: " + text + "\n"), std::string::npos);

  EXPECT_EQ(refuse_in_child(dir.path(), "{}", refuse::Kind::SocketPathTooLong, dir / "err"), 11);
  EXPECT_EQ(refuse_in_child(dir.path(), "{}", refuse::Kind::StateDoesNotOpen, dir / "err"), 13);
}

TEST(Refusal, AFailedWriteIsLoggedAndTheCodeStands) {
  TempDir dir;
  // A non-empty folder where the temporary goes can be neither removed nor created over.
  fs::create_directories(dir / "run/daemon.refusal.tmp/inside");
  // The code must reach the caller even when the file cannot be written, because the exit status
  // is then the only answer left besides the log.
  EXPECT_EQ(refuse_in_child(dir.path(), "{}", refuse::Kind::StateDoesNotOpen, dir / "err"), 13);
  const std::string err = read_file(dir / "err");
  EXPECT_NE(err.find("the daemon refuses to start: {}"), std::string::npos);
  EXPECT_NE(err.find("Z cannot write run/daemon.refusal: File exists\n"), std::string::npos) << err;
  EXPECT_FALSE(fs::exists(dir / "run/daemon.refusal"));
}

TEST(Signals, SigtermBecomesAByteOnThePipe) {
  const int status = in_child([] {
    auto read_end = signals::watch_sigterm();
    if (!read_end) return 1;
    // Without close-on-exec, programs started later would inherit the pipe.
    if (!(::fcntl(read_end->get(), F_GETFD) & FD_CLOEXEC)) return 2;
    ::kill(::getpid(), SIGTERM);
    ::kill(::getpid(), SIGTERM);
    // Two signals sent back to back may merge into one, so a single successful wait is all that is
    // asked for.
    if (!signals::wait(read_end->get())) return 3;
    return 0;
  });
  EXPECT_EQ(status, 0);

  int ends[2];
  ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
  ::close(ends[1]);
  // With the write end closed the read meets end of file, which must not be taken for a signal.
  EXPECT_FALSE(signals::wait(ends[0]));
  ::close(ends[0]);
}

}  // namespace
}  // namespace brelk
