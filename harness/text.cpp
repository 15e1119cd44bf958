/*
 * Turns texts, files and names from outside programs into bounded values, answering none, an empty
 * result or a shortened one where the input does not fit. File reads go through one opener that
 * accepts only regular files and then take a fixed window from either end, trimmed to line breaks,
 * which values can split into JSON. Patch paths are resolved purely as text, without looking at
 * the disk, while guard and the file reads resolve real links. The functions keep no state between
 * calls.
 */
#include "harness/text.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "harness/scan.hpp"

namespace brelk::harness {

namespace fs = std::filesystem;

namespace bounded {

namespace {
// The shared gate for frame members: a missing member, a value that is not text, an empty text and
// one over the limit all give none. A caller that gets a value therefore never holds an empty one.
std::optional<std::string> sized(const Json* value, std::size_t limit) {
  if (!value) return std::nullopt;
  const std::string* s = value->as_string();
  if (!s || s->empty() || s->size() > limit) return std::nullopt;
  return *s;
}

bool blank(std::string_view line) { return scan::trim(line).empty(); }
}  // namespace

std::optional<ConversationId> id(const Json* value) {
  auto s = sized(value, 128);
  if (!s) return std::nullopt;
  return ConversationId::make(*s);
}
std::optional<std::string> path(const Json* value) { return sized(value, 4096); }
std::optional<std::string> tool(const Json* value) { return sized(value, 64); }
std::optional<std::string> model(const Json* value) { return sized(value, 64); }
std::optional<std::string> whole(const Json* value, std::size_t limit) { return sized(value, limit); }

std::string cut(std::string_view text, std::size_t limit) {
  return std::string(scan::cut_bytes(text, limit));
}

std::string cut_command(std::string_view text, std::size_t limit) {
  // Strictly less: a text of exactly limit bytes also goes through the cut and gets the ending.
  if (text.size() < limit) return std::string(text);
  // Four bytes are held back for the ending, one for the line feed and three for "…" in UTF-8. The
  // condition keeps the unsigned subtraction from wrapping.
  std::string out(scan::cut_bytes(text, limit >= 4 ? limit - 4 : 0));
  out += "\n\xE2\x80\xA6";
  return out;
}

std::string first_line(std::string_view text) {
  std::size_t i = 0;
  // After a final line break i equals the size, where substr is still valid and gives an empty
  // line.
  while (i <= text.size()) {
    // Either character ends a line, so "\r\n" yields an extra empty line, which the blank test
    // skips.
    std::size_t end = text.find_first_of("\r\n", i);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(i, end - i);
    if (!blank(line)) return cut(line, 200);
    if (end >= text.size()) break;
    i = end + 1;
  }
  return {};
}

std::optional<std::string> answer(std::string_view text) {
  constexpr std::size_t kChars = 240;
  // Counts characters by stepping over decoded sequences. The loop needs decode_utf8 to report a
  // length of at least one each time, or it would not end.
  auto chars = [](std::string_view s) {
    std::size_t n = 0;
    for (std::size_t i = 0; i < s.size();) {
      std::size_t len = 0;
      scan::decode_utf8(s, i, len);
      i += len;
      ++n;
    }
    return n;
  };
  std::string joined;
  bool started = false;
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t lf = text.find('\n', i);
    std::size_t end = lf == std::string_view::npos ? text.size() : lf;
    std::string_view line = text.substr(i, end - i);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    i = lf == std::string_view::npos ? text.size() : lf + 1;
    if (blank(line)) {
      // Blank lines before the paragraph are skipped; the first one after it has begun ends it.
      if (started) break;
      continue;
    }
    if (started) joined += '\n';
    started = true;
    joined += line;
    // Enough is gathered, so the rest of a long text is not scanned; the exact cut follows below.
    if (chars(joined) >= kChars) break;
  }
  std::string_view t = scan::trim(joined);
  std::size_t n = 0, at = 0;
  while (at < t.size() && n < kChars) {
    std::size_t len = 0;
    scan::decode_utf8(t, at, len);
    at += len;
    ++n;
  }
  // Nothing was stepped over only when the trimmed text is empty, that is, when no line had
  // content.
  if (at == 0) return std::nullopt;
  return std::string(t.substr(0, at));
}

}  // namespace bounded

namespace lines {

namespace {
// Opens a regular file for reading without blocking and without following a link in the last
// component of its canonical path; the folders above may be links (dotfile managers make them).
int open_regular(const fs::path& path, off_t& size) {
  std::error_code ec;
  fs::path canonical = fs::canonical(path, ec);
  if (ec) return -1;
  // Links are already resolved, so O_NOFOLLOW matters when the last component is swapped for a
  // link after canonical ran: the open then fails. O_NONBLOCK keeps a FIFO without a writer from
  // hanging the caller, and O_NOCTTY keeps a terminal from becoming the controlling one.
  int fd = ::open(canonical.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return -1;
  struct stat st {};
  // The type is taken from the open descriptor, not the path, so the file checked is the file
  // read.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return -1;
  }
  size = st.st_size;
  return fd;
}

// Repeats pread until count bytes have arrived, since one call may return fewer. Reaching the end
// early is no error: the result shrinks to what was read. An interrupted call is retried.
std::optional<std::string> read_at(int fd, off_t offset, std::size_t count) {
  std::string out(count, '\0');
  std::size_t got = 0;
  while (got < count) {
    ssize_t n = ::pread(fd, out.data() + got, count - got, offset + static_cast<off_t>(got));
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  out.resize(got);
  return out;
}
}  // namespace

std::optional<std::string> head(const fs::path& path) {
  off_t size = 0;
  int fd = open_regular(path, size);
  if (fd < 0) return std::nullopt;
  auto text = read_at(fd, 0, kWindow);
  ::close(fd);
  if (!text) return std::nullopt;
  if (static_cast<std::size_t>(size) > kWindow || text->size() == kWindow) {
    // The file goes on past the window (or grew): keep whole lines only.
    if (static_cast<std::size_t>(size) > kWindow) {
      // Cuts after the last line feed in the window. With 100-byte lines, 262144 bytes become
      // 262100; a first line longer than the window leaves an empty text.
      auto lf = text->rfind('\n');
      text->resize(lf == std::string::npos ? 0 : lf + 1);
    }
  }
  return text;
}

std::optional<std::string> tail(const fs::path& path) {
  off_t size = 0;
  int fd = open_regular(path, size);
  if (fd < 0) return std::nullopt;
  off_t start = size > static_cast<off_t>(kWindow) ? size - static_cast<off_t>(kWindow) : 0;
  auto text = read_at(fd, start, kWindow);
  ::close(fd);
  if (!text) return std::nullopt;
  if (start > 0) {
    // The window may start inside a line, so everything through the first line feed goes. For
    // 263200 bytes of 100-byte lines, start is 1056 and 44 bytes are dropped. A last line without
    // a line feed is kept.
    auto lf = text->find('\n');
    text->erase(0, lf == std::string::npos ? text->size() : lf + 1);
  }
  return text;
}

std::vector<Json> values(std::string_view text) {
  std::vector<Json> out;
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t lf = text.find('\n', i);
    std::size_t end = lf == std::string_view::npos ? text.size() : lf;
    if (auto v = Json::parse(text.substr(i, end - i))) out.push_back(std::move(*v));
    // Without a further line feed this passes the size and ends the loop.
    i = end + 1;
  }
  return out;
}

// Both paths are resolved first, so ".." and links cannot hide where a file really lies; if either
// does not exist, the answer is none. Use the returned path, because the one passed in may still
// contain links.
std::optional<fs::path> guard(const fs::path& root, const fs::path& path) {
  std::error_code ec;
  fs::path r = fs::canonical(root, ec);
  if (ec) return std::nullopt;
  fs::path p = fs::canonical(path, ec);
  if (ec) return std::nullopt;
  auto ri = r.begin();
  auto pi = p.begin();
  for (; ri != r.end(); ++ri, ++pi) {
    // Comparing whole components keeps /t/rootx out of /t/root. The end test comes first because a
    // path shorter than the root has no component left to read.
    if (pi == p.end() || *ri != *pi) return std::nullopt;
  }
  return p;
}

namespace {
// Checks the files of a folder before entering its subfolders, then goes down depth first. With
// depth 2, a/x/f is therefore found before b/f, although it lies deeper.
std::optional<fs::path> find_in(const fs::path& folder, int depth, std::string_view name,
                                const std::function<bool(const fs::path&)>& test) {
  std::error_code ec;
  std::vector<fs::directory_entry> entries;
  // An unreadable folder is no failure: the error ends the listing and the search goes on with
  // what was gathered.
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
    entries.push_back(*it);
  // Directory order is unspecified, so without sorting the same tree could give different results.
  std::sort(entries.begin(), entries.end(),
            [](const auto& a, const auto& b) { return a.path().filename() < b.path().filename(); });
  for (const auto& e : entries) {
    // is_directory follows links, so a link to a file can match while a link to a folder cannot.
    // An empty test accepts any match.
    if (e.path().filename() == name && !e.is_directory(ec) && (!test || test(e.path())))
      return e.path();
  }
  // Depth 0 still covers the files of this folder; it only stops the descent.
  if (depth <= 0) return std::nullopt;
  for (const auto& e : entries) {
    // Skipping links to folders also keeps a link that points back up from causing repeated walks.
    if (e.is_symlink(ec) || !e.is_directory(ec)) continue;
    if (auto found = find_in(e.path(), depth - 1, name, test)) return found;
  }
  return std::nullopt;
}
}  // namespace

std::optional<fs::path> find(const fs::path& root, int depth, std::string_view name,
                             const std::function<bool(const fs::path&)>& test) {
  return find_in(root, depth, name, test);
}

}  // namespace lines

namespace ids {

std::string random_uuid() {
  unsigned char b[16] = {};
  bool ok = false;
  if (FILE* f = std::fopen("/dev/urandom", "rbe")) {
    ok = std::fread(b, 1, sizeof b, f) == sizeof b;
    std::fclose(f);
  }
  // A short read counts as failure too. The fallback overwrites all 16 bytes, the first eight from
  // the clock and the last eight from the process id, lowest byte first.
  if (!ok) {
    auto ns = static_cast<unsigned long long>(
        std::chrono::system_clock::now().time_since_epoch() / std::chrono::nanoseconds(1));
    auto pid = static_cast<unsigned long long>(::getpid());
    for (int i = 0; i < 8; ++i) b[i] = static_cast<unsigned char>(ns >> (8 * i));
    for (int i = 0; i < 8; ++i) b[8 + i] = static_cast<unsigned char>((pid * 0x9E3779B97F4A7C15ull) >> (8 * i));
  }
  // Sets the version and variant bits after either source has filled the bytes: 0xAB at byte 6
  // becomes 0x4B, and 0xFF at byte 8 becomes 0xBF.
  b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);
  b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (int i = 0; i < 16; ++i) {
    // Hyphens before these bytes give the groups of 8, 4, 4, 4 and 12 digits.
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    out += kHex[b[i] >> 4];
    out += kHex[b[i] & 0xF];
  }
  return out;
}

namespace {
// Fixed ranges make the result independent of the locale, and bytes of non-ASCII characters fail.
bool ascii_alnum(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
}  // namespace

// Dots and slashes are refused, so an accepted text is a single name and cannot be "..".
bool is_file_safe(std::string_view text) {
  if (text.empty() || text.size() > 128) return false;
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return ascii_alnum(c) || c == '-' || c == '_'; });
}

bool is_opencode_session(std::string_view text) {
  // 30 is 4 for the prefix, 12 hex digits and 14 letters or digits; checking it first keeps the
  // indexes below in range.
  if (text.size() != 30 || text.substr(0, 4) != "ses_") return false;
  for (std::size_t i = 4; i < 16; ++i) {
    char c = text[i];
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  for (std::size_t i = 16; i < 30; ++i)
    if (!ascii_alnum(text[i])) return false;
  return true;
}

}  // namespace ids

namespace patch {

namespace {
bool acceptable(std::string_view path) {
  if (path.empty() || path.size() > 4096) return false;
  for (std::size_t i = 0; i < path.size();) {
    std::size_t len = 0;
    char32_t c = scan::decode_utf8(path, i, len);
    // Refuses control characters, including DEL and the range just above ASCII. The next test
    // refuses the Unicode marks that change text direction and could make a path display in
    // another order.
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) return false;
    if ((c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069)) return false;
    i += len;
  }
  return true;
}
}  // namespace

// Works on the text alone, so a link before ".." is not resolved. A ".." with nothing left to
// remove is ignored, which stops a path from climbing above the root. The kept segments are views,
// so the texts behind them must outlive the vector.
void walk(std::string_view path, std::vector<std::string_view>& kept) {
  std::size_t i = 0;
  while (i <= path.size()) {
    std::size_t slash = path.find('/', i);
    if (slash == std::string_view::npos) slash = path.size();
    std::string_view seg = path.substr(i, slash - i);
    if (seg == "..") {
      if (!kept.empty()) kept.pop_back();
    } else if (!seg.empty() && seg != ".") {
      kept.push_back(seg);
    }
    i = slash + 1;
  }
}

// Both parts share one list, so ".." in path can remove segments of base: "/w" with "../../../up"
// gives "/up". The result starts with a slash even for a relative base.
std::string join(std::string_view base, std::string_view path) {
  std::vector<std::string_view> kept;
  walk(base, kept);
  walk(path, kept);
  std::string out;
  for (auto seg : kept) {
    out += '/';
    out += seg;
  }
  return out.empty() ? "/" : out;
}

std::string joined(std::string_view path, std::string_view cwd) {
  // An absolute path ignores cwd but is still walked, so "/abs/./c.txt" becomes "/abs/c.txt".
  if (!path.empty() && path.front() == '/') return join("/", path);
  return join(cwd, path);
}

std::vector<std::string> patch_paths(std::string_view text, std::string_view cwd) {
  static constexpr std::string_view kMarks[] = {"*** Add File: ", "*** Update File: ",
                                                "*** Delete File: ", "*** Move to: "};
  std::vector<std::string> out;
  std::size_t total = 0;
  std::size_t i = 0;
  while (i < text.size() && out.size() < kMaxPaths) {
    std::size_t lf = text.find('\n', i);
    std::size_t end = lf == std::string_view::npos ? text.size() : lf;
    std::string_view line = text.substr(i, end - i);
    i = end + 1;
    for (auto mark : kMarks) {
      // A marker counts only at the very start of its line.
      if (!line.starts_with(mark)) continue;
      std::string_view p = scan::trim(line.substr(mark.size()));
      // An unacceptable path drops only its own line; the scan goes on.
      if (!acceptable(p)) break;
      std::string full = joined(p, cwd);
      // The first path that would pass the byte limit ends the scan, even if a later, shorter one
      // would fit. Paths are counted in resolved form, and repeats count again.
      if (total + full.size() > kMaxBytes) return out;
      total += full.size();
      out.push_back(std::move(full));
      break;
    }
  }
  return out;
}

}  // namespace patch

namespace commands {

std::string quote(std::string_view word) {
  std::string out = "'";
  for (char c : word) {
    // Nothing can be escaped inside single quotes, so the quote is closed, an escaped one added
    // and a new one opened: it's becomes 'it'\''s'.
    if (c == '\'')
      out += "'\\''";
    else
      out += c;
  }
  out += '\'';
  return out;
}

std::optional<std::string> typed(const std::vector<std::string>& words) {
  std::string out;
  for (const auto& w : words) {
    // One such word refuses the whole line, so no partial command is returned.
    if (scan::has_control(w)) return std::nullopt;
    // Even an empty word is quoted to two characters, so out is empty only before the first word.
    if (!out.empty()) out += ' ';
    out += quote(w);
  }
  return out;
}

}  // namespace commands

}  // namespace brelk::harness
