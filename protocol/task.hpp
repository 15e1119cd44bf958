/*
 * Each record lists its JSON keys in a static fields() that pairs a key text with a member, and
 * the templates of protocol/record.hpp work from that list, so a member added without a field
 * never reaches the wire. The enums give their values words through describe() in the same way.
 * LinkTarget is the exception: it has no key of its own and brings a hand-written codec, which
 * LinkEntry relies on. Replies nest downward, Holds into three kinds of row and LinksReply into
 * LinkEntry. The bodies that concern a single task name it by project, spec, number and text
 * together.
 */
#pragma once
// Task holds: the daemon's replies about which agent holds which task of a spec's task file
// (written only, as value trees with sorted keys), and the bodies of the seven task requests.
//
//   "task.holds" TaskHolds -> Holds        "task.read"   TaskRead   -> ReadReply
//   "task.links" TaskLinks -> LinksReply   "task.start"  TaskStart  -> StartReply
//   "task.hand"  TaskHand  -> HandReply    "task.assign" TaskAssign -> AssignReply
//   "task.clear" TaskClear -> a plain value
//
// A body's keys stand beside "req" and "id" in the request object; keys it does not name are
// ignored, a key given twice in the text is refused, a missing required key is refused.
// "agent" is an unsigned 64-bit integer, "project" a signed one. TaskStart's "subtree" is empty
// when missing (and left out when empty); TaskClear's "agent" is none when missing or null.
//
//   LinkTarget   written without a tag: {"folder":F,"path":P} or {"spec":S,"path":P}.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <variant>
#include <vector>

#include "protocol/ids.hpp"
#include "protocol/record.hpp"
#include "protocol/spec_rows.hpp"

namespace brelk {

enum class HoldHow { claim, start, hand, assign };
// These words are the contract with the other side: an enumerator can be renamed freely, but a
// changed word breaks its readers, and a new enumerator needs a row here to have a word at all.
inline auto describe(HoldHow) {
  return record::words<HoldHow>("HoldHow", {{HoldHow::claim, "claim"},
                                            {HoldHow::start, "start"},
                                            {HoldHow::hand, "hand"},
                                            {HoldHow::assign, "assign"}})
      .one_key_object();
}

// How far the hand-over of a task to its agent has come.
enum class Delivery { waits, sent, manual, ended };
// Used in two replies: HoldWire carries it as an optional, where none leaves the key out, while
// HandReply always writes one of the four words.
inline auto describe(Delivery) {
  return record::words<Delivery>("Delivery", {{Delivery::waits, "waits"},
                                              {Delivery::sent, "sent"},
                                              {Delivery::manual, "manual"},
                                              {Delivery::ended, "ended"}})
      .one_key_object();
}

enum class LinkReason { outside, link, no_file, text };
// The word for no_file is "no-file", with a hyphen; the other three words are spelled like their
// enumerators, so the word cannot be derived from the name.
inline auto describe(LinkReason) {
  return record::words<LinkReason>("LinkReason", {{LinkReason::outside, "outside"},
                                                  {LinkReason::link, "link"},
                                                  {LinkReason::no_file, "no-file"},
                                                  {LinkReason::text, "text"}})
      .one_key_object();
}

// The form in which a started agent receives its task.
enum class Form { argument, none };
inline auto describe(Form) {
  return record::words<Form>("Form", {{Form::argument, "argument"}, {Form::none, "none"}})
      .one_key_object();
}

enum class AssignResult { ok, unchanged };
// There is no word for a failure, so an AssignReply can only tell these two outcomes apart.
inline auto describe(AssignResult) {
  return record::words<AssignResult>(
             "AssignResult", {{AssignResult::ok, "ok"}, {AssignResult::unchanged, "unchanged"}})
      .one_key_object();
}

// One hold as sent to a client. Members marked def_omit or opt_omit drop out of the JSON when they
// are false or none, the rest are written whatever their value: a default HoldWire has
// "matched":false and "how":"claim" but no "hidden", "waiting", "agent" or "delivery". A reader
// must therefore take a missing flag as false.
struct HoldWire {
  std::uint64_t id = 0;
  std::string spec;
  std::string number;
  std::string text;
  // Written beside number and text even when both pairs are equal, so a reader needs no fallback
  // from one pair to the other.
  std::string stored_number;
  std::string stored_text;
  bool matched = false;
  bool hidden = false;
  // None and 0 are different here: none leaves the key out, 0 is written as agent 0.
  std::optional<std::uint64_t> agent;
  bool waiting = false;
  std::optional<TerminalId> terminal;
  HoldHow how = HoldHow::claim;
  std::uint64_t at = 0;
  std::optional<Delivery> delivery;
  std::optional<std::string> title;
  std::optional<Marker> marker;
  static constexpr std::string_view record_name = "HoldWire";
  static auto fields() {
    using namespace record;
    // The key texts are what travels, not the member names; changing a text changes the protocol,
    // and choosing another omit rule changes which keys a reader can count on.
    return std::tuple{field("id", &HoldWire::id),
                      field("spec", &HoldWire::spec),
                      field("number", &HoldWire::number),
                      field("text", &HoldWire::text),
                      field("stored_number", &HoldWire::stored_number),
                      field("stored_text", &HoldWire::stored_text),
                      field("matched", &HoldWire::matched),
                      field("hidden", &HoldWire::hidden, def_omit()),
                      field("agent", &HoldWire::agent, opt_omit),
                      field("waiting", &HoldWire::waiting, def_omit()),
                      field("terminal", &HoldWire::terminal, opt_omit),
                      field("how", &HoldWire::how),
                      field("at", &HoldWire::at),
                      field("delivery", &HoldWire::delivery, opt_omit),
                      field("title", &HoldWire::title, opt_omit),
                      field("marker", &HoldWire::marker, opt_omit)};
  }
  // Compares each member, also those that are left out of the JSON at their default, so two equal
  // holds give equal JSON.
  bool operator==(const HoldWire&) const = default;
};

// A row of Holds::records. Only the agent id may be absent; name and harness are written even when
// empty, so a row without an agent still carries both.
struct RecordWire {
  std::string spec;
  std::string number;
  std::string text;
  std::optional<std::uint64_t> agent;
  std::string name;
  std::string harness;
  std::uint64_t held_at = 0;
  std::uint64_t done_at = 0;
  static constexpr std::string_view record_name = "RecordWire";
  static auto fields() {
    using namespace record;
    return std::tuple{field("spec", &RecordWire::spec),     field("number", &RecordWire::number),
                      field("text", &RecordWire::text),     field("agent", &RecordWire::agent, opt_omit),
                      field("name", &RecordWire::name),     field("harness", &RecordWire::harness),
                      field("held_at", &RecordWire::held_at), field("done_at", &RecordWire::done_at)};
  }
  bool operator==(const RecordWire&) const = default;
};

// A row of Holds::others, which carries its own project id and name because it cannot rely on the
// project the client asked about. No field has an omit rule, so each key is present, "live":false
// included.
struct OtherWire {
  std::string spec;
  std::string number;
  std::string text;
  // A plain integer, not an optional as in HoldWire: a row built without setting it goes out as
  // agent 0.
  std::uint64_t agent = 0;
  std::string name;
  std::string harness;
  bool live = false;
  ProjectId project;
  std::string project_name;
  static constexpr std::string_view record_name = "OtherWire";
  static auto fields() {
    using namespace record;
    return std::tuple{field("spec", &OtherWire::spec),       field("number", &OtherWire::number),
                      field("text", &OtherWire::text),       field("agent", &OtherWire::agent),
                      field("name", &OtherWire::name),       field("harness", &OtherWire::harness),
                      field("live", &OtherWire::live),       field("project", &OtherWire::project),
                      field("project_name", &OtherWire::project_name)};
  }
  bool operator==(const OtherWire&) const = default;
};

// The answer to "task.holds". The three lists are written even when empty, so a default value
// gives {"epoch":0,"holds":[],"others":[],"records":[],"rev":0}, and a client can walk the lists
// without testing for the keys.
struct Holds {
  std::uint64_t epoch = 0;
  std::uint64_t rev = 0;
  std::vector<HoldWire> holds;
  std::vector<RecordWire> records;
  std::vector<OtherWire> others;
  static constexpr std::string_view record_name = "Holds";
  static auto fields() {
    using namespace record;
    return std::tuple{field("epoch", &Holds::epoch), field("rev", &Holds::rev),
                      field("holds", &Holds::holds), field("records", &Holds::records),
                      field("others", &Holds::others)};
  }
  bool operator==(const Holds&) const = default;
};

// The six keys are written whether or not the task was found. A reader must look at found first:
// with found false and nothing else set, line is 0 and the texts are empty, which looks like data
// but is only the defaults.
struct ReadReply {
  bool found = false;
  std::string number;
  std::string text;
  std::uint32_t line = 0;
  std::string body;
  bool cut = false;  // the body was shortened
  static constexpr std::string_view record_name = "ReadReply";
  static auto fields() {
    using namespace record;
    return std::tuple{field("found", &ReadReply::found), field("number", &ReadReply::number),
                      field("text", &ReadReply::text),   field("line", &ReadReply::line),
                      field("body", &ReadReply::body),   field("cut", &ReadReply::cut)};
  }
  bool operator==(const ReadReply&) const = default;
};

namespace link_target {
// The first alternative of LinkTarget's variant, so a default LinkTarget holds an empty
// FolderFile. It has to stay default-constructible for that and for the codec, which makes an
// empty one before reading into it.
struct FolderFile {
  FolderId folder;
  std::string path;
  static constexpr std::string_view record_name = "FolderFile";
  static auto fields() {
    using namespace record;
    return std::tuple{field("folder", &FolderFile::folder), field("path", &FolderFile::path)};
  }
  bool operator==(const FolderFile&) const = default;
};
// Shares "path" with FolderFile and differs only in the other key. If this struct ever gained a
// key named "folder", its JSON would be read back as a FolderFile.
struct SpecFile {
  std::string spec;
  std::string path;
  static constexpr std::string_view record_name = "SpecFile";
  static auto fields() {
    using namespace record;
    return std::tuple{field("spec", &SpecFile::spec), field("path", &SpecFile::path)};
  }
  bool operator==(const SpecFile&) const = default;
};
}  // namespace link_target

// Has no record_name and no fields(), as the JSON object belongs to the shape inside. Two targets
// are equal only when they hold the same shape with equal members; the same path under a folder
// and under a spec differs.
struct LinkTarget {
  std::variant<link_target::FolderFile, link_target::SpecFile> value;
  bool operator==(const LinkTarget&) const = default;
};

namespace record {
// Must stand before LinkEntry and any other use that would instantiate the codec for LinkTarget;
// C++ requires an explicit specialization to be declared before such a use.
template <>
struct Codec<LinkTarget> {
  static void write(json::Ordered& out, const LinkTarget& v);
  // The shape with a "folder" key, else the one with a "spec" key.
  static bool read(const json::Value& in, LinkTarget& out, Reader& r);
};
}  // namespace record

// What became of one href. The type does not tie target and reason together: both are independent
// optionals, and a none is left out, so an entry with neither is just {"href":"..."}. Code that
// builds an entry decides which one to set.
struct LinkEntry {
  std::string href;
  std::optional<LinkTarget> target;
  std::optional<LinkReason> reason;
  static constexpr std::string_view record_name = "LinkEntry";
  static auto fields() {
    using namespace record;
    return std::tuple{field("href", &LinkEntry::href), field("target", &LinkEntry::target, opt_omit),
                      field("reason", &LinkEntry::reason, opt_omit)};
  }
  bool operator==(const LinkEntry&) const = default;
};

struct LinksReply {
  std::vector<LinkEntry> links;
  static constexpr std::string_view record_name = "LinksReply";
  static auto fields() { return std::tuple{record::field("links", &LinksReply::links)}; }
  bool operator==(const LinksReply&) const = default;
};

// The prompt key is left out when none, so a default reply is {"form":"none"}. An empty prompt is
// not none and is still written as "prompt":"".
struct StartReply {
  Form form = Form::none;
  std::optional<std::string> prompt;
  static constexpr std::string_view record_name = "StartReply";
  static auto fields() {
    using namespace record;
    return std::tuple{field("form", &StartReply::form),
                      field("prompt", &StartReply::prompt, opt_omit)};
  }
  bool operator==(const StartReply&) const = default;
};

struct HandReply {
  Delivery delivery = Delivery::waits;
  static constexpr std::string_view record_name = "HandReply";
  static auto fields() { return std::tuple{record::field("delivery", &HandReply::delivery)}; }
  bool operator==(const HandReply&) const = default;
};

struct AssignReply {
  AssignResult result = AssignResult::ok;
  static constexpr std::string_view record_name = "AssignReply";
  static auto fields() { return std::tuple{record::field("result", &AssignReply::result)}; }
  bool operator==(const AssignReply&) const = default;
};

// ---- request bodies -------------------------------------------------------------------------

struct TaskHolds {
  // The only key of this body, and required: there is no form that asks for the holds of several
  // projects at once.
  ProjectId project;
  static constexpr std::string_view record_name = "TaskHolds";
  static auto fields() { return std::tuple{record::field("project", &TaskHolds::project)}; }
  bool operator==(const TaskHolds&) const = default;
};

// Number and text are both required, so a client cannot ask by number alone; an empty text still
// has to be sent as "".
struct TaskRead {
  ProjectId project;
  std::string spec;
  std::string number;
  std::string text;
  static constexpr std::string_view record_name = "TaskRead";
  static auto fields() {
    using namespace record;
    return std::tuple{field("project", &TaskRead::project), field("spec", &TaskRead::spec),
                      field("number", &TaskRead::number), field("text", &TaskRead::text)};
  }
  bool operator==(const TaskRead&) const = default;
};

struct TaskLinks {
  ProjectId project;
  std::string spec;
  // Required even when there is nothing to ask: an empty list is sent as "hrefs":[], unlike
  // TaskStart's subtree, which may be missing.
  std::vector<std::string> hrefs;
  static constexpr std::string_view record_name = "TaskLinks";
  static auto fields() {
    using namespace record;
    return std::tuple{field("project", &TaskLinks::project), field("spec", &TaskLinks::spec),
                      field("hrefs", &TaskLinks::hrefs)};
  }
  bool operator==(const TaskLinks&) const = default;
};

// One task of a subtree, by its number and text.
struct TaskIdentity {
  std::string number;
  std::string text;
  static constexpr std::string_view record_name = "TaskIdentity";
  static auto fields() {
    using namespace record;
    return std::tuple{field("number", &TaskIdentity::number), field("text", &TaskIdentity::text)};
  }
  bool operator==(const TaskIdentity&) const = default;
};

// Starts an agent on the task named by number and text. The tasks of the subtree carry only those
// two parts, since project and spec are given once for the whole body.
struct TaskStart {
  ProjectId project;
  std::string spec;
  std::string number;
  std::string text;
  std::string harness;
  TerminalId terminal;
  std::vector<TaskIdentity> subtree;
  static constexpr std::string_view record_name = "TaskStart";
  static auto fields() {
    using namespace record;
    return std::tuple{field("project", &TaskStart::project),   field("spec", &TaskStart::spec),
                      field("number", &TaskStart::number),     field("text", &TaskStart::text),
                      field("harness", &TaskStart::harness),   field("terminal", &TaskStart::terminal),
                      field("subtree", &TaskStart::subtree, def_omit())};
  }
  bool operator==(const TaskStart&) const = default;
};

// The body of "task.hand"; "task.assign" has the same keys.
struct TaskHand {
  ProjectId project;
  std::string spec;
  std::string number;
  std::string text;
  std::uint64_t agent = 0;
  // TaskAssign is an alias, so this name stands for both bodies and the compiler sees one type:
  // overloads or template specializations cannot tell hand from assign, and the caller must keep
  // the request's name to know which was meant.
  static constexpr std::string_view record_name = "TaskHand";
  static auto fields() {
    using namespace record;
    return std::tuple{field("project", &TaskHand::project), field("spec", &TaskHand::spec),
                      field("number", &TaskHand::number), field("text", &TaskHand::text),
                      field("agent", &TaskHand::agent)};
  }
  bool operator==(const TaskHand&) const = default;
};
using TaskAssign = TaskHand;

struct TaskClear {
  ProjectId project;
  std::string spec;
  std::string number;
  std::string text;
  // A number, 0 included, names an agent: "agent":0 gives an optional holding 0, while
  // "agent":null gives none.
  std::optional<std::uint64_t> agent;  // the agent whose hold is cleared, when one is named
  static constexpr std::string_view record_name = "TaskClear";
  static auto fields() {
    using namespace record;
    return std::tuple{field("project", &TaskClear::project), field("spec", &TaskClear::spec),
                      field("number", &TaskClear::number),   field("text", &TaskClear::text),
                      field("agent", &TaskClear::agent, opt_omit)};
  }
  bool operator==(const TaskClear&) const = default;
};

}  // namespace brelk
