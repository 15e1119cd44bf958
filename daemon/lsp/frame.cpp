/*
 * Reads and writes JSON messages framed by a Content-Length header on a file descriptor, and
 * converts between file paths and file URIs. read_frame takes header lines from FrameReader::line
 * until a blank one, then the body from FrameReader::exact, and both draw on one buffer that fill
 * tops up. That buffer may already hold the start of the next message, so a descriptor must keep
 * the same reader for its whole life. write_frame is the counterpart and holds no state.
 */
#include "daemon/lsp/frame.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fmt/format.h>

#include "platform/sys_error.hpp"
#include "platform/utf8.hpp"

namespace brelk::lsp {

namespace {

std::string trim(std::string_view s) {
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return std::string(s);
}

// Header names are compared without regard to ASCII case, whatever the locale, so "content-length"
// and "Content-Length" both match.
bool is_length_name(std::string_view name) {
  static constexpr std::string_view kName = "content-length";
  if (name.size() != kName.size()) return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    char c = name[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != kName[i]) return false;
  }
  return true;
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

// Two characters read as an unsigned byte in base 16: "+F" passes as one digit with a sign.
std::optional<unsigned char> hex_byte(char a, char b) {
  // After a sign one digit is left, so "+F" gives 15, while "F+" fails below because the plus is
  // no digit.
  if (a == '+') {
    int d = hex_digit(b);
    if (d < 0) return std::nullopt;
    return static_cast<unsigned char>(d);
  }
  int hi = hex_digit(a), lo = hex_digit(b);
  if (hi < 0 || lo < 0) return std::nullopt;
  return static_cast<unsigned char>(hi * 16 + lo);
}

// Overwrites the buffer from its start, so it may be called only when pos_ has reached len_. False
// means the end of the stream and leaves both positions alone, so a further call simply reads
// again.
std::expected<bool, std::string> FrameReader::fill() {
  for (;;) {
    ssize_t n = ::read(fd_, buf_, sizeof buf_);
    if (n > 0) {
      pos_ = 0;
      len_ = static_cast<std::size_t>(n);
      return true;
    }
    if (n == 0) return false;
    // A signal interrupted the read before any byte arrived; this is no failure of the stream.
    if (errno == EINTR) continue;
    return std::unexpected(SysError{errno, {}}.message());
  }
}

// The returned line keeps its newline. An empty string can therefore only mean the end of the
// stream, as a blank line is at least one character long.
std::expected<std::string, std::string> FrameReader::line(std::size_t limit) {
  std::string out;
  for (;;) {
    if (pos_ == len_) {
      auto more = fill();
      if (!more) return std::unexpected(more.error());
      if (!*more) return std::string();  // the end, even inside a line
    }
    const char* start = buf_ + pos_;
    const void* lf = std::memchr(start, '\n', len_ - pos_);
    std::size_t take = lf ? static_cast<std::size_t>(static_cast<const char*>(lf) - start) + 1 : len_ - pos_;
    out.append(start, take);
    pos_ += take;
    // The limit leaves out the newline: with a limit of 4, "abcd" and its newline pass at 5 bytes,
    // while "abcde" fails at once. Checking after each buffer keeps a stream without newlines from
    // growing the string without end.
    if (out.size() > limit + 1 || (!lf && out.size() > limit)) {
      return std::unexpected(fmt::format("LSP header line exceeds {} KiB limit", limit / 1024));
    }
    if (lf) return out;
  }
}

// Reserves all of `n` up front, so the caller must bound it first, as read_frame does. With 0 it
// returns without touching the descriptor; an end before `n` bytes is an error here, unlike in
// line().
std::expected<void, std::string> FrameReader::exact(std::string& out, std::size_t n) {
  out.clear();
  out.reserve(n);
  while (out.size() < n) {
    if (pos_ == len_) {
      auto more = fill();
      if (!more) return std::unexpected(more.error());
      if (!*more) return std::unexpected(std::string("failed to fill whole buffer"));
    }
    std::size_t take = std::min(n - out.size(), len_ - pos_);
    out.append(buf_ + pos_, take);
    pos_ += take;
  }
  return {};
}

std::optional<std::uint64_t> parse_length(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    std::uint64_t d = static_cast<std::uint64_t>(c - '0');
    // Tests before multiplying, so `v` never wraps. At 1844674407370955161 a next digit of 5 gives
    // exactly the largest 64-bit value and passes, while 6 is refused.
    if (v > (UINT64_MAX - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  return v;
}

// Has three outcomes: a message, an empty optional at the end of the stream, or an error. A stream
// that ends among the headers counts as the end, one that ends inside the body as an error.
std::expected<std::optional<json::Value>, std::string> read_frame(FrameReader& reader) {
  std::optional<std::uint64_t> length;
  for (;;) {
    auto got = reader.line(kHeaderLineLimit);
    if (!got) return std::unexpected(got.error());
    // Tested before the line ending is stripped, because afterwards a blank line would look the
    // same as the end of the stream.
    if (got->empty()) return std::optional<json::Value>{};
    std::string_view line = *got;
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
    if (line.empty()) {
      // A blank line with no usable length before it has no body to read, so the search for
      // headers goes on.
      if (!length) continue;
      // Must stand before exact, which would otherwise reserve whatever size the other side
      // claims.
      if (*length > kBodyLimit) return std::unexpected(std::string("LSP message exceeds 16 MiB limit"));
      std::string body;
      if (auto r = reader.exact(body, static_cast<std::size_t>(*length)); !r) {
        return std::unexpected(r.error());
      }
      try {
        // The body has been consumed in full by now, so after a parse error the reader stands at
        // the next header.
        return std::optional<json::Value>{json::Value::parse(body)};
      } catch (const std::exception& e) {
        return std::unexpected(std::string(e.what()));
      }
    }
    auto colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    if (!is_length_name(trim(line.substr(0, colon)))) continue;
    // The last such header wins, and one whose value does not parse clears an earlier length.
    length = parse_length(trim(line.substr(colon + 1)));
  }
}

// Takes no lock, so callers that share a descriptor must take turns or their frames will mix. An
// error may come after part of a frame was written.
std::expected<void, std::string> write_frame(int fd, const json::Value& value) {
  std::string body;
  try {
    // Invalid UTF-8 in a string is replaced by the replacement character and does not throw. The
    // body is built first because the header needs its size in bytes, not characters.
    body = value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  } catch (const std::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
  const std::string head = fmt::format("Content-Length: {}\r\n\r\n", body.size());
  for (const std::string* part : std::initializer_list<const std::string*>{&head, &body}) {
    std::size_t done = 0;
    while (done < part->size()) {
      ssize_t n = ::write(fd, part->data() + done, part->size() - done);
      if (n < 0) {
        if (errno == EINTR) continue;
        return std::unexpected(SysError{errno, {}}.message());
      }
      // A pipe or socket may take only part of the data, so the loop carries on from the first
      // unwritten byte.
      done += static_cast<std::size_t>(n);
    }
  }
  return {};
}

std::string path_to_file_uri(const std::filesystem::path& path) {
  const std::string text = utf8::lossy(path.native());
  std::string out = "file://";
  for (unsigned char c : text) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
        c == '.' || c == '_' || c == '~' || c == '/') {
      out.push_back(static_cast<char>(c));
    } else {
      out += fmt::format("%{:02X}", c);
    }
  }
  return out;
}

namespace {

// `path` without the leading components of `root`; none when root is not a prefix.
std::optional<std::string> strip_root(const std::filesystem::path& path, const std::filesystem::path& root) {
  auto p = path.begin();
  for (auto r = root.begin(); r != root.end(); ++r) {
    if (r->empty()) continue;  // a trailing slash
    // Whole components are compared, so "/w/app2/x" does not lose "/w/app". A path equal to the
    // root gives an empty string, not none.
    if (p == path.end() || *p != *r) return std::nullopt;
    ++p;
  }
  std::filesystem::path rest;
  for (; p != path.end(); ++p) {
    if (!p->empty()) rest /= *p;
  }
  return rest.native();
}

}  // namespace

std::optional<std::string> uri_to_relative_path(std::string_view uri, const std::filesystem::path& root) {
  static constexpr std::string_view kScheme = "file://";
  if (!uri.starts_with(kScheme)) return std::nullopt;
  std::string_view rest = uri.substr(kScheme.size());
  std::string bytes;
  for (std::size_t i = 0; i < rest.size(); ++i) {
    // An escape needs two characters after the percent sign. Anything that is not valid hex, such
    // as "%zz" or a final "%2", is kept as it stands.
    if (rest[i] == '%' && i + 2 < rest.size()) {
      if (auto b = hex_byte(rest[i + 1], rest[i + 2])) {
        bytes.push_back(static_cast<char>(*b));
        i += 2;
        continue;
      }
    }
    bytes.push_back(rest[i]);
  }
  const std::filesystem::path decoded(utf8::lossy(bytes));
  std::optional<std::string> out;
  std::error_code ec;
  // Servers often report resolved paths, so the canonical root is tried first and the root as
  // given second; a folder reached through a link matches either way.
  const auto canonical = std::filesystem::canonical(root, ec);
  if (!ec) out = strip_root(decoded, canonical);
  if (!out) out = strip_root(decoded, root);
  if (!out || !utf8::valid(*out)) return std::nullopt;
  // A server may name "root/../x": under the root by its prefix, yet a file outside it.
  for (const auto& part : std::filesystem::path(*out)) {
    // The parts come from the decoded text, so a ".." written as "%2E%2E" is caught too.
    if (part == "..") return std::nullopt;
  }
  return out;
}

}  // namespace brelk::lsp
