// Record codec: encode and decode of two large replies through the field tables, against plain
// nlohmann::json dump and parse of the same value.
//
// Ours, encode: record -> reply text (record::to_sorted_text, what a record reply is sent as:
// written straight from the record, keys sorted, no tree).
// References, encode: the finished json::Value dumped by nlohmann ("dump only": no tree is built),
// and the same value built by hand member by member and dumped ("by hand": what plain
// nlohmann::json code would do for the reply; its text is checked to be ours byte for byte).
// Ours, decode: record::from_text<T> (the strict reader of text: repeated keys refused).
// Reference, decode: nlohmann::json::parse of the same text.
// Figures in MB/s of reply text.
//
// The window's reading of an event: app::codec::from_daemon of a large "threads.changed" and a
// large "project.changed", as the daemon's Event writer writes them, against a bare json::parse
// of the same body. from_daemon parses once and reads the records from that tree, so it costs
// the parse and the walk over it (shown apart: the records read from a tree parsed beforehand);
// a second parse or a copy of the body or of the tree would show here. Target: at most 3 times
// the parse.
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "app/codec/codec.hpp"
#include "bench/measure.hpp"
#include "protocol/control_events.hpp"
#include "protocol/files.hpp"
#include "protocol/json.hpp"
#include "protocol/project.hpp"
#include "protocol/record.hpp"

namespace brelk::bench {
namespace {

// A files.list page as the reply carries it: the entries of one folder level.
struct Listing {
  std::vector<files::Entry> entries;
  static constexpr std::string_view record_name = "Listing";
  static auto fields() { return std::tuple{record::field("entries", &Listing::entries)}; }
  bool operator==(const Listing&) const = default;
};

id::Bytes bytes_of(std::uint64_t n) {
  id::Bytes b{};
  for (int i = 0; i < 8; ++i) b[i] = static_cast<std::uint8_t>(n >> (8 * i));
  for (int i = 8; i < 16; ++i) b[i] = static_cast<std::uint8_t>((n * 2654435761u) >> (i - 8));
  return b;
}

ProjectList projects(int count) {
  ProjectList list;
  for (int i = 0; i < count; ++i) {
    Project p;
    p.id = ProjectId{i + 1};
    p.name = "project-" + std::to_string(i) + " (main)";
    p.kind = i % 3 ? ProjectKind::in_place : ProjectKind::worktree;
    p.made_at = 1'700'000'000 + i;
    p.active_at = 1'700'100'000 + i;
    for (int f = 0; f < 2; ++f) {
      Folder folder;
      folder.id = FolderId{bytes_of(i * 10 + f)};
      folder.role = f == 0 ? FolderRole::home : FolderRole::attached;
      folder.path = "/home/dev/src/project-" + std::to_string(i) + (f ? "/vendor/lib" : "");
      folder.linked_at = 1'700'000'000 + i + f;
      folder_state::Branch branch;
      branch.name = "feature/" + std::to_string(i);
      branch.repository = folder.path + "/.git";
      branch.workdir = folder.path;
      branch.commit = "0123456789abcdef0123456789abcdef01234567";
      folder.state.value = branch;
      p.folders.push_back(std::move(folder));
    }
    p.group = i % 4 == 0 ? Group::needs : Group::working;
    if (i % 4 == 0) p.wait = Wait{project_wait::Agent{std::uint64_t(i), 1'700'000'500}};
    p.agents = {std::uint64_t(i * 3), std::uint64_t(i * 3 + 1)};
    p.terminals = {TerminalId{bytes_of(i * 7)}, TerminalId{bytes_of(i * 7 + 1)}};
    p.threads = i % 5;
    p.pulls = {std::uint64_t(i)};
    p.offers.push_back(Offer{"offer-" + std::to_string(i), "/home/dev/wt/" + std::to_string(i),
                             "topic-" + std::to_string(i)});
    p.worktrees.push_back(Worktree{"/home/dev/wt/" + std::to_string(i), "topic"});
    if (i % 10 == 0) {
      p.collisions.push_back(Collision{std::uint64_t(i), CollisionRole::agent,
                                       AgentRef{"agent-" + std::to_string(i), "claude"},
                                       ProjectId{i + 2}, "other", "src/main.cpp", "home"});
    }
    p.ready = i % 3;
    list.projects.push_back(std::move(p));
    list.bands.push_back(Band{ProjectId{i + 1}, BandState::at_work});
  }
  list.count = count / 4;
  return list;
}

Listing listing(int count) {
  Listing l;
  for (int i = 0; i < count; ++i) {
    files::Entry e;
    e.name = "source_file_" + std::to_string(i) + (i % 7 ? ".cpp" : "");
    e.kind = i % 7 ? files::EntryKind::file : files::EntryKind::folder;
    e.ignored = i % 11 == 0;
    if (i % 50 == 1) {
      e.kind = files::EntryKind::link_file;
      e.target = "../shared/file_" + std::to_string(i);
    }
    if (e.kind == files::EntryKind::folder && i % 3 == 0) e.marker = files::Marker::cargo;
    l.entries.push_back(std::move(e));
  }
  return l;
}

// The plain way of making the same reply with nlohmann::json: a value built by hand, member by
// member, with the same keys and the same left-out rules.
std::string word(files::EntryKind k) { return std::string(describe(k).word(k)); }

json::Value by_hand(const files::Entry& e) {
  json::Value v{{"name", e.name}, {"kind", word(e.kind)}, {"ignored", e.ignored}, {"lossy", e.lossy}};
  if (e.target) v["target"] = *e.target;
  if (e.reason) v["reason"] = std::string(describe(*e.reason).word(*e.reason));
  if (e.detail) v["detail"] = *e.detail;
  if (e.marker) v["marker"] = std::string(describe(*e.marker).word(*e.marker));
  return v;
}

json::Value by_hand(const Listing& l) {
  json::Value entries = json::Value::array();
  for (const auto& e : l.entries) entries.push_back(by_hand(e));
  return json::Value{{"entries", std::move(entries)}};
}

template <class E>
std::string w(E e) {
  return std::string(describe(e).word(e));
}

json::Value by_hand(const Folder& f) {
  const auto& b = std::get<folder_state::Branch>(f.state.value);
  json::Value state{{"kind", "branch"}, {"name", b.name}, {"unborn", b.unborn},
                    {"repository", b.repository}};
  if (b.workdir) state["workdir"] = *b.workdir;
  if (b.commit) state["commit"] = *b.commit;
  json::Value v{{"id", f.id.text()}, {"role", w(f.role)}, {"path", f.path},
                {"linked_at", f.linked_at}, {"state", std::move(state)}};
  if (f.made) v["made"] = true;
  return v;
}

json::Value by_hand(const Project& p) {
  json::Value v{{"id", p.id.value}, {"name", p.name}, {"kind", w(p.kind)}, {"state", w(p.state)},
                {"made_at", p.made_at}, {"active_at", p.active_at}, {"group", w(p.group)},
                {"threads", p.threads}, {"unsent", p.unsent}, {"agents", p.agents},
                {"pulls", p.pulls}};
  json::Value folders = json::Value::array();
  for (const auto& f : p.folders) folders.push_back(by_hand(f));
  v["folders"] = std::move(folders);
  if (p.wait) {
    const auto& a = std::get<project_wait::Agent>(p.wait->value);
    v["wait"] = json::Value{{"kind", "agent"}, {"agent", a.agent}, {"since", a.since}};
  }
  json::Value terminals = json::Value::array();
  for (const auto& t : p.terminals) terminals.push_back(t.text());
  v["terminals"] = std::move(terminals);
  json::Value offers = json::Value::array();
  for (const auto& o : p.offers) {
    json::Value e{{"id", o.id}, {"path", o.path}};
    if (o.branch) e["branch"] = *o.branch;
    offers.push_back(std::move(e));
  }
  v["offers"] = std::move(offers);
  if (!p.worktrees.empty()) {
    json::Value wts = json::Value::array();
    for (const auto& t : p.worktrees) {
      json::Value e{{"path", t.path}};
      if (t.branch) e["branch"] = *t.branch;
      wts.push_back(std::move(e));
    }
    v["worktrees"] = std::move(wts);
  }
  json::Value collisions = json::Value::array();
  for (const auto& c : p.collisions) {
    collisions.push_back(json::Value{
        {"id", c.id}, {"role", w(c.role)},
        {"agent", json::Value{{"id", c.agent.id}, {"name", c.agent.name}}},
        {"other", c.other ? json::Value(c.other->value) : json::Value(nullptr)},
        {"other_name", c.other_name ? json::Value(*c.other_name) : json::Value(nullptr)},
        {"path", c.path}, {"folder_name", c.folder_name}});
  }
  v["collisions"] = std::move(collisions);
  if (p.unfinished) v["unfinished"] = true;
  if (p.ready) v["ready"] = p.ready;
  if (p.task_waits) v["task_waits"] = p.task_waits;
  if (p.snoozed_until) v["snoozed_until"] = *p.snoozed_until;
  return v;
}

json::Value by_hand(const ProjectList& l) {
  json::Value projects = json::Value::array();
  for (const auto& p : l.projects) projects.push_back(by_hand(p));
  json::Value bands = json::Value::array();
  for (const auto& b : l.bands)
    bands.push_back(json::Value{{"project", b.project.value}, {"state", w(b.state)}});
  return json::Value{{"projects", std::move(projects)}, {"count", l.count}, {"bands", std::move(bands)}};
}

// A project's review threads as "threads.changed" carries them: each with a few comments, some
// from an agent or from GitHub.
control::ev::ThreadsChanged threads(int count) {
  control::ev::ThreadsChanged out;
  out.project = ProjectId{7};
  out.epoch = 3;
  out.cursor = 10'000;
  for (int i = 0; i < count; ++i) {
    control::Thread t;
    t.id = std::uint64_t(i + 1);
    t.project = out.project;
    t.folder = FolderId{bytes_of(i % 3)};
    t.path = "src/module_" + std::to_string(i % 40) + "/file_" + std::to_string(i) + ".cpp";
    t.line = std::uint32_t(10 + i % 300);
    t.span = std::uint32_t(i % 4);
    t.snippet = "  return compute(value, " + std::to_string(i) + ");";
    t.state = i % 3 ? control::ThreadState::open : control::ThreadState::pending;
    t.turn = i % 2 ? control::Turn::agent : control::Turn::you;
    t.rev = std::uint64_t(i % 7);
    for (int c = 0; c < 3; ++c) {
      control::Comment comment;
      comment.id = std::uint64_t(i * 3 + c + 1);
      comment.author = c == 1 ? control::Author::agent : control::Author::you;
      comment.body = "Comment " + std::to_string(c) + " on this line: the value can be null here, "
                     "so the caller should check it before use.";
      comment.created_at = 1'700'000'000 + std::uint64_t(i);
      comment.rev = std::uint64_t(c);
      if (c == 1) {
        comment.agent_id = i;
        comment.identity = control::CommentIdentity{"Ada", "robot", "model-1", "claude"};
      }
      if (i % 5 == 0) {
        comment.origin.visibility = control::Visibility::github;
        comment.origin.github = control::GithubAuthor{"octo-" + std::to_string(i), control::ActorKind::person};
        comment.origin.url = "https://example.invalid/pull/4#comment-" + std::to_string(comment.id);
      }
      t.comments.push_back(std::move(comment));
    }
    if (i % 2) t.agent = i;
    if (i % 5 == 0) {
      t.origin.origin = "github";
      t.origin.kind = control::ThreadKind::pull;
      t.origin.pull = "4";
      t.origin.original_line = t.line;
      t.origin.diff_hunk = "@@ -10,4 +10,6 @@\n-old\n+new";
    }
    out.threads.push_back(std::move(t));
  }
  out.gone.threads = {1'000'001, 1'000'002};
  out.gone.comments = {2'000'001};
  return out;
}

// from_daemon of the event's body against a bare parse of it; false when the body does not read
// back to the same bytes (then the two sides would not be the same work, and the run fails).
bool run_event(const std::string& name, const control::Event& event, int rounds) {
  const std::string body = event.to_text();
  auto read = app::codec::from_daemon(body);
  const auto* back = read ? std::get_if<control::Event>(&*read) : nullptr;
  if (back == nullptr || back->to_text() != body) {
    std::fprintf(stderr, "%s: the event does not read back: %s\n", name.c_str(),
                 read ? "a different event" : read.error().message.c_str());
    return false;
  }
  note(name + ": " + std::to_string(body.size()) + " bytes of event body");
  auto times = side_by_side(
      rounds, [&] { keep(app::codec::from_daemon(body)); }, [&] { keep(json::parse(body)); });
  figure(name + " from_daemon", times.ours * 1e3, times.ref * 1e3, "ms", 3.0, false, "parse");
  // Its parts: reading the records from a tree already parsed. from_daemon costs about the
  // parse and this together when it parses once and copies nothing.
  const auto tree = json::parse(body);
  auto walk = side_by_side(
      rounds, [&] { keep(control::Event::from_value(*tree, app::codec::kEventBody)); },
      [&] { keep(json::parse(body)); });
  shown(name + " reading the tree", walk.ours * 1e3, walk.ref * 1e3, "ms", "parse");
  return true;
}

template <class T>
bool run(const std::string& name, const T& value, int rounds) {
  const json::Value tree = record::to_value(value);
  const std::string text = json::dump(tree);
  // The two sides must be the same work.
  auto back = record::from_text<T>(text);
  if (!back || !(*back == value)) {
    std::fprintf(stderr, "%s: the reply text does not read back: %s\n", name.c_str(),
                 back ? "a different value" : back.error().message.c_str());
    return false;
  }
  if (nlohmann::json::parse(text).dump() != text || json::dump(by_hand(value)) != text ||
      record::to_sorted_text(value) != text ||
      record::to_text(value) != json::dump(record::to_ordered(value))) {
    std::fprintf(stderr, "%s: nlohmann's text differs from ours\n", name.c_str());
    return false;
  }
  const double mb = text.size() / 1e6;
  note(name + ": " + std::to_string(text.size()) + " bytes of reply text");
  auto enc = side_by_side(
      rounds, [&] { keep(record::to_sorted_text(value)); }, [&] { keep(tree.dump()); });
  bool ok = figure(name + " encode (reply form)", mb / enc.ours, mb / enc.ref, "MB/s", 0.7, true,
                   "dump only");
  auto hand = side_by_side(
      rounds, [&] { keep(record::to_sorted_text(value)); },
      [&] { keep(json::dump(by_hand(value))); });
  ok = figure(name + " encode (reply form)", mb / hand.ours, mb / hand.ref, "MB/s", 0.7, true,
              "by hand  ") && ok;
  auto ordered = side_by_side(
      rounds, [&] { keep(record::to_text(value)); }, [&] { keep(tree.dump()); });
  figure(name + " encode (event form, to_text)", mb / ordered.ours, mb / ordered.ref, "MB/s", 0.7,
         true, "dump only");
  auto dec = side_by_side(
      rounds, [&] { keep(record::from_text<T>(text)); },
      [&] { keep(nlohmann::json::parse(text)); });
  ok = figure(name + " decode (from_text)", mb / dec.ours, mb / dec.ref, "MB/s", 0.7, true,
              "plain") && ok;
  return ok;
}

}  // namespace
}  // namespace brelk::bench

int main(int argc, char** argv) {
  using namespace brelk::bench;
  int rounds = argc > 1 ? std::atoi(argv[1]) : 15;
  std::printf("record codec (median of %d rounds each, alternating)\n", rounds);
  bool ok = run("project list, 500 projects", projects(500), rounds);
  ok = run("listing, 10,000 entries", listing(10'000), rounds) && ok;
  (void)ok;  // a missed target is printed, not an error of the run
  bool read_back = run_event("threads.changed, 2,000 threads", brelk::control::Event{threads(2'000)}, rounds);
  read_back = run_event("project.changed, 500 projects", brelk::control::Event{projects(500)}, rounds) && read_back;
  return read_back ? 0 : 1;
}
