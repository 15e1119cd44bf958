/*
 * Pins the bytes of the events the daemon sends and the way the window reads them. One function
 * lists a sample of each variant with its expected text, and the main test takes each sample
 * through text, frame and back again. The other tests cover what that list cannot show: absent
 * keys, repeated keys, bodies that must fail, git status text that is wrapped after it was
 * written, and the frame size limit. The sample list must grow with the variant, because its
 * length is compared with kEventCount.
 */
#include "protocol/control_events.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace {

using namespace brelk;
using namespace brelk::control;

// The folder and terminal ids are different, so an event that writes one in place of the other
// fails its comparison. Both must stay valid, as the two helpers below dereference the parsed id
// unchecked.
const std::string kF = "0123456789abcdef0123456789abcdef";
const std::string kT = "fedcba9876543210fedcba9876543210";
FolderId folder() { return *FolderId::from_str(kF); }
TerminalId terminal() { return *TerminalId::from_str(kT); }
const ProjectId kP{7};

// The keys of a record after "ev" (its text without the opening brace).
std::string flat(const auto& rec) { return record::to_text(rec).substr(1); }

struct Case {
  Event event;
  std::string text;
};

// Where a nested record has many keys, the expected text is made with record::to_text. Such rows
// pin the wrapping keys and their order, not the bytes of the nested record.
std::vector<Case> cases() {
  std::vector<Case> out;
  // Wraps any alternative in an Event. The argument is taken by value, so a variable passed here,
  // such as info, can be used again in a later row.
  const auto add = [&](auto alt, std::string text) { out.push_back({Event{std::move(alt)}, std::move(text)}); };

  add(ev::Stopping{StopCause::sigterm}, R"({"ev":"stopping","cause":"sigterm"})");
  // Each notice carries its own "kind". The disk-full one has no further keys, so its object holds
  // the tag alone.
  add(ev::Notices{{Notice{notice::StoreCorrupt{"state.db.corrupt-1"}}, Notice{notice::DiskFull{}},
                   Notice{notice::CannotSave{"/d/state.db", "no room"}}}},
      R"({"ev":"notices","list":[{"kind":"store-corrupt","name":"state.db.corrupt-1"},{"kind":"disk-full"},)"
      R"({"kind":"cannot-save","path":"/d/state.db","reason":"no room"}]})");
  add(ev::StreamStart{terminal(), 10, true, 99},
      R"({"ev":"stream-start","terminal":")" + kT + R"(","offset":10,"reset":true,"end":99})");
  add(ev::Skip{terminal(), 12}, R"({"ev":"skip","terminal":")" + kT + R"(","offset":12})");
  add(ev::InputDropped{terminal()}, R"({"ev":"input.dropped","terminal":")" + kT + R"("})");
  // Used by both the opened and the changed event, which differ only in their "ev" name.
  TerminalInfo info;
  info.id = terminal();
  info.folder = "/home/u/p";
  info.running = true;
  info.project = kP;
  add(ev::TerminalOpened{info}, R"({"ev":"terminal.opened","terminal":)" + record::to_text(info) + "}");
  add(ev::TerminalEnded{terminal(), EndCause::shell_could_not_start, StartFailure::not_found, "/bin/zsh"},
      R"({"ev":"terminal.ended","terminal":")" + kT +
          R"(","cause":"shell-could-not-start","reason":"not-found","path":"/bin/zsh"})");
  add(ev::TerminalChanged{info}, R"({"ev":"terminal.changed","terminal":)" + record::to_text(info) + "}");
  add(ev::TerminalClosed{terminal()}, R"({"ev":"terminal.closed","terminal":")" + kT + R"("})");
  ProjectList list;
  Project p;
  p.id = kP;
  p.name = "brelk";
  list.projects.push_back(p);
  list.count = 1;
  list.bands.push_back(Band{kP, BandState::needs_you});
  // The list is itself the event, so its keys stand next to "ev" with no wrapping key. Cutting the
  // opening brace from its text lets it continue the object that the prefix has opened.
  add(list, R"({"ev":"project.changed",)" + flat(list));
  add(ev::ProjectRemoved{kP}, R"({"ev":"project.removed","project":7})");
  // Another record that is an event by itself, this time with its keys spelled out in full. The
  // worktrees removed and those kept are separate lists, and only the kept ones carry a reason.
  StartFailed failed{kP, "n", "api", "no room", {"/w/a"}, {KeptWorktree{"web", "changes"}}, "you"};
  add(failed,
      R"({"ev":"project.start-failed","project":7,"name":"n","image":"api","reason":"no room",)"
      R"("removed":["/w/a"],"kept":[{"image":"web","reason":"changes"}],"made_by":"you"})");
  ev::FolderState fs{kP, folder(), {}};
  add(fs, R"({"ev":"folder.state","project":7,"folder":")" + kF + R"(","state":)" +
              record::to_text(fs.state) + "}");
  // The paths go in as b, a and come out in that order: the event does not sort them.
  add(ev::FilesChanged{kP, folder(), {"b", "a"}},
      R"({"ev":"files.changed","project":7,"folder":")" + kF + R"(","paths":["b","a"]})");
  add(ev::FilesIndexed{kP}, R"({"ev":"files.indexed","project":7})");
  add(ev::ViewedChanged{kP, folder(), {"x"}},
      R"({"ev":"viewed.changed","project":7,"folder":")" + kF + R"(","paths":["x"]})");
  ev::GitStatus gs{kP, folder(), "api", {}};
  add(gs, R"({"ev":"git.status","project":7,"folder":")" + kF + R"(","repo":"api","status":)" +
              record::to_text(gs.status) + "}");
  ev::ProjectChanges pc{kP, folder(), "api", {}};
  add(pc, R"({"ev":"project.changes","project":7,"folder":")" + kF + R"(","repo":"api","changes":)" +
              record::to_text(pc.changes) + "}");
  Thread t;
  t.id = 3;
  t.project = kP;
  t.folder = folder();
  t.path = "a";
  // Gone holds thread ids first and comment ids second, so 5 is a thread while 6 and 8 are
  // comments.
  add(ev::ThreadsChanged{kP, 2, 40, {t}, Gone{{5}, {6, 8}}},
      R"({"ev":"threads.changed","project":7,"epoch":2,"cursor":40,"threads":[{"id":3,"project":7,)"
      R"("folder":")" + kF + R"(","path":"a","line":1,"span":0,"snippet":null,"outdated":false,)"
      R"("unlinked":null,"state":"pending","turn":"you","author":"you","rev":0,"comments":[]}],)"
      R"("gone":{"threads":[5],"comments":[6,8]}})");
  add(ev::BriefChanged{kP}, R"({"ev":"brief.changed","project":7})");
  brelk::Agent agent;
  agent.id = 11;
  agent.harness = "claude";
  agent.name = "Ada";
  add(ev::AgentsChanged{kP, {agent}},
      R"({"ev":"agents.changed","project":7,"agents":[)" + record::to_text(agent) + "]}");
  add(brelk::SpecsChanged{kP, {"s1"}}, R"({"ev":"specs.changed","project":7,"specs":["s1"]})");
  add(brelk::SpecsWaits{kP}, R"({"ev":"specs.waits","project":7})");
  add(brelk::SpecFileChanged{kP, "s1", {"tasks.md"}},
      R"({"ev":"spec.file.changed","project":7,"spec":"s1","paths":["tasks.md"]})");
  add(ev::PullChanged{kP}, R"({"ev":"pull.changed","project":7})");
  add(ev::PullDetailChanged{kP, "12"}, R"({"ev":"pull.detail.changed","project":7,"pull":"12"})");
  add(ev::AvatarsChanged{{"octo", "cat"}}, R"({"ev":"avatars.changed","logins":["octo","cat"]})");
  add(ev::HoldsChanged{kP}, R"({"ev":"holds.changed","project":7})");
  add(ev::InstallChanged{"codex", SetupStatus::needs_attention, "the setup failed"},
      R"({"ev":"install.changed","harness":"codex","status":"needs-attention","reason":"the setup failed"})");
  // A diagnostic is a generic JSON value, so its keys come out sorted, "a" before "z", although z
  // was given first. The event's own keys around it keep their table order.
  add(lsp::LspDiagnostics{kP, folder(), "src/a.rs", {json::Value{{"z", 1}, {"a", 2}}}},
      R"({"ev":"lsp.diagnostics","project":7,"folder":")" + kF +
          R"(","path":"src/a.rs","diagnostics":[{"a":2,"z":1}]})");
  // The empty optional between the state and the reason leaves no key, so "reason" follows "state"
  // directly.
  add(lsp::LspServerStatus{kP, folder(), "rust", "rust-analyzer", lsp::LspState::failed, std::nullopt,
                           "exited"},
      R"({"ev":"lsp.status","project":7,"folder":")" + kF +
          R"(","language":"rust","server":"rust-analyzer","state":"failed","reason":"exited"})");
  return out;
}

TEST(ControlEvents, EveryEventsBytes) {
  const auto all = cases();
  // Stops the test at once when an event was added without a row. The set at the end then rules
  // out two rows for the same variant, which this count alone would not notice.
  ASSERT_EQ(all.size(), kEventCount);
  std::set<std::size_t> seen;
  for (const auto& c : all) {
    seen.insert(c.event.value.index());
    EXPECT_EQ(c.event.to_text(), c.text) << c.event.name();
    const auto frame = c.event.to_frame();
    // to_frame gives nothing for a body over the limit, so the frame must be tested before its
    // fields are used.
    ASSERT_TRUE(frame.has_value());
    EXPECT_EQ(frame->kind, Kind::Control);
    EXPECT_EQ(frame->body, c.text);
    // The window tells it from a reply and reads it back to the same bytes.
    const auto body = json::parse(frame->body);
    ASSERT_TRUE(body.has_value());
    EXPECT_FALSE(is_reply(*body));
    const auto back = Event::from_body(frame->body);
    ASSERT_TRUE(back.has_value()) << c.event.name() << ": " << back.error().message;
    // The index shows that the same alternative was chosen, and the text below that its fields
    // survived.
    EXPECT_EQ(back->value.index(), c.event.value.index());
    EXPECT_EQ(back->to_text(), c.text) << c.event.name();
  }
  EXPECT_EQ(seen.size(), kEventCount);  // one case for each variant
}

TEST(ControlEvents, AbsentKeys) {
  // The extra parentheses are needed because the preprocessor splits macro arguments at commas
  // inside braces. These first two events write an absent value as null; the git, project and
  // install events further down leave the key out.
  EXPECT_EQ((Event{ev::StreamStart{terminal(), 0, false, std::nullopt}}.to_text()),
            R"({"ev":"stream-start","terminal":")" + kT + R"(","offset":0,"reset":false,"end":null})");
  EXPECT_EQ((Event{ev::TerminalEnded{terminal(), EndCause::shell_exited, std::nullopt, std::nullopt}}.to_text()),
            R"({"ev":"terminal.ended","terminal":")" + kT +
                R"(","cause":"shell-exited","reason":null,"path":null})");
  const auto status = Event{ev::GitStatus{kP, folder(), std::nullopt, {}}}.to_text();
  // The quotes are part of the search, so it looks for the key itself and not for the word inside
  // some value.
  EXPECT_EQ(status.find("\"repo\""), std::string::npos);
  const auto changes = Event{ev::ProjectChanges{kP, folder(), std::nullopt, {}}}.to_text();
  EXPECT_EQ(changes.find("\"repo\""), std::string::npos);
  EXPECT_EQ((Event{ev::InstallChanged{"claude", SetupStatus::configured, std::nullopt}}.to_text()),
            R"({"ev":"install.changed","harness":"claude","status":"configured"})");
  EXPECT_EQ(Event{ev::Notices{}}.to_text(), R"({"ev":"notices","list":[]})");
  // The log has its own spelling: "Sigterm" there, "sigterm" in the event.
  EXPECT_EQ(stop_cause_log(StopCause::sigterm), "Sigterm");
  EXPECT_EQ(stop_cause_log(StopCause::request), "Request");
}

// The git status service writes its statuses as text and wraps them with git_status_text: the
// bytes must be the record's, with and without a repository, for names that need escaping.
TEST(ControlEvents, GitStatusAroundWrittenText) {
  // The path has quotes and a newline, so the status text already contains escapes before it is
  // wrapped. The total of 3 is set apart from the list, which holds one file.
  files::StatusFiles some;
  files::StatusFile file;
  file.path = "a \"b\"\n";
  file.staged = files::Badge::added;
  some.files.push_back(file);
  some.total = 3;
  // No repository, a plain name, and a name with a quote and a control byte. With the two statuses
  // below this makes six comparisons.
  for (const auto& repo : std::vector<std::optional<std::string>>{std::nullopt, "api", "x\"y\x01"}) {
    for (const files::Status& status : {files::Status{}, files::Status{some}}) {
      const ev::GitStatus event{kP, folder(), repo, status};
      // The status goes in as finished JSON and must be inserted as it is; escaping it a second
      // time would change the bytes. The repository name is raw text and does need escaping.
      EXPECT_EQ(git_status_text(kP, folder(), repo, record::to_text(status)), Event{event}.to_text());
    }
  }
}

TEST(ControlEvents, NoticeKinds) {
  // The kind comes from the alternative that each maker function chose, and is the same word that
  // is written as the tag.
  EXPECT_EQ(Notice::store_corrupt("n").kind(), "store-corrupt");
  EXPECT_EQ(Notice::disk_full().kind(), "disk-full");
  EXPECT_EQ(Notice::cannot_save("p", "r").kind(), "cannot-save");
  EXPECT_EQ(record::to_text(Notice::cannot_save("p", "r")),
            R"({"kind":"cannot-save","path":"p","reason":"r"})");
}

TEST(ControlEvents, TextRegimeRefusesRepeatedKeys) {
  const std::string twice = R"({"ev":"holds.changed","project":7,"project":8})";
  EXPECT_EQ(Event::from_body(twice)->name(), "holds.changed");  // a generic value keeps the last
  // from_text is the strict way in and names the repeated key, where from_body accepts the same
  // bytes. Code that must notice repeats therefore has to start from the text.
  const auto r = Event::from_text(twice);
  ASSERT_FALSE(r.has_value());
  EXPECT_NE(r.error().message.find("duplicate field `project`"), std::string::npos) << r.error().message;
  // The same event with the key given once reads, so the refusal above is due to the repeat alone.
  EXPECT_TRUE(Event::from_text(R"({"ev":"holds.changed","project":7})").has_value());
}

TEST(ControlEvents, WindowReading) {
  // Names and causes are matched by exact case, so "Holds.changed" and "SIGTERM" are unknown. An
  // extra key is ignored, but a missing "ev" or a missing field fails. An unknown kind deep inside
  // a list fails the whole event.
  const struct {
    std::string body;
    std::string failure;
  } cases[] = {
      {R"({"ev":"holds.changed","project":7,"extra":1})", ""},
      {R"({"ev":"Holds.changed","project":7})", "unknown variant `Holds.changed`"},
      {R"({"project":7})", "missing field `ev`"},
      {R"({"ev":"stopping","cause":"SIGTERM"})", "unknown variant `SIGTERM`"},
      {R"({"ev":"notices","list":[{"kind":"full"}]})", "unknown variant `full`"},
      {R"({"ev":"skip","terminal":")" + kT + R"("})", "missing field `offset`"},
  };
  for (const auto& c : cases) {
    const auto r = Event::from_body(c.body);
    if (c.failure.empty()) {
      EXPECT_TRUE(r.has_value()) << c.body << ": " << r.error().message;
    } else {
      ASSERT_FALSE(r.has_value()) << c.body;
      EXPECT_NE(r.error().message.find(c.failure), std::string::npos) << r.error().message;
    }
  }
}

TEST(ControlEvents, TooLargeIsDropped) {
  // Paths that together pass the 16 MiB frame limit.
  ev::FilesChanged big{kP, folder(), {}};
  // 17 paths of 1,000,000 bytes make 17,000,000, above the limit of 16,777,216. Sixteen would make
  // only 16,000,000 and still fit, and no single path is too large by itself.
  big.paths.assign(17, std::string(1'000'000, 'p'));
  EXPECT_FALSE(Event{big}.to_frame().has_value());
  // The limit itself is a body that still fits.
  EXPECT_TRUE(event_frame("skip", std::string(kMaxBody, 'x')).has_value());
  // One byte over the limit is enough for no frame at all; the body is not cut short.
  EXPECT_FALSE(event_frame("skip", std::string(kMaxBody + 1, 'x')).has_value());
}

}  // namespace
