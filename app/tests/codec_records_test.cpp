// The window's reading of terminal records, the layout with its harness rows, and the questions
// a close or a removal asks: the same JSON in a reply value and in an event body, the window's
// own defaults over the daemon's tables, and a web UI command's visibility argument.
#include "app/codec/codec.hpp"

#include <gtest/gtest.h>

#include "protocol/control_layout.hpp"

namespace brelk::app::codec {
namespace {

using control::Asked;
using control::Asks;
using control::LayoutBodies;
using control::RemoveAsks;
using control::TerminalInfo;
namespace ev = control::ev;

const std::string kT = "00112233445566778899aabbccddeeff";
const std::string kT2 = "ffeeddccbbaa99887766554433221100";
const TerminalId kTerm = *TerminalId::from_str(kT);
const TerminalId kTerm2 = *TerminalId::from_str(kT2);
const FolderId kFolder = *FolderId::from_str("0123456789abcdef0123456789abcdef");

struct Road {
  const char* name;
  record::Policy policy;
};
const Road kRoads[] = {{"reply value", kReplyValue}, {"event body", kEventBody}};

json::Value parsed(std::string_view text) {
  auto v = json::parse(text);
  EXPECT_TRUE(v) << text;
  return v ? *v : json::Value();
}

// "reads" or the reader's message.
template <class T>
std::string outcome(const json::Value& v, record::Policy policy) {
  auto read = record::from_value<T>(v, policy);
  return read ? "reads" : read.error().message;
}

// `base` with `key` set to the JSON text `value`, or removed when there is none.
json::Value with(json::Value base, std::string_view key, std::optional<std::string_view> value) {
  if (value) {
    base[std::string(key)] = parsed(*value);
  } else {
    base.erase(std::string(key));
  }
  return base;
}

struct KeyCase {
  std::string_view key;
  std::optional<std::string_view> value;  // none: the key is left out
  std::string want;                       // "reads" or the reader's message
};

// Each case on each road: the same JSON reads, or fails with the same message, in both.
template <class T>
void check_keys(const json::Value& base, std::initializer_list<KeyCase> cases) {
  for (const auto& c : cases) {
    const json::Value v = with(base, c.key, c.value);
    for (const auto& road : kRoads) {
      EXPECT_EQ(outcome<T>(v, road.policy), c.want) << road.name << ": " << json::dump(v);
    }
  }
}

const json::Value kTerminal = parsed(R"({"id":")" + kT + R"(","folder":"x","running":true,"opened_at":1,"next_offset":0})");

TEST(TerminalInfo, KeysWidthsAndDefaultsOnBothRoads) {
  check_keys<TerminalInfo>(
      kTerminal,
      {
          {"title", "\"x\"", "reads"},
          // Required, null refused.
          {"id", std::nullopt, "missing field `id`"},
          {"folder", std::nullopt, "missing field `folder`"},
          {"running", std::nullopt, "missing field `running`"},
          {"opened_at", std::nullopt, "missing field `opened_at`"},
          {"next_offset", std::nullopt, "missing field `next_offset`"},
          {"running", "null", "invalid type: null, expected a boolean"},
          {"id", "null", "invalid type: null, expected a string"},
          {"id", "\"0011\"", "not a terminal id: \"0011\""},
          // The window's defaults: missing reads false, null does not read.
          {"marks", "null", "invalid type: null, expected a boolean"},
          {"unseen", "null", "invalid type: null, expected a boolean"},
          {"mac_restarted", "null", "invalid type: null, expected a boolean"},
          {"marks", "1", "invalid type: integer `1`, expected a boolean"},
          // Widths.
          {"status", "255", "reads"},
          {"status", "256", "invalid value: integer `256`, expected u8"},
          {"status", "-1", "invalid value: integer `-1`, expected u8"},
          {"project", "-5", "reads"},
          {"project", "9223372036854775808", "invalid value: integer `9223372036854775808`, expected i64"},
          {"opened_at", "-1", "invalid value: integer `-1`, expected u64"},
          {"opened_at", "18446744073709551615", "reads"},
          {"opened_at", "1.5", "invalid type: floating point `1.5`, expected u64"},
          {"next_offset", "\"0\"", "invalid type: string \"0\", expected u64"},
          // Optional keys, and what they hold.
          {"cause", "null", "reads"},
          {"cause", "7", "invalid type: integer `7`, expected variant identifier"},
          {"reason", "\"spawn-failed\"", "reads"},
          {"folder_id", "\"0123456789ABCDEF0123456789ABCDEF\"", "reads"},
          {"folder_id", "\"x\"", "not a folder id: \"x\""},
          {"command", "{}", "reads"},
          {"command", R"({"name":null,"line":"make all"})", "reads"},
          {"command", R"({"name":3})", "invalid type: integer `3`, expected a string"},
          // An object on every road, never the array of its values.
          {"command", R"(["make","make all"])", "invalid type: sequence, expected struct Running"},
      });

  for (const auto& road : kRoads) {
    SCOPED_TRACE(road.name);
    auto bare = record::from_value<TerminalInfo>(kTerminal, road.policy);
    ASSERT_TRUE(bare) << bare.error().message;
    EXPECT_EQ(bare->id, kTerm);
    EXPECT_FALSE(bare->marks || bare->unseen || bare->mac_restarted);
    EXPECT_FALSE(bare->cause || bare->reason || bare->path || bare->project || bare->folder_id || bare->shell ||
                 bare->command || bare->status || bare->last_command || bare->at);
    // Unknown and case-changed causes and failures read as "other".
    for (std::string_view word : {"shell-vanished", "Shell-Exited", ""}) {
      json::Value v = with(kTerminal, "cause", "\"x\"");
      v["cause"] = std::string(word);
      v["reason"] = std::string(word);
      auto read = record::from_value<TerminalInfo>(v, road.policy);
      ASSERT_TRUE(read) << word;
      EXPECT_EQ(read->cause, control::EndCause::other) << word;
      EXPECT_EQ(read->reason, control::StartFailure::other) << word;
    }
    auto command = record::from_value<TerminalInfo>(with(kTerminal, "command", R"({"line":"make all"})"), road.policy);
    ASSERT_TRUE(command);
    EXPECT_EQ(command->command, (control::Running{std::nullopt, Private("make all")}));
    // A whole terminal record as an array does not read.
    EXPECT_EQ(outcome<TerminalInfo>(json::Value::array({kT, "x", true, nullptr, nullptr, nullptr, 1, 0}), road.policy),
              "invalid type: sequence, expected struct TerminalInfo");
  }
  // The daemon's own reading keeps its table: the flags are required there.
  EXPECT_EQ(outcome<TerminalInfo>(kTerminal, record::Policy{}), "missing field `marks`");
}

TEST(TerminalInfo, TheListReplyAndTheTerminalEventsReadTheSameRecord) {
  const json::Value full = with(with(kTerminal, "marks", "true"), "command", R"({"name":"make"})");
  auto list = from_daemon(R"({"re":4,"ok":[)" + json::dump(kTerminal) + "," + json::dump(full) + "]}");
  ASSERT_TRUE(list);
  auto terminals = record::from_value<std::vector<TerminalInfo>>(*std::get<control::Reply>(*list).value(), kReplyValue);
  ASSERT_TRUE(terminals) << terminals.error().message;
  ASSERT_EQ(terminals->size(), 2u);
  for (std::string_view name : {"terminal.opened", "terminal.changed"}) {
    for (std::size_t k = 0; k < 2; ++k) {
      const std::string body = R"({"ev":")" + std::string(name) + R"(","terminal":)" +
                               json::dump(k == 0 ? kTerminal : full) + "}";
      auto read = from_daemon(body);
      ASSERT_TRUE(read) << body << ": " << read.error().message;
      const auto& event = std::get<control::Event>(*read);
      const TerminalInfo& info = name == "terminal.opened" ? std::get<ev::TerminalOpened>(event.value).terminal
                                                           : std::get<ev::TerminalChanged>(event.value).terminal;
      EXPECT_EQ(info, (*terminals)[k]) << body;
    }
  }
  // One record that does not read fails the whole list, and the whole event.
  auto bad_list = from_daemon(R"({"re":4,"ok":[)" + json::dump(kTerminal) + "," +
                              json::dump(with(kTerminal, "unseen", "null")) + "]}");
  ASSERT_TRUE(bad_list);
  auto none = record::from_value<std::vector<TerminalInfo>>(*std::get<control::Reply>(*bad_list).value(), kReplyValue);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message, "invalid type: null, expected a boolean");
  auto bad_event = from_daemon(R"({"ev":"terminal.changed","terminal":)" +
                               json::dump(with(kTerminal, "next_offset", std::nullopt)) + "}");
  ASSERT_FALSE(bad_event);
  EXPECT_EQ(bad_event.error().message, "missing field `next_offset`");
  EXPECT_EQ(from_daemon(R"({"ev":"terminal.opened","terminal":[")" + kT + R"(","x",true,null,null,null,1,0]})")
                .error()
                .message,
            "invalid type: sequence, expected struct TerminalInfo");
}

TEST(OpenedTerminal, NamesItsTerminal) {
  for (const auto& road : kRoads) {
    EXPECT_EQ(outcome<control::OpenedTerminal>(parsed(R"({"id":")" + kT + R"(","x":1})"), road.policy), "reads");
    EXPECT_EQ(outcome<control::OpenedTerminal>(parsed("{}"), road.policy), "missing field `id`");
    EXPECT_EQ(outcome<control::OpenedTerminal>(parsed(R"({"id":null})"), road.policy),
              "invalid type: null, expected a string");
  }
}

TEST(LayoutBodies, KeysDefaultsAndMapsOnBothRoads) {
  const json::Value rows = parsed(R"({"harnesses":[{"id":"a","name":"A","short_name":"a","icon":"<svg/>"}]})");
  check_keys<LayoutBodies>(
      rows, {
                {"harnesses", std::nullopt, "reads"},
                {"harnesses", "null", "invalid type: null, expected a sequence"},
                {"harnesses", "{}", "invalid type: map, expected a sequence"},
                {"harnesses", R"([{"id":"a","name":"A","short_name":"a"}])", "missing field `icon`"},
                {"harnesses", R"([{"id":"a","name":"A","short_name":"a","icon":null}])",
                 "invalid type: null, expected a string"},
                {"harnesses", R"([{"id":"a","name":"A","short_name":"a","icon":"i","installed":true}])", "reads"},
                {"harnesses", R"([["a","A","a","i"]])", "invalid type: sequence, expected struct HarnessRow"},
                {"panes", R"({"a":"b"})", "reads"},
                {"panes", R"({"a":1})", "invalid type: integer `1`, expected a string"},
                {"panes", "null", "reads"},
                {"stages", R"({})", "reads"},
                {"recents", R"(["a"])", "invalid type: sequence, expected a map"},
                {"layout", "null", "reads"},
                {"walkthrough", "3", "invalid type: integer `3`, expected a string"},
            });
  for (const auto& road : kRoads) {
    SCOPED_TRACE(road.name);
    auto empty = record::from_value<LayoutBodies>(parsed("{}"), road.policy);
    ASSERT_TRUE(empty);
    EXPECT_EQ(*empty, LayoutBodies{});
    // Map keys are held in byte order, not as numbers.
    auto panes = record::from_value<LayoutBodies>(parsed(R"({"panes":{"7":"seven","10":"ten","-":"x"}})"), road.policy);
    ASSERT_TRUE(panes);
    std::vector<std::string> keys;
    for (const auto& [k, v] : *panes->panes) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"-", "10", "7"}));
  }
  EXPECT_EQ(outcome<LayoutBodies>(parsed("{}"), record::Policy{}), "missing field `harnesses`");
}

TEST(Asks, KeysAndWidthsOnBothRoads) {
  const json::Value asks = parsed(R"({"asks":[{"terminal":")" + kT + R"("}]})");
  check_keys<Asks>(asks, {
                             {"asks", std::nullopt, "missing field `asks`"},
                             {"asks", "null", "invalid type: null, expected a sequence"},
                             {"asks", "[]", "reads"},
                             {"asks", "[{}]", "missing field `terminal`"},
                             {"asks", R"([{"terminal":")" + kT + R"(","command":null}])", "reads"},
                             {"asks", R"([{"terminal":")" + kT + R"(","command":5}])",
                              "invalid type: integer `5`, expected a string"},
                             {"asks", R"([[")" + kT + R"(","make"]])", "invalid type: sequence, expected struct Asked"},
                             {"threads", "4294967295", "reads"},
                             {"threads", "4294967296", "invalid value: integer `4294967296`, expected u32"},
                             {"threads", "-1", "invalid value: integer `-1`, expected u32"},
                             {"threads", "null", "invalid type: null, expected u32"},
                         });
  const json::Value remove = parsed(R"({"asks":[],"comments":0,"threads":0})");
  check_keys<RemoveAsks>(remove, {
                                     {"comments", std::nullopt, "missing field `comments`"},
                                     {"threads", std::nullopt, "missing field `threads`"},
                                     {"asks", std::nullopt, "missing field `asks`"},
                                     {"asks", "null", "invalid type: null, expected a sequence"},
                                     {"comments", "4294967295", "reads"},
                                     {"comments", "4294967296", "invalid value: integer `4294967296`, expected u32"},
                                     {"asks", "[{\"command\":\"x\"}]", "missing field `terminal`"},
                                 });
  for (const auto& road : kRoads) {
    auto read = record::from_value<Asks>(asks, road.policy);
    ASSERT_TRUE(read);
    EXPECT_EQ(*read, (Asks{{Asked{kTerm, std::nullopt}}, 0}));
    EXPECT_EQ(outcome<Asks>(json::Value::array({json::Value::array()}), road.policy),
              "invalid type: sequence, expected struct Asks");
  }
}

// The word read, or the reader's message.
template <class E>
std::string word(const json::Value& v, record::Policy policy) {
  auto read = record::from_value<E>(v, policy);
  return read ? std::string(describe(E{}).word(*read)) : read.error().message;
}

TEST(Enumerations, SpellingsFallbacksAndCase) {
  struct Case {
    std::string (*read)(const json::Value&, record::Policy);
    std::string_view text;
    std::string want;
  };
  const Case cases[] = {
      {word<control::EndCause>, R"("shell-exited")", "shell-exited"},
      {word<control::EndCause>, R"("daemon-stopped")", "daemon-stopped"},
      {word<control::EndCause>, R"("shell-could-not-start")", "shell-could-not-start"},
      {word<control::EndCause>, R"("other")", "other"},
      {word<control::EndCause>, R"("Daemon-Stopped")", "other"},
      {word<control::EndCause>, R"({"daemon-stopped":null})", "daemon-stopped"},
      {word<control::EndCause>, R"(2)", "invalid type: integer `2`, expected variant identifier"},
      {word<control::StartFailure>, R"("not-found")", "not-found"},
      {word<control::StartFailure>, R"("not-executable")", "not-executable"},
      {word<control::StartFailure>, R"("spawn-failed")", "spawn-failed"},
      {word<control::StartFailure>, R"("NOT-FOUND")", "other"},
      {word<control::StartFailure>, R"(null)", "invalid type: null, expected variant identifier"},
      {word<control::Visibility>, R"("local")", "local"},
      {word<control::Visibility>, R"("github")", "github"},
      {word<control::Visibility>, R"("GitHub")", "unknown variant `GitHub`, expected `local` or `github`"},
      {word<control::Turn>, R"("you")", "you"},
      {word<control::Turn>, R"("agent")", "agent"},
      {word<control::Turn>, R"("reviewer")", "reviewer"},
      {word<control::Turn>, R"("Agent")", "unknown variant `Agent`, expected one of `you`, `agent`, `reviewer`"},
      {word<control::StopCause>, R"("request")", "request"},
      {word<control::StopCause>, R"("sigterm")", "sigterm"},
      {word<control::StopCause>, R"("SIGTERM")", "unknown variant `SIGTERM`, expected `request` or `sigterm`"},
      {word<control::StopCause>, R"("signal")", "unknown variant `signal`, expected `request` or `sigterm`"},
      {word<control::StopCause>, R"({"sigterm":null})", "sigterm"},
      {word<control::SetupStatus>, R"("configured")", "configured"},
      {word<control::SetupStatus>, R"("not-configured")", "not-configured"},
      {word<control::SetupStatus>, R"("needs-attention")", "needs-attention"},
      {word<control::SetupStatus>, R"("Configured")",
       "unknown variant `Configured`, expected one of `configured`, `not-configured`, `needs-attention`"},
      {word<control::SetupStatus>, R"("not_configured")",
       "unknown variant `not_configured`, expected one of `configured`, `not-configured`, `needs-attention`"},
  };
  for (const auto& c : cases) {
    for (const auto& road : kRoads) EXPECT_EQ(c.read(parsed(c.text), road.policy), c.want) << road.name << ": " << c.text;
  }
  // In the events that carry them.
  EXPECT_TRUE(from_daemon(R"({"ev":"stopping","cause":"sigterm"})"));
  EXPECT_EQ(from_daemon(R"({"ev":"stopping","cause":"Request"})").error().message,
            "unknown variant `Request`, expected `request` or `sigterm`");
  EXPECT_EQ(from_daemon(R"({"ev":"install.changed","harness":"h","status":"Needs-attention"})").error().message,
            "unknown variant `Needs-attention`, expected one of `configured`, `not-configured`, `needs-attention`");
  auto ended = from_daemon(R"({"ev":"terminal.ended","terminal":")" + kT + R"(","cause":"lost","reason":"gone"})");
  ASSERT_TRUE(ended);
  const auto& e = std::get<ev::TerminalEnded>(std::get<control::Event>(*ended).value);
  EXPECT_EQ(e.cause, control::EndCause::other);
  EXPECT_EQ(e.reason, control::StartFailure::other);
}

TEST(Visibility, AsACommandArgument) {
  struct Case {
    std::string_view args;
    std::string required;  // the word read, or the message
    std::string optional;  // the word read, "none", or the message
  };
  const std::string unknown = "unknown variant `GitHub`, expected `local` or `github`";
  const std::string wrong = "invalid type: integer `1`, expected variant identifier";
  const Case cases[] = {
      {R"({"visibility":"local"})", "local", "local"},
      {R"({"visibility":"github","body":"x"})", "github", "github"},
      {R"({"visibility":{"github":null}})", "github", "github"},
      {R"({})", "missing field `visibility`", "none"},
      {R"({"visibility":null})", "invalid type: null, expected variant identifier", "none"},
      {R"({"visibility":"GitHub"})", unknown, unknown},
      {R"({"visibility":""})", "unknown variant ``, expected `local` or `github`",
       "unknown variant ``, expected `local` or `github`"},
      {R"({"visibility":1})", wrong, wrong},
      {R"({"visibility":["github"]})", "invalid type: sequence, expected variant identifier",
       "invalid type: sequence, expected variant identifier"},
      {R"("github")", "invalid type: string \"github\", expected struct VisibilityArgument",
       "invalid type: string \"github\", expected struct VisibilityArgument"},
  };
  for (const auto& c : cases) {
    const json::Value args = parsed(c.args);
    auto required = visibility_argument(args);
    EXPECT_EQ(required ? std::string(describe(*required).word(*required)) : required.error().message, c.required)
        << c.args;
    auto optional = optional_visibility_argument(args);
    EXPECT_EQ(!optional ? optional.error().message
                        : *optional ? std::string(describe(**optional).word(**optional))
                                    : std::string("none"),
              c.optional)
        << c.args;
  }
}

// ---- agreement with the daemon's writers ----

TerminalInfo full_terminal() {
  TerminalInfo t;
  t.id = kTerm;
  t.folder = "/srv/shop ü";
  t.running = false;
  t.cause = control::EndCause::shell_could_not_start;
  t.reason = control::StartFailure::not_executable;
  t.path = "/bin/zsh";
  t.opened_at = 18446744073709551615u;
  t.next_offset = 4096;
  t.project = ProjectId{-9};
  t.folder_id = kFolder;
  t.shell = "zsh";
  t.marks = true;
  t.command = control::Running{"make", Private("make \"all\"")};
  t.status = 255;
  t.unseen = true;
  t.last_command = Private("ls -l");
  t.mac_restarted = true;
  t.at = "src/app";
  return t;
}

TerminalInfo bare_terminal() {
  TerminalInfo t;
  t.id = kTerm2;
  t.folder = "x";
  return t;
}

LayoutBodies full_layout() {
  LayoutBodies l;
  l.harnesses = {{"a", "Alpha", "al", "<svg/>"}, {"b", "Beta", "be", ""}};
  l.layout = "{\"tree\":[]}";
  l.open_items = "[]";
  l.window = "w";
  l.appearance = "dark";
  l.panes = std::map<std::string, std::string>{{"10", "p10"}, {"7", "p7"}};
  l.stages = std::map<std::string, std::string>{{"3", "s"}};
  l.stacks = std::map<std::string, std::string>{{"3", "k"}};
  l.recents = std::map<std::string, std::string>{{"3", "r"}};
  l.view = "v";
  l.settings = "s";
  l.keymaps = "k";
  l.recent = "r";
  l.walkthrough = "done";
  return l;
}

// The record written in both of the daemon's forms reads back equal on both roads.
template <class T>
void reads_back(const T& sent) {
  for (const std::string& text : {record::to_text(sent), record::to_sorted_text(sent)}) {
    for (const auto& road : kRoads) {
      auto read = record::from_value<T>(parsed(text), road.policy);
      ASSERT_TRUE(read) << road.name << ": " << text << ": " << read.error().message;
      EXPECT_EQ(*read, sent) << road.name << ": " << text;
    }
  }
}

TEST(Agreement, TheDaemonsRecordsReadBackEqual) {
  reads_back(full_terminal());
  reads_back(bare_terminal());
  reads_back(full_layout());
  reads_back(LayoutBodies{});
  reads_back(Asks{{Asked{kTerm, Private("vim")}, Asked{kTerm2, std::nullopt}}, 4294967295u});
  reads_back(Asks{});
  reads_back(RemoveAsks{{Asked{kTerm, Private("top")}}, 3, 2});
  reads_back(control::OpenedTerminal{kTerm});

  // Through the daemon's own reply and event bodies.
  for (const auto& sent : {full_terminal(), bare_terminal()}) {
    auto reply = from_daemon(control::Reply::ok_record(9, std::vector<TerminalInfo>{sent}).to_text());
    ASSERT_TRUE(reply);
    auto list = record::from_value<std::vector<TerminalInfo>>(*std::get<control::Reply>(*reply).value(), kReplyValue);
    ASSERT_TRUE(list) << list.error().message;
    EXPECT_EQ(*list, std::vector<TerminalInfo>{sent});
    auto event = from_daemon(control::Event{ev::TerminalChanged{sent}}.to_text());
    ASSERT_TRUE(event);
    EXPECT_EQ(std::get<ev::TerminalChanged>(std::get<control::Event>(*event).value).terminal, sent);
  }
  for (const auto& sent : {full_layout(), LayoutBodies{}}) {
    auto reply = from_daemon(control::Reply::ok_record(2, sent).to_text());
    ASSERT_TRUE(reply);
    auto layout = record::from_value<LayoutBodies>(*std::get<control::Reply>(*reply).value(), kReplyValue);
    ASSERT_TRUE(layout) << layout.error().message;
    EXPECT_EQ(*layout, sent);
  }
}

}  // namespace
}  // namespace brelk::app::codec
