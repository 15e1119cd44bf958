#include "daemon/review/lines.hpp"

#include <openssl/evp.h>
#include <sys/random.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>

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

std::size_t HashKey::operator()(const Hash& h) const noexcept {
  static const std::uint64_t key = random_key();
  std::uint64_t x;
  std::memcpy(&x, h.data(), sizeof x);
  // splitmix64 finaliser over the keyed value.
  x ^= key;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  return static_cast<std::size_t>(x ^ (x >> 31));
}

Lines::Lines(std::string_view bytes) : text_(text::lossy_utf8(bytes)) {
  // Line numbers are 32-bit: a text with more terminators keeps the rest in its last line.
  constexpr std::size_t kMaxLines = std::numeric_limits<std::uint32_t>::max();
  const char* const data = text_.data();
  const std::size_t size = text_.size();
  std::size_t start = 0;
  for (std::size_t at = 0; at < size && ranges_.size() + 1 < kMaxLines; ++at) {
    const char c = data[at];
    if (c != '\n' && c != '\r') continue;
    ranges_.emplace_back(start, at);
    if (c == '\r' && at + 1 < size && data[at + 1] == '\n') ++at;
    start = at + 1;
  }
  ranges_.emplace_back(start, size);

  const std::size_t n = ranges_.size();
  hashes_.reserve(n);
  index_.reserve(n);
  std::vector<std::pair<std::uint32_t, std::uint32_t>*> slot_of(n);
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint32_t number = static_cast<std::uint32_t>(i + 1);
    hashes_.push_back(line::hash(line::line_form(number, raw(number))));
    auto& slot = index_.try_emplace(hashes_.back(), 0u, 0u).first->second;
    ++slot.second;
    slot_of[i] = &slot;
  }
  // Lay the lists out one after the other, then fill each in line order (so ascending).
  std::uint32_t offset = 0;
  for (auto& [h, slot] : index_) {
    slot.first = offset;
    offset += slot.second;
    slot.second = 0;
  }
  numbers_.resize(n);
  for (std::size_t i = 0; i < n; ++i) {
    auto& slot = *slot_of[i];
    numbers_[slot.first + slot.second++] = static_cast<std::uint32_t>(i + 1);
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
  const auto found = index_.find(h);
  if (found == index_.end()) return {};
  return std::span<const std::uint32_t>(numbers_).subspan(found->second.first,
                                                          found->second.second);
}

}  // namespace brelk::review
