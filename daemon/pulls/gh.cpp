#include "daemon/pulls/gh.hpp"

#include <array>
#include <bit>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "harness/scan.hpp"
#include "platform/utf8.hpp"
#include "protocol/github.hpp"

namespace brelk::pulls {
namespace gh {
namespace {

const std::string* first(const EnvPairs& pairs, std::string_view name) {
  for (const auto& [k, v] : pairs)
    if (k == name) return &v;
  return nullptr;
}

void copy_first(EnvPairs& out, const EnvPairs& from, std::string_view name) {
  if (const std::string* v = first(from, name)) out.emplace_back(std::string(name), *v);
}

std::string repo_arg(const Slug& slug) { return std::string(github::kHost) + "/" + slug.owner + "/" + slug.name; }

}  // namespace

EnvFacts facts(const EnvPairs& daemon, const std::optional<std::string>& gh_config_dir,
               const std::optional<std::string>& xdg_config_home, const std::filesystem::path& gh_path,
               const std::filesystem::path& data_folder) {
  EnvFacts f;
  for (const auto& pair : daemon)
    if (pair.first != "GH_CONFIG_DIR" && pair.first != "XDG_CONFIG_HOME") f.inherited.push_back(pair);
  if (gh_config_dir) f.inherited.emplace_back("GH_CONFIG_DIR", *gh_config_dir);
  if (xdg_config_home) f.inherited.emplace_back("XDG_CONFIG_HOME", *xdg_config_home);
  f.gh_folder = gh_path.parent_path().string();
  f.ceiling = data_folder.string();
  return f;
}

EnvPairs env(const EnvFacts& facts) {
  EnvPairs out;
  for (std::string_view name : {"HOME", "USER", "LOGNAME", "TMPDIR"}) copy_first(out, facts.inherited, name);
  out.emplace_back("PATH", facts.gh_folder + ":/usr/bin:/bin:/usr/sbin:/sbin");
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 9> fixed{{
      {"GH_PROMPT_DISABLED", "1"},
      {"GH_NO_UPDATE_NOTIFIER", "1"},
      {"GH_NO_EXTENSION_UPDATE_NOTIFIER", "1"},
      {"GH_SPINNER_DISABLED", "1"},
      {"NO_COLOR", "1"},
      {"GH_TELEMETRY", "0"},
      {"GH_PAGER", "cat"},
      {"PAGER", "cat"},
      {"GIT_TERMINAL_PROMPT", "0"},
  }};
  for (const auto& [k, v] : fixed) out.emplace_back(std::string(k), std::string(v));
  out.emplace_back("GIT_CEILING_DIRECTORIES", facts.ceiling);
  out.emplace_back("LC_ALL", "C");
  for (std::string_view name : {"GH_CONFIG_DIR", "XDG_CONFIG_HOME", "DBUS_SESSION_BUS_ADDRESS", "XDG_RUNTIME_DIR"})
    copy_first(out, facts.inherited, name);
  return out;
}

std::filesystem::path work_folder(const std::filesystem::path& data_folder) { return data_folder / "gh"; }

bool branch_ok(std::string_view b) {
  if (b.empty() || b.size() > 255 || b.front() == '-' || b == "@") return false;
  if (!utf8::valid(b)) return false;
  for (std::size_t i = 0; i < b.size();) {
    std::size_t len = 0;
    const char32_t c = harness::scan::decode_utf8(b, i, len);
    i += len;
    if (c < 0x21 || (c >= 0x7F && c <= 0x9F)) return false;
    switch (c) {
      case '~': case '^': case ':': case '?': case '*': case '[': case '\\':
        return false;
      default:
        break;
    }
  }
  if (b.find("..") != std::string_view::npos || b.find("@{") != std::string_view::npos) return false;
  return !b.ends_with('/') && !b.ends_with(".lock");
}

std::optional<std::vector<std::string>> list_argv(const Slug& slug, std::string_view branch) {
  if (!branch_ok(branch)) return std::nullopt;
  return std::vector<std::string>{"pr",
                                  "list",
                                  "--repo",
                                  repo_arg(slug),
                                  "--state",
                                  "all",
                                  "--limit",
                                  "10",
                                  "--head=" + std::string(branch),
                                  "--json",
                                  std::string(kFields),
                                  "--jq",
                                  "map(" + std::string(kViewProgram) + ")"};
}

std::vector<std::string> view_argv(const Slug& slug, std::uint32_t number) {
  return {"pr", "view", std::to_string(number), "--repo", repo_arg(slug), "--json", std::string(kFields),
          "--jq", std::string(kViewProgram)};
}

}  // namespace gh

namespace command {
namespace {

// NAME=value: a name of letters, digits and "_" that does not begin with a digit, then "=".
bool assignment(std::string_view w) {
  if (w.empty() || w[0] == '=' || (w[0] >= '0' && w[0] <= '9')) return false;
  for (const char c : w) {
    if (c == '=') return true;
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_')) return false;
  }
  return false;
}

bool verb_word(std::string_view w) {
  if (w.empty() || w.size() > 16) return false;
  for (char c : w)
    if (!((c >= 'a' && c <= 'z') || c == '-')) return false;
  return true;
}

// What a byte may be: part of a word, ASCII white space, a segment's end, or the lead byte of
// a character that may be non-ASCII white space (only U+0085, U+00A0, U+1680, U+2000 to U+200A,
// U+2028, U+2029, U+202F, U+205F and U+3000 are, and they begin with C2, E1, E2 or E3).
enum class Byte : std::uint8_t { word, space, separator, lead };

constexpr std::array<Byte, 256> kByte = [] {
  std::array<Byte, 256> k{};
  for (unsigned char c : {0x09, 0x0B, 0x0C, 0x0D, 0x20}) k[c] = Byte::space;
  for (unsigned char c : {'\n', '&', ';', '|'}) k[c] = Byte::separator;
  for (unsigned char c : {0xC2, 0xE1, 0xE2, 0xE3}) k[c] = Byte::lead;
  return k;
}();

// One bit per byte of a comparison's result (0xFF or 0), the first byte in the lowest bit.
unsigned bits(unsigned char __attribute__((vector_size(16))) marks) {
#if defined(__SSE2__)
  return static_cast<unsigned>(_mm_movemask_epi8(reinterpret_cast<__m128i>(marks)));
#else
  unsigned out = 0;
  for (int k = 0; k < 16; ++k) out |= (marks[k] & 1u) << k;
  return out;
#endif
}

// Where the segment that goes on at i ends (its separator, or the end of the text), and whether
// it holds "gh" anywhere: a segment without it gives no verb, and its words need no reading.
// Separators are ASCII, so no character needs decoding on the way; sixteen bytes are compared at
// once (the compiler's vector extension: each equal byte becomes 0xFF).
std::size_t segment_end(std::string_view text, std::size_t i, bool& has_gh) {
  using Bytes = unsigned char __attribute__((vector_size(16)));
  for (; i + 17 <= text.size(); i += 16) {
    Bytes v, after;
    std::memcpy(&v, text.data() + i, 16);
    std::memcpy(&after, text.data() + i + 1, 16);
    const unsigned seps = bits((v == '\n') | (v == '&') | (v == ';') | (v == '|'));
    const unsigned pairs = bits((v == 'g') & (after == 'h'));
    if (seps != 0) {
      const unsigned at = static_cast<unsigned>(std::countr_zero(seps));
      has_gh = has_gh || (pairs & ((1u << at) - 1)) != 0;
      return i + at;
    }
    has_gh = has_gh || pairs != 0;
  }
  for (; i < text.size() && kByte[static_cast<unsigned char>(text[i])] != Byte::separator; ++i)
    if (text[i] == 'g' && i + 1 < text.size() && text[i + 1] == 'h') has_gh = true;
  return i;
}

// The length of the white space character that begins at a lead byte, 0 when it is none.
std::size_t unicode_space_at(std::string_view text, std::size_t i) {
  std::size_t len = 0;
  return harness::scan::unicode_space(harness::scan::decode_utf8(text, i, len)) ? len : 0;
}

}  // namespace

// Each segment that holds "gh" is read word by word in the order its words must come, so that
// every decision has a place of its own in the code.
Verb gh_verb(std::string_view text) {
  const std::size_t n = text.size();
  std::size_t i = 0;

  // The next word of the segment; empty at its end, where i is left at the separator (or the
  // end of the text).
  auto next_word = [&]() -> std::string_view {
    while (i < n) {
      const Byte k = kByte[static_cast<unsigned char>(text[i])];
      if (k == Byte::separator) return {};
      if (k == Byte::space) {
        ++i;
      } else if (const std::size_t s = k == Byte::lead ? unicode_space_at(text, i) : 0) {
        i += s;
      } else {
        const std::size_t start = i++;
        while (i < n) {
          const Byte b = kByte[static_cast<unsigned char>(text[i])];
          if (b == Byte::word || (b == Byte::lead && !unicode_space_at(text, i)))
            ++i;
          else
            break;
        }
        return text.substr(start, i - start);
      }
    }
    return {};
  };

  Verb result = Verb::none;
  while (i < n) {
    bool has_gh = false;
    const std::size_t end = segment_end(text, i, has_gh);
    if (has_gh) {
      std::string_view w = next_word();
      while (w == "env" || assignment(w)) w = next_word();
      if (w == "gh") {
        w = next_word();
        while (true) {
          if (w == "-R" || w == "--repo") {
            next_word();  // the option's value
            w = next_word();
          } else if ((w.size() > 6 && w.starts_with("--repo=")) || (w.size() >= 3 && w.starts_with("-R"))) {
            w = next_word();  // an option with its value attached
          } else {
            break;
          }
        }
        if (w == "pr") {
          w = next_word();
          if (verb_word(w)) {
            if (w == "create") return Verb::create;
            result = Verb::other;
          }
        }
      }
    }
    // Nothing else of a segment matters once its words have given their answer.
    i = end + 1;
  }
  return result;
}

}  // namespace command
}  // namespace brelk::pulls
