/*
 * Reads single values out of GitHub's GraphQL answers and turns them into checked, size-limited
 * records. The small readers at, view_at, text_at and count_at give null or none for a missing or
 * wrongly typed member, so the code built on them can chain lookups without testing each step.
 * Authors, comments and avatars are handled once, as templates over the value type, and thin
 * overloads for json::Value and tree::Value call them. Names and bodies are cleaned and cut, while
 * ids and URLs are accepted or refused whole, or rebuilt from checked parts. Nothing is kept
 * between calls; avatars gather in the map the caller hands in.
 */
#include "daemon/pulls/detail.hpp"

#include <array>
#include <bit>
#include <cstring>

#include "daemon/pulls/ascii.hpp"
#include "harness/scan.hpp"
#include "protocol/github.hpp"

namespace brelk::pulls {
namespace detail {
namespace {

// A missing member and a text that fold::parse_time refuses both give none, so the caller picks
// the fallback: comment_of takes 0 for the creation time and leaves the edit time unset.
template <class V>
std::optional<std::uint64_t> time_ms(const V* v, std::string_view key) {
  if (auto t = view_at(v, key))
    if (auto ms = fold::parse_time(*t)) return static_cast<std::uint64_t>(*ms);
  return std::nullopt;
}

}  // namespace

// The type is tested before find, so a scalar or an array met on the way reads as a missing
// member. The pointer leads into v and holds only while v lives unchanged.
const json::Value* at(const json::Value* v, std::string_view key) {
  if (!v || !v->is_object()) return nullptr;
  auto it = v->find(key);
  return it == v->end() ? nullptr : &*it;
}

// A null from one step goes into the next, which gives null again, so a path that breaks early
// needs no test of its own. An empty path gives v itself.
const json::Value* at(const json::Value* v, std::initializer_list<std::string_view> path) {
  for (std::string_view key : path) v = at(v, key);
  return v;
}

std::optional<std::string> text_at(const json::Value* v, std::string_view key) {
  const json::Value* m = at(v, key);
  if (!m || !m->is_string()) return std::nullopt;
  return m->get<std::string>();
}

// The view points into the string inside the JSON value and must not outlive it; text_at makes the
// copy for callers that keep the text.
std::optional<std::string_view> view_at(const json::Value* v, std::string_view key) {
  const json::Value* m = at(v, key);
  if (!m || !m->is_string()) return std::nullopt;
  return std::string_view(m->get_ref<const std::string&>());
}

// Only a number stored as unsigned counts: -1, 2.5 and even 5.0 give none, and so does a number
// written as a string.
std::optional<std::uint64_t> count_at(const json::Value* v, std::string_view key) {
  const json::Value* m = at(v, key);
  if (!m || !m->is_number_unsigned()) return std::nullopt;
  return m->get<std::uint64_t>();
}

const tree::Value* at(const tree::Value* v, std::string_view key) { return v ? v->find(key) : nullptr; }

const tree::Value* at(const tree::Value* v, std::initializer_list<std::string_view> path) {
  for (std::string_view key : path) v = at(v, key);
  return v;
}

std::optional<std::string> text_at(const tree::Value* v, std::string_view key) {
  if (auto t = view_at(v, key)) return std::string(*t);
  return std::nullopt;
}

std::optional<std::string_view> view_at(const tree::Value* v, std::string_view key) {
  const tree::Value* m = at(v, key);
  if (!m || !m->is_string()) return std::nullopt;
  return m->text();
}

std::optional<std::uint64_t> count_at(const tree::Value* v, std::string_view key) {
  const tree::Value* m = at(v, key);
  if (!m || !m->is_number_unsigned()) return std::nullopt;
  return m->unsigned_number();
}

std::string to_json(const Body& body) { return record::to_text(body); }

Result<Body> body_from_json(std::string_view text) { return record::from_text<Body>(text); }

// The ranges are spelled out, so a byte from 0x80 up fails whether char is signed or not.
bool node_id(std::string_view s) {
  if (s.empty() || s.size() > 128) return false;
  for (char c : s)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
          c == '='))
      return false;
  return true;
}

// A prefix test, so a login with something after the name, such as a "[bot]" ending, is shortened
// too.
std::string shown_name(std::string_view login) {
  if (login.starts_with("copilot-pull-request-reviewer")) return "Copilot";
  return fold::clean_text(login, 100);
}

namespace {

// What clean_body keeps of a byte as it stands: printable ASCII, tab, LF and CR, and every byte
// from 0x80 up but 0xC2, which leads the C1 controls (U+0080 to U+009F are C2 80 to C2 9F and
// have no other encoding) and is looked at with the byte after it.
constexpr std::array<bool, 256> kKept = [] {
  // Starts all false, so whatever is not set below counts as not kept. That includes 0x7F, which
  // falls between the two loops.
  std::array<bool, 256> k{};
  for (int b = 0x20; b < 0x7F; ++b) k[b] = true;
  for (int b = 0x80; b < 0x100; ++b) k[b] = b != 0xC2;
  k['\t'] = k['\n'] = k['\r'] = true;
  return k;
}();

// From `i` on, one character at a time: what is dropped is skipped, the rest is copied while it
// fits.
void clean_rest(std::string& out, std::string_view text, std::size_t i, std::size_t limit) {
  while (i < text.size()) {
    std::size_t len = 0;
    const char32_t c = harness::scan::decode_utf8(text, i, len);
    const std::size_t start = i;
    i += len;
    if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') continue;
    if (c >= 0x7F && c <= 0x9F) continue;
    // Stops at the first character that does not fit instead of trying later, shorter ones, so the
    // result has no gap just before the cut.
    if (out.size() + len > limit) break;
    out.append(text.substr(start, len));
  }
}

// The end of the run of bytes from i on that clean_body keeps as they stand. Eight bytes are
// read at once and only those that may be dropped (below 0x20, 0x7F and 0xC2) are looked at one
// by one; of the marks, only the lowest is exact (a borrow can mark bytes above a true one),
// which is the one taken.
std::size_t kept_end(std::string_view text, std::size_t i) {
  static_assert(std::endian::native == std::endian::little, "the first byte of a block is its lowest");
  constexpr std::uint64_t ones = 0x0101010101010101u, highs = 0x8080808080808080u;
  // Sets the top bit of each byte of x that is 0: 0 - 1 gives 0xFF, and ~0 keeps its top bit. XOR
  // with a repeated byte turns the bytes equal to it into 0, so the same test finds 0x7F and 0xC2.
  const auto zero = [](std::uint64_t x) { return (x - ones) & ~x & highs; };
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  while (i < text.size()) {
    if (i + 8 <= text.size()) {
      // Copied with memcpy because i can be at any offset, and a direct 64-bit read there could be
      // misaligned.
      std::uint64_t v;
      std::memcpy(&v, text.data() + i, 8);
      // The first term finds bytes below 0x20. For LF, 0x0A - 0x20 wraps to 0xEA and ~0x0A is
      // 0xF5, so the top bit stays set; for 0xE9 the ~v part clears it, so bytes from 0x80 up are
      // not taken for controls.
      const std::uint64_t marks = ((v - ones * 0x20) & ~v & highs) | zero(v ^ (ones * 0x7F)) | zero(v ^ (ones * 0xC2));
      if (marks == 0) {
        i += 8;
        continue;
      }
      // The mark is the top bit of its byte, so a lowest mark at bit 23 gives 23 / 8 = 2, the
      // third byte of the block.
      i += static_cast<std::size_t>(std::countr_zero(marks)) / 8;
    }
    // Decides the marked byte, and also each of the last bytes when fewer than 8 are left. Tab, LF
    // and CR are marked above but pass here, and the next block then starts right after them.
    if (kKept[byte(i)]) {
      ++i;
    } else if (byte(i) == 0xC2 && !(i + 1 < text.size() && byte(i + 1) >= 0x80 && byte(i + 1) <= 0x9F)) {
      ++i;  // 0xC2 leading a kept character, or alone
    } else {
      break;
    }
  }
  return i;
}

}  // namespace

std::string clean_body(std::string_view text, std::size_t limit) {
  // Bodies are long and mostly kept as they stand: each run of kept bytes is copied whole while
  // it fits, and only the run that reaches the limit is cut one character at a time. A run
  // ends at a dropped byte, which never lies inside a character, so the cut falls where it
  // would when reading every character.
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  std::string out;
  // The result is never longer than the text or the limit, so this one reservation is enough.
  out.reserve(std::min(text.size(), limit));
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t end = kept_end(text, i);
    // out never grows past limit, so the subtraction cannot wrap below zero.
    if (end - i > limit - out.size()) {
      clean_rest(out, text, i, limit);
      break;
    }
    out.append(text.substr(i, end - i));
    if (end == text.size()) break;
    // A C1 control takes two bytes, C2 and the one after it. Skipping only the first would leave
    // its second byte to be copied as the start of the next run.
    i = end + (byte(end) == 0xC2 ? 2 : 1);  // the dropped control
  }
  return out;
}

namespace {

// The login is tested after cleaning, so a missing login and one that cleans to nothing both give
// the default Actor, "ghost" as a person. An absent __typename also means a person.
template <class V>
Actor actor_of(const V* v) {
  if (!v || !v->is_object()) return {};
  Actor a;
  a.login = fold::clean_text(view_at(v, "login").value_or(""), 256);
  if (a.login.empty()) return {};
  a.kind = view_at(v, "__typename") == "Bot" ? Kind::bot : Kind::person;
  return a;
}

}  // namespace

Actor actor(const json::Value* v) { return actor_of(v); }
Actor actor(const tree::Value* v) { return actor_of(v); }

std::optional<std::string> comment_url(std::string_view url, const Slug& slug, std::uint32_t number) {
  const auto hash = url.find('#');
  if (hash == std::string_view::npos || url.size() > 512) return std::nullopt;
  const std::string page = "https://" + std::string(github::kHost) + "/" + slug.owner + "/" + slug.name + "/pull/" +
                           std::to_string(number);
  // The page part is compared without regard to case, but the URL is returned as it was given. The
  // number is inside the compared text, so a link into another pull request fails.
  if (!ascii::equal_nocase(url.substr(0, hash), page)) return std::nullopt;
  const std::string_view frag = url.substr(hash + 1);
  // The fragment must be a run of lower-case letters, "-" or "_" and then digits to its end:
  // "discussion_r12" splits into "discussion_r" and "12". "12" alone has no run, and "r12x" fails
  // on the x.
  std::size_t run = 0;
  while (run < frag.size() && ((frag[run] >= 'a' && frag[run] <= 'z') || frag[run] == '-' || frag[run] == '_')) ++run;
  const std::string_view digits = frag.substr(run);
  if (run == 0 || digits.empty()) return std::nullopt;
  for (char c : digits)
    if (c < '0' || c > '9') return std::nullopt;
  return std::string(url);
}

namespace {

// Only the id can make a node fail; a missing body, time, author or URL leaves an empty or default
// value and the comment is kept.
template <class V>
std::optional<RemoteComment> comment_of(const V& node, const Slug& slug, std::uint32_t number, bool review) {
  RemoteComment c;
  auto id = text_at(&node, "id");
  if (!id || !node_id(*id)) return std::nullopt;
  c.id = std::move(*id);
  c.body = clean_body(view_at(&node, "body").value_or(""), kBodyLimit);
  if (review) {
    const auto state = view_at(&node, "state");
    // A missing or unknown state counts as commented. The verdict stays unset for plain comments,
    // which tells them from reviews.
    c.verdict = state == "APPROVED"            ? Verdict::approved
                : state == "CHANGES_REQUESTED" ? Verdict::changes
                : state == "DISMISSED"         ? Verdict::dismissed
                                               : Verdict::commented;
  }
  c.author = actor(at(&node, "author"));
  c.created = time_ms(&node, "createdAt").value_or(0);
  c.edited = time_ms(&node, "lastEditedAt");
  if (auto url = view_at(&node, "url")) c.url = comment_url(*url, slug, number);
  return c;
}

// A null list, or one without a "nodes" array, gives an empty vector. The result can be shorter
// than the array, so positions in the two need not match.
template <class V>
std::vector<RemoteComment> list_of(const V* list, const Slug& slug, std::uint32_t number, bool review) {
  std::vector<RemoteComment> out;
  if (const V* nodes = at(list, "nodes"); nodes && nodes->is_array()) {
    out.reserve(nodes->size());
    for (const auto& node : *nodes)
      if (auto c = comment_of(node, slug, number, review)) out.push_back(std::move(*c));
  }
  return out;
}

}  // namespace

std::optional<RemoteComment> comment(const json::Value& node, const Slug& slug, std::uint32_t number, bool review) {
  return comment_of(node, slug, number, review);
}
std::optional<RemoteComment> comment(const tree::Value& node, const Slug& slug, std::uint32_t number, bool review) {
  return comment_of(node, slug, number, review);
}

std::vector<RemoteComment> comments_of(const json::Value* list, const Slug& slug, std::uint32_t number, bool review) {
  return list_of(list, slug, number, review);
}
std::vector<RemoteComment> comments_of(const tree::Value* list, const Slug& slug, std::uint32_t number, bool review) {
  return list_of(list, slug, number, review);
}

std::string cut_hunk(std::string_view hunk) {
  // The lines below are views into this string, so it has to live until the result is joined.
  const std::string clean = clean_body(hunk, kBodyLimit);
  std::vector<std::string_view> lines;
  std::string_view rest = clean;
  // A final LF leaves rest empty and ends the loop, so it adds no empty last line. CR is removed
  // only in front of an LF.
  while (!rest.empty()) {
    const auto lf = rest.find('\n');
    std::string_view line = rest.substr(0, lf);
    if (lf != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (lf == std::string_view::npos) break;
    rest = rest.substr(lf + 1);
  }
  // With 45 lines first becomes 5. Each line counts one byte more for its LF, and whole lines then
  // fall off the front until the sum is at most 8192; a last line that is too long by itself
  // therefore leaves an empty hunk.
  std::size_t first = lines.size() > 40 ? lines.size() - 40 : 0, sum = 0;
  for (std::size_t i = first; i < lines.size(); ++i) sum += lines[i].size() + 1;
  while (sum > 8192 && first < lines.size()) sum -= lines[first++].size() + 1;
  std::string out;
  for (std::size_t i = first; i < lines.size(); ++i) {
    if (i > first) out += '\n';
    out.append(lines[i]);
  }
  return out;
}

// Words not listed here, an empty one included, count as running, so a check with an unfamiliar
// state is not shown as passed or failed.
CheckState state_of(std::string_view w) {
  if (w == "ERROR" || w == "FAILURE" || w == "TIMED_OUT" || w == "CANCELLED" || w == "ACTION_REQUIRED" ||
      w == "STARTUP_FAILURE")
    return CheckState::failed;
  if (w == "SUCCESS") return CheckState::passed;
  if (w == "NEUTRAL" || w == "SKIPPED") return CheckState::skipped;
  return CheckState::running;
}

std::optional<std::string> check_url(const std::optional<std::string>& text) {
  if (!text || text->size() < 8 || text->size() > 2048 || !text->starts_with("https://")) return std::nullopt;
  // Goes by characters, not bytes: "À" is C3 80, and its second byte alone would look like a C1
  // control.
  for (std::size_t i = 0; i < text->size();) {
    std::size_t len = 0;
    const char32_t c = harness::scan::decode_utf8(*text, i, len);
    i += len;
    if (c <= 0x20 || (c >= 0x7F && c <= 0x9F)) return std::nullopt;
  }
  return text;
}

namespace {

template <class V>
void note_avatar_of(AvatarMap& avatars, const V& holder, std::string_view name) {
  // A full map takes nothing more, not even a new URL for a name it already holds. Below the limit
  // a later URL replaces the earlier one.
  if (avatars.size() >= kMaxAvatars) return;
  const auto raw = view_at(&holder, "avatarUrl");
  if (!raw) return;
  auto url = avatar::rebuild_url(*raw);
  if (!url) return;
  // "ghost" stands for any author without a login, so one picture under that name would be shown
  // for unrelated people.
  std::string key = fold::unicode_lower(name);
  if (key.empty() || key == "ghost") return;
  avatars[std::move(key)] = std::move(*url);
}

// Stores the picture under the login and, when it differs, under the shown name too, so a lookup
// by either finds it. The review bot's picture, for instance, is also under "copilot".
template <class V>
void note_actor_of(AvatarMap& avatars, const V* author) {
  if (!author || !author->is_object()) return;
  const Actor a = actor(author);
  note_avatar_of(avatars, *author, a.login);
  const std::string shown = shown_name(a.login);
  if (shown != a.login) note_avatar_of(avatars, *author, shown);
}

}  // namespace

void note_avatar(AvatarMap& avatars, const json::Value& holder, std::string_view name) {
  note_avatar_of(avatars, holder, name);
}
void note_avatar(AvatarMap& avatars, const tree::Value& holder, std::string_view name) {
  note_avatar_of(avatars, holder, name);
}
void note_actor(AvatarMap& avatars, const json::Value* author) { note_actor_of(avatars, author); }
void note_actor(AvatarMap& avatars, const tree::Value* author) { note_actor_of(avatars, author); }

// Stops at the first character that is not white space; an empty text gives false.
bool has_text(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    std::size_t len = 0;
    if (!harness::scan::unicode_space(harness::scan::decode_utf8(text, i, len))) return true;
    i += len;
  }
  return false;
}

}  // namespace detail

namespace avatar {

// Only checked parts reach the result, so URLs of one picture that differ in size or parameter
// order become the same text: the path "u/12" with "s=400" or with no query ends as
// "u/12?s=64&v=4".
std::optional<std::string> rebuild_url(std::string_view text) {
  if (text.size() > 512) return std::nullopt;
  for (char ch : text) {
    const auto b = static_cast<unsigned char>(ch);
    if (b >= 128 || b <= 32 || b == 127) return std::nullopt;
  }
  // The slash belongs to the prefix, so a longer host name that merely begins with kHost does not
  // match.
  const std::string prefix = "https://" + std::string(kHost) + "/";
  if (!text.starts_with(prefix)) return std::nullopt;
  std::string_view rest = text.substr(prefix.size());
  if (rest.find_first_of("#\\") != std::string_view::npos) return std::nullopt;
  const auto q = rest.find('?');
  const std::string_view path = rest.substr(0, q);
  const std::string_view query = q == std::string_view::npos ? std::string_view{} : rest.substr(q + 1);
  const auto slash = path.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  const std::string_view first = path.substr(0, slash), second = path.substr(slash + 1);
  if (first.empty() || first.size() > 8 || second.empty() || second.size() > 20) return std::nullopt;
  for (char c : first)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) return std::nullopt;
  for (char c : second)
    if (c < '0' || c > '9') return std::nullopt;
  std::string out = prefix + std::string(first) + "/" + std::string(second) + "?s=64&v=4";
  std::string_view params = query;
  // Looks for the first "u=" followed by exactly 40 hex digits (42 characters in all) and adds it
  // in lower case. Other parameters are dropped, and without a "?" the loop does not run.
  while (q != std::string_view::npos) {
    const auto amp = params.find('&');
    const std::string_view p = params.substr(0, amp);
    if (p.size() == 42 && p.starts_with("u=")) {
      bool hex = true;
      for (char c : p.substr(2)) hex = hex && ascii::hex_digit(c);
      if (hex) {
        out += "&u=" + ascii::lower(std::string(p.substr(2)));
        break;
      }
    }
    if (amp == std::string_view::npos) break;
    params = params.substr(amp + 1);
  }
  return out;
}

}  // namespace avatar
}  // namespace brelk::pulls
