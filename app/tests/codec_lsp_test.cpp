// The window's reading of the language-server events, and the bytes their records give the page.
#include <gtest/gtest.h>

#include "app/codec/codec.hpp"

namespace brelk::app::codec {
namespace {

// A std::string rather than a character pointer, so that raw literals can be joined to it with +
// directly.
const std::string kF = "00112233445566778899aabbccddeeff";

// What an event body read as: the page's payload (the record written again, as the bridge
// writes it), or "fails <message>".
template <class T>
std::string read_as(const std::string& body) {
  // Unwraps in three steps, read, event, then record type, and each step that fails returns a text
  // of its own. None of them starts with a brace, so none can be mistaken for a payload, and the
  // failed comparison prints what was read instead.
  auto read = from_daemon(body);
  if (!read) return "fails " + read.error().message;
  const auto* event = std::get_if<control::Event>(&*read);
  if (!event) return "not an event";
  const auto* record = std::get_if<T>(&event->value);
  if (!record) return "another event: " + std::string(event->name());
  return record::to_text(*record);
}

// Takes the members of the body without its outer braces and puts the tag in front. The keys must
// not be empty or end in a comma, or the body is no longer valid JSON.
std::string status(const std::string& keys) { return read_as<control::ev::LspStatus>(R"({"ev":"lsp.status",)" + keys + "}"); }
std::string diagnostics(const std::string& keys) {
  return read_as<control::ev::LspDiagnostics>(R"({"ev":"lsp.diagnostics",)" + keys + "}");
}

// One row: what goes in after the tag, and what read_as must give back for it.
struct Case {
  std::string keys;
  std::string want;  // the payload, or the start of "fails ..."
};

// A payload must match to the byte, but a failure only by its start, so rows can name the part of
// the message that matters: "fails invalid type: null" holds whatever the reader says it expected.
// Payloads start with a brace, so the prefix test cannot confuse the two.
void check(const Case& c, std::string got) {
  if (c.want.starts_with("fails")) {
    EXPECT_TRUE(got.starts_with(c.want)) << c.keys << "\n  read: " << got;
  } else {
    EXPECT_EQ(got, c.want) << c.keys;
  }
}

TEST(LspStatusReader, KeysNullsStatesAndTheirPayloads) {
  // The pieces are nested prefixes: ids holds project and folder, and least adds language and
  // server. Both end in a comma, so a row must go on with at least one key or cut the comma off.
  const std::string ids = R"("project":3,"folder":")" + kF + R"(",)";
  const std::string least = ids + R"("language":"rust","server":"ra",)";
  // The start of the expected payload, with no "ev" key and its object left open; each row appends
  // the state, any optional keys and the closing brace. The record is written in a fixed order,
  // whatever order the body had.
  const std::string out = R"({"project":3,"folder":")" + kF + R"(","language":"rust","server":"ra",)";
  // Some outcomes are easy to break. Null for capabilities or reason counts as absent, so neither
  // is written back, while null for a required key fails. The object form of a state takes null or
  // {} as its content, but not 1, and exactly one key. A project of 3.0 is refused although it is
  // a whole number. Sorting applies to object keys at every depth, and array elements keep their
  // places.
  const Case cases[] = {
      // The five required keys alone, and in any order, with keys of no record.
      {least + R"("state":"starting")", out + R"("state":"starting"})"},
      {R"("state":"ready","server":"ra","extra":[1],"language":"rust","folder":")" + kF + R"(","project":3)",
       out + R"("state":"ready"})"},
      // A folder id in upper case reads, and is written in lower case.
      {R"("project":3,"folder":"00112233445566778899AABBCCDDEEFF","language":"rust","server":"ra","state":"ready")",
       out + R"("state":"ready"})"},
      // Missing and null keys.
      {R"("folder":")" + kF + R"(","language":"rust","server":"ra","state":"ready")", "fails missing field `project`"},
      {R"("project":3,"language":"rust","server":"ra","state":"ready")", "fails missing field `folder`"},
      {ids + R"("server":"ra","state":"ready")", "fails missing field `language`"},
      {ids + R"("language":"rust","state":"ready")", "fails missing field `server`"},
      {least.substr(0, least.size() - 1), "fails missing field `state`"},
      {R"("project":null,"folder":")" + kF + R"(","language":"rust","server":"ra","state":"ready")",
       "fails invalid type: null"},
      {least + R"("state":null)", "fails invalid type: null"},
      {ids + R"("language":null,"server":"ra","state":"ready")", "fails invalid type: null"},
      {least + R"("state":"failed","capabilities":null,"reason":null)", out + R"("state":"failed"})"},
      {least + R"("state":"failed","reason":"exit 1")", out + R"("state":"failed","reason":"exit 1"})"},
      {least + R"("state":"failed","reason":5)", "fails invalid type: integer `5`"},
      // States: exact words, or the one-key object of one.
      {least + R"("state":"Ready")", "fails unknown variant `Ready`"},
      {least + R"("state":"running")", "fails unknown variant `running`"},
      {least + R"("state":{"ready":null})", out + R"("state":"ready"})"},
      {least + R"("state":{"stopped":{}})", out + R"("state":"stopped"})"},
      {least + R"("state":{"ready":1})", "fails invalid type: integer `1`"},
      {least + R"("state":{"ready":null,"failed":null})", "fails invalid value: map"},
      {least + R"("state":{"Ready":null})", "fails unknown variant `Ready`"},
      {least + R"("state":1)", "fails invalid type: integer `1`"},
      // A project id is a signed integer, never a string.
      {R"("project":"3","folder":")" + kF + R"(","language":"rust","server":"ra","state":"ready")",
       "fails invalid type: string \"3\", expected i64"},
      {R"("project":-3,"folder":")" + kF + R"(","language":"rust","server":"ra","state":"ready")",
       R"({"project":-3,"folder":")" + kF + R"(","language":"rust","server":"ra","state":"ready"})"},
      {R"("project":3.0,"folder":")" + kF + R"(","language":"rust","server":"ra","state":"ready")",
       "fails invalid type: floating point"},
      {R"("project":3,"folder":"xyz","language":"rust","server":"ra","state":"ready")", "fails not a folder id"},
      // Capabilities pass through: any value, every object's keys in byte order.
      {least + R"("state":"ready","capabilities":{})", out + R"("state":"ready","capabilities":{}})"},
      {least + R"("state":"ready","capabilities":[3,"x",null])", out + R"("state":"ready","capabilities":[3,"x",null]})"},
      {least + R"("reason":"late","capabilities":{"z":{"y":1,"b":[{"k":2,"a":1}]},"a":true},"state":"ready")",
       out + R"("state":"ready","capabilities":{"a":true,"z":{"b":[{"a":1,"k":2}],"y":1}},"reason":"late"})"},
  };
  // Only non-fatal checks are used, so one wrong row does not hide the others.
  for (const Case& c : cases) check(c, status(c.keys));
}

TEST(LspDiagnosticsReader, KeysAndThePassedOnDiagnostics) {
  // Ends in a comma like the prefixes of the status test, which is why the missing-key row trims
  // its last character.
  const std::string head = R"("project":3,"folder":")" + kF + R"(","path":"src/a.rs",)";
  const std::string out = R"({"project":3,"folder":")" + kF + R"(","path":"src/a.rs",)";
  // The list must be an array, so null and {} fail, but its elements are not looked into: 1, "x"
  // and null all pass. Objects inside are written with sorted keys even within nested arrays, as
  // {"z":0,"a":0} under "code" comes out with "a" first.
  const Case cases[] = {
      {head + R"("diagnostics":[])", out + R"("diagnostics":[]})"},
      {head + R"("diagnostics":[1,"x",null])", out + R"("diagnostics":[1,"x",null]})"},
      {head + R"("diagnostics":[{"range":{"start":1,"end":2},"message":"m","code":[{"z":0,"a":0}]}])",
       out + R"("diagnostics":[{"code":[{"a":0,"z":0}],"message":"m","range":{"end":2,"start":1}}]})"},
      {head.substr(0, head.size() - 1), "fails missing field `diagnostics`"},
      {head + R"("diagnostics":null)", "fails invalid type: null"},
      {head + R"("diagnostics":{})", "fails invalid type: map"},
      {R"("project":3,"folder":")" + kF + R"(","diagnostics":[])", "fails missing field `path`"},
      {R"("project":"3","folder":")" + kF + R"(","path":"a","diagnostics":[])", "fails invalid type: string \"3\""},
      {R"("project":-3,"folder":")" + kF + R"(","path":"a","diagnostics":[],"x":1)",
       R"({"project":-3,"folder":")" + kF + R"(","path":"a","diagnostics":[]})"},
  };
  for (const Case& c : cases) check(c, diagnostics(c.keys));
}

// What the daemon writes for these events reads back equal, with every optional value and none.
TEST(LspAgreement, TheDaemonsEventsReadBackEqual) {
  const FolderId folder = *FolderId::from_str(kF);
  // Both optional members are empty here; full starts as a copy, so the two differ only in the
  // state and the members set below.
  lsp::LspServerStatus bare{ProjectId{3}, folder, "rust", "ra", lsp::LspState::starting, std::nullopt, std::nullopt};
  lsp::LspServerStatus full = bare;
  full.state = lsp::LspState::failed;
  // The keys are given out of order and one value is null, so the comparison and the payload text
  // further down both depend on how nested values are kept.
  full.capabilities = *json::parse(R"({"b":{"d":1,"c":[2]},"a":null})");
  full.reason = "ended";
  // An empty list and a negative project id, the counterpart of the event below with three
  // diagnostics of different JSON types.
  lsp::LspDiagnostics none{ProjectId{-4}, folder, "a", {}};
  lsp::LspDiagnostics some{ProjectId{4}, folder, "dir/b c.rs", {json::Value(1), json::Value(nullptr), *json::parse(R"({"y":2,"x":1})")}};
  for (const auto& sent : {control::Event{bare}, control::Event{full}, control::Event{none}, control::Event{some}}) {
    const std::string text = sent.to_text();
    auto read = from_daemon(text);
    // Stops the test before the dereference below if the daemon's own text does not read.
    ASSERT_TRUE(read) << text << ": " << read.error().message;
    const auto& event = std::get<control::Event>(*read);
    EXPECT_EQ(event.name(), sent.name());
    // The loop mixes two event types, so the comparison is chosen by what was read. In the other
    // branch std::get throws if either side is not a diagnostics event, which fails the test too.
    if (const auto* s = std::get_if<control::ev::LspStatus>(&event.value)) {
      EXPECT_EQ(*s, std::get<control::ev::LspStatus>(sent.value)) << text;
    } else {
      EXPECT_EQ(std::get<control::ev::LspDiagnostics>(event.value), std::get<control::ev::LspDiagnostics>(sent.value))
          << text;
    }
  }
  // The page's payload is the daemon's event text without "ev".
  EXPECT_EQ(record::to_text(full), R"({"project":3,"folder":")" + kF +
                                       R"(","language":"rust","server":"ra","state":"failed",)"
                                       R"("capabilities":{"a":null,"b":{"c":[2],"d":1}},"reason":"ended"})");
  // substr(1) drops the payload's opening brace, because the tag's literal has already opened the
  // object. The event text is thus the tag first, then the record byte for byte.
  EXPECT_EQ(control::Event{full}.to_text(), R"({"ev":"lsp.status",)" + record::to_text(full).substr(1));
}

}  // namespace
}  // namespace brelk::app::codec
