// Seeds of the from_daemon target: bodies the daemon sends the window, written by the daemon's
// own writers (control::Event::to_text, control::Reply::to_text) so that the seeds follow
// every change of the records. One event of each of the 31 names, the unions that the window
// reads by position (folder states, agent activities, session changes) in each of their forms,
// and two replies. Each must read through the window's reader, or the program fails: a seed
// that does not read would only test the first refusal. scripts/fuzz runs it into the build
// folder before the target.
//
//   from_daemon_seeds FOLDER   writes one file per body into FOLDER (made when missing).
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/codec/codec.hpp"
#include "protocol/control.hpp"
#include "protocol/control_events.hpp"

using namespace brelk;
using namespace brelk::control;

namespace {

// The result of from_str is dereferenced unchecked, so the text must be a valid id. Fixed ids and
// times keep the seeds the same from run to run.
FolderId folder() { return *FolderId::from_str("0123456789abcdef0123456789abcdef"); }
TerminalId terminal() { return *TerminalId::from_str("fedcba9876543210fedcba9876543210"); }
// The project that every record below belongs to; a second project appears only in the collision
// of project_list().
const ProjectId kP{7};

// Serves both the opened and the changed event of a terminal, so a field set here reaches two
// seeds.
TerminalInfo terminal_info() {
  TerminalInfo info;
  info.id = terminal();
  info.folder = "/home/u/p";
  info.running = true;
  info.opened_at = 1'700'000'000;
  info.next_offset = 4096;
  info.project = kP;
  info.folder_id = folder();
  info.shell = "/bin/bash";
  info.marks = true;
  info.unseen = true;
  return info;
}

// One project with its lists filled, so that each kind of element is written and read at least
// once. bodies() uses it twice: as an event and as the record inside the successful reply.
ProjectList project_list() {
  ProjectList list;
  Project p;
  p.id = kP;
  p.name = "brelk";
  p.made_at = 1'700'000'000;
  p.active_at = 1'700'000'100;
  Folder home;
  home.id = folder();
  home.path = "/home/u/p";
  home.linked_at = 1'700'000'000;
  // All five fields are filled here; the Branch in bodies() leaves its last two empty, which
  // covers the other form.
  home.state.value = folder_state::Branch{"main", false, "/home/u/p/.git", "/home/u/p", "0123abcd"};
  p.folders.push_back(home);
  Folder plain;
  plain.id = *FolderId::from_str("00000000000000000000000000000001");
  plain.role = FolderRole::attached;
  plain.path = "/home/u/notes";
  plain.made = true;
  // A folder outside any repository with repositories found below it: folder states nest.
  Found found;
  found.repositories.push_back(
      FoundRepository{"a", FolderState{folder_state::Detached{"89ab", "/home/u/notes/a/.git", {}}}});
  // A NoGit inside a NoGit: the reader has to handle a folder state within a folder state. The
  // empty Found ends the nesting.
  found.repositories.push_back(FoundRepository{"b", FolderState{folder_state::NoGit{Found{}}}});
  found.more = 2;
  found.cut = true;
  plain.state.value = folder_state::NoGit{found};
  p.folders.push_back(plain);
  p.group = Group::needs;
  p.wait = Wait{project_wait::Review{3, 2, 1, 1'700'000'050}};
  p.agents = {11, 12};
  p.terminals = {terminal()};
  p.threads = 2;
  p.pulls = {4};
  p.offers.push_back(Offer{"o1", "/home/u/wt/topic", "topic"});
  p.worktrees.push_back(Worktree{"/home/u/wt/topic", "topic"});
  // The other side is project 8, not kP, so the two ids in this record can be told apart.
  p.collisions.push_back(Collision{1, CollisionRole::agent, AgentRef{"a1", "Ada"}, ProjectId{8}, "other",
                                   "src/main.cpp", "home"});
  p.ready = 1;
  list.projects.push_back(p);
  // Kept equal to the number of projects pushed, which is one.
  list.count = 1;
  list.bands.push_back(Band{kP, BandState::needs_you});
  return list;
}

// A thread with one comment, one merged report and its origin filled in. Agent 11 is the id that
// agent() gives, used both for the comment and for the thread.
Thread thread() {
  Thread t;
  t.id = 3;
  t.project = kP;
  t.folder = folder();
  t.path = "src/a.cpp";
  t.line = 12;
  t.span = 2;
  t.snippet = "int main() {";
  t.state = ThreadState::open;
  t.turn = Turn::agent;
  t.rev = 4;
  Comment c;
  c.id = 9;
  // Double quotes, a line feed and a letter outside ASCII make the writer escape or encode text
  // and the window's reader undo it.
  c.body = "why \"this\"?\n\u00e9";
  c.created_at = 1'700'000'000;
  c.edited_at = 1'700'000'010;
  c.rev = 1;
  c.agent_id = 11;
  c.identity = CommentIdentity{"Ada", "robot", "m1", "claude"};
  c.origin.visibility = Visibility::github;
  c.origin.github = GithubAuthor{"octo", ActorKind::bot};
  c.origin.url = "https://example.invalid/c/9";
  t.comments.push_back(c);
  t.agent = 11;
  t.title = "a title";
  MergedReport m;
  m.id = 5;
  m.folder = folder();
  m.path = "src/b.cpp";
  m.line = 3;
  m.body = "same";
  t.merged.push_back(m);
  t.origin.origin = "github";
  t.origin.kind = ThreadKind::pull;
  t.origin.pull = "4";
  t.origin.original_line = 10;
  t.origin.read_only = true;
  return t;
}

// Only the activity varies between calls; the id and the other fields are the same each time. An
// empty activity gives the form of an agent that has none.
brelk::Agent agent(std::optional<AgentActivity> activity) {
  brelk::Agent a;
  a.id = 11;
  a.project = kP;
  a.terminal = terminal();
  a.harness = "claude";
  a.name = "Ada";
  a.state = AgentState::waits;
  a.folder = folder();
  a.started_at = 1'700'000'000;
  a.active_at = 1'700'000'100;
  a.activity = std::move(activity);
  a.tasks.shells = 2;
  a.model = "m1";
  a.fork = Resume{false, "no session"};
  return a;
}

// The form in which the changes could be listed; bodies() adds the ChangesUnavailable form beside
// it.
changes::SessionChanges session_ok() {
  changes::ChangesOk ok;
  changes::ChangedFile f;
  f.path = "src/a.cpp";
  f.badge = files::Badge::changed;
  f.author = changes::Author::agent;
  f.agent = AgentRef{"a1", "Ada"};
  f.uncommitted = true;
  f.staged = files::Badge::added;
  f.stamp = Stamp{"1700000000.5", 12};
  ok.files.push_back(f);
  changes::Branch b;
  b.state = changes::BranchState::unpushed;
  b.default_branch = "main";
  b.current = "topic";
  b.commits.push_back(changes::BranchCommit{"0123abcd0123abcd", "0123abc", "a change", "Ada", 1'700'000'000});
  b.more = 3;
  ok.branch = b;
  ok.default_branch = "main";
  return changes::SessionChanges{ok};
}

files::Status status_files() {
  files::StatusFiles s;
  files::StatusFile f;
  f.path = "src/new.cpp";
  f.badge = files::Badge::renamed;
  // The old path goes with the renamed badge; the second file has no old path and carries a note
  // instead, so both optional fields are seen set and unset.
  f.old = "src/old.cpp";
  f.staged = files::Badge::renamed;
  s.files.push_back(f);
  files::StatusFile p;
  p.path = "vendor";
  p.badge = files::Badge::plain;
  p.note = files::PlainNote::submodule;
  s.files.push_back(p);
  // Larger than the two files listed, so the window's reader has to accept a total that differs
  // from the length of the list.
  s.total = 5;
  return files::Status{s};
}

// Gives pairs of a name and a body, in the order that main() numbers them. A new event, or a new
// form of a union, needs a line here to get a seed.
std::vector<std::pair<std::string, std::string>> bodies() {
  std::vector<std::pair<std::string, std::string>> out;
  // Takes any alternative of Event by its type and asks the event for its name, so the name cannot
  // drift from the body. Several entries may share a name; main() tells their files apart by
  // number.
  const auto add = [&](auto alt) {
    const Event event{std::move(alt)};
    out.emplace_back(std::string(event.name()), event.to_text());
  };

  add(ev::Stopping{StopCause::sigterm});
  add(ev::Notices{{Notice::store_corrupt("state.db.corrupt-1"), Notice::disk_full(),
                   Notice::cannot_save("/d/state.db", "no room")}});
  add(ev::StreamStart{terminal(), 10, true, 99});
  add(ev::Skip{terminal(), 12});
  add(ev::InputDropped{terminal()});
  add(ev::TerminalOpened{terminal_info()});
  add(ev::TerminalEnded{terminal(), EndCause::shell_could_not_start, StartFailure::not_found, "/bin/zsh"});
  add(ev::TerminalChanged{terminal_info()});
  add(ev::TerminalClosed{terminal()});
  add(project_list());
  add(ev::ProjectRemoved{kP});
  add(StartFailed{kP, "n", "api", "no room", {"/w/a"}, {KeptWorktree{"web", "changes"}}, "you"});
  // Six entries of one event, one for each way to fill its state. Detached and a NoGit with
  // repositories are not among them, because project_list() carries both.
  add(ev::FolderState{kP, folder(), {}});
  add(ev::FolderState{kP, folder(), FolderState{folder_state::Branch{"main", true, "/r/.git", {}, {}}}});
  add(ev::FolderState{kP, folder(), FolderState{folder_state::GitNotReadable{GitNotReadable::owner, "x"}}});
  add(ev::FolderState{kP, folder(), FolderState{folder_state::GitNotSupported{GitNotSupported::sha256, "y"}}});
  add(ev::FolderState{kP, folder(), FolderState{folder_state::Missing{MissingCause::unmounted, "/mnt"}}});
  add(ev::FolderState{kP, folder(), FolderState{folder_state::NotReadable{NotReadable::privacy, "z"}}});
  // The paths are not in alphabetical order, so the seed does not depend on a sorted list.
  add(ev::FilesChanged{kP, folder(), {"b", "a", ""}});
  add(ev::FilesIndexed{kP});
  add(ev::ViewedChanged{kP, folder(), {"x"}});
  add(ev::GitStatus{kP, folder(), "api", status_files()});
  // The second entry of this event leaves out the repository name and takes the other alternative
  // of Status, so two entries cover both choices. ProjectChanges below follows the same pattern.
  add(ev::GitStatus{kP, folder(), std::nullopt,
                    files::Status{files::StatusNotSupported{files::NotSupported::index, "v5"}}});
  add(ev::ProjectChanges{kP, folder(), "api", session_ok()});
  add(ev::ProjectChanges{kP, folder(), std::nullopt,
                         changes::SessionChanges{changes::ChangesUnavailable{changes::Unavailable::no_git, "main"}}});
  add(ev::ThreadsChanged{kP, 2, 40, {thread()}, Gone{{5}, {6, 8}}});
  add(ev::BriefChanged{kP});
  // One agent for each of four activities and a last one with none. A new kind of activity belongs
  // in this list, as the window reads the union by position.
  add(ev::AgentsChanged{kP,
                        {agent(AgentActivity{activity::Permission{Private{"rm -rf build"}}}),
                         agent(AgentActivity{activity::Question{}}),
                         agent(AgentActivity{activity::Shell{Private{"make"}}}),
                         agent(AgentActivity{activity::Tool{"Edit"}}), agent(std::nullopt)}});
  add(brelk::SpecsChanged{kP, {"s1", "s2"}});
  add(brelk::SpecsWaits{kP});
  add(brelk::SpecFileChanged{kP, "s1", {"tasks.md"}});
  add(ev::PullChanged{kP});
  add(ev::PullDetailChanged{kP, "12"});
  add(ev::AvatarsChanged{{"octo", "cat"}});
  add(ev::HoldsChanged{kP});
  add(ev::InstallChanged{"codex", SetupStatus::needs_attention, "the setup failed"});
  add(lsp::LspDiagnostics{
      kP, folder(), "src/a.rs",
      {json::Value{{"range", {{"start", {{"line", 1}, {"character", 2}}}}}, {"severity", 1}, {"message", "m"}}}});
  add(lsp::LspServerStatus{kP, folder(), "rust", "rust-analyzer", lsp::LspState::ready,
                           json::Value{{"hoverProvider", true}}, std::nullopt});

  // Replies are not events, so they go round add() and get their names by hand. One succeeds and
  // carries a record; the other fails with a message and a code.
  out.emplace_back("reply-ok", Reply::ok_record(4, project_list()).to_text());
  out.emplace_back("reply-err", Reply::err(5, "no such project", ErrorCode::not_found).to_text());
  return out;
}

}  // namespace

// Returns 2 for a wrong call, 1 for a body that does not read or a file that cannot be written,
// and 0 when all are written. It stops at the first failure, and the files written before that
// stay.
int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: from_daemon_seeds FOLDER\n");
    return 2;
  }
  const std::filesystem::path dir = argv[1];
  // A folder that exists already is fine. Any other failure throws, which ends the program before
  // a seed is written.
  std::filesystem::create_directories(dir);
  int n = 0;
  for (const auto& [name, body] : bodies()) {
    // Comes before the file is opened, so a body that the window refuses never lands in the
    // folder.
    if (auto read = app::codec::from_daemon(body); !read) {
      std::fprintf(stderr, "from_daemon_seeds: %s does not read: %s\n", name.c_str(),
                   read.error().message.c_str());
      return 1;
    }
    char prefix[8];
    // The number keeps equal names apart and the files in order: the six folder states get 12- to
    // 17-, and the last file is 39-reply-err.
    std::snprintf(prefix, sizeof prefix, "%02d-", n++);
    // Replaces a file of the same name from an earlier run. Nothing clears the folder, so after a
    // change of the order or the names, older seeds stay beside the new ones.
    std::ofstream file(dir / (prefix + name), std::ios::binary | std::ios::trunc);
    file << body;
    // One test for both a failed open and a failed write, as either leaves the stream in a failed
    // state.
    if (!file) {
      std::fprintf(stderr, "from_daemon_seeds: cannot write %s\n", (dir / (prefix + name)).c_str());
      return 1;
    }
  }
  return 0;
}
