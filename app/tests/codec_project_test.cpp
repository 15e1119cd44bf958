// The window's reading of the project records: waits, collisions, offers, bands, held paths,
// failed starts, projects, folders and folder states, in the contexts they come in, and their
// agreement with what the daemon writes.
#include <gtest/gtest.h>

#include "app/codec/codec.hpp"
#include "protocol/control_events.hpp"
#include "protocol/project.hpp"
#include "protocol/project_start.hpp"

namespace brelk::app::codec {
namespace {

const FolderId kFolder = *FolderId::from_str("00112233445566778899aabbccddeeff");
const std::string kFolderText = "00112233445566778899aabbccddeeff";

// "reads", or the reader's failure text.
template <class T>
std::string read_as(std::string_view text, record::Policy policy) {
  auto value = json::parse(text);
  if (!value) return "not JSON: " + value.error().message;
  auto read = record::from_value<T>(*value, policy);
  return read ? "reads" : read.error().message;
}

// A record of our own that holds one value, so that the value is read nested (where the array
// form is taken).
template <class T>
struct In {
  T v;
  static constexpr std::string_view record_name = "In";
  static auto fields() { return std::tuple{record::field("v", &In::v)}; }
};
template <class T>
std::string nested(std::string_view text, record::Policy policy) {
  return read_as<In<T>>(R"({"v":)" + std::string(text) + "}", policy);
}

template <class T>
T read_ok(std::string_view text, record::Policy policy = kReplyValue) {
  auto read = record::from_value<T>(*json::parse(text), policy);
  EXPECT_TRUE(read) << text << ": " << read.error().message;
  return read ? *read : T{};
}

struct Case {
  std::string text;
  std::string want;  // "reads" or the failure
  std::string (*read)(std::string_view, record::Policy);
};

void check(const Case* begin, const Case* end) {
  for (const Case* c = begin; c != end; ++c) {
    // The same in a reply's value and in an event's body.
    EXPECT_EQ(c->read(c->text, kReplyValue), c->want) << c->text;
    EXPECT_EQ(c->read(c->text, kEventBody), c->want) << c->text << " (in an event)";
  }
}

constexpr std::string_view kAgentRef = R"("agent":{"id":"a1","name":"Ada"})";

TEST(ProjectRecords, WaitsCollisionsOffersBandsAndHoldersAtTheirWidths) {
  const std::string collision = std::string(R"({"id":3,"role":"folder",)") + std::string(kAgentRef) +
                                R"(,"other":9,"other_name":"Lib","path":"src/a.c","folder_name":"shop"})";
  const Case cases[] = {
      // Wait: the tag anywhere, every member required, each at its width.
      {R"({"kind":"agent","agent":7,"since":5})", "reads", read_as<Wait>},
      {R"({"since":5,"kind":"tasks","lines":3})", "reads", read_as<Wait>},
      {R"({"kind":"review","review":1,"threads":2,"unsent":0,"since":3,"extra":[]})", "reads", read_as<Wait>},
      {R"({"kind":"review","review":1,"threads":2,"since":3})", "missing field `unsent`", read_as<Wait>},
      {R"({"kind":"review","review":1,"threads":4294967296,"unsent":0,"since":3})",
       "invalid value: integer `4294967296`, expected u32", read_as<Wait>},
      {R"({"kind":"agent","agent":18446744073709551615,"since":0})", "reads", read_as<Wait>},
      {R"({"kind":"agent","agent":-1,"since":0})", "invalid value: integer `-1`, expected u64", read_as<Wait>},
      {R"({"kind":"agent","agent":7,"since":null})", "invalid type: null, expected u64", read_as<Wait>},
      {R"({"kind":"tasks","lines":1.5,"since":0})", "invalid type: floating point `1.5`, expected u32", read_as<Wait>},
      {R"({"kind":"Agent","agent":7,"since":5})", "unknown variant `Agent`, expected one of `agent`, `review`, `tasks`",
       read_as<Wait>},
      {R"({"kind":"idle"})", "unknown variant `idle`, expected one of `agent`, `review`, `tasks`", read_as<Wait>},
      {R"({"agent":7,"since":5})", "missing field `kind`", read_as<Wait>},
      // Only a string names a wait, in an event's body too.
      {R"({"kind":0,"agent":7,"since":5})", "invalid type: integer `0`, expected variant identifier", read_as<Wait>},
      {R"(["tasks",3,5])", "reads", nested<Wait>},
      {R"(["tasks",3])", "invalid length 2, expected internally tagged enum Wait with 3 elements", nested<Wait>},
      // Collision and the agent it names.
      {collision, "reads", read_as<Collision>},
      {std::string(R"({"id":3,"role":{"agent":null},)") + std::string(kAgentRef) + R"(,"path":"p","folder_name":"f"})",
       "reads", read_as<Collision>},
      {std::string(R"({"id":3,"role":"Folder",)") + std::string(kAgentRef) + R"(,"path":"p","folder_name":"f"})",
       "unknown variant `Folder`, expected `folder` or `agent`", read_as<Collision>},
      {std::string(R"({"id":3,"role":"folder",)") + std::string(kAgentRef) + R"(,"path":"p"})",
       "missing field `folder_name`", read_as<Collision>},
      {R"({"id":3,"role":"folder","agent":{"id":"a1"},"path":"p","folder_name":"f"})", "missing field `name`",
       read_as<Collision>},
      {std::string(R"({"id":-3,"role":"folder",)") + std::string(kAgentRef) + R"(,"path":"p","folder_name":"f"})",
       "invalid value: integer `-3`, expected u64", read_as<Collision>},
      {std::string(R"({"id":3,"role":"folder",)") + std::string(kAgentRef) +
           R"(,"other":"9","path":"p","folder_name":"f"})",
       "invalid type: string \"9\", expected i64", read_as<Collision>},
      {R"({"id":"a1","name":"Ada"})", "reads", read_as<AgentRef>},
      {R"({"id":1,"name":"Ada"})", "invalid type: integer `1`, expected a string", read_as<AgentRef>},
      // Offer: "branch" may be null, absent, or left off an array's end.
      {R"({"id":"o1","path":"/p","branch":"b"})", "reads", read_as<Offer>},
      {R"({"id":"o1","path":"/p","branch":null})", "reads", read_as<Offer>},
      {R"({"id":"o1","branch":"b"})", "missing field `path`", read_as<Offer>},
      {R"({"id":1,"path":"/p"})", "invalid type: integer `1`, expected a string", read_as<Offer>},
      {R"(["o1","/p"])", "reads", nested<Offer>},
      {R"(["o1"])", "invalid length 1, expected struct Offer with 3 elements", nested<Offer>},
      {R"(["o1","/p","b","x"])", "invalid length 4, expected fewer elements in array", nested<Offer>},
      // Band and its five spellings.
      {R"({"project":3,"state":"needs-you"})", "reads", read_as<Band>},
      {R"({"project":-3,"state":{"at-work":null}})", "reads", read_as<Band>},
      {R"({"project":3,"state":"needs_you"})",
       "unknown variant `needs_you`, expected one of `blocked`, `needs-you`, `at-work`, `done`, `quiet`", read_as<Band>},
      {R"({"project":9223372036854775808,"state":"done"})",
       "invalid value: integer `9223372036854775808`, expected i64", read_as<Band>},
      {R"({"state":"done"})", "missing field `project`", read_as<Band>},
      // Held and its holders.
      {R"({"path":"/p","projects":[]})", "reads", read_as<Held>},
      {R"({"path":"/p","projects":[{"id":2,"name":"Lib"}]})", "reads", read_as<Held>},
      {R"({"path":"/p"})", "missing field `projects`", read_as<Held>},
      {R"({"path":"/p","projects":null})", "invalid type: null, expected a sequence", read_as<Held>},
      {R"({"id":"2","name":"Lib"})", "invalid type: string \"2\", expected i64", read_as<HeldBy>},
      {R"({"id":2})", "missing field `name`", read_as<HeldBy>},
  };
  check(std::begin(cases), std::end(cases));

  // What they read as.
  EXPECT_EQ(read_ok<Wait>(R"({"since":5,"kind":"tasks","lines":3})"), (Wait{project_wait::Tasks{3, 5}}));
  EXPECT_EQ(read_ok<In<Wait>>(R"({"v":["tasks",3,5]})").v, (Wait{project_wait::Tasks{3, 5}}));
  auto c = read_ok<Collision>(collision);
  EXPECT_EQ(c, (Collision{3, CollisionRole::folder, AgentRef{"a1", "Ada"}, ProjectId{9}, "Lib", "src/a.c", "shop"}));
  const std::string partial = std::string(R"({"id":3,"role":"agent",)") + std::string(kAgentRef) + R"(,"path":"p","folder_name":"f"})";
  auto unknown = read_ok<Collision>(partial);
  EXPECT_EQ(unknown.other, std::nullopt);
  EXPECT_EQ(unknown.other_name, std::nullopt);
  std::string with_nulls = partial;
  with_nulls.insert(with_nulls.size() - 1, R"(,"other":null,"other_name":null)");
  EXPECT_EQ(read_ok<Collision>(with_nulls), unknown);
  std::string negative = partial;
  negative.insert(negative.size() - 1, R"(,"other":-4)");
  EXPECT_EQ(read_ok<Collision>(negative).other, ProjectId{-4});
  EXPECT_EQ(read_ok<In<Offer>>(R"({"v":["o1","/p"]})").v, (Offer{"o1", "/p", std::nullopt}));
  EXPECT_EQ(read_ok<Offer>(R"({"id":"o1","path":"/p","branch":null})"), (Offer{"o1", "/p", std::nullopt}));
  EXPECT_EQ(read_ok<Band>(R"({"project":-3,"state":{"at-work":null}})"), (Band{ProjectId{-3}, BandState::at_work}));
}

// ---- failed starts ----

constexpr std::string_view kFailed =
    R"({"ev":"project.start-failed","project":4,"name":"shop","image":"img","reason":"why","made_by":"you")";

std::string failed_event(std::string_view more) { return std::string(kFailed) + std::string(more) + "}"; }

// What from_daemon makes of an event body: "reads", or its failure.
std::string as_event(std::string_view body) {
  auto read = from_daemon(body);
  if (!read) return read.error().message;
  return std::holds_alternative<control::Event>(*read) ? "reads" : "a reply";
}

TEST(ProjectRecords, AFailedStartReadsFlatWithItsListsDefaulted) {
  struct Row {
    std::string body;
    std::string want;
  };
  const Row rows[] = {
      {failed_event(""), "reads"},
      {failed_event(R"(,"removed":["/w/a"],"kept":[{"image":"i2","reason":"dirty"}])"), "reads"},
      {failed_event(R"(,"removed":null)"), "invalid type: null, expected a sequence"},
      {failed_event(R"(,"kept":null)"), "invalid type: null, expected a sequence"},
      {failed_event(R"(,"kept":[{"image":"/i"}])"), "missing field `reason`"},
      {failed_event(R"(,"kept":[["i2","dirty"]])"), "reads"},  // a nested record's array form
      {failed_event(R"(,"removed":[1])"), "invalid type: integer `1`, expected a string"},
      {failed_event(R"(,"project":1.5)"), "invalid type: floating point `1.5`, expected i64"},
      {R"({"ev":"project.start-failed","project":4,"name":"shop","image":"img","reason":"why"})", "missing field `made_by`"},
      {R"({"ev":"project.start-failed","name":"shop","image":"img","reason":"why","made_by":"you"})",
       "missing field `project`"},
  };
  for (const auto& r : rows) EXPECT_EQ(as_event(r.body), r.want) << r.body;

  auto read = from_daemon(failed_event(R"(,"project":-2)"));
  ASSERT_TRUE(read);
  const auto& failed = std::get<control::ev::ProjectStartFailed>(std::get<control::Event>(*read).value);
  EXPECT_EQ(failed, (StartFailed{ProjectId{-2}, "shop", "img", "why", {}, {}, "you"}));
  // Never from an array, at the top or nested.
  EXPECT_EQ(read_as<StartFailed>(R"([4,"shop","img","why",[],[],"you"])", kEventBody),
            "invalid type: sequence, expected struct StartFailed");
  EXPECT_EQ(nested<StartFailed>(R"([4,"shop","img","why",[],[],"you"])", kEventBody),
            "invalid type: sequence, expected struct StartFailed");
  // The daemon's reading keeps the two lists required.
  EXPECT_EQ(read_as<StartFailed>(R"({"project":4,"name":"shop","image":"img","reason":"why","made_by":"you"})",
                                 record::Policy{}),
            "missing field `removed`");
}

// ---- projects ----

const std::string kHomeFolder = R"({"id":")" + kFolderText + R"(","role":"home","path":"/srv/shop","linked_at":2,"state":{"kind":"reading"}})";

// A project of its eight required keys, with `more` before the closing brace.
std::string project(std::string_view more = "") {
  return R"({"id":7,"name":"Shop","kind":"in-place","state":"active","made_at":1,"active_at":2,"folders":[)" +
         kHomeFolder + R"(],"group":"idle")" + std::string(more) + "}";
}

TEST(ProjectRecords, AProjectOfItsEightRequiredKeysTakesTheDefaults) {
  Project want;
  want.id = ProjectId{7};
  want.name = "Shop";
  want.made_at = 1;
  want.active_at = 2;
  Folder home;
  home.id = kFolder;
  home.path = "/srv/shop";
  home.linked_at = 2;
  home.state = FolderState{folder_state::Reading{}};
  want.folders = {home};
  EXPECT_EQ(read_ok<Project>(project()), want);
  EXPECT_EQ(read_ok<Project>(project(R"(,"wait":null,"snoozed_until":null)")), want);
  // Eight values in an array, nested, read the same.
  const std::string eight = R"([7,"Shop","in-place","active",1,2,[)" + kHomeFolder + R"(],"idle"])";
  EXPECT_EQ(read_ok<In<Project>>(R"({"v":)" + eight + "}").v, want);

  const Case cases[] = {
      {project(R"(,"agents":null)"), "invalid type: null, expected a sequence", read_as<Project>},
      {project(R"(,"threads":null)"), "invalid type: null, expected u32", read_as<Project>},
      {project(R"(,"unfinished":null)"), "invalid type: null, expected a boolean", read_as<Project>},
      {project(R"(,"agents":[null])"), "invalid type: null, expected u64", read_as<Project>},
      {project(R"(,"threads":4294967296)"), "invalid value: integer `4294967296`, expected u32", read_as<Project>},
      {project(R"(,"made_at":-1)"), "invalid value: integer `-1`, expected u64", read_as<Project>},
      {project(R"(,"id":-7)"), "reads", read_as<Project>},
      {project(R"(,"kind":"in_place")"), "unknown variant `in_place`, expected `in-place` or `worktree`", read_as<Project>},
      {project(R"(,"state":"Active")"), "unknown variant `Active`, expected one of `making`, `active`, `archived`",
       read_as<Project>},
      {project(R"(,"group":{"snoozed":null})"), "reads", read_as<Project>},
      {project(R"(,"terminals":["zz"])"), R"(not a terminal id: "zz")", read_as<Project>},
      {project(R"(,"worktrees":[{"path":"/w","branch":null},["/v"]])"), "reads", read_as<Project>},
      {project(R"(,"worktrees":[{"branch":"b"}])"), "missing field `path`", read_as<Project>},
      {project(R"(,"wait":{"kind":"agent","agent":1})"), "missing field `since`", read_as<Project>},
      {project(R"(,"collisions":[{"id":1}])"), "missing field `role`", read_as<Project>},
      {R"({"id":7,"name":"Shop","kind":"in-place","state":"active","made_at":1,"active_at":2,"folders":[]})",
       "missing field `group`", read_as<Project>},
      {R"({"projects":[],"count":0})", "reads", read_as<ProjectList>},
      {R"({"projects":[],"bands":[]})", "missing field `count`", read_as<ProjectList>},
      {R"({"projects":[],"count":0,"bands":null})", "invalid type: null, expected a sequence", read_as<ProjectList>},
      {R"({"projects":[],"count":0,"bands":[{"project":1,"state":"needs_you"}]})",
       "unknown variant `needs_you`, expected one of `blocked`, `needs-you`, `at-work`, `done`, `quiet`",
       read_as<ProjectList>},
  };
  check(std::begin(cases), std::end(cases));
  EXPECT_EQ(read_ok<Project>(project(R"(,"id":-7)")).id, ProjectId{-7});
  auto worktrees = read_ok<Project>(project(R"(,"worktrees":[{"path":"/w","branch":null},["/v"]])")).worktrees;
  EXPECT_EQ(worktrees, (std::vector<Worktree>{{"/w", std::nullopt}, {"/v", std::nullopt}}));
  // The daemon's reading of its own replies keeps every key it always writes required.
  EXPECT_EQ(read_as<Project>(project(), record::Policy{}), "missing field `agents`");
  EXPECT_EQ(read_as<ProjectList>(R"({"projects":[],"count":0})", record::Policy{}), "missing field `bands`");
}

// ---- folders and their states ----

std::string folder(std::string_view state, std::string_view more = "") {
  return R"({"id":")" + kFolderText + R"(","role":"home","path":"/a","linked_at":1)" + std::string(more) +
         R"(,"state":)" + std::string(state) + "}";
}

TEST(ProjectRecords, FolderStatesEachVariantAndTheirRefusals) {
  const Case cases[] = {
      // Each variant.
      {R"({"kind":"reading","x":1})", "reads", read_as<FolderState>},
      {R"({"path":"/a","kind":"reading"})", "reads", read_as<FolderState>},
      {R"({"kind":"branch","name":"main","unborn":true,"repository":"/r"})", "reads", read_as<FolderState>},
      {R"({"repository":"/r","workdir":null,"commit":"c0","kind":"branch","name":"main","unborn":false})", "reads",
       read_as<FolderState>},
      {R"({"kind":"detached","commit":"c0","repository":"/r","workdir":"/w"})", "reads", read_as<FolderState>},
      {R"({"kind":"no-git"})", "reads", read_as<FolderState>},
      {R"({"kind":"no-git","found":null})", "reads", read_as<FolderState>},
      {R"({"kind":"no-git","found":{"repositories":[{"path":"/a/r","state":{"kind":"no-git","found":{"repositories":[],"more":0,"cut":true}}}],"more":2,"cut":false}})",
       "reads", read_as<FolderState>},
      {R"({"kind":"git-not-readable","reason":"owner","detail":"d"})", "reads", read_as<FolderState>},
      {R"({"kind":"git-not-supported","reason":{"sha256":null},"detail":"d"})", "reads", read_as<FolderState>},
      {R"({"kind":"missing","cause":"unmounted","near":"/"})", "reads", read_as<FolderState>},
      {R"({"kind":"not-readable","reason":"privacy","detail":"d"})", "reads", read_as<FolderState>},
      // A member missing, or of another type.
      {R"({"kind":"branch","name":"main","repository":"/r"})", "missing field `unborn`", read_as<FolderState>},
      {R"({"kind":"missing","cause":"gone"})", "missing field `near`", read_as<FolderState>},
      {R"({"kind":"detached","repository":"/r"})", "missing field `commit`", read_as<FolderState>},
      {R"({"kind":"git-not-readable","reason":"owner"})", "missing field `detail`", read_as<FolderState>},
      {R"({"kind":"no-git","found":{"repositories":[],"more":0}})", "missing field `cut`", read_as<FolderState>},
      {R"({"kind":"no-git","found":{"repositories":[{"path":"/r"}],"more":0,"cut":false}})", "missing field `state`",
       read_as<FolderState>},
      {R"({"kind":"no-git","found":{"repositories":[],"more":4294967296,"cut":false}})",
       "invalid value: integer `4294967296`, expected u32", read_as<FolderState>},
      // The tag: unknown, case changed, absent.
      {R"({"kind":"Branch","name":"main","unborn":true,"repository":"/r"})",
       "unknown variant `Branch`, expected one of `reading`, `branch`, `detached`, `no-git`, `git-not-readable`, "
       "`git-not-supported`, `missing`, `not-readable`",
       read_as<FolderState>},
      {R"({"kind":"dirty"})",
       "unknown variant `dirty`, expected one of `reading`, `branch`, `detached`, `no-git`, `git-not-readable`, "
       "`git-not-supported`, `missing`, `not-readable`",
       read_as<FolderState>},
      {R"({"name":"main"})", "missing field `kind`", read_as<FolderState>},
      {R"({"kind":null})", "invalid type: null, expected variant identifier", read_as<FolderState>},
      // The enumerations: exact spellings, or their one-key object.
      {R"({"kind":"git-not-readable","reason":"Owner","detail":"d"})", "unknown variant `Owner`, expected `owner` or `error`",
       read_as<FolderState>},
      {R"({"kind":"missing","cause":{"gone":null,"unmounted":null},"near":"/"})",
       "invalid value: map, expected map with a single key", read_as<FolderState>},
      {R"({"kind":"not-readable","reason":{"permission":1},"detail":"d"})",
       "invalid type: integer `1`, expected unit variant", read_as<FolderState>},
      // Folders.
      {folder(R"({"kind":"reading"})"), "reads", read_as<Folder>},
      {folder(R"({"kind":"reading"})", R"(,"role":{"attached":null})"), "reads", read_as<Folder>},
      {folder(R"({"kind":"reading"})", R"(,"role":"Home")"), "unknown variant `Home`, expected `home` or `attached`",
       read_as<Folder>},
      {folder(R"({"kind":"reading"})", R"(,"made":null)"), "invalid type: null, expected a boolean", read_as<Folder>},
      {R"({"id":")" + kFolderText + R"(","role":"home","path":"/a","linked_at":1})", "missing field `state`",
       read_as<Folder>},
      {R"(["reading"])", "reads", nested<FolderState>},
      {R"(["branch","main",true,"/r"])", "reads", nested<FolderState>},
      {R"(["branch","main","/r"])", "invalid type: string \"/r\", expected a boolean", nested<FolderState>},
  };
  check(std::begin(cases), std::end(cases));

  auto branch = read_ok<FolderState>(R"({"kind":"branch","name":"main","unborn":true,"repository":"/r"})");
  EXPECT_EQ(branch, (FolderState{folder_state::Branch{"main", true, "/r", std::nullopt, std::nullopt}}));
  EXPECT_EQ(read_ok<In<FolderState>>(R"({"v":["branch","main",true,"/r"]})").v, branch);
  EXPECT_EQ(read_ok<FolderState>(R"({"kind":"no-git"})"), (FolderState{folder_state::NoGit{}}));
  EXPECT_EQ(read_ok<FolderState>(R"({"kind":"missing","cause":{"unmounted":null},"near":"/"})"),
            (FolderState{folder_state::Missing{MissingCause::unmounted, "/"}}));
  EXPECT_FALSE(read_ok<Folder>(folder(R"({"kind":"reading"})")).made);
}

// ---- the integer tag, through every hop ----

// A project list whose one folder holds a no-git state that found one repository: `outer` and
// `inner` are the two states' tags, given as they stand.
std::string list_text(std::string_view outer, std::string_view inner) {
  return R"({"projects":[{"id":7,"name":"Shop","kind":"in-place","state":"active","made_at":1,"active_at":2,)"
         R"("folders":[{"id":")" +
         kFolderText + R"(","role":"home","path":"/a","linked_at":1,"state":{"kind":)" + std::string(outer) +
         R"(,"found":{"repositories":[{"path":"/a/r","state":{"kind":)" + std::string(inner) +
         R"(,"cause":"gone","near":"/a"}}],"more":0,"cut":false}}}],"group":"idle"}],"count":0,"bands":[]})";
}

TEST(ProjectContexts, AnIntegerFolderStateTagReadsInEventBodiesOnlyThroughEveryHop) {
  struct Row {
    const char* hop;
    std::string_view outer, inner;
    bool in_event;  // reads in "project.changed"; a "project.list" reply never reads an integer
  };
  const Row rows[] = {
      {"names only", R"("no-git")", R"("missing")", true},
      {"the folder's state", "3", R"("missing")", true},
      {"a found repository's state", R"("no-git")", "6", true},
      {"both", "3", "6", true},
      {"a position past the end", R"("no-git")", "8", false},
      {"a negative position", "-1", R"("missing")", false},
  };
  const ProjectList named = read_ok<ProjectList>(list_text(R"("no-git")", R"("missing")"));
  for (const auto& r : rows) {
    SCOPED_TRACE(r.hop);
    const std::string text = list_text(r.outer, r.inner);
    const bool names = r.outer.starts_with('"') && r.inner.starts_with('"');
    // The event: its keys beside "ev".
    auto event = from_daemon(R"({"ev":"project.changed",)" + text.substr(1));
    ASSERT_EQ(event.has_value(), r.in_event) << (event ? "" : event.error().message);
    if (event) EXPECT_EQ(std::get<control::ev::ProjectChanged>(std::get<control::Event>(*event).value), named);
    // The reply: the body reads, its value does not unless every tag is a name.
    auto reply = from_daemon(R"({"re":5,"ok":)" + text + "}");
    ASSERT_TRUE(reply);
    const json::Value& value = *std::get<control::Reply>(*reply).value();
    auto list = record::from_value<ProjectList>(value, kReplyValue);
    EXPECT_EQ(list.has_value(), names) << (list ? "" : list.error().message);
    if (list) EXPECT_EQ(*list, named);
    if (!names && r.in_event) {
      EXPECT_TRUE(list.error().message.starts_with("invalid type: integer")) << list.error().message;
    }
    // The same for an open result's project, and for a state alone in "folder.state".
    auto project_text = text.substr(13, text.find(R"(],"count")") - 13);
    auto opened = record::from_value<OpenResult>(*json::parse(R"({"opened":)" + project_text + "}"), kReplyValue);
    EXPECT_EQ(opened.has_value(), names);
  }
  // "folder.state": the state as a position reads in its event, and not in a UI argument.
  const std::string state = R"({"kind":3,"found":{"repositories":[{"path":"/r","state":{"kind":0}}],"more":0,"cut":true}})";
  EXPECT_EQ(as_event(R"({"ev":"folder.state","project":1,"folder":")" + kFolderText + R"(","state":)" + state + "}"),
            "reads");
  EXPECT_EQ(read_as<FolderState>(state, kUiArgument), "invalid type: integer `3`, expected variant identifier");
  // A wait is named by a string only, whatever the context.
  const std::string waiting = list_text(R"("no-git")", R"("missing")");
  std::string with_wait = waiting;
  with_wait.replace(with_wait.find(R"("group":"idle")"), 14, R"("group":"idle","wait":{"kind":2,"lines":1,"since":0})");
  EXPECT_EQ(as_event(R"({"ev":"project.changed",)" + with_wait.substr(1)),
            "invalid type: integer `2`, expected variant identifier");
}

// ---- agreement with the daemon's writers ----

FolderState branch_state() { return FolderState{folder_state::Branch{"main", false, "/srv/shop", "/srv/shop", "c0ffee"}}; }

ProjectList every_kind() {
  Project p;
  p.id = ProjectId{-7};
  p.name = "Shop";
  p.kind = ProjectKind::worktree;
  p.state = ProjectState::making;
  p.made_at = 1;
  p.active_at = 18446744073709551615u;
  const FolderState states[] = {
      FolderState{folder_state::Reading{}},
      branch_state(),
      FolderState{folder_state::Branch{"new", true, "/r", std::nullopt, std::nullopt}},
      FolderState{folder_state::Detached{"c1", "/r", std::nullopt}},
      FolderState{folder_state::NoGit{}},
      FolderState{folder_state::NoGit{Found{{FoundRepository{"/a/r", branch_state()},
                                             FoundRepository{"/a/s", FolderState{folder_state::NoGit{Found{{}, 0, true}}}}},
                                            3, false}}},
      FolderState{folder_state::GitNotReadable{GitNotReadable::owner, "not yours"}},
      FolderState{folder_state::GitNotSupported{GitNotSupported::extension, "worktreeconfig"}},
      FolderState{folder_state::Missing{MissingCause::unmounted, "/"}},
      FolderState{folder_state::NotReadable{NotReadable::privacy, "denied"}},
  };
  std::uint64_t at = 1;
  for (const auto& s : states) {
    Folder f;
    f.id = kFolder;
    f.role = at == 1 ? FolderRole::home : FolderRole::attached;
    f.path = "/srv/f" + std::to_string(at);
    f.linked_at = at;
    f.made = at % 2 == 0;
    f.state = s;
    p.folders.push_back(f);
    ++at;
  }
  p.group = Group::needs;
  p.wait = Wait{project_wait::Review{1, 2, 3, 4}};
  p.agents = {1, 2};
  p.terminals = {*TerminalId::from_str("ffeeddccbbaa99887766554433221100")};
  p.threads = 5;
  p.unsent = 6;
  p.pulls = {12};
  p.offers = {Offer{"o1", "/w/o1", "feature"}, Offer{"o2", "/w/o2", std::nullopt}};
  p.worktrees = {Worktree{"/w/a", "a"}, Worktree{"/w/b", std::nullopt}};
  p.collisions = {Collision{1, CollisionRole::agent, AgentRef{"9", "Ada"}, ProjectId{8}, "Lib", "x.c", "shop"},
                  Collision{2, CollisionRole::folder, AgentRef{"10", "Bo"}, std::nullopt, std::nullopt, "y.c", "lib"}};
  p.unfinished = true;
  p.ready = 2;
  p.task_waits = 1;
  p.snoozed_until = 99;
  Project quiet;
  quiet.id = ProjectId{8};
  quiet.name = "Lib";
  quiet.wait = Wait{project_wait::Agent{3, 4}};
  Project tasks = quiet;
  tasks.id = ProjectId{9};
  tasks.wait = Wait{project_wait::Tasks{5, 6}};
  ProjectList list;
  list.projects = {p, quiet, tasks};
  list.count = 1;
  list.bands = {Band{ProjectId{-7}, BandState::needs_you}, Band{ProjectId{8}, BandState::blocked}};
  return list;
}

TEST(ProjectAgreement, WhatTheDaemonWritesReadsBackEqualInTheWindow) {
  const ProjectList list = every_kind();
  // A "project.list" reply, keys sorted as every reply's.
  auto reply = from_daemon(control::Reply::ok_record(4, list).to_text());
  ASSERT_TRUE(reply);
  auto listed = record::from_value<ProjectList>(*std::get<control::Reply>(*reply).value(), kReplyValue);
  ASSERT_TRUE(listed) << listed.error().message;
  EXPECT_EQ(*listed, list);
  // A "project.changed" event, keys in table order.
  auto changed = from_daemon(control::Event{list}.to_text());
  ASSERT_TRUE(changed) << changed.error().message;
  EXPECT_EQ(std::get<control::ev::ProjectChanged>(std::get<control::Event>(*changed).value), list);
  // Each folder's state alone, in "folder.state".
  for (const auto& f : list.projects[0].folders) {
    auto state = from_daemon(control::Event{control::ev::FolderState{ProjectId{-7}, f.id, f.state}}.to_text());
    ASSERT_TRUE(state) << state.error().message;
    EXPECT_EQ(std::get<control::ev::FolderState>(std::get<control::Event>(*state).value).state, f.state);
  }
  // A failed start, with lists and without.
  for (const StartFailed& failed : {StartFailed{ProjectId{3}, "n", "i", "r", {"/w/a", "/w/b"}, {KeptWorktree{"i2", "dirty"}}, "m"},
                                    StartFailed{ProjectId{3}, "n", "i", "r", {}, {}, "m"}}) {
    auto event = from_daemon(control::Event{failed}.to_text());
    ASSERT_TRUE(event) << event.error().message;
    EXPECT_EQ(std::get<control::ev::ProjectStartFailed>(std::get<control::Event>(*event).value), failed);
  }
  // The records alone, in either form.
  for (const auto& w : {list.projects[0].wait, list.projects[1].wait, list.projects[2].wait}) {
    EXPECT_EQ(read_ok<Wait>(record::to_text(*w)), *w);
    EXPECT_EQ(read_ok<Wait>(record::to_sorted_text(*w), kEventBody), *w);
  }
  for (const auto& c : list.projects[0].collisions) EXPECT_EQ(read_ok<Collision>(record::to_text(c)), c);
  for (const auto& o : list.projects[0].offers) EXPECT_EQ(read_ok<Offer>(record::to_text(o)), o);
  for (const auto& f : list.projects[0].folders) EXPECT_EQ(read_ok<Folder>(record::to_sorted_text(f)), f);
}

}  // namespace
}  // namespace brelk::app::codec
