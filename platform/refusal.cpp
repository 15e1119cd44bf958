/*
 * Records why the daemon will not start, in the log and in a file, and turns the kind into an exit
 * code. The file is completed under a temporary name and then renamed, so a reader never meets
 * half a record.
 */
#include "platform/refusal.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "platform/fd.hpp"
#include "platform/log.hpp"
#include "platform/sys_error.hpp"

namespace brelk::refuse {

namespace {

SysResult<void> write_refusal(const std::filesystem::path& run, std::string_view text) {
  const auto temp = run / "daemon.refusal.tmp";
  (void)::unlink(temp.c_str());
  // O_EXCL fails on an existing name, so a leftover from an interrupted attempt has to be unlinked
  // first.
  Fd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  if (!fd) return last_error();
  if (::fchmod(fd.get(), 0600) != 0) return last_error();
  while (!text.empty()) {
    const ssize_t n = ::write(fd.get(), text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return last_error();
    }
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  // Synced before the rename, so that the final name does not reach the disk ahead of its
  // contents.
  while (::fsync(fd.get()) != 0) {
    if (errno != EINTR) return last_error();
  }
  if (::rename(temp.c_str(), (run / "daemon.refusal").c_str()) != 0) return last_error();
  return {};
}

}  // namespace

std::uint8_t refuse(const std::filesystem::path& data_dir, std::string_view text, Kind kind) {
  log::linef("the daemon refuses to start: {}", text);
  if (auto ok = write_refusal(data_dir / "run", text); !ok) {
    log::linef("cannot write run/daemon.refusal: {}", ok.error().message());
  }
  return static_cast<std::uint8_t>(kind);
}

}  // namespace brelk::refuse
