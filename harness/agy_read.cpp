// Reading agy's own files: conversation transcripts and the titles of its annotations files. The
// paths come partly from hook frames, so every file must lie inside its folder, be reached
// without a symbolic link below that folder and be a regular file; it is opened without blocking.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include <fmt/format.h>

#include "harness/adapter_common.hpp"
#include "harness/agy.hpp"
#include "harness/scan.hpp"
#include "harness/text.hpp"
#include "platform/fd.hpp"

namespace brelk::harness::agy {

namespace fs = std::filesystem;

namespace {

// The file root / rel when it exists and no component from root down is a symbolic link.
std::optional<fs::path> inside(const fs::path& root, const fs::path& rel) {
  // The root is resolved first, so links in the root's own path are allowed. Below it the guarded
  // path must equal base / rel exactly; a link on the way would resolve to a different path and
  // give none.
  std::error_code ec;
  fs::path base = fs::canonical(root, ec);
  if (ec) return std::nullopt;
  auto found = lines::guard(root, root / rel);
  if (!found || *found != base / rel) return std::nullopt;
  return found;
}

// Turns one transcript line into a message, or none for other types, missing texts and blank
// content. User lines give an entry with agent false, planner responses one with agent true.
std::optional<Message> message_of(const Json& line) {
  const std::string* type = line.get("type") ? line.get("type")->as_string() : nullptr;
  const std::string* content = line.get("content") ? line.get("content")->as_string() : nullptr;
  if (!type || !content) return std::nullopt;
  std::string_view text;
  bool agent = false;
  if (*type == "USER_INPUT") {
    const Json* source = line.get("source");
    // User input from any other source is left out, so it does not appear as something the user
    // wrote.
    if (!source || !source->as_string() || *source->as_string() != "USER_EXPLICIT") return std::nullopt;
    constexpr std::string_view kOpen = "<USER_REQUEST>", kClose = "</USER_REQUEST>";
    auto open = content->find(kOpen);
    if (open == std::string::npos) return std::nullopt;
    auto start = open + kOpen.size();
    // The search for the closing tag starts after the opening one, so an earlier closing tag is
    // ignored. Text outside the pair is dropped, and a missing tag drops the whole line.
    auto close = content->find(kClose, start);
    if (close == std::string::npos) return std::nullopt;
    text = std::string_view(*content).substr(start, close - start);
  } else if (*type == "PLANNER_RESPONSE") {
    text = *content;
    agent = true;
  } else {
    return std::nullopt;
  }
  text = scan::trim(text);
  if (text.empty()) return std::nullopt;
  return Message{common::first_chars(text, read::kMaxChars), agent};
}

// At most limit bytes of a regular file, opened without blocking or following a last link.
std::optional<std::string> read_small(const fs::path& path, std::size_t limit) {
  // Without O_NONBLOCK, opening a named pipe could wait for a writer. The type is then checked on
  // the open descriptor, so the check concerns the very file that is read.
  Fd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY));
  if (!fd) return std::nullopt;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  // The buffer starts at the full limit and shrinks to what was read. A longer file is cut without
  // notice; if the cut splits a character, title::read finds invalid UTF-8 and gives no title.
  std::string out(limit, '\0');
  std::size_t got = 0;
  while (got < limit) {
    ssize_t n = ::read(fd.get(), out.data() + got, limit - got);
    if (n < 0) {
      // A signal may interrupt the read before any byte arrives, so it is tried again. Other
      // errors discard what was read so far.
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  out.resize(got);
  return out;
}

bool octal(char c) { return c >= '0' && c <= '7'; }
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The bytes of a double-quoted value with C escapes, from the opening quote to its close on the
// same line.
std::optional<std::string> quoted(std::string_view line) {
  if (line.empty() || line.front() != '"') return std::nullopt;
  std::string out;
  // The loop header does not advance i because each branch consumes a different number of bytes.
  for (std::size_t i = 1; i < line.size();) {
    char c = line[i];
    if (c == '"') return out;
    if (c != '\\') {
      out += c;
      ++i;
      continue;
    }
    // A backslash at the end of the line has nothing to escape, so the value counts as broken.
    if (++i >= line.size()) return std::nullopt;
    char e = line[i];
    if (e == 'n' || e == 'r' || e == 't') {
      out += e == 'n' ? '\n' : e == 'r' ? '\r' : '\t';
      ++i;
    } else if (e == 'x') {
      ++i;
      int value = 0, digits = 0;
      // Takes at most two hex digits: \x414 gives the byte 0x41 and then the plain character 4.
      while (digits < 2 && i < line.size() && hex_value(line[i]) >= 0) {
        value = value * 16 + hex_value(line[i]);
        ++i;
        ++digits;
      }
      if (digits == 0) return std::nullopt;
      out += static_cast<char>(value);
    } else if (octal(e)) {
      int value = 0, digits = 0;
      // The digit in e is still at i, so it is counted as the first of up to three. \303\251 gives
      // the bytes 0xC3 and 0xA9, which together are one UTF-8 character.
      while (digits < 3 && i < line.size() && octal(line[i])) {
        value = value * 8 + (line[i] - '0');
        ++i;
        ++digits;
      }
      // Three octal digits can reach 777, which is 511 and does not fit in a byte.
      if (value > 255) return std::nullopt;
      out += static_cast<char>(value);
    } else {
      // Any other escaped character stands for itself, all its bytes.
      std::size_t len = 0;
      scan::decode_utf8(line, i, len);
      out.append(line.substr(i, len));
      i += len;
    }
  }
  return std::nullopt;
}

// Steps by whole decoded characters, since a Unicode space can take several bytes.
std::string_view skip_space(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t len = 0;
    char32_t c = scan::decode_utf8(text, i, len);
    if (!scan::unicode_space(c)) break;
    i += len;
  }
  return text.substr(i);
}

}  // namespace

namespace read {

std::vector<Message> messages_of(std::string_view text) {
  std::vector<Message> out;
  for (const Json& line : lines::values(text))
    if (auto m = message_of(line)) out.push_back(std::move(*m));
  return out;
}

std::optional<std::vector<Message>> read(const fs::path& home, std::string_view id, bool from_end,
                                         std::size_t count) {
  // The id becomes a folder name in the path below, so it is checked before any path is built.
  if (!ids::is_file_safe(id)) return std::nullopt;
  fs::path brain = home / ".gemini" / "antigravity-cli" / "brain";
  fs::path rel = fs::path(std::string(id)) / ".system_generated" / "logs" / "transcript_full.jsonl";
  auto transcript = inside(brain, rel);
  if (!transcript) return std::nullopt;
  // Only the end of the file that is asked for is loaded, so count can be met only from the
  // messages in that part.
  auto text = from_end ? lines::tail(*transcript) : lines::head(*transcript);
  if (!text) return std::nullopt;
  std::vector<Message> all = messages_of(*text);
  // The count applies to messages left after filtering, not to lines. With five messages and a
  // count of 2, reading from the end gives the fourth and fifth, still oldest first.
  std::size_t keep = std::min(count, all.size());
  if (from_end) return std::vector<Message>(all.end() - static_cast<std::ptrdiff_t>(keep), all.end());
  return std::vector<Message>(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(keep));
}

}  // namespace read

namespace title {

// The first line that starts with "title:" decides. If its value is unquoted, broken or blank the
// result is none, and later lines are not tried.
std::optional<std::string> parse(std::string_view text) {
  std::size_t i = 0;
  while (i <= text.size()) {
    std::size_t end = text.find('\n', i);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(i, end - i);
    if (line.ends_with('\r')) line.remove_suffix(1);
    std::string_view rest = skip_space(line);
    if (rest.starts_with("title:")) {
      auto bytes = quoted(skip_space(rest.substr(6)));
      if (!bytes) return std::nullopt;
      // The file was valid UTF-8, but byte escapes can still produce invalid sequences, so the
      // decoded value is repaired before use.
      std::string value = scan::lossy(*bytes);
      std::string_view kept = value;
      // An escaped line break can put several lines into the value; only the first is kept.
      // Without a break find_first_of gives npos, and substr then keeps everything.
      kept = kept.substr(0, kept.find_first_of("\r\n"));
      kept = scan::trim(kept);
      if (kept.empty()) return std::nullopt;
      return bounded::cut(kept, kMaxTitle);
    }
    if (end >= text.size()) break;
    i = end + 1;
  }
  return std::nullopt;
}

// The transcript path only has to prove that it belongs to this id and to agy's own folder. The
// title itself comes from "annotations/<id>.pbtxt".
std::optional<std::string> read(std::string_view transcript, std::string_view id,
                                const fs::path& home) {
  if (!ids::is_file_safe(id)) return std::nullopt;
  fs::path path{std::string(transcript)};
  if (!path.is_absolute()) return std::nullopt;
  std::vector<std::string> parts;
  for (const auto& part : path) parts.push_back(part.native());
  // The root, the agy folder and the six names below it.
  if (parts.size() < 7) return std::nullopt;
  // Listed from the last name backwards, to match the loop that counts k from the end of the path.
  const std::string_view expected[] = {"transcript_full.jsonl", "logs", ".system_generated", id, "brain"};
  for (std::size_t k = 0; k < 5; ++k)
    if (parts[parts.size() - 1 - k] != expected[k]) return std::nullopt;
  const std::string& folder_name = parts[parts.size() - 6];
  if (folder_name.empty() || folder_name == "." || folder_name == ".." || folder_name == "/")
    return std::nullopt;
  fs::path folder = path;
  // Five steps up remove the five names just checked and leave the folder that holds "brain".
  for (int k = 0; k < 5; ++k) folder = folder.parent_path();
  // The frame names the folder; it must be agy's own, not any folder laid out like it.
  std::error_code ec;
  const fs::path own = fs::canonical(home / ".gemini" / "antigravity-cli", ec);
  if (ec) return std::nullopt;
  // Both sides are canonical, so another spelling of the same folder still matches. A folder that
  // cannot be resolved gives none.
  if (fs::canonical(folder, ec) != own || ec) return std::nullopt;
  fs::path annotations = own / "annotations";
  auto file = inside(annotations, fmt::format("{}.pbtxt", id));
  if (!file) return std::nullopt;
  auto bytes = read_small(*file, kMaxFile);
  if (!bytes || !scan::valid_utf8(*bytes)) return std::nullopt;
  return parse(*bytes);
}

}  // namespace title

}  // namespace brelk::harness::agy
