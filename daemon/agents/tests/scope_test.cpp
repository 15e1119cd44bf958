// The scope of a tool call: the "/" boundary, normalising, the candidates of a relative path, the
// mapping of an absolute path through a folder's other path, and the project of a start folder;
// then the road on a hub with a folder table, through to the route a domain plugged.
#include "daemon/agents/hub/scope.hpp"

#include <atomic>
#include <future>
#include <thread>

#include "daemon/agents/hub/calls.hpp"
#include "daemon/agents/hub/lsp_call.hpp"
#include "daemon/agents/tests/rig.hpp"
#include "daemon/folders/folder_hub.hpp"
#include "daemon/projects/projects_hub.hpp"
#include "daemon/tools/check.hpp"
#include "protocol/tool_messages.hpp"
#include "tests/threads.hpp"

namespace brelk::daemon::agents {
namespace {

using namespace testing;
namespace f = ::brelk::folders;

// Fills the whole id with one character, so equal letters give equal ids and different letters
// give ids that differ in every byte.
FolderId fid(char c) {
  FolderId id;
  id.bytes.fill(static_cast<std::uint8_t>(c));
  return id;
}
ProjectId pid(std::int64_t v) { return ProjectId{v}; }

// A plain prefix test would pass `/a/b` over `/a/bc`; the cases hold the match to whole path
// segments. A path lies above itself, and slashes at the end of the upper path do not count:
// `/a/b//` still holds `/a/b`, and `//` holds `/x` as the root does.
TEST(Scope, LiesAboveAtASlashBoundaryOnly) {
  struct Case {
    std::string a, p;
    bool above;
  } cases[] = {
      {"/a/b", "/a/b", true},   {"/a/b", "/a/b/c", true}, {"/a/b", "/a/bc", false},
      {"/a/b/", "/a/b/c", true}, {"/a/b//", "/a/b", true}, {"/", "/x", true},
      {"//", "/x", true},        {"/a/b", "/a", false},    {"/a/b/c", "/a/b", false},
  };
  for (const auto& c : cases) EXPECT_EQ(scope::lies_above(c.a, c.p), c.above) << c.a << " " << c.p;
}

// Normalising works on the text alone. In `/a/./b/../c//d/` the `.` and the empty segments drop
// out and `..` takes `b` with it, which leaves `/a/c/d`. A `..` that would climb above the root
// gives nothing instead of stopping at `/`, and so does a path that is relative or empty.
TEST(Scope, Normalize) {
  struct Case {
    std::string in;
    std::optional<std::string> out;
  } cases[] = {
      {"/a/./b/../c//d/", "/a/c/d"}, {"/..", std::nullopt}, {"a/b", std::nullopt}, {"", std::nullopt},
      {"/", "/"},                    {"/a/..", "/"},        {"/a/../../b", std::nullopt}, {"/a/b/..", "/a"},
  };
  for (const auto& c : cases) EXPECT_EQ(scope::normalize(c.in), c.out) << c.in;
}

// The start folder's own candidate comes first, then the folder that holds it. Equal results
// collapse into one: `../up.c` from `/w/app/lib` is `/w/app/up.c` both by the start and by the
// innermost folder, so it is wanted once. A path that climbs above the root from each base leaves
// the list empty.
TEST(Scope, RelativeCandidates) {
  std::vector<std::string> folders{"/w/app", "/w/app/lib", "/w/applet", "/x"};
  struct Case {
    std::string rel;
    std::optional<std::string> start;
    std::vector<std::string> want;
  } cases[] = {
      // Nested folders: the start and the innermost folder holding it, not the outer one.
      {"f.c", "/w/app/lib/sub", {"/w/app/lib/sub/f.c", "/w/app/lib/f.c"}},
      // A sibling sharing a prefix does not hold /w/app.
      {"f.c", "/w/app", {"/w/app/f.c"}},
      // A start no folder holds: every folder, in order.
      {"f.c", "/elsewhere", {"/elsewhere/f.c", "/w/app/f.c", "/w/app/lib/f.c", "/w/applet/f.c", "/x/f.c"}},
      {"../up.c", "/w/app/lib", {"/w/app/up.c"}},
      {"../../../../..", "/w/app", {}},
      {"f.c", std::nullopt, {"/w/app/f.c", "/w/app/lib/f.c", "/w/applet/f.c", "/x/f.c"}},
  };
  for (const auto& c : cases) {
    // The start is part of the failure text because several cases ask for the same `f.c`; a case
    // without a start prints as `-`.
    EXPECT_EQ(scope::relative_candidates(c.rel, c.start, folders), c.want) << c.rel << " from " << c.start.value_or("-");
  }
  // Equal depth: the later folder wins.
  EXPECT_EQ(scope::relative_candidates("f", "/p/q", {"/p/", "/p"}), (std::vector<std::string>{"/p/q/f", "/p/f"}));
}

// A path is normalised first, then matched against the rows, each by its path or its other path.
// The result carries the part below the folder, the full path under the project's own spelling,
// and the folder's id.
TEST(Scope, MapAbsoluteCarriesOtherPathsToTheProjectsPath) {
  // The order of the rows is part of the test: `/home/u/app` stands before the `vendor` folder
  // nested in it, so a file in `vendor` maps through the outer row with `vendor/` left in its
  // relative path.
  std::vector<FolderRow> rows{
      {"/home/u/app", "/data/app", fid('a'), pid(1)},
      {"/home/u/app/vendor", std::nullopt, fid('b'), pid(1)},
      {"/home/u/lib", std::nullopt, fid('c'), pid(1)},
  };
  // The start folder has two spellings, and a path under the first is carried over to the second.
  // `/real/start/x/../y.c` normalises to `/real/start/y.c`, becomes `/home/u/lib/y.c`, and so
  // falls into the third row as `y.c`.
  StartFolder start{"/real/start", "/home/u/lib", 0};
  struct Case {
    std::string path;
    std::optional<Mapped> want;
  } cases[] = {
      {"/home/u/app/src/m.c", Mapped{"src/m.c", "/home/u/app/src/m.c", fid('a')}},
      {"/data/app/src/m.c", Mapped{"src/m.c", "/home/u/app/src/m.c", fid('a')}},  // the link's target
      {"/data/app", Mapped{"", "/home/u/app", fid('a')}},
      {"/real/start/x/../y.c", Mapped{"y.c", "/home/u/lib/y.c", fid('c')}},  // the start folder's own view
      // The first row that holds it, even where a deeper row holds it too.
      {"/home/u/app/vendor/v.c", Mapped{"vendor/v.c", "/home/u/app/vendor/v.c", fid('a')}},
      {"/home/u/application/m.c", std::nullopt},
      {"/data/app/../../etc/passwd", std::nullopt},
      {"/..", std::nullopt},
  };
  // `/data/app/../../etc/passwd` shows why normalising has to precede matching: as text it begins
  // with `/data/app/`, but it names `/etc/passwd`, which no row holds.
  for (const auto& c : cases) {
    auto got = scope::map_absolute(c.path, start, rows, "Shop");
    if (c.want) {
      ASSERT_TRUE(got) << c.path;
      EXPECT_EQ(*got, *c.want) << c.path;
    } else {
      ASSERT_FALSE(got) << c.path;
      // The refusal repeats the path as it was asked, not its normalised form, and lists the
      // folders by their project paths; the other path `/data/app` is not among them.
      EXPECT_EQ(got.error().render(),
                agent_text::fill("I1", {{"path", c.path},
                                        {"project", "Shop"},
                                        {"folders", std::vector<std::string>{"/home/u/app", "/home/u/app/vendor",
                                                                             "/home/u/lib"}}}));
    }
  }
}

// The order of choice is an open project of the terminal, then the deepest folder that holds the
// start, then the most recently selected project among equals, then the smaller project id.
TEST(Scope, ProjectOfTheStartFolder) {
  // Projects 3 and 5 share `/w/shared`, which gives the tie; `/w` is the shallower fallback, and
  // `/w/sharedx` checks that the match stops at a slash.
  std::vector<FolderRow> rows{
      {"/w", std::nullopt, fid('a'), pid(7)},
      {"/w/shared", std::nullopt, fid('b'), pid(3)},
      {"/w/shared", std::nullopt, fid('c'), pid(5)},
      {"/w/sharedx", std::nullopt, fid('d'), pid(9)},
  };
  auto start = [](std::string real) { return StartFolder{real, real, 0}; };
  // The flag tells whether the terminal's project is open. Neither 42 nor 43 owns a row, so a
  // result of 42 can come only from the terminal, and passing over 43 must lead back to the
  // folders.
  std::map<TerminalId, scope::TerminalProject> terminals{{tid('t'), {true, pid(42)}}, {tid('c'), {false, pid(43)}}};
  struct Case {
    std::string real;
    std::optional<TerminalId> terminal;
    // Most recent first. With `{9, 5, 3}` project 9 is skipped for `/w/shared/src`, since it does
    // not hold that folder, and 5 wins over 3.
    std::vector<std::uint64_t> recent;
    std::optional<std::int64_t> want;
  } cases[] = {
      {"/w/shared/src", std::nullopt, {}, 3},     // equal depth, no recent order: the smaller id
      {"/w/shared/src", std::nullopt, {9, 5, 3}, 5},  // the most recently selected of the two
      {"/w/sharedx", std::nullopt, {3}, 9},       // a sibling sharing a prefix
      {"/w/other", std::nullopt, {}, 7},          // only the outer folder holds it
      {"/w/other", tid('t'), {}, 42},             // an open terminal project first
      {"/w/other", tid('c'), {}, 7},              // a closed one is passed over
      {"/elsewhere", std::nullopt, {}, std::nullopt},
  };
  for (const auto& c : cases) {
    // The list of recent projects only settles ties: for `/w/sharedx` the list names 3, yet 9 is
    // the answer because 3 holds no folder above that path.
    auto got = scope::project_of(start(c.real), c.terminal, terminals, rows, c.recent);
    if (c.want) {
      ASSERT_TRUE(got) << c.real;
      EXPECT_EQ(got->value, *c.want) << c.real;
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().render(), agent_text::fill("E3", {{"folder", c.real}}));
    }
  }
}

// A hub with two projects whose folders nest, one archived project, and a route that records
// what it was handed.
struct Road : ::testing::Test {
  fs::path root = temp_folder();
  std::string app = (root / "app").string();
  std::string lib = (root / "app/lib").string();
  std::string old = (root / "old").string();
  // Must be declared before `rig`: members are initialised in order, and the initialiser of `rig`
  // calls `plugs()`, which copies this pointer.
  std::shared_ptr<std::optional<ToolUse>> got = std::make_shared<std::optional<ToolUse>>();
  Rig rig{true, plugs()};

  // Starts from the core plugs and sets the route of one tool, so a call passes through the hub's
  // real scope work and ends in a recorder.
  Plugs plugs() {
    Plugs p = Plugs::core();
    // The route captures this copy of the pointer and not the fixture, so the slot lives as long
    // as the route does.
    auto seen = got;
    p.tools[tool_index("attach_spec")] = [seen](Hub&, ToolUse& use) {
      // The answer goes out before the move, because the move takes `use.reply` along with the
      // rest.
      use.reply.send(ToolAnswer::result("routed", false));
      *seen = std::move(use);
    };
    return p;
  }

  // Project 2's folder lies inside project 1's, so a start in `lib` is held by both and depth has
  // to decide. Project 3 is archived but keeps its folder in the table.
  Road() {
    fs::create_directories(lib);
    fs::create_directories(old);
    f::Repaired r;
    r.projects[pid(1)] = f::ProjectBody{"App", 0, ProjectKind::in_place, ProjectState::active};
    r.projects[pid(2)] = f::ProjectBody{"Lib", 0, ProjectKind::in_place, ProjectState::active};
    r.projects[pid(3)] = f::ProjectBody{"Old", 0, ProjectKind::in_place, ProjectState::archived};
    r.folders[fid('a')] = f::FolderBody{app, std::nullopt, pid(1)};
    // `lib-link` exists only as the recorded other path of this folder; the fixture creates no
    // such entry on disk.
    r.folders[fid('b')] = f::FolderBody{lib, root.string() + "/lib-link", pid(2)};
    r.folders[fid('c')] = f::FolderBody{old, std::nullopt, pid(3)};
    auto fh = std::make_shared<folders_hub::FolderHub>();
    fh->table = f::Folders::from_records(std::move(r));
    rig.hub->domains().folders = fh;
  }

  // Hands a call of `attach_spec` straight to `tool_call` and waits for its answer. After a second
  // without one it returns a failure, so a lost reply shows up as an unequal answer and not as a
  // test that hangs.
  ToolAnswer ask(std::string start, std::string path = "spec.md") {
    auto [reply, waiter] = oneshot<ToolAnswer>();
    Caller c;
    c.start = StartWire{start, start};
    json::Value args = json::Value::object();
    args["path"] = path;
    msg::Ask m{std::move(reply), ToolCall{"attach_spec", args, c}, {1}, rig.t, {start}};
    tool_call(*rig.hub, m);
    auto a = waiter.wait_for(std::chrono::seconds(1));
    return a ? *a : ToolAnswer::failure("no answer");
  }
};

// The start lies in both `app` and `app/lib`; the deeper folder wins, so the project is 2. Its
// scope carries only its own row, which is why the candidates stop at `lib/spec.md` and do not go
// on to `app/spec.md`.
TEST_F(Road, TheCallReachesItsRouteWithTheScope) {
  EXPECT_EQ(ask(lib + "/src"), ToolAnswer::result("routed", false));
  ASSERT_TRUE(*got);
  const auto& use = **got;
  EXPECT_EQ(use.scope.project, pid(2));
  EXPECT_EQ(use.scope.project_name, "Lib");
  EXPECT_EQ(use.scope.rows, (std::vector<FolderRow>{{lib, root.string() + "/lib-link", fid('b'), pid(2)}}));
  EXPECT_EQ(use.scope.start.real, lib + "/src");
  EXPECT_FALSE(use.scope.agent);
  EXPECT_FALSE(use.scope.agent_flag);
  EXPECT_EQ(use.candidates, (std::vector<std::string>{lib + "/src/spec.md", lib + "/spec.md"}));
  EXPECT_EQ(std::get<tools::AttachSpec>(use.checked).path, "spec.md");
}

TEST_F(Road, RecentSelectionDecidesBetweenProjectsAtEqualDepth) {
  // A second project holding the same folder; the one selected last wins.
  auto& table = rig.hub->domains().folders->table;
  // The table is built anew from its present projects and folders plus two records, so what the
  // fixture put in stays beside the added project.
  f::Repaired r;
  r.projects = table.projects();
  r.folders = table.folder_bodies();
  r.projects[pid(4)] = f::ProjectBody{"Twin", 0, ProjectKind::in_place, ProjectState::active};
  r.folders[fid('d')] = f::FolderBody{app, std::nullopt, pid(4)};
  table = f::Folders::from_records(std::move(r));
  // No selection order has been set by this test yet, so the tie over `app` goes to the smaller
  // id, 1.
  ask(app);
  ASSERT_TRUE(*got);
  EXPECT_EQ((**got).scope.project, pid(1));
  auto st = std::make_shared<projects::State>();
  // The larger number is the later selection: 100 for project 4 beats 50 for project 1 and
  // overturns the order by id.
  st->recent.set(4, 100);
  st->recent.set(1, 50);
  rig.hub->domains().projects = st;
  ask(app);
  EXPECT_EQ((**got).scope.project, pid(4));
  EXPECT_EQ((**got).scope.project_name, "Twin");
}

// Both starts end in E3 for different reasons: `old` is in the table but its project is archived,
// while `elsewhere` lies in no folder at all.
TEST_F(Road, NoOpenProjectGivesE3AndAnUnroutedToolTheStandIn) {
  for (const auto& start : {old, root.string() + "/elsewhere"}) {
    EXPECT_EQ(ask(start), ToolAnswer::result(agent_text::fill("E3", {{"folder", start}}), true)) << start;
  }
  // The recorder is still empty, so the refusal was given before the route was reached.
  EXPECT_FALSE(*got);
  // A tool that no domain plugged is refused plainly, after its scope was found.
  auto [reply, waiter] = oneshot<ToolAnswer>();
  Caller c;
  c.start = StartWire{app, app};
  // The start is `app`, which has an open project, so the scope is found and the refusal can come
  // only from the lack of a route.
  msg::Ask m{std::move(reply), ToolCall{"publish_threads", json::Value::object(), c}, {1}, rig.t, {app}};
  tool_call(*rig.hub, m);
  EXPECT_EQ(waiter.wait_for(std::chrono::seconds(1)), ToolAnswer::result(std::string(kToolNotYet), true));
  EXPECT_NE(rig.log().find("the tool publish_threads has no domain on this hub"), std::string::npos);
}

// The deepest folder wins here, unlike the first-row rule of `map_absolute`:
// `/w/app/lib/./x/../l.c` belongs to `/w/app/lib` as `l.c`. Without a path the target is the first
// folder. A relative path is joined to the start when a folder holds it, and to the first folder
// otherwise.
TEST(Lsp, TheTargetFolderAndRelativePath) {
  std::vector<LspFolder> folders{{fid('a'), "/w/app"}, {fid('b'), "/w/app/lib"}, {fid('c'), "/w/docs"}};
  StartFolder in{"/w/docs/guide", "/w/docs/guide", 0};
  StartFolder out{"/tmp", "/tmp", 0};
  // The error names the path as the caller wrote it: `../../etc/passwd` from outside is joined to
  // `/w/app` and leaves every folder, but the text still shows the relative form.
  auto i1 = [](std::string path) {
    return agent_text::fill("I1", {{"path", path},
                                   {"project", "P"},
                                   {"folders", std::vector<std::string>{"/w/app", "/w/app/lib", "/w/docs"}}});
  };
  struct Case {
    StartFolder start;
    std::optional<std::string> path;
    std::expected<LspTarget, std::string> want;
  } cases[] = {
      {in, std::nullopt, LspTarget{fid('a'), "/w/app", std::nullopt}},
      {in, "/w/app/src/m.c", LspTarget{fid('a'), "/w/app", "src/m.c"}},
      {in, "/w/app/lib/./x/../l.c", LspTarget{fid('b'), "/w/app/lib", "l.c"}},  // the nested folder's own
      {in, "a.md", LspTarget{fid('c'), "/w/docs", "guide/a.md"}},  // from the start folder
      {out, "src/m.c", LspTarget{fid('a'), "/w/app", "src/m.c"}},  // from the first folder
      {in, "../../app/m.c", LspTarget{fid('a'), "/w/app", "m.c"}},
      {in, "/w/application/m.c", std::unexpected(i1("/w/application/m.c"))},
      {out, "../../etc/passwd", std::unexpected(i1("../../etc/passwd"))},
      {in, "/..", std::unexpected(i1("/.."))},
  };
  for (const auto& c : cases) EXPECT_EQ(lsp_target("P", folders, c.start, c.path), c.want) << c.path.value_or("-");
  // With no folders there is nothing to join or match, so the answer is the fixed text and not an
  // I1 with an empty list.
  EXPECT_EQ(lsp_target("P", {}, in, "a.c"), std::unexpected(std::string(kNoFolder)));
}

// A folder attached before private folders were refused keeps its files from the language
// servers; what the developer opened, and folders inside it, stay readable.
TEST(Lsp, AFileOfAPrivateAttachedFolderIsRefused) {
  // The last field marks a folder the developer opened. `/h/code/app` has it, which also covers
  // the hidden `.wt` below it; `/h/code/other/.cache` has no such folder above it and is refused,
  // though its hidden segment is not directly under the home folder.
  const std::vector<LspFolder> folders{{fid('a'), "/h/code/app", true},      {fid('b'), "/h/.config", false},
                                       {fid('c'), "/etc/svc", false},        {fid('d'), "/h/code/app/.wt/x", false},
                                       {fid('e'), "/h/code/other/.cache", false}, {fid('f'), "/srv/x", false},
                                       {fid('g'), "/h/.dotfiles", true},     {fid('h'), "/h/code/plain", false}};
  auto e59 = [](std::string path, std::string folder, std::string reason) {
    return agent_text::fill("E59", {{"path", path}, {"folder", folder}, {"reason", reason}});
  };
  const std::string hidden = "a hidden folder of your home folder";
  struct Case {
    FolderId folder;
    std::string root;
    std::optional<std::string> want;
  } cases[] = {
      {fid('a'), "/h/code/app", std::nullopt},
      {fid('b'), "/h/.config", e59("f.py", "/h/.config", hidden)},
      {fid('c'), "/etc/svc", e59("f.py", "/etc/svc", "a system folder")},
      {fid('d'), "/h/code/app/.wt/x", std::nullopt},  // inside the developer's folder
      {fid('e'), "/h/code/other/.cache", e59("f.py", "/h/code/other/.cache", hidden)},
      {fid('f'), "/srv/x", std::nullopt},
      {fid('g'), "/h/.dotfiles", std::nullopt},  // opened by the developer
      {fid('h'), "/h/code/plain", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(lsp_private(folders, LspTarget{c.folder, c.root, "f.py"}, "f.py", "/h"), c.want) << c.root;
  }
  // Without a home folder only the system trees count.
  EXPECT_EQ(lsp_private(folders, LspTarget{fid('b'), "/h/.config", "f.py"}, "f.py", ""), std::nullopt);
}

TEST_F(Road, LspAsksOnItsOwnThreadAndAnswersTheResultOrTheError) {
  struct Asked {
    ProjectId project;
    FolderId folder;
    std::string root, action;
    std::optional<std::string> path;
    std::optional<std::uint64_t> line;
    std::string thread;
  };
  auto asked = std::make_shared<std::optional<Asked>>();
  auto call = [&](ProjectId project, std::string name, json::Value args,
                  std::expected<json::Value, std::string> result) {
    auto [reply, waiter] = oneshot<ToolAnswer>();
    auto checked = tools::check("lsp", args);
    EXPECT_TRUE(checked);
    // `scope_with` is given the project instead of finding it from the start, so the same helper
    // can also ask for a project that has no folder.
    ToolUse use{*scope_with(*rig.hub, project, StartFolder{app, app, 0}, folder_rows(*rig.hub), std::nullopt),
                Caller{}, std::move(*checked), std::move(reply), rig.t, {}};
    EXPECT_EQ(use.scope.project_name, name);
    // Captures by value, since the query runs on another thread: it holds its own share of `asked`
    // and its own copy of `result`.
    lsp_tool_call(*rig.hub, use, [=](ProjectId p, const FolderId& f, const fs::path& root, const std::string& action,
                                     const std::optional<std::string>& path, std::optional<std::uint64_t> line,
                                     std::optional<std::uint64_t>, const std::optional<std::string>&) {
      // Linux limits a thread name to 16 bytes with its terminating zero, so this buffer fits any
      // name.
      char thread[16] = {};
      ::pthread_getname_np(::pthread_self(), thread, sizeof thread);
      *asked = Asked{p, f, root.string(), action, path, line, thread};
      return result;
    });
    auto got = waiter.wait_for(std::chrono::seconds(5));
    return got ? *got : ToolAnswer::failure("no answer");
  };
  json::Value hover = json::Value::object();
  hover["action"] = "hover";
  hover["path"] = "src/m.c";
  hover["line"] = 3;
  hover["column"] = 4;
  json::Value value = json::Value::object();
  value["hover"] = "int m";
  // The project's name is added to the object the query returned, so the caller can see which
  // project answered.
  EXPECT_EQ(call(pid(1), "App", hover, value), ToolAnswer::result(R"({"hover":"int m","project":"App"})", false));
  ASSERT_TRUE(*asked);
  EXPECT_EQ((**asked).thread, "lsp-mcp");
  EXPECT_EQ((**asked).project, pid(1));
  EXPECT_EQ((**asked).folder, fid('a'));
  EXPECT_EQ((**asked).root, app);
  EXPECT_EQ((**asked).action, "hover");
  EXPECT_EQ((**asked).path, "src/m.c");
  EXPECT_EQ((**asked).line, 3u);
  // An error of the query becomes a tool result marked as an error, with its text unchanged.
  EXPECT_EQ(call(pid(1), "App", hover, std::unexpected(std::string("no built-in language server for `src/m.c`"))),
            ToolAnswer::result("no built-in language server for `src/m.c`", true));
  // A project without a folder is answered at once, without asking.
  asked->reset();
  auto& table = rig.hub->domains().folders->table;
  // Adds a project to the existing records without giving it a folder, the one thing this case
  // needs.
  f::Repaired r;
  r.projects = table.projects();
  r.folders = table.folder_bodies();
  r.projects[pid(5)] = f::ProjectBody{"Bare", 0, ProjectKind::in_place, ProjectState::active};
  table = f::Folders::from_records(std::move(r));
  EXPECT_EQ(call(pid(5), "Bare", hover, value), ToolAnswer::result(std::string(kNoFolder), true));
  // The slot was cleared before this call, so its being empty proves that the query did not run
  // again.
  EXPECT_FALSE(*asked);
}

// Calls that never end hold a few threads and a bounded queue, not a thread each: one past the
// bound is answered at once with E57, and the ones taken are all answered once the server
// answers.
TEST_F(Road, LspCallsTakeABoundedPool) {
  std::promise<void> release;
  // A shared future lets each blocked query wait for the same release.
  std::shared_future<void> answers = release.get_future().share();
  auto busy = std::make_shared<std::atomic<std::size_t>>(0);
  auto most = std::make_shared<std::atomic<std::size_t>>(0);
  LspQuery query = [answers, busy, most](ProjectId, const FolderId&, const fs::path&, const std::string&,
                                         const std::optional<std::string>&, std::optional<std::uint64_t>,
                                         std::optional<std::uint64_t>, const std::optional<std::string>&)
      -> std::expected<json::Value, std::string> {
    // Raises `most` to the highest number of queries running at once. A failed exchange reloads
    // `seen`, and the loop ends when `now` is stored or another thread has already stored as much
    // or more.
    const std::size_t now = ++*busy;
    for (std::size_t seen = *most; now > seen && !most->compare_exchange_weak(seen, now);) {
    }
    // Holds its thread until the release, so no place comes free while the calls are being handed
    // in.
    answers.wait();
    --*busy;
    return json::Value::object();
  };
  json::Value hover{{"action", "hover"}, {"path", "src/m.c"}, {"line", 1}, {"column", 1}};
  std::vector<ReplyWaiter<ToolAnswer>> waiters;
  // The first calls fill the threads and then the queue, and the extra one is the call that finds
  // no place.
  for (std::size_t i = 0; i < kLspThreads + kLspWaiting + 1; ++i) {
    auto [reply, waiter] = oneshot<ToolAnswer>();
    auto checked = tools::check("lsp", hover);
    ASSERT_TRUE(checked);
    ToolUse use{*scope_with(*rig.hub, pid(1), StartFolder{app, app, 0}, folder_rows(*rig.hub), std::nullopt),
                Caller{}, std::move(*checked), std::move(reply), rig.t, {}};
    lsp_tool_call(*rig.hub, use, query);
    waiters.push_back(std::move(waiter));
  }
  // Read before the release: the refusal has to arrive while all the other calls are still
  // blocked.
  auto refused = waiters.back().wait_for(std::chrono::seconds(5));
  ASSERT_TRUE(refused);
  EXPECT_EQ(*refused, ToolAnswer::result(agent_text::fill("E57", {}), true));
  // Leaves only the calls that were taken, each of which must now get a real answer.
  waiters.pop_back();
  release.set_value();
  for (auto& w : waiters) {
    auto got = w.wait_for(std::chrono::seconds(5));
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, ToolAnswer::result(R"({"project":"App"})", false));
  }
  EXPECT_LE(most->load(), kLspThreads);
}

// A pool's threads end once they have had no call for the idle span, and the next call starts
// one again: a daemon that answered a burst of calls keeps no thread for them.
TEST(LspPoolIdle, ThreadsEndWhenIdleAndTheNextCallStartsOne) {
  using namespace std::chrono_literals;
  // Polls every 10 ms for up to 20 seconds, because threads start and end some time after the call
  // that causes it.
  auto lsp_threads_become = [](int want) {
    for (auto until = std::chrono::steady_clock::now() + 20s; std::chrono::steady_clock::now() < until;) {
      if (brelk::testing::threads_named("lsp-mcp") == want) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  };
  // Threads are counted by name, so ones left over from earlier tests have to end first or they
  // would be added to the three expected below.
  ASSERT_TRUE(lsp_threads_become(0));
  LspPool pool(kLspThreads, kLspWaiting, 100ms);
  // The second round starts from no threads at all, which shows that an emptied pool can grow
  // again.
  for (int round = 0; round < 2; ++round) {
    std::promise<void> release;
    std::vector<std::future<void>> ran;
    std::shared_future<void> go = release.get_future().share();
    for (int i = 0; i < 3; ++i) {
      // Shared between this loop and the call, so the promise outlives the loop's step and is
      // still there when the thread sets it.
      auto done = std::make_shared<std::promise<void>>();
      ran.push_back(done->get_future());
      ASSERT_TRUE(pool.take([go, done] {
        go.wait();
        done->set_value();
      }));
    }
    // Three calls held at once hold three threads.
    EXPECT_TRUE(lsp_threads_become(3)) << "round " << round;
    release.set_value();
    for (auto& r : ran) EXPECT_EQ(r.wait_for(20s), std::future_status::ready) << "round " << round;
    EXPECT_TRUE(lsp_threads_become(0)) << "round " << round;
  }
}

}  // namespace
}  // namespace brelk::daemon::agents
