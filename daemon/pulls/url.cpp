/*
 * Turns the address of a pull request into owner, name and number, and decides whether a found
 * pull request may be linked to a folder. parse_pull_url narrows one view from left to right,
 * through scheme, host and parts, and copies strings at the very end. The parts keep the case they
 * were written in; key() goes through slug(), which lowers both names, so two spellings that
 * differ in case share a key although operator== tells them apart.
 */
#include "daemon/pulls/url.hpp"

#include "daemon/pulls/ascii.hpp"
#include "protocol/github.hpp"

namespace brelk::pulls {
namespace {

// The next "/"-separated part of `rest`, empty when none is left.
std::string_view next_part(std::string_view& rest, bool& more) {
  // Without a slash, substr(0, npos) takes the whole rest. `more` is what tells "7/" from "7",
  // since both leave `rest` empty.
  const auto slash = rest.find('/');
  std::string_view part = rest.substr(0, slash);
  more = slash != std::string_view::npos;
  rest = more ? rest.substr(slash + 1) : std::string_view{};
  return part;
}

}  // namespace

std::string PullUrl::key() const { return slug().key(number); }

Slug PullUrl::slug() const { return Slug{ascii::lower(owner), ascii::lower(name)}; }

std::string PullUrl::canonical() const {
  return "https://" + std::string(github::kHost) + "/" + owner + "/" + name + "/pull/" + std::to_string(number);
}

namespace url {

std::optional<PullUrl> parse_pull_url(std::string_view text) {
  if (text.size() > 512) return std::nullopt;
  for (char c : text) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b >= 0x7F) return std::nullopt;
  }
  text = text.substr(0, text.find_first_of("?#"));
  if (!ascii::starts_with_nocase(text, "https://")) return std::nullopt;
  text.remove_prefix(8);
  const auto slash = text.find('/');
  // The slash must exist before it is used below: npos + 1 wraps to 0 and would read the host
  // again as the owner.
  if (!ascii::equal_nocase(text.substr(0, slash), github::kHost) || slash == std::string_view::npos)
    return std::nullopt;
  std::string_view rest = text.substr(slash + 1);
  bool more = false;
  const std::string_view owner = next_part(rest, more);
  const std::string_view name = next_part(rest, more);
  const std::string_view pull = next_part(rest, more);
  const std::string_view number = next_part(rest, more);
  // What may follow the number: nothing, "/", a tab of the page, or a tab and "/".
  if (more && !rest.empty()) {
    std::string_view tab = rest;
    if (tab.ends_with('/')) tab.remove_suffix(1);
    if (tab != "files" && tab != "checks" && tab != "commits") return std::nullopt;
  }
  if (pull != "pull" || !owner_ok(owner) || !repo_ok(name)) return std::nullopt;
  // Ten digits cannot overflow 64 bits, so the range check below sees the true value. Leading
  // zeros pass: "007" gives 7.
  if (number.empty() || number.size() > 10) return std::nullopt;
  std::uint64_t n = 0;
  for (char c : number) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + static_cast<std::uint64_t>(c - '0');
  }
  if (n < 1 || n > 2147483647) return std::nullopt;
  return PullUrl{std::string(owner), std::string(name), static_cast<std::uint32_t>(n)};
}

}  // namespace url

namespace link {

bool admit(const fold::Found& f, const Facts& facts) {
  if (f.cross) {
    if (!f.owner) return false;
    bool accepted = false;
    for (const auto& o : facts.head_owners) accepted = accepted || o == *f.owner;
    if (!accepted) return false;
  }
  if (!facts.branch) return false;
  if (facts.excluded && *facts.excluded == *facts.branch) return false;
  // Unfinished pull requests pass at any age. Finished ones need their own end time; one without
  // it is refused.
  switch (f.state) {
    case fold::State::draft:
    case fold::State::open:
      return true;
    case fold::State::merged:
      return f.merged && *f.merged >= facts.earliest;
    case fold::State::closed:
      return f.closed && *f.closed >= facts.earliest;
  }
  return false;
}

}  // namespace link
}  // namespace brelk::pulls
