// The verb of an agent's shell command, read on the hub thread for every tool event: one pass
// over a 64 KiB command line, bound 100 µs. Reference: the same answer by the plain road of
// cutting the text into segments and words first (vectors of strings), which ours avoids.
#include <cstdio>
#include <string>
#include <vector>

#include "bench/measure.hpp"
#include "daemon/pulls/gh.hpp"

namespace brelk::bench {
namespace {

using pulls::command::Verb;

bool space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// ASCII-only split into segments and words, then the same word rules.
Verb split_verb(const std::string& text) {
  std::vector<std::vector<std::string>> segments(1);
  std::string word;
  for (char c : text) {
    const bool ends = c == '\n' || c == '&' || c == ';' || c == '|';
    if (ends || space(c)) {
      if (!word.empty()) segments.back().push_back(std::move(word)), word.clear();
      if (ends) segments.emplace_back();
    } else {
      word += c;
    }
  }
  if (!word.empty()) segments.back().push_back(word);
  Verb result = Verb::none;
  for (const auto& words : segments) {
    std::size_t i = 0;
    while (i < words.size() && (words[i] == "env" || words[i].find('=') + 1 > 1)) ++i;
    if (i >= words.size() || words[i] != "gh") continue;
    ++i;
    while (i < words.size() && (words[i] == "-R" || words[i] == "--repo")) i += 2;
    if (i >= words.size() || words[i] != "pr" || i + 1 >= words.size()) continue;
    if (words[i + 1] == "create") return Verb::create;
    result = Verb::other;
  }
  return result;
}

std::string command_line(std::size_t size, const std::string& piece) {
  std::string s;
  while (s.size() + piece.size() < size) s += piece;
  return s + "gh pr view 1";
}

}  // namespace
}  // namespace brelk::bench

int main() {
  using namespace brelk::bench;
  const std::string ascii = command_line(
      64 * 1024, "cd src && A=1 B_2=two env git commit -m 'fix the widget loader' && gh -R o/r pr view 12 | cat; ");
  const std::string wide = command_line(
      64 * 1024, "echo \xE2\x80\x9C\xC3\xA9t\xC3\xA9\xE2\x80\x9D\xE3\x80\x80x\xC2\xA0y && gh pr checks 3; ");
  for (const auto& [name, text] : {std::pair{"ascii", &ascii}, std::pair{"non-ascii", &wide}}) {
    if (brelk::pulls::command::gh_verb(*text) != Verb::other) {
      std::printf("gh_verb gave a wrong verb on the %s line\n", name);
      return 1;
    }
    const Pair p = side_by_side(
        301, [&] { keep(brelk::pulls::command::gh_verb(*text)); }, [&] { keep(split_verb(*text)); });
    shown(std::string("gh_verb 64 KiB ") + name + " vs split first", p.ours * 1e6, p.ref * 1e6, "us",
          "split");
    bound(std::string("gh_verb 64 KiB ") + name, p.ours * 1e6, "us", 100);
  }
  return 0;
}
