#pragma once
// The detail of one pull request as read from GitHub's GraphQL answers: the records, the stored
// JSON form of the body, and the readers of single values.
//
//   Body's JSON form (to_json / body_from_json): compact, keys in declared order, an absent
//   optional written as null, the avatars object with its keys in byte order.
//   node_id(s)        1 to 128 ASCII letters, digits, "-", "_" or "=": every id kept or sent.
//   shown_name(login) "Copilot" for GitHub's review bot, else the login cleaned to 100 bytes.
//   clean_body(t, n)  t without NUL, controls other than tab, LF and CR, DEL and C1 controls,
//                     cut to n bytes at a character boundary.
//   actor(v)          an author object as login and kind; "ghost" when there is no login.
//   comment(v, slug, number, review)  one comment or review node; none without a node id.
//   comment_url(url, slug, number)    the comment's URL when it points into this pull request.
//   cut_hunk(h)       the last 40 lines of a diff hunk within 8192 bytes.
//   state_of(word)    a check's state word as failed, running, passed or skipped.
//   check_url(t)      an https URL of 8 to 2048 bytes without blanks or controls.
//   note_avatar / note_actor  remember avatar URLs (at most 1024 names, lower-cased).
//   avatar::rebuild_url(t)    the avatar URL rebuilt from its parts, or none.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "daemon/pulls/fold.hpp"
#include "daemon/pulls/gh.hpp"
#include "daemon/pulls/tree.hpp"
#include "protocol/pull_detail.hpp"
#include "protocol/record.hpp"

namespace brelk::pulls::detail {

using Kind = DetailKind;
using Verdict = DetailVerdict;
using CheckState = DetailCheckState;

inline constexpr std::size_t kBodyLimit = 262144;
inline constexpr std::size_t kMaxAvatars = 1024;

struct Actor {
  std::string login = "ghost";
  Kind kind = Kind::person;
  static constexpr std::string_view record_name = "Actor";
  static auto fields() {
    using namespace record;
    return std::tuple{field("login", &Actor::login), field("kind", &Actor::kind)};
  }
  bool operator==(const Actor&) const = default;
};

struct Label {
  std::string name;
  std::optional<std::string> color;
  static constexpr std::string_view record_name = "Label";
  static auto fields() {
    using namespace record;
    return std::tuple{field("name", &Label::name), field("color", &Label::color, opt_null)};
  }
  bool operator==(const Label&) const = default;
};

struct ReviewerRow {
  std::string login;
  Kind kind = Kind::person;
  Verdict verdict = Verdict::requested;
  static constexpr std::string_view record_name = "ReviewerRow";
  static auto fields() {
    using namespace record;
    return std::tuple{field("login", &ReviewerRow::login), field("kind", &ReviewerRow::kind),
                      field("verdict", &ReviewerRow::verdict)};
  }
  bool operator==(const ReviewerRow&) const = default;
};

struct CheckRow {
  std::string name;
  std::optional<std::string> workflow;
  CheckState state = CheckState::running;
  std::optional<std::uint64_t> started_at;    // seconds since 1970
  std::optional<std::uint64_t> completed_at;  // seconds since 1970
  std::optional<std::string> url;
  static constexpr std::string_view record_name = "CheckRow";
  static auto fields() {
    using namespace record;
    return std::tuple{field("name", &CheckRow::name), field("workflow", &CheckRow::workflow, opt_null),
                      field("state", &CheckRow::state), field("started_at", &CheckRow::started_at, opt_null),
                      field("completed_at", &CheckRow::completed_at, opt_null),
                      field("url", &CheckRow::url, opt_null)};
  }
  bool operator==(const CheckRow&) const = default;
};

struct More {
  bool threads = false;
  bool comments = false;
  bool reviews = false;
  bool checks = false;
  static constexpr std::string_view record_name = "More";
  static auto fields() {
    using namespace record;
    return std::tuple{field("threads", &More::threads), field("comments", &More::comments),
                      field("reviews", &More::reviews), field("checks", &More::checks)};
  }
  bool operator==(const More&) const = default;
};

using AvatarMap = std::map<std::string, std::string>;  // lower-cased name -> URL, byte order

struct Body {
  Actor author;
  std::vector<Label> labels;
  std::uint64_t additions = 0;
  std::uint64_t deletions = 0;
  std::uint64_t files = 0;
  std::uint64_t commits = 0;
  bool locked = false;
  std::vector<ReviewerRow> reviewers;
  std::vector<CheckRow> checks;
  std::string description;
  More more;
  bool small = false;
  AvatarMap avatars;
  static constexpr std::string_view record_name = "Body";
  static auto fields() {
    using namespace record;
    return std::tuple{field("author", &Body::author),       field("labels", &Body::labels),
                      field("additions", &Body::additions), field("deletions", &Body::deletions),
                      field("files", &Body::files),         field("commits", &Body::commits),
                      field("locked", &Body::locked),       field("reviewers", &Body::reviewers),
                      field("checks", &Body::checks),       field("description", &Body::description),
                      field("more", &Body::more),           field("small", &Body::small),
                      field("avatars", &Body::avatars)};
  }
  bool operator==(const Body&) const = default;
};

std::string to_json(const Body& body);
Result<Body> body_from_json(std::string_view text);

struct RemoteComment {
  std::string id;
  Actor author;
  std::string body;
  std::optional<std::string> url;
  std::uint64_t created = 0;  // ms since 1970
  std::optional<std::uint64_t> edited;
  std::optional<Verdict> verdict;
  bool operator==(const RemoteComment&) const = default;
};

struct RemoteThread {
  std::string id;
  bool resolved = false;
  bool outdated = false;
  std::string path;
  // False when the path fails files::check_relative (a "..", a leading "/", an empty part):
  // such a thread is kept and shown, but never joined to a file of a folder.
  bool placeable = true;
  std::optional<std::uint32_t> line, original_line, start_line, original_start_line;
  bool left = false;
  bool file = false;
  std::optional<std::string> hunk;
  std::uint64_t total = 0;
  std::vector<RemoteComment> comments;
  bool operator==(const RemoteThread&) const = default;
};

struct Detail {
  fold::Found summary;
  std::string id;
  std::optional<std::uint64_t> updated;  // seconds since 1970
  std::optional<std::string> viewer;
  Body body;
  std::vector<RemoteThread> threads;
  std::vector<RemoteComment> comments;
  std::vector<RemoteComment> reviews;
  std::uint64_t threads_total = 0, comments_total = 0, reviews_total = 0;
  std::uint32_t open = 0;
  bool threads_complete = false, comments_complete = false, reviews_complete = false;
  bool partial = false;
};

bool node_id(std::string_view s);
std::string shown_name(std::string_view login);
std::string clean_body(std::string_view text, std::size_t limit);
// The readers of answers take a generic JSON value or a value of a read-once tree alike.
Actor actor(const json::Value* v);
Actor actor(const tree::Value* v);
inline Actor actor(std::nullptr_t) { return {}; }
std::optional<std::string> comment_url(std::string_view url, const Slug& slug, std::uint32_t number);
std::optional<RemoteComment> comment(const json::Value& node, const Slug& slug, std::uint32_t number, bool review);
std::optional<RemoteComment> comment(const tree::Value& node, const Slug& slug, std::uint32_t number, bool review);
// `comment` of each element of the list's "nodes", skipped nodes left out.
std::vector<RemoteComment> comments_of(const json::Value* list, const Slug& slug, std::uint32_t number, bool review);
std::vector<RemoteComment> comments_of(const tree::Value* list, const Slug& slug, std::uint32_t number, bool review);
std::string cut_hunk(std::string_view hunk);
CheckState state_of(std::string_view word);
std::optional<std::string> check_url(const std::optional<std::string>& text);
void note_avatar(AvatarMap& avatars, const json::Value& holder, std::string_view name);
void note_avatar(AvatarMap& avatars, const tree::Value& holder, std::string_view name);
void note_actor(AvatarMap& avatars, const json::Value* author);
void note_actor(AvatarMap& avatars, const tree::Value* author);
// True when the text holds a character that is not Unicode white space.
bool has_text(std::string_view text);

// Small JSON helpers shared by the GraphQL folds: a member of an object (nullptr when the value
// is no object or has no such key), a member path, a text (copied, or viewed in place), and a
// whole number of 0 or more.
const json::Value* at(const json::Value* v, std::string_view key);
const json::Value* at(const json::Value* v, std::initializer_list<std::string_view> path);
std::optional<std::string> text_at(const json::Value* v, std::string_view key);
std::optional<std::string_view> view_at(const json::Value* v, std::string_view key);  // no copy
std::optional<std::uint64_t> count_at(const json::Value* v, std::string_view key);
const tree::Value* at(const tree::Value* v, std::string_view key);
const tree::Value* at(const tree::Value* v, std::initializer_list<std::string_view> path);
std::optional<std::string> text_at(const tree::Value* v, std::string_view key);
std::optional<std::string_view> view_at(const tree::Value* v, std::string_view key);
std::optional<std::uint64_t> count_at(const tree::Value* v, std::string_view key);

}  // namespace brelk::pulls::detail

namespace brelk::pulls::avatar {
inline constexpr std::string_view kHost = "avatars.githubusercontent.com";
std::optional<std::string> rebuild_url(std::string_view text);
}  // namespace brelk::pulls::avatar
