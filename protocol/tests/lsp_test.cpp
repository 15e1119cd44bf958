// Language-server records in the event form and the reply form, and the brief's words.
#include "protocol/lsp.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace brelk::lsp {
namespace {

// Spliced into the expected strings as it stands, so it must be lower case. It must also be a
// valid id, because the result of from_str is dereferenced without a check.
const std::string kF = "00112233445566778899aabbccddeeff";

// Reply form: to_value builds a generic tree, whose objects keep their keys in byte order at every
// depth, whatever order the record lists them in.
template <class T>
std::string sorted(const T& v) {
  return json::dump(record::to_value(v));
}

// Event form: "ev" goes in first and the record's own keys follow beside it in field order, not
// under a key of their own. This needs a record that is written as an object. A record key named
// "ev" would overwrite the event's name.
template <class T>
std::string event(std::string_view ev, const T& v) {
  json::Ordered out = json::Ordered::object();
  out["ev"] = std::string(ev);
  const json::Ordered body = record::to_ordered(v);  // kept alive: items() only refers to it
  for (const auto& [k, x] : body.items()) out[k] = x;
  return json::dump(out);
}

// Both optional members are empty here, so the tests can set just the state, capabilities or
// reason they are about.
LspServerStatus starting() {
  return LspServerStatus{ProjectId{3}, *FolderId::from_str(kF), "rust", "rust-analyzer",
                         LspState::starting, std::nullopt, std::nullopt};
}

TEST(LspStatusRecord, StartingWithoutCapabilitiesOrReason) {
  // An empty optional leaves its key out altogether; neither "capabilities" nor "reason" appears
  // as null.
  EXPECT_EQ(event("lsp.status", starting()),
            R"({"ev":"lsp.status","project":3,"folder":")" + kF +
                R"(","language":"rust","server":"rust-analyzer","state":"starting"})");
  EXPECT_EQ(sorted(starting()), R"({"folder":")" + kF +
                                    R"(","language":"rust","project":3,"server":"rust-analyzer",)"
                                    R"("state":"starting"})");
}

TEST(LspStatusRecord, CapabilitiesPassedOnAsGiven) {
  // A generic value keeps object keys in byte order, so these are given in that order.
  const char* given[] = {R"({"a":{"b":true,"y":[1,"x",null]},"z":1})", R"([3,2,1])", R"("text")",
                         R"(0)"};
  // An object, an array, a string and a number take turns, because the capabilities may be any
  // JSON value and must not be reshaped.
  for (const char* caps : given) {
    LspServerStatus s = starting();
    s.state = LspState::ready;
    s.capabilities = *json::parse(caps);
    const std::string text = record::to_text(s);
    // The closing brace belongs to the searched text: it shows that capabilities come last and
    // that the unset reason wrote nothing after them.
    EXPECT_NE(text.find(std::string(R"("state":"ready","capabilities":)") + caps + "}"),
              std::string::npos)
        << text;
    // Reading back must give an equal record, nested capabilities included.
    EXPECT_EQ(*record::from_text<LspServerStatus>(text), s);
  }
  LspServerStatus failed = starting();
  failed.state = LspState::failed;
  failed.capabilities = *json::parse(R"({"b":1,"a":2})");
  failed.reason = "the server ended with status 1";
  // In a reply every object comes out sorted, the server's own ones too.
  EXPECT_EQ(sorted(failed), R"({"capabilities":{"a":2,"b":1},"folder":")" + kF +
                                R"(","language":"rust","project":3,)"
                                R"("reason":"the server ended with status 1","server":"rust-analyzer",)"
                                R"("state":"failed"})");
}

TEST(LspStatusRecord, EveryStateWord) {
  // The table is filled by hand, so a new state is covered only once a row is added for it.
  const std::vector<std::pair<LspState, std::string>> words = {
      {LspState::starting, "starting"}, {LspState::ready, "ready"}, {LspState::missing, "missing"},
      {LspState::failed, "failed"},     {LspState::stopped, "stopped"}};
  for (const auto& [state, word] : words) {
    // An enumeration is written as a bare JSON string, hence the quotes around the word.
    EXPECT_EQ(json::dump(record::to_ordered(state)), "\"" + word + "\"");
  }
}

TEST(LspDiagnosticsRecord, BothFormsWithEmptyAndGivenDiagnostics) {
  // The diagnostics are a plain list, not an optional: with nothing to report the key stays and
  // holds [].
  LspDiagnostics d{ProjectId{3}, *FolderId::from_str(kF), "src/main.rs", {}};
  EXPECT_EQ(event("lsp.diagnostics", d), R"({"ev":"lsp.diagnostics","project":3,"folder":")" + kF +
                                             R"(","path":"src/main.rs","diagnostics":[]})");
  EXPECT_EQ(sorted(d),
            R"({"diagnostics":[],"folder":")" + kF + R"(","path":"src/main.rs","project":3})");
  // Entries are passed on as given and need not be objects, which the bare 7 shows.
  d.diagnostics = {*json::parse(R"({"message":"unused","severity":2})"), *json::parse("7")};
  EXPECT_EQ(record::to_text(d), R"({"project":3,"folder":")" + kF +
                                    R"(","path":"src/main.rs","diagnostics":[{"message":"unused",)"
                                    R"("severity":2},7]})");
}

}  // namespace
}  // namespace brelk::lsp

namespace brelk::brief {
namespace {

// Turns each value into its JSON text, so the expected words below carry their quotes. The order
// of the result is the order of the list passed in, not that of the enumeration.
template <class E>
std::vector<std::string> words_of(const std::vector<E>& all) {
  std::vector<std::string> out;
  for (E e : all) out.push_back(json::dump(record::to_ordered(e)));
  return out;
}

TEST(LspBriefWords, InTheirOrder) {
  // The type has to be named in the call, because a braced list gives the compiler nothing to
  // deduce E from.
  EXPECT_EQ(words_of<Band>({Band::fresh, Band::hours, Band::days, Band::weeks}),
            (std::vector<std::string>{"\"fresh\"", "\"hours\"", "\"days\"", "\"weeks\""}));
  EXPECT_EQ(words_of<Tab>({Tab::tasks, Tab::files, Tab::threads, Tab::prs, Tab::agents}),
            (std::vector<std::string>{"\"tasks\"", "\"files\"", "\"threads\"", "\"prs\"",
                                      "\"agents\""}));
  EXPECT_EQ(words_of<LineKind>({LineKind::item, LineKind::asked, LineKind::said, LineKind::count,
                                LineKind::note, LineKind::commit, LineKind::broken,
                                LineKind::recap}),
            (std::vector<std::string>{"\"item\"", "\"asked\"", "\"said\"", "\"count\"", "\"note\"",
                                      "\"commit\"", "\"broken\"", "\"recap\""}));
  EXPECT_EQ(words_of<PartKind>({PartKind::waits, PartKind::broken, PartKind::flight,
                                PartKind::code, PartKind::plan, PartKind::rest}),
            (std::vector<std::string>{"\"waits\"", "\"broken\"", "\"flight\"", "\"code\"",
                                      "\"plan\"", "\"rest\""}));
  // Reading is tried on one word only; the lists above cover writing.
  EXPECT_EQ(*record::from_text<PartKind>(R"("flight")"), PartKind::flight);
  // Words are matched with their case, so a capital letter is enough to be refused.
  EXPECT_FALSE(record::from_text<Tab>(R"("Tasks")"));
}

}  // namespace
}  // namespace brelk::brief
