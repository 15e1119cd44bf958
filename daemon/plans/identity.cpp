/*
 * Recognises the rows of a task list by what they say. Lookups use three keys: number with text,
 * text alone and number alone. decide() weighs the hits of all three, for RowIndex as well as for
 * the single-identity path of reconcile(), so both paths follow the same rules. match_ids_from()
 * goes another way: it compares whole tasks in three passes of match_pass(), which share the
 * record of old rows used and new rows matched, so a row settled in one pass is out of the later
 * ones.
 */
#include "daemon/plans/identity.hpp"


namespace brelk::plans {

namespace {

// What one key finds among the rows: nothing, one row, or several.
struct Found {
  // Only 0, 1 and "more" are told apart; a lookup in RowIndex reports 2 for any repeated key.
  std::size_t count = 0;
  std::size_t row = 0;  // the first
  void add(std::size_t at) {
    // The old count is tested, so `row` is set by the first hit and later hits only raise the
    // count.
    if (count++ == 0) row = at;
  }
  std::optional<std::size_t> one() const { return count == 1 ? std::optional(row) : std::nullopt; }
};

// A unique number-and-text hit settles the matter, even when the text alone would also fit other
// rows. Otherwise the text alone is tried, then the number alone, and either gives at most a weak
// match.
Candidate decide(const Found& pair, const Found& text, const Found& number, bool numbered) {
  using S = Candidate::Strength;
  if (const auto p = pair.one()) return {*p, S::exact};
  const auto n = numbered ? number.one() : std::nullopt;
  if (const auto t = text.one()) {
    // Text and number contradict each other. For wanted ("2", "Write docs") and rows ("1", "Write
    // docs"), ("2", "Ship"), the text names row 0 and the number row 1, so neither is taken.
    if (n && *n != *t) return {};
    return {*t, S::weak};
  }
  // Reached when the text finds no row or several; a unique number is then enough.
  if (n) return {*n, S::weak};
  return {};
}

template <class Map, class Key>
Found found_in(const Map& map, const Key& key) {
  const auto it = map.find(key);
  if (it == map.end()) return {};
  // The map keeps a flag and no tally, so 2 stands for any number of rows above one.
  return {it->second.repeated ? 2u : 1u, it->second.row};
}

}  // namespace

Identity identity_of(const Task& task) { return {task.number.value_or(""), identity_text(task)}; }

std::vector<Identity> identities_of(const std::vector<Task>& rows) {
  std::vector<Identity> out;
  out.reserve(rows.size());
  for (const Task& t : rows) out.push_back(identity_of(t));
  return out;
}

RowIndex::RowIndex(const std::vector<Identity>& rows) {
  const auto put = [](auto& map, auto key, std::size_t row) {
    // try_emplace leaves an existing entry alone, so the first row stays and a second one only
    // sets the flag.
    auto [it, fresh] = map.try_emplace(std::move(key), Unique{row, false});
    if (!fresh) it->second.repeated = true;
  };
  for (std::size_t i = 0; i < rows.size(); ++i) {
    // Cut here and again in candidate(), so that both sides of a lookup are compared at the same
    // length.
    const std::string text(cut_identity(rows[i].text));
    put(pairs_, std::pair{rows[i].number, text}, i);
    put(texts_, text, i);
    // Rows without a number stay out of this map, but they are in pairs_ under the empty number,
    // so an unnumbered identity can still match exactly.
    if (!rows[i].number.empty()) put(numbers_, rows[i].number, i);
  }
}

Candidate RowIndex::candidate(const Identity& id) const {
  const std::string text(cut_identity(id.text));
  return decide(found_in(pairs_, std::pair{id.number, text}), found_in(texts_, text),
                id.number.empty() ? Found{} : found_in(numbers_, id.number), !id.number.empty());
}

std::optional<std::size_t> RowIndex::match_one(const Identity& id) const {
  const Candidate c = candidate(id);
  // A candidate without strength still has row 0, so the strength must be tested before the row is
  // used.
  if (c.strength == Candidate::Strength::none) return std::nullopt;
  return c.row;
}

std::vector<std::optional<std::size_t>> reconcile(const std::vector<Identity>& wanted,
                                                  const std::vector<Identity>& rows) {
  using S = Candidate::Strength;
  std::vector<std::optional<std::size_t>> out(wanted.size());
  if (wanted.size() == 1) {
    // One identity needs no index: count the rows that each key finds.
    const Identity& w = wanted[0];
    const std::string_view text = cut_identity(w.text);
    Found pair, by_text, by_number;
    for (std::size_t i = 0; i < rows.size(); ++i) {
      const bool same_text = cut_identity(rows[i].text) == text;
      if (same_text && rows[i].number == w.number) pair.add(i);
      if (same_text) by_text.add(i);
      if (!w.number.empty() && rows[i].number == w.number) by_number.add(i);
    }
    const Candidate c = decide(pair, by_text, by_number, !w.number.empty());
    if (c.strength != S::none) out[0] = c.row;
    return out;
  }
  if (wanted.empty()) return out;
  const RowIndex index(rows);
  // The wanted identities that fall on one row; `exact_by` has meaning only while `exact` is above
  // zero.
  struct Claims {
    std::vector<std::size_t> by;  // wanted indices
    std::size_t exact = 0;
    std::size_t exact_by = 0;
  };
  std::map<std::size_t, Claims> claims;
  for (std::size_t w = 0; w < wanted.size(); ++w) {
    const Candidate c = index.candidate(wanted[w]);
    if (c.strength == S::none) continue;
    Claims& claim = claims[c.row];
    claim.by.push_back(w);
    if (c.strength == S::exact) {
      ++claim.exact;
      claim.exact_by = w;
    }
  }
  // A sole claim wins the row even when it is weak. Among several, one exact claim beats the weak
  // ones; two equal wanted identities make two exact claims, and then neither gets the row.
  for (const auto& [row, claim] : claims) {
    if (claim.by.size() == 1) {
      out[claim.by[0]] = row;
    } else if (claim.exact == 1) {
      out[claim.exact_by] = row;
    }
  }
  return out;
}

namespace {

// One pass of match_ids_from: the rows of both sides that take part, by key; a key matches only
// when it is unique on both sides.
template <class Key>
void match_pass(const std::vector<std::optional<Key>>& old_keys,
                const std::vector<std::optional<Key>>& new_keys, std::vector<bool>& old_used,
                std::vector<std::optional<std::size_t>>& matched) {
  struct Slot {
    std::size_t at = 0;
    bool repeated = false;
  };
  std::map<Key, Slot> olds, news;
  const auto put = [](std::map<Key, Slot>& map, const Key& key, std::size_t at) {
    auto [it, fresh] = map.try_emplace(key, Slot{at, false});
    if (!fresh) it->second.repeated = true;
  };
  for (std::size_t i = 0; i < old_keys.size(); ++i) {
    // Rows used by an earlier pass are left out before uniqueness is judged, so a key that two
    // rows shared becomes unique once one of them is matched.
    if (!old_used[i] && old_keys[i]) put(olds, *old_keys[i], i);
  }
  for (std::size_t i = 0; i < new_keys.size(); ++i) {
    if (!matched[i] && new_keys[i]) put(news, *new_keys[i], i);
  }
  for (const auto& [key, slot] : news) {
    if (slot.repeated) continue;
    const auto it = olds.find(key);
    if (it == olds.end() || it->second.repeated) continue;
    // Both keys are unique here, so within a pass no old row can be given to two new ones.
    matched[slot.at] = it->second.at;
    old_used[it->second.at] = true;
  }
}

}  // namespace

std::uint64_t match_ids_from(const std::vector<Task>& old, std::vector<Task>& rows,
                             std::uint64_t next_id) {
  std::vector<bool> old_used(old.size(), false);
  std::vector<std::optional<std::size_t>> matched(rows.size());  // new row -> old row

  using NumberTitle = std::pair<std::optional<std::string>, std::string>;
  std::vector<std::optional<NumberTitle>> old1, new1;
  // A missing number is part of the key too: unnumbered rows with the same title match each other
  // here.
  for (const Task& t : old) old1.emplace_back(NumberTitle{t.number, t.title});
  for (const Task& t : rows) new1.emplace_back(NumberTitle{t.number, t.title});
  match_pass(old1, new1, old_used, matched);

  // The parent's id: for an old row its parent's id; for a new row the id its parent was
  // matched to, and no part in the pass while its parent is unmatched.
  using Parent = std::optional<std::uint64_t>;
  const auto old_parent = [&](const Task& t) -> Parent {
    if (!t.parent || *t.parent >= old.size()) return std::nullopt;
    return old[*t.parent].id;
  };
  // Two layers of optional: the outer one empty keeps the row out of the pass, while the inner one
  // empty means a top-level row, which is a valid key.
  const auto new_parent = [&](const Task& t) -> std::optional<Parent> {
    if (!t.parent) return Parent{};
    if (*t.parent >= rows.size() || !matched[*t.parent]) return std::nullopt;
    // The old row's id is used because the new rows get theirs only at the end of
    // match_ids_from().
    return Parent{old[*matched[*t.parent]].id};
  };

  using TitleParent = std::pair<std::string, Parent>;
  std::vector<std::optional<TitleParent>> old2, new2;
  for (const Task& t : old) old2.emplace_back(TitleParent{t.title, old_parent(t)});
  // These keys are built before the second pass runs, so a parent matched in that pass helps its
  // children only in the third.
  for (const Task& t : rows) {
    const auto p = new_parent(t);
    new2.push_back(p ? std::optional(TitleParent{t.title, *p}) : std::nullopt);
  }
  match_pass(old2, new2, old_used, matched);

  using NumberParent = std::pair<std::string, Parent>;
  std::vector<std::optional<NumberParent>> old3, new3;
  for (const Task& t : old) {
    old3.push_back(t.number ? std::optional(NumberParent{*t.number, old_parent(t)}) : std::nullopt);
  }
  for (const Task& t : rows) {
    // new_parent() is asked again here because the second pass may have matched more parents.
    const auto p = t.number ? new_parent(t) : std::nullopt;
    new3.push_back(p ? std::optional(NumberParent{*t.number, *p}) : std::nullopt);
  }
  match_pass(old3, new3, old_used, matched);

  for (std::size_t i = 0; i < rows.size(); ++i) {
    // Unmatched rows take fresh ids in row order: with next_id 7 and two unmatched rows they get 7
    // and 8, and 9 is returned.
    rows[i].id = matched[i] ? old[*matched[i]].id : next_id++;
  }
  return next_id;
}

}  // namespace brelk::plans
