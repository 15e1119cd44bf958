/*
 * Feeds JSON bodies of terminal requests to the reader and checks which of them read, which values
 * and defaults arrive, and what text the window writes for the same requests. A body goes through
 * with_t when it needs a valid id, then through read, which brings in the terminal family; the
 * parameterized suite looks at acceptance and messages, the plain tests at typed values. The later
 * tests work on records: minimal() gives a TerminalInfo that is written in field order or sorted,
 * or edited as text and read again. Tests share only constants and helpers, so their order does
 * not matter.
 */
#include "protocol/control_terminal.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "protocol/tests/control_util.hpp"

namespace {

using namespace brelk;
using namespace brelk::control;

// Must stay 32 lowercase hex digits: it is parsed as an id and also compared with the text that
// ids write back.
constexpr const char* kT = "000102030405060708090a0b0c0d0e0f";
// Differs from kT so that a folder id written in place of a terminal id would show.
constexpr const char* kF = "ffeeddccbbaa99887766554433221100";

Result<Request> read(const std::string& body) { return test::read_with(plug_terminal, body); }

// Replaces one "$T" per round until none is left. The loop ends because the inserted id holds no
// "$T" itself; an id text that did would make it run forever.
std::string with_t(std::string body) {
  for (auto at = body.find("$T"); at != std::string::npos; at = body.find("$T")) {
    body.replace(at, 2, kT);
  }
  return body;
}

struct Case {
  std::string body;     // $T stands for a valid terminal id
  std::string failure;  // empty: it reads; else a part of the reader's message
};

class TerminalBodies : public ::testing::TestWithParam<Case> {};

// One body per run. The expected failure is matched as a substring, so a row may give just the
// stable part of a longer message.
TEST_P(TerminalBodies, Read) {
  const auto body = with_t(GetParam().body);
  const auto r = read(body);
  if (GetParam().failure.empty()) {
    EXPECT_TRUE(r.has_value()) << body << ": " << r.error().message;
  } else {
    // This has to stop the test, since the next check takes the error out of the result, and a
    // body that read has none.
    ASSERT_FALSE(r.has_value()) << body;
    EXPECT_NE(r.error().message.find(GetParam().failure), std::string::npos)
        << r.error().message;
  }
}

// The rows separate a wrong type from a wrong range: 65536 for "cols" is an integer past the u16
// maximum of 65535 and gives "invalid value", while 1.5 gives "invalid type". They also separate
// null from a missing key: "offset" accepts null, but "confirm" refuses it although it may be left
// out. Unknown keys such as "extra" are ignored, and key order is free.
INSTANTIATE_TEST_SUITE_P(
    Control, TerminalBodies,
    ::testing::Values(
        Case{R"({"req":"terminal.list","id":1,"extra":true})", ""},
        Case{R"({"id":1,"req":"terminal.open","project":-3,"folder":"xyz"})", ""},
        Case{R"({"id":1,"req":"terminal.open","folder":"xyz"})", "missing field `project`"},
        Case{R"({"id":1,"req":"terminal.open","project":1})", "missing field `folder`"},
        Case{R"({"id":1,"req":"terminal.open","project":1,"folder":7})", "invalid type"},
        Case{R"({"id":1,"req":"terminal.open","project":1.5,"folder":"x"})", "invalid type"},
        Case{R"({"id":1,"req":"terminal.open","project":1,"folder":"x","at":3})", "invalid type"},
        Case{R"({"id":1,"req":"terminal.attach","terminal":"$T","offset":null})", ""},
        Case{R"({"id":1,"req":"terminal.attach","terminal":"$T","offset":-1})", "invalid value"},
        Case{R"({"id":1,"req":"terminal.attach"})", "missing field `terminal`"},
        Case{R"({"id":1,"req":"terminal.detach","terminal":"xyz"})", "not a terminal id"},
        Case{R"({"id":1,"req":"terminal.resize","terminal":"$T","cols":65535,"rows":0})", ""},
        Case{R"({"id":1,"req":"terminal.resize","terminal":"$T","cols":65536,"rows":1})",
             "invalid value: integer `65536`, expected u16"},
        Case{R"({"id":1,"req":"terminal.resize","terminal":"$T","cols":-1,"rows":1})",
             "invalid value"},
        Case{R"({"id":1,"req":"terminal.resize","terminal":"$T","cols":1.5,"rows":1})",
             "invalid type"},
        Case{R"({"id":1,"req":"terminal.resize","terminal":"$T","cols":null,"rows":1})",
             "invalid type"},
        Case{R"({"id":1,"req":"terminal.resize","terminal":"$T","cols":1})",
             "missing field `rows`"},
        Case{R"({"id":1,"req":"terminal.new-shell","terminal":"$T"})", ""},
        Case{R"({"id":1,"req":"terminal.close","terminal":"$T","confirm":true})", ""},
        Case{R"({"id":1,"req":"terminal.close","terminal":"$T","confirm":null})",
             "invalid type: null"},
        Case{R"({"id":1,"req":"terminal.close","terminal":"$T","confirm":"yes"})",
             "invalid type"},
        Case{R"({"id":1,"req":"terminal.clear","terminal":"$T"})", ""},
        Case{R"({"id":1,"req":"terminal.seen","terminal":null})", "invalid type"}));

// Reads each request and looks at the typed body. get<T>() gives a null pointer when the body is
// of another type, so the pointer checks also verify which type the name selected.
TEST(ControlTerminal, ValuesAndDefaults) {
  const auto open = read(R"({"id":1,"req":"terminal.open","project":7,"folder":"xyz"})");
  ASSERT_TRUE(open.has_value());
  const auto* o = open->req.get<req::TerminalOpen>();
  ASSERT_NE(o, nullptr);
  EXPECT_EQ(o->project.value, 7);
  EXPECT_EQ(o->folder, "xyz");
  EXPECT_EQ(o->at, std::nullopt);
  // For "at", null and a missing key mean the same: no value.
  const auto at_null =
      read(R"({"id":1,"req":"terminal.open","project":7,"folder":"f","at":null})");
  EXPECT_EQ(at_null->req.get<req::TerminalOpen>()->at, std::nullopt);
  const auto at = read(R"({"id":1,"req":"terminal.open","project":7,"folder":"f","at":"src"})");
  EXPECT_EQ(at->req.get<req::TerminalOpen>()->at, "src");

  const auto attach = read(with_t(R"({"id":1,"req":"terminal.attach","terminal":"$T"})"));
  EXPECT_EQ(attach->req.get<req::TerminalAttach>()->offset, std::nullopt);
  const auto from = read(with_t(R"({"id":1,"req":"terminal.attach","terminal":"$T","offset":42})"));
  EXPECT_EQ(from->req.get<req::TerminalAttach>()->offset, 42u);

  // A close request that does not mention "confirm" reads as not confirmed, so the default is the
  // cautious one.
  const auto close = read(with_t(R"({"id":1,"req":"terminal.close","terminal":"$T"})"));
  ASSERT_NE(close->req.get<req::TerminalClose>(), nullptr);
  EXPECT_FALSE(close->req.get<req::TerminalClose>()->confirm);

  // Requests that share a shape still come back as their own type.
  const auto seen = read(with_t(R"({"id":1,"req":"terminal.seen","terminal":"$T"})"));
  EXPECT_NE(seen->req.get<req::TerminalSeen>(), nullptr);
  EXPECT_EQ(seen->req.get<req::TerminalClear>(), nullptr);
  EXPECT_EQ(seen->req.get<req::TerminalSeen>()->terminal.text(), kT);

  // The window's writing: "at" left out when none, "offset" written null.
  EXPECT_EQ(request_text(2, Name::TerminalOpen, *o),
            R"({"id":2,"req":"terminal.open","project":7,"folder":"xyz"})");
  EXPECT_EQ(request_text(2, Name::TerminalAttach, *attach->req.get<req::TerminalAttach>()),
            with_t(R"({"id":2,"req":"terminal.attach","terminal":"$T","offset":null})"));
}

// Sets just the id, folder, opening time and next offset, so that what the tests see for the other
// fields is their default.
TerminalInfo minimal() {
  TerminalInfo i;
  i.id = *TerminalId::from_str(kT);
  i.folder = "/work/p";
  i.opened_at = 5;
  i.next_offset = 100;
  return i;
}

// The bare record has 16 keys, with unset values such as "cause" written as null. The full one has
// 18, because "last_command" and "at" are left out when unset instead of becoming null. A new
// field must follow one of these two rules and changes the counts here.
TEST(ControlTerminal, InfoKeysInOrderWithNullAndLeftOutRules) {
  const auto bare = record::to_ordered(minimal());
  EXPECT_EQ(bare.size(), 16u);
  EXPECT_EQ(json::dump(bare),
            with_t(R"({"id":"$T","folder":"/work/p","running":false,"cause":null,"reason":null,)"
                   R"("path":null,"opened_at":5,"next_offset":100,"project":null,)"
                   R"("folder_id":null,"shell":null,"marks":false,"command":null,"status":null,)"
                   R"("unseen":false,"mac_restarted":false})"));

  auto full = minimal();
  full.running = false;
  full.cause = EndCause::shell_could_not_start;
  full.reason = StartFailure::not_executable;
  full.path = "/bin/zsh";
  full.project = ProjectId{3};
  full.folder_id = *FolderId::from_str(kF);
  full.shell = "zsh";
  // The texts wrapped in Private come out in full in the record, as the checks on "command" and
  // "last_command" show.
  full.command = Running{"vim", Private("vim a.txt")};
  full.status = 255;
  full.last_command = Private("make");
  full.at = "src";
  const auto all = record::to_ordered(full);
  EXPECT_EQ(all.size(), 18u);
  EXPECT_EQ(all["cause"], "shell-could-not-start");
  EXPECT_EQ(all["reason"], "not-executable");
  EXPECT_EQ(all["folder_id"], kF);
  EXPECT_EQ(all["command"].dump(), R"({"name":"vim","line":"vim a.txt"})");
  EXPECT_EQ(all["status"], 255);
  EXPECT_EQ(all["last_command"], "make");

  // An empty shell name is written as null, like none.
  auto empty_shell = minimal();
  empty_shell.shell = "";
  EXPECT_TRUE(record::to_ordered(empty_shell)["shell"].is_null());

  // Inside a reply the keys are sorted.
  const auto sorted = json::dump(record::to_value(full));
  // The quotes in the search keep "at" from matching inside a longer key such as "path".
  EXPECT_LT(sorted.find("\"at\""), sorted.find("\"cause\""));
}

TEST(ControlTerminal, StoredCausesOfALaterBuildReadAsOther) {
  auto text = json::dump(record::to_ordered(minimal()));
  // The lengths are those of the replaced pieces: "cause":null is 12 characters and "reason":null
  // is 13, quotes included. They must follow any change to the searched text.
  text.replace(text.find(R"("cause":null)"), 12, R"("cause":"meteor")");
  text.replace(text.find(R"("reason":null)"), 13, R"("reason":"gremlins")");
  const auto back = record::from_text<TerminalInfo>(text);
  ASSERT_TRUE(back.has_value()) << back.error().message;
  // An unknown word becomes other and the record still reads, so one new cause does not make a
  // whole stored terminal unreadable.
  EXPECT_EQ(back->cause, EndCause::other);
  EXPECT_EQ(back->reason, StartFailure::other);
  const auto known = record::from_value<EndCause>(json::Value("daemon-stopped"));
  EXPECT_EQ(known, EndCause::daemon_stopped);
}

TEST(ControlTerminal, QuestionRecords) {
  const auto t = *TerminalId::from_str(kT);
  // "threads" is left out while unset and appears once it is given, whereas an ask without a
  // command keeps its key as null.
  Asks asks;
  asks.asks = {Asked{t, Private("cargo build")}, Asked{t, std::nullopt}};
  EXPECT_EQ(record::to_text(asks),
            with_t(R"({"asks":[{"terminal":"$T","command":"cargo build"},)"
                   R"({"terminal":"$T","command":null}]})"));
  asks.threads = 3;
  EXPECT_EQ(record::to_ordered(asks)["threads"], 3);

  RemoveAsks remove;
  // Here zero counts are written, unlike the unset "threads" of Asks.
  EXPECT_EQ(record::to_text(remove), R"({"asks":[],"comments":0,"threads":0})");
  EXPECT_EQ(record::to_text(OpenedTerminal{t}), with_t(R"({"id":"$T"})"));
}

}  // namespace
