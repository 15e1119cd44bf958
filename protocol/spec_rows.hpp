/*
 * Models a task file as a flat list of rows, each carrying its own position, state and links. A
 * SpecRow may hold a Ticket, a StateBullet and a RowPointer, and the pointer in turn lists the
 * PointerOwners with their Counts and SpecEnd, both taken from the spec records. Nesting between
 * rows is expressed by depth and parent, not by containment. As in the spec records, describe and
 * fields() supply the words and keys for the record layer, so the types contain almost no logic;
 * the exceptions are the glyph lookup, the title names and the capped total.
 */
#pragma once
// The task rows of one spec's task file, as "spec.rows" and "specs.lines" answer them.
//
//   marker::from_glyph(c)   the checkbox glyph between "[" and "]" as a Marker: blank todo,
//                           "/" doing, "h" hold, "r" review, "x" done, ">" deferred,
//                           "-" dropped, "?" fog; ASCII capitals fold to lower case first, no
//                           other character folds; anything else gives no value.
//   Ticket, StateBullet     equal when every key is (an absent url equals only an absent url).
//   title_name(PointerKind) the capitalised form used in composed texts ("Spec", "Initiative").
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "protocol/ids.hpp"
#include "protocol/record.hpp"
#include "protocol/spec.hpp"

namespace brelk {

// A marker has two independent spellings: the word in describe and the glyph in
// marker::from_glyph. A new value needs both, or it can be written in a reply but never recognised
// in a checkbox.
enum class Marker { todo, doing, hold, review, done, deferred, dropped, fog };
inline auto describe(Marker) {
  return record::words<Marker>("Marker", {{Marker::todo, "todo"},
                                          {Marker::doing, "doing"},
                                          {Marker::hold, "hold"},
                                          {Marker::review, "review"},
                                          {Marker::done, "done"},
                                          {Marker::deferred, "deferred"},
                                          {Marker::dropped, "dropped"},
                                          {Marker::fog, "fog"}})
      .one_key_object();
}

namespace marker {
std::optional<Marker> from_glyph(char32_t c);
}  // namespace marker

enum class RowFlag { unknown_marker, repeats_number, waits_on_missing };
inline auto describe(RowFlag) {
  // The words use hyphens where the enumerators use underscores, so "unknown-marker" cannot be
  // derived from the name and has to be kept by hand.
  return record::words<RowFlag>("RowFlag", {{RowFlag::unknown_marker, "unknown-marker"},
                                            {RowFlag::repeats_number, "repeats-number"},
                                            {RowFlag::waits_on_missing, "waits-on-missing"}})
      .one_key_object();
}

enum class PointerKind { spec, initiative };
inline auto describe(PointerKind) {
  // Lower-case words for the record format; title_name gives the capitalised ones, and the two
  // must not be swapped, since "Spec" is not in this table.
  return record::words<PointerKind>(
             "PointerKind", {{PointerKind::spec, "spec"}, {PointerKind::initiative, "initiative"}})
      .one_key_object();
}
std::string_view title_name(PointerKind k);

// Carries only the state. Unlike SpecEnd, archived here has no entry name; that is found in the
// end of a PointerOwner.
enum class PointerEnd { text, pending, open, archived, missing };
inline auto describe(PointerEnd) {
  return record::words<PointerEnd>("PointerEnd", {{PointerEnd::text, "text"},
                                                  {PointerEnd::pending, "pending"},
                                                  {PointerEnd::open, "open"},
                                                  {PointerEnd::archived, "archived"},
                                                  {PointerEnd::missing, "missing"}})
      .one_key_object();
}

struct Ticket {
  std::string text;
  // Absent and empty differ: an absent url drops the key, an empty one is written as "".
  std::optional<std::string> url;
  static constexpr std::string_view record_name = "Ticket";
  static auto fields() {
    using namespace record;
    return std::tuple{field("text", &Ticket::text), field("url", &Ticket::url, opt_omit)};
  }
  bool operator==(const Ticket&) const = default;
};

struct StateBullet {
  std::string key;
  std::string text;
  static constexpr std::string_view record_name = "StateBullet";
  static auto fields() {
    using namespace record;
    return std::tuple{field("key", &StateBullet::key), field("text", &StateBullet::text)};
  }
  bool operator==(const StateBullet&) const = default;
};

struct PointerOwner {
  ProjectId project;
  std::string name;
  std::string spec;
  std::optional<std::string> branch;
  std::optional<Counts> counts;
  // Written through Codec<SpecEnd> as a single string, for example "archived:x", beside the
  // owner's other keys.
  SpecEnd end;
  static constexpr std::string_view record_name = "PointerOwner";
  static auto fields() {
    using namespace record;
    return std::tuple{field("project", &PointerOwner::project),
                      field("name", &PointerOwner::name),
                      field("spec", &PointerOwner::spec),
                      field("branch", &PointerOwner::branch, opt_omit),
                      field("counts", &PointerOwner::counts, opt_omit),
                      field("end", &PointerOwner::end)};
  }
  bool operator==(const PointerOwner&) const = default;
};

// Only kind, id and end are sure to appear in the output. With no owners, no counts and differ
// false, a default pointer is written with those three keys, the id as an empty string.
struct RowPointer {
  PointerKind kind = PointerKind::spec;
  std::optional<std::string> home;
  std::string id;
  PointerEnd end = PointerEnd::text;
  std::vector<PointerOwner> owners;
  // Separate from the counts each owner holds; the type itself does no adding or comparing between
  // them.
  std::optional<Counts> counts;
  bool differ = false;
  // Three states: true, false and absent. Test has_value() before reading it, because testing the
  // optional itself is true even when it holds false.
  std::optional<bool> in_start;  // false is written; only absent is left out
  std::optional<std::string> repo;
  static constexpr std::string_view record_name = "RowPointer";
  static auto fields() {
    using namespace record;
    return std::tuple{field("kind", &RowPointer::kind),
                      field("home", &RowPointer::home, opt_omit),
                      field("id", &RowPointer::id),
                      field("end", &RowPointer::end),
                      field("owners", &RowPointer::owners, def_omit()),
                      field("counts", &RowPointer::counts, opt_omit),
                      field("differ", &RowPointer::differ, def_omit()),
                      field("in_start", &RowPointer::in_start, opt_omit),
                      field("repo", &RowPointer::repo, opt_omit)};
  }
  bool operator==(const RowPointer&) const = default;
};

struct SpecRow {
  std::string id;  // the task's key, decimal
  std::optional<std::string> number;
  std::string title;
  // marker and shown are separate values and both are always written, even when equal; setting one
  // does not update the other, so code that fills a row must set both.
  Marker marker = Marker::todo;
  Marker shown = Marker::todo;
  // Eight bits, so the largest depth is 255; a deeper value stored here would wrap, with 256
  // becoming 0.
  std::uint8_t depth = 0;
  // Absent for a row without a parent, which keeps that case apart from an empty string.
  std::optional<std::string> parent;
  std::uint32_t line = 0;
  bool group = false;
  bool heading = false;
  std::optional<std::string> mark;
  std::vector<std::string> notes;
  std::vector<std::string> waits_on;
  std::optional<Ticket> ticket;
  std::optional<std::string> merged;
  std::optional<StateBullet> bullet;
  bool cut = false;
  std::optional<RowPointer> pointer;
  // A list, so one row can carry several flags at once, and an empty list is left out. operator==
  // compares it in order, so the same flags in another order make the rows unequal.
  std::vector<RowFlag> flags;
  bool next = false;

  static constexpr std::string_view record_name = "SpecRow";
  static auto fields() {
    using namespace record;
    // id, title, marker, shown, depth and line have no omission rule and so are present even at
    // zero or empty. The remaining keys show up only when they hold something, which keeps a plain
    // row down to six keys.
    return std::tuple{field("id", &SpecRow::id),
                      field("number", &SpecRow::number, opt_omit),
                      field("title", &SpecRow::title),
                      field("marker", &SpecRow::marker),
                      field("shown", &SpecRow::shown),
                      field("depth", &SpecRow::depth),
                      field("parent", &SpecRow::parent, opt_omit),
                      field("line", &SpecRow::line),
                      field("group", &SpecRow::group, def_omit()),
                      field("heading", &SpecRow::heading, def_omit()),
                      field("mark", &SpecRow::mark, opt_omit),
                      field("notes", &SpecRow::notes, def_omit()),
                      field("waits_on", &SpecRow::waits_on, def_omit()),
                      field("ticket", &SpecRow::ticket, opt_omit),
                      field("merged", &SpecRow::merged, opt_omit),
                      field("bullet", &SpecRow::bullet, opt_omit),
                      field("cut", &SpecRow::cut, def_omit()),
                      field("pointer", &SpecRow::pointer, opt_omit),
                      field("flags", &SpecRow::flags, def_omit()),
                      field("next", &SpecRow::next, def_omit())};
  }
  bool operator==(const SpecRow&) const = default;
};

struct SpecRows {
  std::vector<SpecRow> rows;  // in file order
  // Stored on its own, not computed from rows.size(), so whoever fills rows must set this as well.
  std::uint32_t total = 0;

  // A count as the "total" key holds it: at most 4294967295.
  static std::uint32_t capped(std::uint64_t n) {
    // The comparison happens in 64 bits before the cast. Without it 4294967296 would be cut down
    // to 0; here it becomes 4294967295, while 12 stays 12.
    return n > UINT32_MAX ? UINT32_MAX : static_cast<std::uint32_t>(n);
  }
  static constexpr std::string_view record_name = "SpecRows";
  static auto fields() {
    using namespace record;
    // Writing takes total as it stands; the limit applies only where the filling code calls
    // capped().
    return std::tuple{field("rows", &SpecRows::rows), field("total", &SpecRows::total)};
  }
  bool operator==(const SpecRows&) const = default;
};

}  // namespace brelk
