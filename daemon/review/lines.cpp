#include "daemon/review/lines.hpp"

#include <openssl/evp.h>
#include <sys/random.h>

#include <algorithm>
#include <cstring>
#include <limits>

#include "protocol/text.hpp"

namespace brelk::review {

namespace {

constexpr std::string_view kBom = "\xEF\xBB\xBF";

bool blank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

// One digest context per thread, reused for every line: a context made and fetched per line
// would cost more than hashing a short line.
struct DigestContext {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  ~DigestContext() { EVP_MD_CTX_free(ctx); }
};

const EVP_MD* sha256() {
  static const EVP_MD* fetched = EVP_MD_fetch(nullptr, "SHA256", nullptr);
  return fetched ? fetched : EVP_sha256();
}

std::uint64_t random_key() {
  std::uint64_t key = 0;
  if (::getrandom(&key, sizeof key, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof key)) {
    key = reinterpret_cast<std::uintptr_t>(&key) * 0x9E3779B97F4A7C15ull;
  }
  return key;
}

// True when every byte is ASCII, checked a word at a time: most files are, and then the text
// needs no decoding.
bool ascii(std::string_view bytes) {
  std::size_t at = 0;
  for (; at + 8 <= bytes.size(); at += 8) {
    std::uint64_t word;
    std::memcpy(&word, bytes.data() + at, sizeof word);
    if (word & 0x8080808080808080ull) return false;
  }
  for (; at < bytes.size(); ++at) {
    if (static_cast<unsigned char>(bytes[at]) & 0x80) return false;
  }
  return true;
}

std::string decoded(std::string_view bytes) {
  if (ascii(bytes) || text::valid_utf8(bytes)) return std::string(bytes);
  return text::lossy_utf8(bytes);
}

}  // namespace

namespace line {

std::string_view form(std::string_view s) {
  std::size_t begin = 0, end = s.size();
  while (begin < end && blank(s[begin])) ++begin;
  while (end > begin && blank(s[end - 1])) --end;
  return s.substr(begin, end - begin);
}

std::string_view line_form(std::uint32_t n, std::string_view s) {
  if (n == 1 && s.starts_with(kBom)) s.remove_prefix(kBom.size());
  return form(s);
}

Hash hash(std::string_view bytes) {
  thread_local DigestContext digest;
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  Hash h{};
  // SHA-256 of a memory buffer only fails when the library cannot allocate; the zero hash
  // that is left then matches nothing, which is the safe answer.
  if (digest.ctx && EVP_DigestInit_ex2(digest.ctx, sha256(), nullptr) == 1 &&
      EVP_DigestUpdate(digest.ctx, bytes.data(), bytes.size()) == 1 &&
      EVP_DigestFinal_ex(digest.ctx, out, &size) == 1 && size >= h.size()) {
    std::memcpy(h.data(), out, h.size());
  }
  return h;
}

}  // namespace line

Lines::Lines(std::string_view bytes) : text_(decoded(bytes)) {
  // Line numbers are 32-bit: a text with more terminators keeps the rest in its last line.
  constexpr std::size_t kMaxLines = std::numeric_limits<std::uint32_t>::max() - 1;
  const char* const begin = text_.data();
  const char* const end = begin + text_.size();
  // The next line feed and the next carriage return, each found by memchr and looked for again
  // only once passed.
  auto find = [end](const char* from, char c) {
    const void* at = std::memchr(from, c, static_cast<std::size_t>(end - from));
    return at ? static_cast<const char*>(at) : end;
  };
  const char* start = begin;
  const char* lf = find(begin, '\n');
  const char* cr = find(begin, '\r');
  while ((lf != end || cr != end) && ranges_.size() + 1 < kMaxLines) {
    const char* stop = std::min(lf, cr);
    ranges_.emplace_back(start - begin, stop - begin);
    start = stop + 1;
    if (stop == cr && start < end && *start == '\n') ++start;
    if (lf < start) lf = find(start, '\n');
    if (cr < start) cr = find(start, '\r');
  }
  ranges_.emplace_back(start - begin, end - begin);

  hashes_.reserve(ranges_.size());
  for (std::uint32_t n = 1; n <= ranges_.size(); ++n) {
    hashes_.push_back(line::hash(line::line_form(n, raw(n))));
  }
  build_index();
}

std::size_t Lines::bucket_of(const Hash& h) const {
  static const std::uint64_t key = random_key();
  std::uint64_t x;
  std::memcpy(&x, h.data(), sizeof x);
  // The splitmix64 finaliser over the keyed value.
  x ^= key;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  return static_cast<std::size_t>(x ^ (x >> 31)) & (buckets_.size() - 1);
}

void Lines::build_index() {
  const std::size_t n = hashes_.size();
  std::size_t size = 2;
  while (size < 2 * n) size *= 2;
  buckets_.assign(size, kEmpty);
  entries_.reserve(n);
  std::vector<std::uint32_t> entry_of(n);
  for (std::size_t i = 0; i < n; ++i) {
    const Hash& h = hashes_[i];
    std::size_t b = bucket_of(h);
    while (buckets_[b] != kEmpty && entries_[buckets_[b]].hash != h) b = (b + 1) & (size - 1);
    if (buckets_[b] == kEmpty) {
      buckets_[b] = static_cast<std::uint32_t>(entries_.size());
      entries_.push_back({h, 0, 0});
    }
    entry_of[i] = buckets_[b];
    ++entries_[buckets_[b]].count;
  }
  // Lay the lists out one after the other, then fill each in line order (so ascending).
  std::uint32_t offset = 0;
  for (Entry& e : entries_) {
    e.first = offset;
    offset += e.count;
    e.count = 0;
  }
  numbers_.resize(n);
  for (std::size_t i = 0; i < n; ++i) {
    Entry& e = entries_[entry_of[i]];
    numbers_[e.first + e.count++] = static_cast<std::uint32_t>(i + 1);
  }
}

std::string_view Lines::raw(std::uint32_t n) const {
  const auto [begin, end] = ranges_[n - 1];
  return std::string_view(text_).substr(begin, end - begin);
}

std::optional<Hash> Lines::hash_of(std::uint32_t n) const {
  if (n == 0 || n > count()) return std::nullopt;
  return hashes_[n - 1];
}

std::optional<std::string_view> Lines::text(std::uint32_t n) const {
  if (n == 0 || n > count()) return std::nullopt;
  return raw(n);
}

std::vector<std::string_view> Lines::range(std::uint32_t first, std::uint32_t last) const {
  std::vector<std::string_view> out;
  first = std::max<std::uint32_t>(first, 1);
  last = std::min(last, count());
  if (first > last) return out;
  out.reserve(last - first + 1);
  for (std::uint32_t n = first; n <= last; ++n) {
    std::string_view s = raw(n);
    if (n == 1 && s.starts_with(kBom)) s.remove_prefix(kBom.size());
    out.push_back(s);
  }
  return out;
}

std::span<const std::uint32_t> Lines::lines_with(const Hash& h) const {
  for (std::size_t b = bucket_of(h);; b = (b + 1) & (buckets_.size() - 1)) {
    if (buckets_[b] == kEmpty) return {};
    const Entry& e = entries_[buckets_[b]];
    if (e.hash == h) return std::span<const std::uint32_t>(numbers_).subspan(e.first, e.count);
  }
}

}  // namespace brelk::review
