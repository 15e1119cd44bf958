/*
 * Writes timestamped entries to a size-limited daemon.log, or to standard error until init has
 * installed a Log. The free line function finds that Log through g_log and holds g_mutex around
 * Log::line, because a Log does no locking of its own. Log::line cuts the entry, moves a full file
 * aside, reopens if needed and then writes. panic and the terminate hook end in the same path, so
 * neither may run on a thread that already holds g_mutex.
 */
#include "platform/log.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <exception>
#include <mutex>

#include "platform/thread.hpp"
#include "platform/utf8.hpp"

namespace brelk::log {

namespace {

std::mutex g_mutex;
// Set once, never freed: threads may still log while the process ends.
std::atomic<Log*> g_log{nullptr};
// One flag per thread: a Quiet on one thread leaves the panic texts of the others as they are.
thread_local bool t_quiet = false;

void write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // write may take only part of the bytes; the loop goes on with the rest.
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

SysResult<void> write_all_checked(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return last_error();
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

std::string entry_of(std::string_view text) {
  std::string entry = timestamp();
  entry.reserve(entry.size() + text.size() + 2);
  entry += ' ';
  entry += text;
  entry += '\n';
  return entry;
}

// The message can only be had by throwing the current exception again and catching it by type.
// Without a current exception, as after a direct call of std::terminate, a fixed text is logged.
void on_terminate() {
  std::string what = "an exception of an unknown type";
  if (auto current = std::current_exception()) {
    try {
      std::rethrow_exception(current);
    } catch (const std::exception& e) {
      what = e.what();
    } catch (...) {
    }
  } else {
    what = "the program ended abnormally";
  }
  panic(what);
  std::abort();
}

}  // namespace

std::string format_time(std::int64_t seconds) {
  if (seconds < 0) seconds = 0;
  const std::int64_t days = seconds / 86400;
  const std::int64_t of_day = seconds % 86400;
  // Civil date from a day count, on 400-year eras counted from 0000-03-01.
  const std::int64_t z = days + 719468;
  // Years are counted from March here, which puts the leap day last in its year. For 951782400
  // seconds, days is 11016 and z 730484, so era is 4, doe 146096 and yoe 399: the year that began
  // in March 1999.
  const std::int64_t era = z / 146097;
  const std::int64_t doe = z - era * 146097;
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  std::int64_t year = yoe + era * 400;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // mp is the month counted from March as 0. In the same example doy is 365, so mp is 11, day 29
  // and month 2; January and February belong to the next civil year, which gives 2000-02-29.
  const std::int64_t mp = (5 * doy + 2) / 153;
  const std::int64_t day = doy - (153 * mp + 2) / 5 + 1;
  const std::int64_t month = mp < 10 ? mp + 3 : mp - 9;
  if (month <= 2) ++year;
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z", year, month, day, of_day / 3600,
                     of_day / 60 % 60, of_day % 60);
}

std::string timestamp() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  return format_time(std::chrono::duration_cast<std::chrono::seconds>(since).count());
}

Log::Log(std::filesystem::path folder, std::uint64_t limit, bool redirect)
    : folder_(std::move(folder)), redirect_(redirect), limit_(limit) {}

Log Log::in_dir(std::filesystem::path folder, std::uint64_t limit, bool redirect_stderr) {
  Log log(std::move(folder), limit, redirect_stderr);
  log.open();
  return log;
}

// The source is left with -1, so its destructor does not close the descriptor that now belongs
// here.
Log::Log(Log&& other) noexcept
    : folder_(std::move(other.folder_)),
      fd_(std::exchange(other.fd_, -1)),
      redirect_(other.redirect_),
      limit_(other.limit_) {}

Log& Log::operator=(Log&& other) noexcept {
  if (this != &other) {
    close();
    folder_ = std::move(other.folder_);
    fd_ = std::exchange(other.fd_, -1);
    redirect_ = other.redirect_;
    limit_ = other.limit_;
  }
  return *this;
}

Log::~Log() { close(); }

void Log::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

// The new descriptor is opened before the old one is closed, so a failed open leaves a Log that
// was open still usable.
void Log::open() {
  const auto path = folder_ / "daemon.log";
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return;
  close();
  fd_ = fd;
  (void)::fchmod(fd_, 0600);
  // dup2 makes descriptor 2 a second reference to the file, without close-on-exec. It has to be
  // repeated at each reopen, or standard error would stay on the file that was moved aside.
  if (redirect_) (void)::dup2(fd_, STDERR_FILENO);
}

SysResult<void> Log::line(std::string_view text) {
  std::string entry = entry_of(text);
  if (entry.size() > limit_) {
    // One byte is kept back for the newline: with a limit of 100, at most 99 bytes of the entry
    // stay, fewer if a character would be split.
    const std::size_t keep = limit_ > 0 ? static_cast<std::size_t>(limit_ - 1) : 0;
    entry.resize(utf8::cut(entry, keep).size());
    entry += '\n';
  }
  if (fd_ >= 0) {
    struct stat st {};
    if (::fstat(fd_, &st) == 0 && st.st_size > 0 &&
        static_cast<std::uint64_t>(st.st_size) + entry.size() > limit_) {
      close();
      std::error_code ignored;
      // An older daemon.log.1 is replaced, so one earlier file is kept. When the rename fails,
      // open() finds the same file again and the entry is appended to it.
      std::filesystem::rename(folder_ / "daemon.log", folder_ / "daemon.log.1", ignored);
      open();
    }
  }
  // A log that could not be opened earlier gets another try with each entry.
  if (fd_ < 0) {
    open();
    if (fd_ < 0) return sys_fail(EBADF, "the log file is not open");
  }
  return write_all_checked(fd_, entry);
}

void line(std::string_view text) {
  // The acquire pairs with the release store in init: a thread that sees the pointer also sees the
  // finished Log behind it.
  Log* log = g_log.load(std::memory_order_acquire);
  if (log == nullptr) {
    write_all(STDERR_FILENO, entry_of(text));
    return;
  }
  std::lock_guard lock(g_mutex);
  (void)log->line(text);
}

bool init(Log log) {
  std::lock_guard lock(g_mutex);
  // Test and store happen under one lock, so of two callers at the same time just one installs its
  // Log.
  if (g_log.load(std::memory_order_acquire) != nullptr) return false;
  g_log.store(new Log(std::move(log)), std::memory_order_release);
  std::set_terminate(on_terminate);
  return true;
}

void panic(std::string_view what) {
  std::string_view name = thread::current_name();
  if (name.empty()) name = "a thread";
  if (t_quiet) {
    line(fmt::format("panic in {}", name));
  } else {
    line(fmt::format("panic in {}: {}", name, what));
  }
}

// The previous value is kept, so that the end of an inner Quiet does not switch off an outer one.
Quiet::Quiet() : previous_(t_quiet) { t_quiet = true; }
Quiet::~Quiet() { t_quiet = previous_; }
bool quiet() { return t_quiet; }

}  // namespace brelk::log
