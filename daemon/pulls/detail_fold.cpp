/*
 * Builds the gh arguments that ask for one pull request and folds the GraphQL answer into a
 * Detail. fold_detail reads the answer into a tree once and fills two things side by side: the
 * Detail and a small JSON object, the view, from which fold::found makes the summary. reviewers
 * and checks write to both, so they must run before fold::found; labels, comments, reviews,
 * threads and avatars follow. An answer that is not readable, or that lacks the pull request, a
 * usable summary or a valid id, gives an error and no Detail. Other gaps become defaults, and the
 * partial, more and complete values tell how much of the conversation was received.
 */
#include "daemon/pulls/detail_fold.hpp"

#include <algorithm>

#include "daemon/pulls/ascii.hpp"
#include "daemon/pulls/queries.hpp"
#include "protocol/files.hpp"
#include "protocol/github.hpp"

namespace brelk::pulls::detail {
namespace {

using Node = tree::Value;

// Null when the list is missing or "nodes" is no array, so callers test one pointer before they
// loop.
const Node* nodes_of(const Node* v, std::string_view key) {
  const Node* n = at(at(v, key), "nodes");
  return n && n->is_array() ? n : nullptr;
}

// A copy of a member for the view object: the value as given, null when absent.
json::Value copy(const Node* v) { return v ? tree::to_json(*v) : json::Value(nullptr); }

bool flag_at(const Node* v, std::string_view key) {
  const Node* m = at(v, key);
  return m && m->boolean();
}

// Whole seconds, the rest cut off: 1500 ms gives 1. The comment times in detail.cpp stay in
// milliseconds.
std::optional<std::uint64_t> seconds(const Node* v, std::string_view key) {
  if (auto t = view_at(v, key))
    if (auto ms = fold::parse_time(*t)) return static_cast<std::uint64_t>(*ms / 1000);
  return std::nullopt;
}

// The range is tested before the cast, which would otherwise turn 4294967296 into 0. Line numbers
// start at 1, so 0 gives none.
std::optional<std::uint32_t> line_of(const Node* v, std::string_view key) {
  auto n = count_at(v, key);
  if (!n || *n < 1 || *n > 4294967295u) return std::nullopt;
  return static_cast<std::uint32_t>(*n);
}

// The sort order of reviewer rows, lowest first: requested changes, approvals, comments, then
// those who are only asked.
int rank(Verdict v) {
  switch (v) {
    case Verdict::changes: return 0;
    case Verdict::approved: return 1;
    case Verdict::commented: return 2;
    default: return 3;
  }
}

// Compares shown names exactly, case included, so callers must pass the name as it would be
// stored.
bool has_row(const std::vector<ReviewerRow>& rows, const std::string& login) {
  return std::any_of(rows.begin(), rows.end(), [&](const ReviewerRow& r) { return r.login == login; });
}

// Steps of the fold that build the reviewer rows and their part of the view object.
void reviewers(const Node* pr, Body& body, json::Value& view) {
  json::Value reviews = json::Value::array(), requested = json::Value::array();
  if (const Node* nodes = nodes_of(pr, "latestReviews")) {
    // A review in another state, such as a dismissed one, adds no row, so a pending request to the
    // same person can still add one below.
    for (const auto& node : *nodes) {
      const auto state = text_at(&node, "state");
      Verdict v;
      if (state == "APPROVED")
        v = Verdict::approved;
      else if (state == "CHANGES_REQUESTED")
        v = Verdict::changes;
      else if (state == "COMMENTED")
        v = Verdict::commented;
      else
        continue;
      const Actor a = actor(at(&node, "author"));
      std::string shown = shown_name(a.login);
      // Authors without a login all read as "ghost" and therefore share one row, that of the first
      // such review.
      if (shown.empty() || has_row(body.reviewers, shown)) continue;
      body.reviewers.push_back({std::move(shown), a.kind, v});
      // The view takes the login itself, while the row holds the shown name.
      reviews.push_back(json::Value{{"login", a.login}, {"state", *state}});
    }
  }
  if (const Node* nodes = nodes_of(pr, "reviewRequests")) {
    for (const auto& node : *nodes) {
      const Node* who = at(&node, "requestedReviewer");
      if (!who || !who->is_object()) continue;
      std::string name;
      Kind kind;
      if (text_at(who, "__typename") == "Team") {
        const auto slug = text_at(who, "slug");
        if (!slug || slug->empty()) continue;
        const auto org = text_at(at(who, "organization"), "login");
        // Gives "@org/slug", or "@slug" when the organization is unknown. The "@" keeps a team
        // apart from a person of the same name.
        name = fold::clean_text("@" + (org && !org->empty() ? *org + "/" : std::string()) + *slug, 256);
        kind = Kind::team;
      } else {
        const Actor a = actor(who);
        name = shown_name(a.login);
        kind = a.kind;
      }
      if (name.empty() || has_row(body.reviewers, name)) continue;
      // Copied here before the next line moves the name away.
      requested.push_back(name);
      body.reviewers.push_back({std::move(name), kind, Verdict::requested});
    }
  }
  // The lower-case key is made once per row instead of in every comparison. Equal verdicts are
  // then ordered by name without regard to case.
  std::vector<std::pair<std::string, ReviewerRow>> keyed;
  for (auto& r : body.reviewers) keyed.emplace_back(fold::unicode_lower(r.login), std::move(r));
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) {
    if (rank(a.second.verdict) != rank(b.second.verdict)) return rank(a.second.verdict) < rank(b.second.verdict);
    return a.first < b.first;
  });
  // The rows were moved into keyed and are empty shells now, so they are cleared before the sorted
  // ones come back.
  body.reviewers.clear();
  for (auto& [_, r] : keyed) body.reviewers.push_back(std::move(r));
  view["reviews"] = std::move(reviews);
  view["requested"] = std::move(requested);
}

// The contexts hang on the first node of "last". Without them there are no rows, and the view
// still gets an empty list.
void checks(const Node* pr, Body& body, json::Value& view) {
  json::Value words = json::Value::array();
  const Node* last = nodes_of(pr, "last");
  const Node* contexts =
      last && !last->empty() ? at(&(*last)[0], {"commit", "statusCheckRollup", "contexts"}) : nullptr;
  if (contexts && contexts->is_object()) {
    const auto total = count_at(contexts, "totalCount");
    // At most 100 rows are read below, so a total of 101 sets the flag and 100 does not.
    body.more.checks = total && *total > 100;
    if (const Node* nodes = at(contexts, "nodes"); nodes && nodes->is_array()) {
      std::size_t n = 0;
      for (const Node& node : *nodes) {
        if (n++ == 100) break;
        CheckRow row;
        std::string word;
        // A StatusContext has one state word and no workflow or end time here; every other node is
        // read as a check run, with a status and a conclusion.
        if (text_at(&node, "__typename") == "StatusContext") {
          word = text_at(&node, "state").value_or("");
          row.name = fold::clean_text(text_at(&node, "context").value_or(""), 256);
          row.started_at = seconds(&node, "createdAt");
          row.url = check_url(text_at(&node, "targetUrl"));
        } else {
          // The conclusion counts only once the status is COMPLETED. Until then the status is the
          // word, and state_of turns one such as IN_PROGRESS into running.
          word = (text_at(&node, "status") == "COMPLETED" ? text_at(&node, "conclusion") : text_at(&node, "status"))
                     .value_or("");
          row.name = fold::clean_text(text_at(&node, "name").value_or(""), 256);
          if (auto w = text_at(at(&node, {"checkSuite", "workflowRun", "workflow"}), "name")) {
            std::string clean = fold::clean_text(*w, 256);
            if (!clean.empty()) row.workflow = std::move(clean);
          }
          row.started_at = seconds(&node, "startedAt");
          row.completed_at = seconds(&node, "completedAt");
          row.url = check_url(text_at(&node, "detailsUrl"));
        }
        // Must come before the word is moved into the list for the view.
        row.state = state_of(word);
        body.checks.push_back(std::move(row));
        words.push_back(std::move(word));
      }
    }
  }
  // Groups the rows in the declared order of the states and keeps the answer's order within a
  // group. The words in the view are not sorted, so their positions need not match the rows.
  std::stable_sort(body.checks.begin(), body.checks.end(),
                   [](const CheckRow& a, const CheckRow& b) { return a.state < b.state; });
  view["checks"] = std::move(words);
}

void each_author(AvatarMap& avatars, const Node* nodes) {
  if (nodes)
    for (const auto& node : *nodes) note_actor(avatars, at(&node, "author"));
}

// The order decides who gets in: the map stops at kMaxAvatars, so the viewer and the author come
// first. Below that limit, a later picture for the same name replaces an earlier one.
AvatarMap avatars_of(const Node& doc, const Node* pr) {
  AvatarMap avatars;
  const Node* viewer = at(&doc, {"data", "viewer"});
  // A login was read through viewer, so the pointer cannot be null here.
  if (auto login = text_at(viewer, "login")) note_avatar(avatars, *viewer, fold::clean_text(*login, 256));
  note_actor(avatars, at(pr, "author"));
  each_author(avatars, nodes_of(pr, "comments"));
  each_author(avatars, nodes_of(pr, "reviews"));
  each_author(avatars, nodes_of(pr, "latestReviews"));
  if (const Node* threads = nodes_of(pr, "reviewThreads"))
    for (const auto& t : *threads) each_author(avatars, nodes_of(&t, "comments"));
  if (const Node* requests = nodes_of(pr, "reviewRequests")) {
    for (const auto& node : *requests) {
      const Node* who = at(&node, "requestedReviewer");
      if (!who || !who->is_object()) continue;
      // The key is "org/slug" without the "@" of the reviewer row, and a team without a known
      // organization gets no picture.
      if (text_at(who, "__typename") == "Team") {
        const auto slug = text_at(who, "slug");
        const auto org = text_at(at(who, "organization"), "login");
        if (slug && !slug->empty() && org && !org->empty())
          note_avatar(avatars, *who, fold::clean_text(*org + "/" + *slug, 256));
      } else {
        note_actor(avatars, who);
      }
    }
  }
  return avatars;
}

}  // namespace

bool slug_ok(const Slug& slug) {
  return owner_ok(slug.owner) && repo_ok(slug.name) && !slug.owner.starts_with('-') && !slug.name.starts_with('-');
}

// gh sends a "-f" value as a string but converts a "-F" value, so the number arrives as an integer
// while a repository named "123" or "true" stays text. The list begins at the subcommand, without
// the program's name.
std::optional<std::vector<std::string>> detail_argv(const Slug& slug, std::int32_t number, bool small) {
  if (number < 1 || !slug_ok(slug)) return std::nullopt;
  return std::vector<std::string>{"api",
                                  "graphql",
                                  "--hostname",
                                  std::string(github::kHost),
                                  "-f",
                                  "query=" + std::string(small ? graphql::small_query() : graphql::kFullQuery),
                                  "-f",
                                  "owner=" + slug.owner,
                                  "-f",
                                  "name=" + slug.name,
                                  "-F",
                                  "number=" + std::to_string(number)};
}

// An unreadable answer gives parse, and a readable one without the needed parts gives shape. The
// tree lives only inside this call, so whatever goes into the Detail is copied out of it. The
// number is used to check comment URLs.
std::expected<Detail, fold::FoldError> fold_detail(std::string_view answer, const Slug& slug, std::uint32_t number,
                                                   bool small) {
  const auto doc = tree::Document::read(answer);
  if (!doc) return std::unexpected(fold::FoldError::parse);
  const Node* root = &doc->root();
  const Node* pr = at(root, {"data", "repository", "pullRequest"});
  if (!pr || !pr->is_object()) return std::unexpected(fold::FoldError::shape);

  Detail d;
  // The count up to which a list is taken as whole: 50 for the small query, 100 for the full one.
  const std::uint64_t limit = small ? 50 : 100;
  const Node* errors = at(root, "errors");
  // GraphQL can send errors next to usable data; the data is kept, but no list is then called
  // complete.
  d.partial = errors && errors->is_array() && !errors->empty();
  if (auto v = view_at(at(root, {"data", "viewer"}), "login")) {
    std::string login = fold::clean_text(*v, 256);
    if (!login.empty()) d.viewer = std::move(login);
  }

  json::Value view = json::Value::object();
  reviewers(pr, d.body, view);
  checks(pr, d.body, view);
  // Left is the view's key, right the member in the answer, so "isDraft" is stored as "draft". An
  // absent member becomes null.
  static constexpr std::pair<std::string_view, std::string_view> copies[] = {
      {"number", "number"},     {"title", "title"},        {"state", "state"},       {"draft", "isDraft"},
      {"review", "reviewDecision"}, {"head", "headRefName"}, {"base", "baseRefName"},
      {"cross", "isCrossRepository"}, {"created", "createdAt"}, {"merged", "mergedAt"}, {"closed", "closedAt"},
      {"mergeable", "mergeable"}, {"merge_state", "mergeStateStatus"},
  };
  for (const auto& [to, from] : copies) view[std::string(to)] = copy(at(pr, from));
  view["owner"] = copy(at(pr, {"headRepositoryOwner", "login"}));
  view["comments"] = count_at(at(pr, "comments"), "totalCount").value_or(0);
  auto summary = fold::found(view);
  if (!summary) return std::unexpected(fold::FoldError::shape);
  d.summary = std::move(*summary);

  if (const Node* labels = nodes_of(pr, "labels")) {
    for (const auto& node : *labels) {
      const auto name = text_at(&node, "name");
      if (!name) continue;
      Label l{fold::clean_text(*name, 256), std::nullopt};
      if (l.name.empty()) continue;
      // A color that is not exactly six hex digits is left out, and the label stays.
      if (auto c = text_at(&node, "color");
          c && c->size() == 6 && std::all_of(c->begin(), c->end(), ascii::hex_digit))
        l.color = *c;
      d.body.labels.push_back(std::move(l));
    }
  }

  d.comments = comments_of(at(pr, "comments"), slug, number, false);
  d.comments_total = count_at(at(pr, "comments"), "totalCount").value_or(0);
  // Reviews whose cleaned body is blank, such as a bare approval, are left out here. reviews_total
  // still counts them, so it can exceed the size of the list even when the list is complete.
  for (auto& r : comments_of(at(pr, "reviews"), slug, number, true))
    if (has_text(r.body)) d.reviews.push_back(std::move(r));
  d.reviews_total = count_at(at(pr, "reviews"), "totalCount").value_or(0);

  d.threads_total = count_at(at(pr, "reviewThreads"), "totalCount").value_or(0);
  if (const Node* threads = nodes_of(pr, "reviewThreads")) {
    for (const auto& node : *threads) {
      RemoteThread t;
      auto id = text_at(&node, "id");
      // A thread without a valid id is skipped before it can count as open, though threads_total
      // still includes it.
      if (!id || !node_id(*id)) continue;
      t.id = std::move(*id);
      t.resolved = flag_at(&node, "isResolved");
      // A missing isResolved reads as false and so counts as open. The counter stops at its
      // highest value instead of wrapping to 0.
      if (!t.resolved && d.open < 4294967295u) ++d.open;
      t.comments = comments_of(at(&node, "comments"), slug, number, false);
      // The hunk comes from the separate "root" list, so it does not depend on which comments were
      // received.
      const Node* roots = nodes_of(&node, "root");
      if (roots && !roots->empty())
        if (auto h = view_at(&(*roots)[0], "diffHunk")) t.hunk = cut_hunk(*h);
      t.outdated = flag_at(&node, "isOutdated");
      t.path = clean_body(view_at(&node, "path").value_or(""), 4096);
      t.placeable = files::check_relative(t.path, files::Empty::refused).has_value();
      t.line = line_of(&node, "line");
      t.original_line = line_of(&node, "originalLine");
      t.start_line = line_of(&node, "startLine");
      t.original_start_line = line_of(&node, "originalStartLine");
      t.left = text_at(&node, "diffSide") == "LEFT";
      t.file = text_at(&node, "subjectType") == "FILE";
      // Without a total, the number of comments kept stands in. The complete flags below do not
      // cover the comments inside a thread, so a total above the list's size is the sign that some
      // are absent.
      t.total = count_at(at(&node, "comments"), "totalCount").value_or(t.comments.size());
      d.threads.push_back(std::move(t));
    }
  }

  d.body.avatars = avatars_of(*root, pr);
  d.body.author = actor(at(pr, "author"));
  d.body.additions = count_at(pr, "additions").value_or(0);
  d.body.deletions = count_at(pr, "deletions").value_or(0);
  d.body.files = count_at(pr, "changedFiles").value_or(0);
  d.body.commits = count_at(at(pr, "commits"), "totalCount").value_or(0);
  d.body.locked = flag_at(pr, "locked");
  d.body.description = clean_body(view_at(pr, "body").value_or(""), kBodyLimit);
  // In a small answer 51 threads set the flag and 50 do not.
  d.body.more.threads = d.threads_total > limit;
  d.body.more.comments = d.comments_total > limit;
  d.body.more.reviews = d.reviews_total > limit;
  d.body.small = small;

  // The id is checked last, and a bad one discards all that was folded so far.
  auto id = text_at(pr, "id");
  if (!id || !node_id(*id)) return std::unexpected(fold::FoldError::shape);
  d.id = std::move(*id);
  d.updated = seconds(pr, "updatedAt");
  // Complete needs both a total within the limit and an answer without errors, so a small answer
  // with 50 threads and one error is not complete.
  d.threads_complete = d.threads_total <= limit && !d.partial;
  d.comments_complete = d.comments_total <= limit && !d.partial;
  d.reviews_complete = d.reviews_total <= limit && !d.partial;
  return d;
}

}  // namespace brelk::pulls::detail
