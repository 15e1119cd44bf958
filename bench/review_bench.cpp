// Review texts: splitting and hashing a whole file, and one re-anchoring search among many equal
// lines.
//
// Ours, lines: Lines of a 5,000,000-byte file of 100,000 lines (lossy decoding, split, one
// SHA-256 per trimmed line through one reused digest context, the hash index).
// Reference, lines: the same split with a one-shot EVP_Digest per line into a plain vector (no
// decoding, no trim, no index): what a first version with OpenSSL would do.
// Ours, search: reanchor::search in a file of 100,000 equal lines (at most 64 candidates scored).
// Reference, search: the same search scoring every candidate.
#include <openssl/evp.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "bench/measure.hpp"
#include "daemon/review/anchor.hpp"

namespace brelk::bench {
namespace {

using review::Hash;
using review::Lines;

std::string file_of(int lines, int width) {
  std::string out;
  out.reserve(static_cast<std::size_t>(lines) * (width + 1));
  for (int i = 0; i < lines; ++i) {
    std::string line =
        "    value_" + std::to_string(i) + " = compute(" + std::to_string(i * 7) + ");";
    line.resize(width, ' ');
    out += line;
    out += '\n';
  }
  return out;
}

std::vector<Hash> plain_hashes(const std::string& text) {
  std::vector<Hash> out;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    EVP_Digest(text.data() + start, end - start, digest, &size, EVP_sha256(), nullptr);
    Hash h;
    std::copy(digest, digest + h.size(), h.begin());
    out.push_back(h);
    start = end + 1;
  }
  return out;
}

// The search without the window: every candidate is scored.
std::uint32_t search_all(const review::ThreadAnchor& t, const Lines& lines) {
  const auto candidates = lines.lines_with(t.anchor);
  std::uint32_t best = candidates[0], best_score = t.context.score(lines, best, t.span);
  auto distance = [&](std::uint32_t l) { return l > t.line ? l - t.line : t.line - l; };
  for (std::uint32_t line : candidates) {
    const std::uint32_t score = t.context.score(lines, line, t.span);
    if (score > best_score || (score == best_score && distance(line) < distance(best))) {
      best = line;
      best_score = score;
    }
  }
  return best;
}

}  // namespace
}  // namespace brelk::bench

int main() {
  using namespace brelk::bench;
  using namespace brelk;

  const std::string file = file_of(100'000, 49);
  std::printf("file of %zu bytes, 100000 lines\n", file.size());
  const Pair split = side_by_side(
      15, [&] { keep(Lines(file).count()); }, [&] { keep(plain_hashes(file).size()); });
  figure("Lines of 5 MB, 100k lines (ms)", split.ours * 1e3, split.ref * 1e3, "ms", 1.0, false,
         "one-shot");
  bound("Lines of 5 MB, 100k lines (ms)", split.ours * 1e3, "ms", 60);

  std::string equal;
  for (int i = 0; i < 100'000; ++i) equal += "    }\n";
  const Lines lines(equal);
  review::ThreadAnchor thread;
  const review::NewAnchor at = review::reanchor::anchor_at("a.cpp", lines, 50'000, 3);
  thread.anchor = at.anchor;
  thread.context = at.context;
  thread.line = 50'000;
  thread.span = 3;
  constexpr int kRounds = 2000;
  const Pair search = side_by_side(
      9,
      [&] {
        for (int i = 0; i < kRounds; ++i) {
          thread.line = 40'000 + i;
          keep(review::reanchor::search(thread, lines).line);
        }
      },
      [&] {
        for (int i = 0; i < kRounds / 100; ++i) {
          thread.line = 40'000 + i;
          keep(search_all(thread, lines));
        }
      });
  const double ours_us = search.ours / kRounds * 1e6;
  const double all_us = search.ref / (kRounds / 100) * 1e6;
  figure("search among 100k equal lines (us)", ours_us, all_us, "us", 0.1, false, "all-scored");
  bound("search among 100k equal lines (us)", ours_us, "us", 50);
  return 0;
}
