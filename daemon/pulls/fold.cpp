#include "daemon/pulls/fold.hpp"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <limits>

#include "daemon/pulls/ascii.hpp"
#include "harness/scan.hpp"

namespace brelk::pulls {
namespace fold {
namespace {

const json::Value* member(const json::Value& v, std::string_view key) {
  if (!v.is_object()) return nullptr;
  auto it = v.find(key);
  return it == v.end() ? nullptr : &*it;
}

std::optional<std::string> text_of(const json::Value& v, std::string_view key) {
  const json::Value* m = member(v, key);
  if (!m || !m->is_string()) return std::nullopt;
  return m->get<std::string>();
}

bool bool_of(const json::Value& v, std::string_view key) {
  const json::Value* m = member(v, key);
  return m && m->is_boolean() && m->get<bool>();
}

std::optional<std::uint64_t> unsigned_of(const json::Value& v, std::string_view key) {
  const json::Value* m = member(v, key);
  if (!m || !m->is_number_unsigned()) return std::nullopt;
  return m->get<std::uint64_t>();
}

// 1 to 32 bytes of "A" to "Z" and "_": a word of GitHub's that may be worth knowing about.
bool upper_word(std::string_view w) {
  if (w.empty() || w.size() > 32) return false;
  return std::all_of(w.begin(), w.end(), [](char c) { return (c >= 'A' && c <= 'Z') || c == '_'; });
}

bool one_of(std::string_view w, std::initializer_list<std::string_view> set) {
  return std::find(set.begin(), set.end(), w) != set.end();
}

void fold_checks(const json::Value& v, Found& f) {
  const json::Value* checks = member(v, "checks");
  if (!checks || !checks->is_array()) return;
  const std::size_t n = std::min<std::size_t>(checks->size(), 500);
  f.checks_total = static_cast<std::uint32_t>(n);
  for (std::size_t i = 0; i < n; ++i) {
    const json::Value& e = (*checks)[i];
    if (!e.is_string()) {
      ++f.pending;
      continue;
    }
    const auto& w = e.get_ref<const std::string&>();
    if (one_of(w, {"ERROR", "FAILURE", "TIMED_OUT", "CANCELLED", "ACTION_REQUIRED", "STARTUP_FAILURE"})) {
      ++f.failing;
    } else if (one_of(w, {"SUCCESS", "NEUTRAL", "SKIPPED"})) {
    } else {
      ++f.pending;
      const bool known = one_of(w, {"STALE", "QUEUED", "WAITING", "PENDING", "EXPECTED", "REQUESTED", "IN_PROGRESS"});
      if (!known && upper_word(w) && std::find(f.unknown_checks.begin(), f.unknown_checks.end(), w) == f.unknown_checks.end())
        f.unknown_checks.push_back(w);
    }
  }
}

std::string reviewer_login(const std::string& raw) {
  static constexpr std::string_view copilot = "copilot-pull-request-reviewer";
  if (raw.size() > 28 && raw.starts_with(copilot)) return "Copilot";
  return clean_text(raw, 100);
}

void fold_reviewers(const json::Value& v, Found& f) {
  auto seen = [&](const std::string& login) {
    return std::any_of(f.reviewers.begin(), f.reviewers.end(), [&](const Reviewer& r) { return r.login == login; });
  };
  if (const json::Value* reviews = member(v, "reviews"); reviews && reviews->is_array()) {
    const std::size_t n = std::min<std::size_t>(reviews->size(), 50);
    for (std::size_t i = 0; i < n; ++i) {
      const json::Value& e = (*reviews)[i];
      const auto state = text_of(e, "state");
      ReviewerState s;
      if (state == "CHANGES_REQUESTED")
        s = ReviewerState::changes_requested;
      else if (state == "APPROVED")
        s = ReviewerState::approved;
      else if (state == "COMMENTED")
        s = ReviewerState::commented;
      else
        continue;
      std::string login = reviewer_login(text_of(e, "login").value_or(""));
      if (login.empty() || seen(login)) continue;
      f.reviewers.push_back({std::move(login), s});
    }
  }
  if (const json::Value* requested = member(v, "requested"); requested && requested->is_array()) {
    const std::size_t n = std::min<std::size_t>(requested->size(), 50);
    for (std::size_t i = 0; i < n; ++i) {
      const json::Value& e = (*requested)[i];
      if (!e.is_string()) continue;
      std::string login = reviewer_login(e.get<std::string>());
      if (login.empty() || login == "@" || seen(login)) continue;
      f.reviewers.push_back({std::move(login), ReviewerState::requested});
    }
  }
  std::vector<std::pair<std::string, Reviewer>> keyed;
  keyed.reserve(f.reviewers.size());
  for (auto& r : f.reviewers) keyed.emplace_back(unicode_lower(r.login), std::move(r));
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) {
    if (a.second.state != b.second.state) return a.second.state < b.second.state;
    return a.first < b.first;
  });
  f.reviewers.clear();
  for (auto& [_, r] : keyed) f.reviewers.push_back(std::move(r));
}

std::optional<std::int64_t> time_of(const json::Value& v, std::string_view key) {
  if (auto t = text_of(v, key)) return parse_time(*t);
  return std::nullopt;
}

// Days from 1970-01-01 to the civil date (proleptic Gregorian).
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

}  // namespace

std::string unicode_lower(std::string_view text) {
  if (std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
    return ascii::lower(std::string(text));
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  u.toLower(icu::Locale::getRoot());
  std::string out;
  u.toUTF8String(out);
  return out;
}

std::optional<std::uint64_t> parse_unsigned(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty() || text.front() < '0' || text.front() > '9') return std::nullopt;
  std::uint64_t v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return v;
}

std::string clean_text(std::string_view text, std::size_t limit) {
  text = text.substr(0, text.find('\n'));
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    std::size_t len = 0;
    const char32_t c = harness::scan::decode_utf8(text, i, len);
    const std::size_t at = i;
    i += len;
    if (c <= 0x1F || (c >= 0x7F && c <= 0x9F)) continue;
    if ((c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069) || c == 0x200E || c == 0x200F || c == 0x061C)
      continue;
    if (out.size() + len > limit) break;
    out.append(text.substr(at, len));
  }
  return out;
}

std::optional<std::int64_t> parse_time(std::string_view t) {
  if (t.size() < 20 || t[4] != '-' || t[7] != '-' || t[10] != 'T' || t[13] != ':' || t[16] != ':') return std::nullopt;
  auto field = [&](std::size_t at, std::size_t n) { return parse_unsigned(t.substr(at, n)); };
  const auto year = field(0, 4), month = field(5, 2), day = field(8, 2);
  const auto hour = field(11, 2), minute = field(14, 2), second = field(17, 2);
  if (!year || !month || !day || !hour || !minute || !second) return std::nullopt;
  if (*month < 1 || *month > 12 || *day < 1 || *day > 31 || *hour > 23 || *minute > 59 || *second > 60)
    return std::nullopt;
  const std::int64_t days = days_from_civil(static_cast<std::int64_t>(*year), static_cast<unsigned>(*month), 1) +
                            static_cast<std::int64_t>(*day) - 1;
  const std::int64_t secs = days * 86400 + static_cast<std::int64_t>(*hour * 3600 + *minute * 60 + *second);
  if (secs < 0) return std::nullopt;
  return secs * 1000;
}

std::optional<Merge> fold_merge(const std::optional<std::string>& mergeable,
                                const std::optional<std::string>& merge_state) {
  if (mergeable == "CONFLICTING" || merge_state == "DIRTY") return Merge::conflicts;
  if (mergeable != "MERGEABLE" || !merge_state) return std::nullopt;
  if (*merge_state == "CLEAN" || *merge_state == "HAS_HOOKS") return Merge::clean;
  if (*merge_state == "BEHIND") return Merge::behind;
  if (*merge_state == "BLOCKED") return Merge::blocked;
  if (*merge_state == "UNSTABLE") return Merge::unstable;
  return std::nullopt;
}

std::expected<Found, FoldError> found(const json::Value& v) {
  Found f;
  const auto number = unsigned_of(v, "number");
  if (!number || *number < 1 || *number > std::numeric_limits<std::uint32_t>::max())
    return std::unexpected(FoldError::shape);
  f.number = static_cast<std::uint32_t>(*number);
  const bool draft = bool_of(v, "draft");
  const auto state = text_of(v, "state");
  if (state == "OPEN")
    f.state = draft ? State::draft : State::open;
  else if (state == "MERGED")
    f.state = State::merged;
  else if (state == "CLOSED")
    f.state = State::closed;
  else
    return std::unexpected(FoldError::shape);

  const auto review = text_of(v, "review");
  if (review == "APPROVED")
    f.review = Review::approved;
  else if (review == "CHANGES_REQUESTED")
    f.review = Review::changes_requested;
  else if (review == "REVIEW_REQUIRED")
    f.review = Review::review_required;

  fold_checks(v, f);

  const auto mergeable = text_of(v, "mergeable"), merge_state = text_of(v, "merge_state");
  if (f.state == State::open || f.state == State::draft) {
    const auto m = fold_merge(mergeable, merge_state);
    if (f.state == State::open)
      f.merge = m;
    else if (m == Merge::conflicts)
      f.merge = m;
  }
  if (mergeable && upper_word(*mergeable) && !one_of(*mergeable, {"UNKNOWN", "CONFLICTING", "MERGEABLE"}))
    f.unknown_merge.push_back(*mergeable);
  if (merge_state && upper_word(*merge_state) &&
      !one_of(*merge_state, {"CLEAN", "DIRTY", "DRAFT", "BEHIND", "BLOCKED", "UNKNOWN", "UNSTABLE", "HAS_HOOKS"}))
    f.unknown_merge.push_back(*merge_state);

  if (const auto c = unsigned_of(v, "comments"))
    f.comments = static_cast<std::uint32_t>(std::min<std::uint64_t>(*c, std::numeric_limits<std::uint32_t>::max()));
  f.title = clean_text(text_of(v, "title").value_or(""), 256);
  f.head = clean_text(text_of(v, "head").value_or(""), 256);
  f.base = clean_text(text_of(v, "base").value_or(""), 256);
  if (auto owner = text_of(v, "owner")) f.owner = ascii::lower(std::move(*owner));
  f.cross = bool_of(v, "cross");
  f.created = time_of(v, "created");
  f.merged = time_of(v, "merged");
  f.closed = time_of(v, "closed");
  f.updated = time_of(v, "updated");
  fold_reviewers(v, f);
  return f;
}

std::expected<std::vector<Found>, FoldError> fold_list(std::string_view out) {
  auto doc = json::parse(out);
  if (!doc) return std::unexpected(FoldError::parse);
  if (!doc->is_array()) return std::unexpected(FoldError::shape);
  std::vector<Found> list;
  list.reserve(doc->size());
  for (const auto& e : *doc) {
    auto f = found(e);
    if (!f) return std::unexpected(f.error());
    list.push_back(std::move(*f));
  }
  return list;
}

std::expected<Found, FoldError> fold_view(std::string_view out) {
  auto doc = json::parse(out);
  if (!doc) return std::unexpected(FoldError::parse);
  return found(*doc);
}

}  // namespace fold

namespace failure {
namespace {

struct Match {
  std::string_view needle;
  Class cls;
};

// gh's standard error texts, lower-cased, in the order they are tried: the first hit decides.
// gh 2.x reports any failed connection as "error connecting to <host>" without the cause.
constexpr std::array<Match, 11> kMatches{{
    {"http 401", Class::gh_login},
    {"rate limit", Class::rate_limit},
    {"could not resolve host", Class::offline},
    {"no such host", Class::offline},
    {"dial tcp", Class::offline},
    {"i/o timeout", Class::offline},
    {"tls handshake timeout", Class::offline},
    {"error connecting to", Class::offline},
    {"not found", Class::not_found},
    {"could not resolve to a", Class::not_found},
    {"saml enforcement", Class::not_found},
}};

}  // namespace

std::string_view text(Class c) {
  switch (c) {
    case Class::gh_missing: return "gh-missing";
    case Class::gh_login: return "gh-login";
    case Class::rate_limit: return "rate-limit";
    case Class::offline: return "offline";
    case Class::not_found: return "not-found";
    case Class::error: return "error";
  }
  return "error";
}

Class classify(bool exited, int code, How how, std::string_view stderr_text) {
  if (how == How::too_long || how == How::too_much) return Class::error;
  if (how == How::missing) return Class::gh_missing;
  if (exited && code == 4) return Class::gh_login;
  const std::string lower = ascii::lower(std::string(stderr_text));
  for (const Match& m : kMatches)
    if (lower.find(m.needle) != std::string::npos) return m.cls;
  return Class::error;
}

}  // namespace failure
}  // namespace brelk::pulls
