/*
 * Declares plain value types that know how to describe themselves to the record layer. An enum
 * does it with a describe overload holding its words, a struct with record_name and a fields()
 * tuple tying each key to a member, and a tagged reply with variants(). SpecEnd is the exception:
 * it has its own Codec, since it travels as one string. The types hold no shared state and nest by
 * value, so a SpecList carries its SpecHeads, and those carry their documents, parents, counts and
 * end. Changing a key or word here changes what the other side must read.
 */
#pragma once
// Spec records: a project's specs as "specs.list" answers them, the shared small types of the
// spec records, and the reply of "spec.context". The daemon writes them as value trees (keys
// sorted); every optional value has an omission rule, so none is ever written as null.
//
//   SpecEnd        open | done | archived:<name> | missing | elsewhere, written as its text.
//                  SpecEnd::parse(text) is exact and case-sensitive; "archived:" alone is an
//                  archived end with an empty name, and the whole rest (colons too) is the name.
//   Counts         {"done":D,"total":T}; also kept in the specs domain's snapshot text, read
//                  back with record::from_text (both keys required, repeats refused).
//   SpecFormat     also written to and read from the snapshot text.
//   SpecContextReply  {"kind":"none"|"contract"|"delta"|"prose", ...}.
//
// Store, home and pick records: spec_store.hpp. Rows: spec_rows.hpp. Requests and events:
// spec_requests.hpp.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <variant>
#include <vector>

#include "protocol/ids.hpp"
#include "protocol/record.hpp"

namespace brelk {

enum class SpecFormat { openspec, plain, initiative };
// The unnamed argument only selects the overload by type; its value is not used. The words are the
// external spelling, so renaming an enumerator is harmless to the format while changing a string
// is not.
inline auto describe(SpecFormat) {
  return record::words<SpecFormat>("SpecFormat", {{SpecFormat::openspec, "openspec"},
                                                  {SpecFormat::plain, "plain"},
                                                  {SpecFormat::initiative, "initiative"}})
      .one_key_object();
}

// The words are listed by hand in describe below, so a new value needs its own row there.
enum class SpecHow { work, write, you, call };
inline auto describe(SpecHow) {
  return record::words<SpecHow>("SpecHow", {{SpecHow::work, "work"},
                                            {SpecHow::write, "write"},
                                            {SpecHow::you, "you"},
                                            {SpecHow::call, "call"}})
      .one_key_object();
}

enum class DocumentKind { proposal, design, delta, tasks };
// The word "delta" here is a document's kind; the same word in SpecContextReply is a reply tag,
// and the two tables are independent of each other.
inline auto describe(DocumentKind) {
  return record::words<DocumentKind>("DocumentKind", {{DocumentKind::proposal, "proposal"},
                                                      {DocumentKind::design, "design"},
                                                      {DocumentKind::delta, "delta"},
                                                      {DocumentKind::tasks, "tasks"}})
      .one_key_object();
}

// Where a spec's life stands.
struct SpecEnd {
  // There is no describe table for this enum. A new value needs a case in text(), a comparison in
  // parse() and, if it carries data, a prefix rule like the one for archived.
  enum class Kind { open, done, archived, missing, elsewhere };
  Kind kind = Kind::open;
  // text() ignores the name for the other kinds, but operator== does not: a done end with a
  // leftover name writes "done" and still differs from a plain done end.
  std::string name;  // the archive entry's name; empty unless archived

  // Sets kind and name together, which keeps the rule that a name goes with the archived kind;
  // parse() builds its archived result through it as well.
  static SpecEnd archived(std::string name) { return {Kind::archived, std::move(name)}; }
  // "open", "done", "archived:" + name (unescaped), "missing", "elsewhere".
  std::string text() const;
  // Gives no value for unknown text instead of falling back to open, so the caller can tell a bad
  // string from a real open end.
  static std::optional<SpecEnd> parse(std::string_view text);
  bool operator==(const SpecEnd&) const = default;
};

namespace record {
// Makes a SpecEnd field a JSON string such as "archived:x" and not an object with kind and name.
// The specialization has to be declared before any code that would instantiate Codec<SpecEnd>,
// which is why it stands ahead of the records that use it.
template <>
struct Codec<SpecEnd> {
  // Both writers take their string from text(), so the value tree and the direct text output
  // cannot spell an end differently.
  static void write(json::Ordered& out, const SpecEnd& v) { out = v.text(); }
  static void write_text(TextOut& out, const SpecEnd& v) { put_string(out, v.text()); }
  // Refuses a non-string as a wrong type and an unknown string as a wrong value, two separate
  // errors on the Reader.
  static bool read(const json::Value& in, SpecEnd& out, Reader& r);
};
}  // namespace record

// Three tasks done out of five is {"done":3,"total":5}. Neither field has an omission rule, so
// zeros are written too.
struct Counts {
  std::uint32_t done = 0;
  std::uint32_t total = 0;
  static constexpr std::string_view record_name = "Counts";
  // Each entry pairs a key with a member pointer. The key is a separate string, so a member can be
  // renamed without touching the format, but a member left out of the tuple is neither written nor
  // read, although operator== still compares it.
  static auto fields() {
    using namespace record;
    return std::tuple{field("done", &Counts::done), field("total", &Counts::total)};
  }
  bool operator==(const Counts&) const = default;
};

struct SpecDocument {
  std::string path;
  // The default only fills a fresh object; the key has no omission rule, so "proposal" is written
  // out like the other kinds.
  DocumentKind kind = DocumentKind::proposal;
  static constexpr std::string_view record_name = "SpecDocument";
  static auto fields() {
    using namespace record;
    return std::tuple{field("path", &SpecDocument::path), field("kind", &SpecDocument::kind)};
  }
  bool operator==(const SpecDocument&) const = default;
};

// A spec above the current one.
struct Parent {
  ProjectId project;
  std::string name;
  // Ids and task keys are carried as decimal strings, not JSON numbers, so code comparing them
  // compares text: "7" and "07" are different.
  std::string spec;   // the parent spec's id, decimal
  std::string title;
  std::string task;   // the key of the parent's task that leads here, decimal
  std::optional<std::string> number;
  static constexpr std::string_view record_name = "Parent";
  static auto fields() {
    using namespace record;
    // number is the one key that can be missing; the other five are written even when their
    // strings are empty.
    return std::tuple{field("project", &Parent::project), field("name", &Parent::name),
                      field("spec", &Parent::spec),       field("title", &Parent::title),
                      field("task", &Parent::task),       field("number", &Parent::number, opt_omit)};
  }
  bool operator==(const Parent&) const = default;
};

// The next task of a leaf spec.
struct LeafNext {
  // As in Parent, number is optional while the rest are plain, so an unnumbered task still gives
  // spec, row and title.
  std::string spec;
  std::string row;
  std::optional<std::string> number;
  std::string title;
  static constexpr std::string_view record_name = "LeafNext";
  static auto fields() {
    using namespace record;
    return std::tuple{field("spec", &LeafNext::spec), field("row", &LeafNext::row),
                      field("number", &LeafNext::number, opt_omit),
                      field("title", &LeafNext::title)};
  }
  bool operator==(const LeafNext&) const = default;
};

struct SharedInitiative {
  std::string spec;
  std::uint32_t count = 0;
  static constexpr std::string_view record_name = "SharedInitiative";
  static auto fields() {
    using namespace record;
    return std::tuple{field("spec", &SharedInitiative::spec),
                      field("count", &SharedInitiative::count)};
  }
  bool operator==(const SharedInitiative&) const = default;
};

// Seven keys have no omission rule: id, format, name, path, documents, how and end. A head with
// nothing else set is written with just those, documents as an empty list and end as "open". A
// reader therefore has to take a missing key among the others as absent or default, not as an
// error.
struct SpecHead {
  std::string id;  // decimal
  SpecFormat format = SpecFormat::plain;
  std::string name;
  std::string path;
  std::optional<FolderId> folder;
  std::optional<std::string> base;
  std::optional<std::string> store;
  std::vector<SpecDocument> documents;
  SpecHow how = SpecHow::work;
  std::optional<std::string> agent;
  std::vector<std::string> also;
  SpecEnd end;
  // Absent and {0, 0} are different states: the first leaves the key out, the second writes
  // "done":0 and "total":0.
  std::optional<Counts> counts;
  std::optional<std::string> cause;
  std::vector<std::string> notices;
  // These flags default to false and are left out in that state, so a head without the key
  // "pending" reads back as not pending.
  bool pending = false;
  bool gone = false;
  std::string title;
  bool pinned = false;
  bool in_flight = false;
  std::optional<std::string> next;
  // An empty list is omitted, unlike documents, which is written even when empty.
  std::vector<Parent> parents;
  // Optional so that zero stays a usable value; a plain integer with a default rule could not tell
  // zero from absent.
  std::optional<std::int64_t> activity;
  std::optional<LeafNext> leaf_next;

  static constexpr std::string_view record_name = "SpecHead";
  static auto fields() {
    using namespace record;
    // The rule has to suit the member: opt_omit goes with std::optional members and def_omit()
    // with plain ones, where the default value stands for a missing key. A new optional member
    // added without a rule would break the promise that no null is written.
    return std::tuple{field("id", &SpecHead::id),
                      field("format", &SpecHead::format),
                      field("name", &SpecHead::name),
                      field("path", &SpecHead::path),
                      field("folder", &SpecHead::folder, opt_omit),
                      field("base", &SpecHead::base, opt_omit),
                      field("store", &SpecHead::store, opt_omit),
                      field("documents", &SpecHead::documents),
                      field("how", &SpecHead::how),
                      field("agent", &SpecHead::agent, opt_omit),
                      field("also", &SpecHead::also, def_omit()),
                      field("end", &SpecHead::end),
                      field("counts", &SpecHead::counts, opt_omit),
                      field("cause", &SpecHead::cause, opt_omit),
                      field("notices", &SpecHead::notices, def_omit()),
                      field("pending", &SpecHead::pending, def_omit()),
                      field("gone", &SpecHead::gone, def_omit()),
                      field("title", &SpecHead::title, def_omit()),
                      field("pinned", &SpecHead::pinned, def_omit()),
                      field("in_flight", &SpecHead::in_flight, def_omit()),
                      field("next", &SpecHead::next, opt_omit),
                      field("parents", &SpecHead::parents, def_omit()),
                      field("activity", &SpecHead::activity, opt_omit),
                      field("leaf_next", &SpecHead::leaf_next, opt_omit)};
  }
  bool operator==(const SpecHead&) const = default;
};

// With no specs the list is still written as "specs":[], while lead and initiative disappear when
// absent.
struct SpecList {
  std::vector<SpecHead> specs;
  std::optional<std::string> lead;
  std::optional<SharedInitiative> initiative;
  static constexpr std::string_view record_name = "SpecList";
  static auto fields() {
    using namespace record;
    return std::tuple{field("specs", &SpecList::specs), field("lead", &SpecList::lead, opt_omit),
                      field("initiative", &SpecList::initiative, opt_omit)};
  }
  bool operator==(const SpecList&) const = default;
};

// ---- the reply of "spec.context" --------------------------------------------------------------

struct HistoryLanding {
  // A plain string that this record neither parses nor checks, so its format is up to whoever
  // fills it.
  std::string date;
  std::string change;
  std::string path;
  std::string text;
  static constexpr std::string_view record_name = "HistoryLanding";
  static auto fields() {
    using namespace record;
    return std::tuple{field("date", &HistoryLanding::date), field("change", &HistoryLanding::change),
                      field("path", &HistoryLanding::path), field("text", &HistoryLanding::text)};
  }
  bool operator==(const HistoryLanding&) const = default;
};

struct ActiveDelta {
  std::string change;
  std::string path;
  std::string text;
  static constexpr std::string_view record_name = "ActiveDelta";
  static auto fields() {
    using namespace record;
    // The same keys as HistoryLanding apart from date, with none of them omitted.
    return std::tuple{field("change", &ActiveDelta::change), field("path", &ActiveDelta::path),
                      field("text", &ActiveDelta::text)};
  }
  bool operator==(const ActiveDelta&) const = default;
};

struct SpecIdTarget {
  std::string id;
  // Free text, not an enum: no word table limits it, so a reader must be ready for a kind it does
  // not know.
  std::string kind;
  std::string path;
  static constexpr std::string_view record_name = "SpecIdTarget";
  static auto fields() {
    using namespace record;
    return std::tuple{field("id", &SpecIdTarget::id), field("kind", &SpecIdTarget::kind),
                      field("path", &SpecIdTarget::path)};
  }
  bool operator==(const SpecIdTarget&) const = default;
};

namespace spec_context {
// An alternative without keys of its own; the reply then consists of its tag, {"kind":"none"}.
struct None {
  static constexpr std::string_view record_name = "None";
  static auto fields() { return std::tuple<>{}; }
  bool operator==(const None&) const = default;
};
struct Contract {
  std::string capability;
  // Both lists lack an omission rule, so a contract with no history and no touches still carries
  // two empty arrays.
  std::vector<HistoryLanding> history;
  std::vector<ActiveDelta> touches;
  static constexpr std::string_view record_name = "Contract";
  static auto fields() {
    using namespace record;
    return std::tuple{field("capability", &Contract::capability),
                      field("history", &Contract::history), field("touches", &Contract::touches)};
  }
  bool operator==(const Contract&) const = default;
};
struct Delta {
  std::string change;
  std::string capability;
  bool archived = false;
  // Path and text are separate optionals, so the type allows one without the other; check each
  // before using it.
  std::optional<std::string> main_path;
  std::optional<std::string> main_text;
  static constexpr std::string_view record_name = "Delta";
  static auto fields() {
    using namespace record;
    return std::tuple{field("change", &Delta::change), field("capability", &Delta::capability),
                      field("archived", &Delta::archived, def_omit()),
                      field("main_path", &Delta::main_path, opt_omit),
                      field("main_text", &Delta::main_text, opt_omit)};
  }
  bool operator==(const Delta&) const = default;
};
struct Prose {
  std::vector<SpecIdTarget> targets;
  static constexpr std::string_view record_name = "Prose";
  static auto fields() { return std::tuple{record::field("targets", &Prose::targets)}; }
  bool operator==(const Prose&) const = default;
};
}  // namespace spec_context

struct SpecContextReply {
  // The order matters twice. A default-constructed variant holds its first alternative, so an
  // unset reply is None, and the tag list in variants() follows the same positions.
  std::variant<spec_context::None, spec_context::Contract, spec_context::Delta,
               spec_context::Prose>
      value;
  static constexpr std::string_view record_name = "SpecContextReply";
  static auto variants() {
    // Tags pair with the alternatives by position: index 2 is Delta and the third tag is "delta".
    // Inserting or moving an alternative without the same change here would label replies with the
    // wrong kind.
    return record::tags(&SpecContextReply::value, "kind", {"none", "contract", "delta", "prose"});
  }
  bool operator==(const SpecContextReply&) const = default;
};

}  // namespace brelk
