#pragma once
// The daemon log: one line a call, from any thread.
//
//   log::line(text)        writes one entry "<UTC time> <text>\n". Before log::init it goes
//                          to standard error; afterwards to logs/daemon.log. Never fails.
//   log::linef(fmt, ...)   the same with fmt formatting.
//   log::timestamp()       the current UTC time as "YYYY-MM-DDTHH:MM:SSZ" (year at least 4
//                          digits); a clock before 1970 reads 1970-01-01T00:00:00Z.
//   log::format_time(s)    that form for `s` whole seconds since the epoch.
//   log::init(Log)         installs the log once per process (later calls drop their Log and
//                          change nothing) and a terminate hook that logs "panic in <thread>:
//                          <what>" before the process aborts. Returns whether it installed.
//   log::panic(what)       writes "panic in <thread>: <what>" (or "panic in <thread>" while the
//                          thread is quiet); <thread> is the logical thread name or "a thread".
//   log::Quiet             while one lives on a thread, log::panic there writes no text.
//                          (An exception has unwound past it by the time a catch logs it:
//                          code that catches around secret-bearing calls uses
//                          thread::run_guarded with quiet on instead.)
//   Log::in_dir(folder, limit, redirect)  a Log on daemon.log in `folder`, already opened
//                          (the file may be absent when it cannot be opened).
//   Log::open()            (re)opens daemon.log for appending (mode 0600); with redirect on,
//                          descriptor 2 then refers to it.
//   Log::line(text)        writes one entry, cut to the limit at a character boundary; when the
//                          file would grow past the limit it moves to daemon.log.1 first.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "platform/sys_error.hpp"

namespace brelk::log {

class Log {
 public:
  static Log in_dir(std::filesystem::path folder, std::uint64_t limit, bool redirect_stderr);

  Log(Log&& other) noexcept;
  Log& operator=(Log&& other) noexcept;
  Log(const Log&) = delete;
  Log& operator=(const Log&) = delete;
  ~Log();

  void open();
  SysResult<void> line(std::string_view text);
  bool is_open() const { return fd_ >= 0; }

 private:
  Log(std::filesystem::path folder, std::uint64_t limit, bool redirect);
  void close();

  std::filesystem::path folder_;
  int fd_ = -1;
  bool redirect_ = false;
  std::uint64_t limit_ = 0;
};

void line(std::string_view text);

template <class... Args>
void linef(fmt::format_string<Args...> format, Args&&... args) {
  line(fmt::format(format, std::forward<Args>(args)...));
}

std::string timestamp();
std::string format_time(std::int64_t seconds_since_epoch);

bool init(Log log);

void panic(std::string_view what);

class Quiet {
 public:
  Quiet();
  ~Quiet();
  Quiet(const Quiet&) = delete;
  Quiet& operator=(const Quiet&) = delete;

 private:
  bool previous_;
};

bool quiet();

}  // namespace brelk::log
