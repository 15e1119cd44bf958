/*
 * Reads the machine's boot time from /proc/stat, and answers requests to keep a path out of
 * backups by checking that the path is UTF-8, without marking anything on disk. boot_time passes
 * the file's text to btime_in, where the first btime line decides.
 */
#include <charconv>
#include <fstream>
#include <sstream>

#include "platform/backup.hpp"
#include "platform/boot.hpp"
#include "platform/utf8.hpp"

namespace brelk {

SysResult<std::uint64_t> boot::btime_in(std::string_view text) {
  while (!text.empty()) {
    const auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    if (!line.starts_with("btime ")) continue;
    line.remove_prefix(6);
    while (!line.empty() && line.front() == ' ') line.remove_prefix(1);
    if (line.starts_with('-')) return sys_fail(EBADMSG, "the boot time is negative");
    std::uint64_t seconds = 0;
    const auto [at, error] = std::from_chars(line.data(), line.data() + line.size(), seconds);
    // Needs at least one digit, and a number beyond 64 bits fails too. Text after the digits is
    // ignored: "btime 1700000000 x" gives 1700000000.
    if (error != std::errc{} || at == line.data()) return sys_fail(EBADMSG, "the boot time does not read");
    return seconds;
  }
  return sys_fail(EBADMSG, "the system gives no boot time");
}

SysResult<std::uint64_t> boot::boot_time() {
  std::ifstream in("/proc/stat");
  if (!in) return last_error();
  std::stringstream text;
  text << in.rdbuf();
  return btime_in(text.str());
}

SysResult<void> backup::exclude_from_backup(const std::filesystem::path& path) {
  if (!utf8::valid(path.native())) return sys_fail(EINVAL, "the path is not UTF-8");
  return {};
}

}  // namespace brelk
