// The file actions against the scripted ui.sock: the path refusals before anything is sent, the
// search limits, the outcomes of a write and the full path of a file.
#include "app/actions/files.hpp"

#include "app/actions/commands.hpp"
#include "app/commands/table.hpp"

#include "app/shell/fake_shell.hpp"
#include "app/tests/link_fixture.hpp"
#include "protocol/record_impl.hpp"

namespace brelk::app::link {
namespace {

using actions::FileError;
namespace req = control::req;

// listed() gives kFolder a readable state and kGone a missing one. Both ids are lower case, which
// matters to the test that sends kFolder in capitals and expects this form back.
const FolderId kFolder = *FolderId::from_str("aa000000000000000000000000000000");
const FolderId kGone = *FolderId::from_str("bb000000000000000000000000000000");

// The list that the tests send back for project.list: project 7 with one folder that is there and
// one that is not. An id outside these two stands for a folder the project does not have, which
// must fail with a different reason from a missing one.
ProjectList listed() {
  Project p;
  p.id = ProjectId{7};
  Folder here;
  here.id = kFolder;
  here.path = "/srv/shop";
  here.state = FolderState{folder_state::Reading{}};
  // Copied from the present folder and then given its own id, path and state, so any field set on
  // `here` after this line would not reach it.
  Folder gone = here;
  gone.id = kGone;
  gone.path = "/srv/gone";
  gone.state = FolderState{folder_state::Missing{MissingCause::gone, "/srv"}};
  p.folders = {here, gone};
  ProjectList list;
  list.projects = {p};
  return list;
}

// Needs a request that is valid JSON with a text under "req"; the parse result is dereferenced
// without a check.
std::string req_of(const Sent& s) { return (*json::parse(s.text))["req"].get<std::string>(); }

// The test plays the daemon by hand: it starts a call, takes the request with next(), and answers
// it under that request's id. seen_ keeps the place in the list of requests on connection 1, so
// each request has to be taken exactly once and in the order sent. Tests reach the code either
// through actions::Files directly or, by call(), through the router with JSON arguments.
class FilesTest : public LinkTest {
 protected:
  Sent next(const std::string& name) {
    // seen_ goes up before the lookup, so the call asks for one request more than were taken so
    // far. With seen_ at 2 it becomes 3 and the request at index 2 is returned.
    auto sent = requests(1, ++seen_);
    EXPECT_GE(sent.size(), seen_);
    // Guards the indexing below after the failed expectation. An ASSERT cannot be used here,
    // because it returns without a value and this method returns a Sent.
    if (sent.size() < seen_) return {};
    EXPECT_EQ(req_of(sent[seen_ - 1]), name) << sent[seen_ - 1].text;
    return sent[seen_ - 1];
  }
  // The connection sends two requests of its own before any test does. Starting seen_ at 2 skips
  // them, and it is why tests that must send nothing expect exactly 2 requests at the end.
  void start_connected() {
    connected();
    seen_ = 2;
  }
  req::OnPath at(std::string path) const { return req::OnPath{ProjectId{7}, kFolder, std::move(path)}; }

  // A window command over the fixture's link, as the page invokes it.
  std::future<app::Answer> call(std::string command, json::Value args) {
    // Built on the first call, so tests that use actions::Files directly never make a pool or a
    // router. Later calls in the same test share them. The commands must be added before the first
    // invoke.
    if (!router_) {
      pool_ = std::make_unique<app::Pool>("file-commands");
      router_ = std::make_unique<app::Router>(*pool_, app::commands::table());
      actions::add_action_commands(*router_, shell_, holder_, std::make_shared<actions::HeldPath>(),
                                   std::make_shared<actions::IdeaParent>());
    }
    // The answer arrives after this method has returned, so the promise is shared with the
    // callback, which keeps it alive until then. The callback has to run once only, since setting
    // a promise twice throws.
    auto answer = std::make_shared<std::promise<app::Answer>>();
    auto future = answer->get_future();
    router_->invoke(app::Invocation{"main", std::move(command), std::move(args)},
                    [answer](app::Answer a) { answer->set_value(std::move(a)); });
    return future;
  }
  // The next request, which must be `name`, as the daemon read it: its fields without the id.
  json::Value next_body(const std::string& name) {
    auto body = *json::parse(next(name).text);
    body.erase("id");
    return body;
  }

  // Zero until start_connected() is called. Requests that the test never takes are not counted, so
  // the next call to next() would return such a request in place of the one meant.
  std::size_t seen_ = 0;
  FakeShell shell_;
  actions::LinkHolder holder_{actions::LinkHolder{}, &link_};  // the fixture owns the link
  // Declared before the router, which holds on to the pool it was given. Members are destroyed in
  // reverse order, so the router goes first and the pool after it.
  std::unique_ptr<app::Pool> pool_;
  std::unique_ptr<app::Router> router_;
};

// An error as the page gets it from the router, an object with "code" and "reason". Calls made
// directly on actions::Files give a FileError instead, so the two kinds of test compare with
// different values.
json::Value file_failure(std::string code, std::string reason) { return {{"code", std::move(code)}, {"reason", std::move(reason)}}; }

TEST_F(FilesTest, BadPathsAreRefusedBeforeAnythingIsSent) {
  start_connected();
  actions::Files files{shell_, *link_};
  // The new path is valid and only the old one climbs out of the folder, so a refusal here shows
  // that the second path is checked too.
  req::GitDiff diff{ProjectId{7}, kFolder, "a.txt", std::string("../b.txt"), files::Against::head};
  search::TextSearch text;
  text.query = "x";
  text.only = {search::Only{ProjectId{7}, kFolder, "/etc"}};
  req::FilesWrite write{ProjectId{7}, kFolder, "a/../b", "text", std::nullopt};
  struct Case {
    // The calls take arguments of different types, so each row wraps its own in a function without
    // parameters. The lambdas refer to the locals above, which must outlive the loop.
    std::function<actions::FileResult()> run;
    // Only the beginning of the reason is compared. Rows that stop after "is refused: " leave the
    // cause open; the exact wording for each kind of path is checked in a later test.
    std::string reason;
  };
  const std::vector<Case> cases = {
      {[&] { return files.read(at("")); }, R"(the path "" is refused: the path is empty)"},
      {[&] { return files.read_image(at("/etc/passwd")); }, R"(the path "/etc/passwd" is refused: )"},
      {[&] { return files.list(req::FilesList{ProjectId{7}, kFolder, "a/./b", std::nullopt}); }, R"(the path "a/./b" is refused: )"},
      {[&] { return files.close(at("..")); }, R"(the path ".." is refused: )"},
      {[&] { return files.diff(diff); }, R"(the path "../b.txt" is refused: )"},
      {[&] { return files.write_file(write); }, R"(the path "a/../b" is refused: )"},
      {[&] { return files.copy_path(at("../x")); }, R"(the path "../x" is refused: )"},
      {[&] { return files.text_search(text); }, "the path is not relative"},
      {[&] {
         return files.search(req::FilesSearch{ProjectId{7}, "q", {files::SearchFile{kFolder, ""}}});
       }, R"(the path "" is refused: )"},
      {[&] { return files.search(req::FilesSearch{ProjectId{7}, std::string(257, 'q'), {}}); }, "the query is too long"},
      {[&] {
         // One file over the limit of 100. The query in the row before is likewise one byte over
         // its limit of 256.
         return files.search(req::FilesSearch{ProjectId{7}, "q", std::vector<files::SearchFile>(101, {kFolder, "a"})});
       }, "the check holds too many files"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reason);
    // Called on the test's own thread because a refused call has nothing to wait for. If one did
    // go out, nobody would answer it, and it would come back with another reason.
    auto got = c.run();
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().code, "error");
    EXPECT_TRUE(got.error().reason.starts_with(c.reason)) << got.error().reason;
  }
  EXPECT_EQ(requests(1).size(), 2u) << "only the connection's own requests";

  // The limits themselves pass, and an empty path names the folder for a listing and a close.
  auto searching = async([&] {
    // Exactly 256 bytes and 100 files, the largest values that pass, against 257 and 101 above.
    // The call runs on another thread, because it waits for a reply that this thread gives.
    return files.search(req::FilesSearch{ProjectId{7}, std::string(256, 'q'), std::vector<files::SearchFile>(100, {kFolder, "a"})});
  });
  // next() has to come first, since the reply needs the id of the request it answers.
  reply(control::Reply::ok(next("files.search").id, json::Value{{"files", json::Value::array()}}));
  EXPECT_TRUE(searching.get());
  auto listing = async([&] { return files.list(req::FilesList{ProjectId{7}, kFolder, "", std::nullopt}); });
  auto l = next("files.list");
  EXPECT_EQ((*json::parse(l.text))["path"], "");
  reply(control::Reply::ok(l.id, json::Value{{"entries", json::Value::array()}}));
  EXPECT_TRUE(listing.get());
  auto closing = async([&] { return files.close(at("")); });
  reply(control::Reply::ok(next("files.close").id, json::Value{{"ignored", true}}));
  // The daemon's {"ignored": true} does not reach the caller: a close that succeeds gives null
  // whatever the reply held.
  EXPECT_EQ(closing.get(), json::Value(nullptr));
}

// The router reads the search commands' argument first: one that does not read fails the call
// with the invalid-args text and sends nothing; an array of values reads like its object.
TEST_F(FilesTest, ASearchArgumentThatDoesNotReadSendsNothing) {
  start_connected();
  struct Case {
    std::string command;
    std::string args;
    std::string reason;
  };
  // The rows fail at different points: an array with no values, 4294967296, which is 2^32 and one
  // more than an unsigned 32-bit number holds, null where a boolean is needed, and an array with
  // one value too many.
  const std::vector<Case> cases = {
      {"files_text_search", R"({"search":[]})", "invalid length 0, expected struct TextSearch with 1 element"},
      {"files_text_search", R"({"search":{"query":"q","cap":4294967296}})", "invalid value: integer `4294967296`, expected u32"},
      {"files_text_search", R"({"search":{"query":"q","regex":null}})", "invalid type: null, expected a boolean"},
      {"terminals_search", R"({"search":["q",false,false,false,[],[],0]})", "invalid length 7, expected fewer elements in array"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    const auto answer = call(c.command, *json::parse(c.args)).get();
    ASSERT_FALSE(answer);
    // The error is a plain string and not an object with "code" and "reason", because the call
    // fails before the command's own code could build one. A page that reads these errors has to
    // expect both shapes.
    EXPECT_EQ(answer.error(), json::Value("invalid args `search` for command `" + c.command + "`: " + c.reason));
  }
  EXPECT_EQ(requests(1).size(), 2u) << "only the connection's own requests";

  // The values of an array are taken in the order of the fields, so "q" is the query and true is
  // case_sensitive. The fields after them keep their defaults and are left out of the request.
  auto searching = call("files_text_search", *json::parse(R"({"search":["q",true]})"));
  const auto sent = next("files.text_search");
  // Doubled braces are how fmt writes a single one. The whole text is compared, so a default that
  // slipped into the request would fail here.
  EXPECT_EQ(sent.text, fmt::format(R"({{"id":{},"req":"files.text_search","query":"q","case_sensitive":true}})", sent.id));
  reply(control::Reply::ok(sent.id, json::Value{{"files", json::Value::array()}}));
  EXPECT_TRUE(searching.get());
}

TEST_F(FilesTest, AWriteWhoseOutcomeIsNotKnownSaysSo) {
  start_connected();
  // The short limit keeps the silent case further down quick. The answered cases have to finish
  // inside the same 300 ms.
  actions::Files files{shell_, *link_, 300ms};
  const req::FilesWrite write{ProjectId{7}, kFolder, "a.txt", "new text", std::nullopt};
  // Saved, and stale: the daemon's answer as it is.
  for (const auto* outcome : {"saved", "stale"}) {
    auto writing = async([&] { return files.write_file(write); });
    reply(control::Reply::ok(next("files.write").id, json::Value{{outcome, json::Value::object()}}));
    auto got = writing.get();
    ASSERT_TRUE(got) << got.error().reason;
    EXPECT_TRUE(got->contains(outcome));
  }
  // A write the daemon refuses keeps its code and reason.
  const std::vector<std::pair<control::ErrorCode, FileError>> refusals = {
      {control::ErrorCode::disk_full, {"disk-full", "No space left on device (os error 28)"}},
      {control::ErrorCode::conflict, {"conflict", "the file changed on disk"}},
      {control::ErrorCode::too_large, {"too-large", "the text is over 5,000,000 bytes"}},
  };
  for (const auto& [code, error] : refusals) {
    auto failing = async([&] { return files.write_file(write); });
    // The reason is sent together with the code, and both have to come back unchanged, with the
    // code as its hyphenated word: disk_full becomes "disk-full".
    reply(control::Reply::err(next("files.write").id, error.reason, code));
    EXPECT_EQ(failing.get(), std::unexpected(error));
  }
  auto plain = async([&] { return files.write_file(write); });
  // This refusal carries no code, and the window gives it the general word "error". It is not
  // "unknown", because the daemon did answer and the write is known to have failed.
  reply(control::Reply::err(next("files.write").id, "no"));
  EXPECT_EQ(plain.get(), std::unexpected(FileError{"error", "no"}));
  // A silent daemon: the write may have happened.
  auto silent = files.write_file(write);
  // The request did go out although nobody answered it. Taking it here moves seen_ past it;
  // without this line the next call would return this old request instead of the new one.
  next("files.write");
  // A missing answer is "unknown" and not "error": the request was sent, so the file may have
  // changed, and the caller must not treat it as unsaved.
  EXPECT_EQ(silent, std::unexpected(FileError{"unknown", std::string(kNoAnswer)}));
  // The connection ends once the request is out.
  actions::Files patient{shell_, *link_, 10s};
  // With a limit of 10 s it is the closed connection that ends the wait. Under the 300 ms limit
  // the call could run out of time first and give the other reason.
  auto cut = async([&] { return patient.write_file(write); });
  // Waits until the daemon has the request before the connection is closed. Closing earlier could
  // catch the write unsent, which is a different failure with a known outcome.
  next("files.write");
  order({{"close", true}});
  EXPECT_EQ(cut.get(), std::unexpected(FileError{"unknown", std::string(kClosed)}));
}

// Staging waits as a write does: no answer may mean it landed; the daemon's refusals of the whole
// call keep their codes.
TEST_F(FilesTest, AStagingWithoutAnAnswerHasAnUnknownOutcome) {
  start_connected();
  actions::Files files{shell_, *link_, 300ms};
  const req::GitPaths paths{ProjectId{7}, kFolder, {"a.c"}};
  const std::vector<std::pair<control::ErrorCode, FileError>> refusals = {
      {control::ErrorCode::busy, {"busy", "git is busy"}},
      {control::ErrorCode::too_many, {"too-many", "the request names more than 5000 paths"}},
      {control::ErrorCode::no_git, {"no-git", "no repository holds the folder"}},
  };
  // Each refusal is an answer, so it comes back under its own code. Only the calls after the loop,
  // which get no reply, end as "unknown".
  for (const auto& [code, error] : refusals) {
    auto staging = async([&] { return files.stage(paths); });
    reply(control::Reply::err(next("git.stage").id, error.reason, code));
    EXPECT_EQ(staging.get(), std::unexpected(error));
  }
  // Runs on the test's own thread and returns by itself when the 300 ms are over. The request is
  // taken afterwards, so that the unstage below is matched with its own request.
  EXPECT_EQ(files.stage(paths), std::unexpected(FileError{"unknown", std::string(kNoAnswer)}));
  next("git.stage");
  EXPECT_EQ(files.unstage(paths), std::unexpected(FileError{"unknown", std::string(kNoAnswer)}));
  next("git.unstage");
}

TEST_F(FilesTest, AWriteWhoseReplyDoesNotReadHasAnUnknownOutcomeAtOnce) {
  start_connected();
  // The limit is far above the 10 s allowed below, so a call that merely ran into its limit could
  // not pass for one that failed on the bad reply.
  actions::Files files{shell_, *link_, 60s};
  const req::FilesWrite write{ProjectId{7}, kFolder, "a.txt", "new text", std::nullopt};
  auto writing = async([&] { return files.write_file(write); });
  // Built as a tree: no record writes a reply without "ok" or "err".
  send(brelk::Frame{json::dump(json::Value{{"re", next("files.write").id}, {"err", 5}}), Kind::Control});
  ASSERT_EQ(writing.wait_for(10s), std::future_status::ready) << "known at once, not at its time limit";
  EXPECT_EQ(writing.get(), std::unexpected(FileError{"unknown", "a reply holds neither ok nor err"}));
  // The next write's reply is its own.
  auto again = async([&] { return files.write_file(write); });
  reply(control::Reply::ok(next("files.write").id, json::Value{{"saved", json::Value::object()}}));
  auto got = again.get();
  ASSERT_TRUE(got) << got.error().reason;
  EXPECT_TRUE(got->contains("saved"));
}

TEST_F(FilesTest, ATextTooLargeIsNotSent) {
  start_connected();
  actions::Files files{shell_, *link_};
  // The text of 16,773,116 bytes is below 16,773,120 by itself; with the 5 bytes of "a.txt" it
  // comes to 16,773,121, one more than that.
  const req::FilesWrite big{ProjectId{7}, kFolder, "a.txt", std::string(16'773'120 - 4, 'x'), std::nullopt};
  EXPECT_EQ(files.write_file(big), std::unexpected(FileError{"too-large", "the text is too large to send"}));
  // Under the sum, but over once quoted: every quote is written as two bytes.
  const req::FilesWrite quoted{ProjectId{7}, kFolder, "a.txt", std::string(9'000'000, '"'), std::nullopt};
  // The 9,000,000 quotes become 18,000,000 bytes once each is escaped. A check on the raw length
  // alone would let this text through, so the written size has to be checked as well.
  EXPECT_EQ(files.write_file(quoted), std::unexpected(FileError{"too-large", "the text is too large to send"}));
  // Both writes were turned down before sending, which is why their code is "too-large" and not
  // "unknown": nothing can have changed on disk.
  EXPECT_EQ(requests(1).size(), 2u);
}

TEST_F(FilesTest, TheFullPathOfAFileComesFromTheProjectList) {
  start_connected();
  actions::Files files{shell_, *link_};
  // The expected result holds either the full path or the error, so one comparison covers both
  // kinds of row.
  struct Case {
    FolderId folder;
    std::string path;
    std::expected<std::string, FileError> full;
  };
  // The folder's path and the file's are joined with a slash, /srv/shop and src/a.c giving
  // /srv/shop/src/a.c. An empty path gives the folder itself without a slash at the end. The two
  // failures share the code "not-found" and are told apart by their reasons.
  const std::vector<Case> cases = {
      {kFolder, "src/a.c", "/srv/shop/src/a.c"},
      {kFolder, "", "/srv/shop"},
      {kGone, "a", std::unexpected(FileError{"not-found", "the folder " + kGone.text() + " is missing"})},
      {*FolderId::from_str("cc000000000000000000000000000000"), "a",
       std::unexpected(FileError{"not-found", "the project 7 has no folder cc000000000000000000000000000000"})},
  };
  for (const auto& c : cases) {
    auto full = async([&] { return files.absolute(ProjectId{7}, c.folder, c.path); });
    // The list is asked for again on each call, so every row needs its own reply, as do the two
    // copies below. A list kept from an earlier call would leave next() without a request.
    reply(control::Reply::ok_record(next("project.list").id, listed()));
    EXPECT_EQ(full.get(), c.full);
  }
  // A missing folder never reaches the clipboard; a present one does.
  auto copy_gone = async([&] { return files.copy_path(req::OnPath{ProjectId{7}, kGone, "a"}); });
  reply(control::Reply::ok_record(next("project.list").id, listed()));
  // The copy fails after the list was read and before the shell is used; the exact match on the
  // clipboard calls at the end proves the second part.
  EXPECT_EQ(copy_gone.get().error().code, "not-found");
  auto copy = async([&] { return files.copy_path(at("src/a.c")); });
  reply(control::Reply::ok_record(next("project.list").id, listed()));
  EXPECT_TRUE(copy.get());
  shell_.settle();
  std::vector<std::string> clipboard;
  for (const auto& c : shell_.calls()) {
    // Other calls on the shell are ignored, so the check does not depend on what else a copy does
    // there.
    if (c.starts_with("clipboard")) clipboard.push_back(c);
  }
  // Exactly one entry, from the folder that is present. A second one would mean that the copy from
  // the missing folder had got through.
  EXPECT_EQ(clipboard, std::vector<std::string>{"clipboard /srv/shop/src/a.c"});
}

// Every kind of refused path, through each command that carries one: the exact reason, with
// the path quoted, and nothing sent.
TEST_F(FilesTest, EachCommandRefusesEachKindOfBadPathWithItsReason) {
  start_connected();
  const std::string folder = kFolder.text();
  using Args = std::function<json::Value(const std::string&)>;
  // Makes the argument builder for commands that take project, folder and path at the top level;
  // `more` holds what a command needs besides. Both are captured by value, because the returned
  // function is kept in the table and called after this lambda has returned.
  auto on = [&](json::Value more) {
    return Args([folder, more](const std::string& path) {
      // Works on a fresh copy, so a path set for one row cannot remain in the arguments of the
      // next.
      json::Value args = more;
      args["project"] = 7;
      args["folder"] = folder;
      args["path"] = path;
      return args;
    });
  };
  struct Command {
    std::string name;
    Args args;
    // True for the commands where an empty path names the folder itself. For the others an empty
    // path is one more bad path.
    bool empty_allowed = false;
  };
  const std::vector<Command> commands = {
      {"file_read", on(json::Value::object())},
      {"file_read_image", on(json::Value::object())},
      {"files_list", on(json::Value::object()), true},
      {"files_close", on(json::Value::object()), true},
      {"viewed_set", on({{"viewed", true}})},
      {"file_write", on({{"text", "new"}})},
      {"copy_path", on(json::Value::object()), true},
      {"reveal_file", on(json::Value::object()), true},
      {"files_search", [folder](const std::string& path) {
         // The path sits inside an entry of `check` and not at the top level, yet the refusal is
         // worded in the same way.
         return json::Value{{"project", 7}, {"query", "q"}, {"check", {{{"folder", folder}, {"path", path}}}}};
       }},
      {"git_diff", on({{"old", "a.c"}, {"against", "staged"}})},
      // The previous path of a rename is checked as the path is: an empty one is refused too.
      {"git_diff", [folder](const std::string& path) {
         return json::Value{{"project", 7}, {"folder", folder}, {"path", "a.c"}, {"old", path}};
       }},
  };
  struct Bad {
    std::string path;
    std::string reason;
  };
  // One byte over the longest path that passes; the next test sends one of 1024 bytes and expects
  // it to go through.
  const std::string long_path(1025, 'a');
  // The length 3 is given for the text with a NUL, since building it from the literal alone would
  // stop at "a". The reasons quote a path with escapes, so the NUL reads \0 and a tab \t. A slash
  // at the end leaves an empty component behind it, which is why "a/" is refused like "a//b".
  const std::vector<Bad> bad = {
      {"", R"(the path "" is refused: the path is empty)"},
      {std::string("a\0b", 3), R"(the path "a\0b" is refused: the path holds a NUL byte)"},
      {long_path, "the path \"" + long_path + "\" is refused: the path is longer than 1024 bytes"},
      {"/a\t\"\\", R"(the path "/a\t\"\\" is refused: the path is not relative)"},
      {"a//b", R"(the path "a//b" is refused: the path holds an empty component, . or ..)"},
      {"a/", R"(the path "a/" is refused: the path holds an empty component, . or ..)"},
      {"./a", R"(the path "./a" is refused: the path holds an empty component, . or ..)"},
      {"a/../b", R"(the path "a/../b" is refused: the path holds an empty component, . or ..)"},
  };
  for (const auto& c : commands) {
    for (const auto& b : bad) {
      if (b.path.empty() && c.empty_allowed) continue;
      // Cut to 60 characters, as the reason for the long path repeats all of its 1025 bytes.
      SCOPED_TRACE(c.name + " " + b.reason.substr(0, 60));
      EXPECT_EQ(call(c.name, c.args(b.path)).get(), std::unexpected(file_failure("error", b.reason)));
    }
  }
  // Eleven command rows with eight paths each, less the four empty ones that are allowed, make 84
  // calls, and the count of requests has not moved.
  EXPECT_EQ(requests(1).size(), 2u) << "only the connection's own requests";
}

// What each command sends, with and without its optional keys, and what it answers.
TEST_F(FilesTest, EachCommandSendsItsFieldsAndAnswersTheDaemonsValue) {
  start_connected();
  const std::string folder = kFolder.text();
  const json::Value stamp{{"mtime", "1700000000.25"}, {"size", 3}};
  const json::Value page{{"entries", json::Value::array()}, {"total", 0}, {"next", nullptr}, {"capped", false}};
  auto pfp = [&](std::string path) { return json::Value{{"project", 7}, {"folder", folder}, {"path", std::move(path)}}; };
  // Takes the base by value and returns the changed copy. A key that is in both takes the value
  // from `more`, which is how one row replaces the folder id with its upper-case form.
  auto with = [](json::Value base, json::Value more) {
    base.update(more);
    return base;
  };
  // `args` is what the page passes, `body` what must arrive at the daemon, and `answer` what the
  // daemon replies. The reply need not be realistic for every command, since the window is
  // expected to hand it on as it is.
  struct Case {
    std::string command;
    json::Value args;
    std::string req;
    json::Value body;  // what the daemon read, without the id
    json::Value answer = json::Value{{"kind", "text"}};
  };
  // The longest path that is still accepted, sent with a file_read below.
  const std::string longest(1024, 'a');
  const json::Value diff{{"head", {{"kind", "missing"}}}, {"work", {{"kind", "binary"}, {"size", 3}}},
                         {"header", {{"kind", "added"}}}};
  const std::vector<Case> cases = {
      {"files_list", pfp(""), "files.list", with(pfp(""), {{"req", "files.list"}}), page},
      {"files_list", with(pfp("src"), {{"after", nullptr}}), "files.list", with(pfp("src"), {{"req", "files.list"}}), page},
      {"files_list", with(pfp("src"), {{"after", 40}}), "files.list", with(pfp("src"), {{"req", "files.list"}, {"after", 40}}), page},
      {"file_read", pfp(longest), "file.read", with(pfp(longest), {{"req", "file.read"}})},
      // A folder id of either case; the request writes it in lower case.
      {"file_read_image", with(pfp("img/a.png"), {{"folder", "AA000000000000000000000000000000"}}), "file.read_image",
       with(pfp("img/a.png"), {{"req", "file.read_image"}}), {{"kind", "unsupported"}}},
      {"files_close", pfp(""), "files.close", with(pfp(""), {{"req", "files.close"}}), nullptr},
      {"viewed_list", {{"project", 7}, {"folder", folder}}, "viewed.list",
       {{"req", "viewed.list"}, {"project", 7}, {"folder", folder}}, {{"paths", {"a.c"}}}},
      // The stamp of a mark is left out when the page has none.
      {"viewed_set", with(pfp("a.c"), {{"viewed", false}}), "file.viewed",
       with(pfp("a.c"), {{"req", "file.viewed"}, {"viewed", false}}), {{"viewed", false}}},
      {"viewed_set", with(pfp("a.c"), {{"viewed", true}, {"stamp", nullptr}}), "file.viewed",
       with(pfp("a.c"), {{"req", "file.viewed"}, {"viewed", true}}), {{"viewed", true}}},
      {"viewed_set", with(pfp("a.c"), {{"viewed", true}, {"stamp", stamp}}), "file.viewed",
       with(pfp("a.c"), {{"req", "file.viewed"}, {"viewed", true}, {"stamp", stamp}}), {{"viewed", true}}},
      // A write without a stamp carries null: the daemon writes without comparing.
      {"file_write", with(pfp("a.c"), {{"text", "x\n"}}), "files.write",
       with(pfp("a.c"), {{"req", "files.write"}, {"text", "x\n"}, {"stamp", nullptr}}), {{"stamp", stamp}}},
      {"file_write", with(pfp("a.c"), {{"text", "x\n"}, {"stamp", stamp}}), "files.write",
       with(pfp("a.c"), {{"req", "files.write"}, {"text", "x\n"}, {"stamp", stamp}}), {{"stamp", stamp}}},
      {"files_search", {{"project", 7}, {"query", "q"}}, "files.search", {{"req", "files.search"}, {"project", 7}, {"query", "q"}},
       {{"files", json::Value::array()}}},
      {"files_search", {{"project", 7}, {"query", "q"}, {"check", {{{"folder", folder}, {"path", "a.c"}}}}}, "files.search",
       {{"req", "files.search"}, {"project", 7}, {"query", "q"}, {"check", {{{"folder", folder}, {"path", "a.c"}}}}},
       {{"files", json::Value::array()}}},
      // An empty query passes: it ends the open search.
      {"files_text_search", {{"search", {{"query", ""}}}}, "files.text_search", {{"req", "files.text_search"}, {"query", ""}},
       {{"files", json::Value::array()}}},
      // A diff leaves out `old` and `against` when the page gives none, or null.
      {"git_diff", pfp("a.c"), "git.diff", with(pfp("a.c"), {{"req", "git.diff"}}), diff},
      {"git_diff", with(pfp("a.c"), {{"old", nullptr}, {"against", nullptr}}), "git.diff", with(pfp("a.c"), {{"req", "git.diff"}}),
       diff},
      {"git_diff", with(pfp("b.c"), {{"old", "a.c"}, {"against", "branch"}}), "git.diff",
       with(pfp("b.c"), {{"req", "git.diff"}, {"old", "a.c"}, {"against", "branch"}}), diff},
      {"git_diff", with(pfp("a.c"), {{"against", "unstaged"}}), "git.diff",
       with(pfp("a.c"), {{"req", "git.diff"}, {"against", "unstaged"}}), diff},
      // The paths go as given, a rename's old path after its new one; the refusals come back as they are.
      {"git_stage", {{"project", 7}, {"folder", folder}, {"paths", {"a.c", "b/c.d"}}}, "git.stage",
       {{"req", "git.stage"}, {"project", 7}, {"folder", folder}, {"paths", {"a.c", "b/c.d"}}},
       {{"refused", {{{"path", "b/c.d"}, {"reason", "filter"}}}}}},
      {"git_unstage", {{"project", 7}, {"folder", folder}, {"paths", {"new.c", "old.c"}}}, "git.unstage",
       {{"req", "git.unstage"}, {"project", 7}, {"folder", folder}, {"paths", {"new.c", "old.c"}}},
       {{"refused", json::Value::array()}}},
      // A watch answers null whatever the daemon replied; no project, or null, ends the watching.
      {"git_watch", {{"project", 7}}, "git.watch", {{"req", "git.watch"}, {"project", 7}}, {{"watching", true}}},
      {"git_watch", {{"project", nullptr}}, "git.watch", {{"req", "git.watch"}, {"project", nullptr}}, nullptr},
      {"git_watch", json::Value::object(), "git.watch", {{"req", "git.watch"}, {"project", nullptr}}, json::Value::array()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command + " " + json::dump(c.args).substr(0, 120));
    // Returns a future at once, so this thread is free to take the request and answer it before it
    // waits for the result.
    auto answer = call(c.command, c.args);
    auto sent = next(c.req);
    auto body = *json::parse(sent.text);
    // The id depends on how many requests went before, so it is dropped before the comparison.
    body.erase("id");
    // Compared as JSON values and not as text, so the expected bodies may list "req" last. An
    // extra key still fails, which is what shows that an optional key was left out and not sent as
    // null.
    EXPECT_EQ(body, c.body);
    reply(control::Reply::ok(sent.id, c.answer));
    // These two commands answer null whatever the reply was, so for them the row's `answer` is
    // only sent and never expected back.
    const bool null_answer = c.command == "files_close" || c.command == "git_watch";
    EXPECT_EQ(answer.get(), app::Answer(null_answer ? json::Value(nullptr) : c.answer));
  }
}

// The bounds of a text search, on both sides: the refused side sends nothing.
TEST_F(FilesTest, ATextSearchIsCheckedOnBothSidesOfEachBound) {
  start_connected();
  const std::string folder = kFolder.text();
  // Repeats one and the same item. The bounds therefore count entries and not different ones: 65
  // times project 7 is too many.
  auto list = [](std::size_t n, json::Value item) {
    json::Value out = json::Value::array();
    for (std::size_t i = 0; i < n; ++i) out.push_back(item);
    return out;
  };
  const json::Value only{{"project", 7}, {"folder", folder}, {"path", "a.c"}};
  const json::Value buffer{{"project", 7}, {"folder", folder}, {"path", "a.c"}, {"text", "t"}};
  // Starts from a query that passes, so only the key under test can cause a refusal.
  auto query = [](json::Value more) {
    json::Value search{{"query", "q"}};
    search.update(more);
    return search;
  };
  // An empty `refused` means that the search has to be sent.
  struct Case {
    json::Value search;
    std::optional<std::string> refused;
  };
  // The query is measured in bytes. Control characters are refused beyond ASCII too: U+007F and
  // U+0085 fail, while U+00A0, just past the control range that ends at U+009F, passes along with
  // é. The bounds on `cap` are tried at 0 and 1 and at 200 and 201, so a comparison that is off by
  // one fails on one side or the other.
  const std::vector<Case> cases = {
      {{{"query", std::string(256, 'q')}}, std::nullopt},
      {{{"query", std::string(257, 'q')}}, "the query is over 256 bytes"},
      {{{"query", "caf\u00e9 \u00a0"}}, std::nullopt},
      {{{"query", "a\tb"}}, "the query holds a control character"},
      {{{"query", "a\u007fb"}}, "the query holds a control character"},
      {{{"query", "a\u0085b"}}, "the query holds a control character"},
      {query({{"mask", std::string(512, '*')}}), std::nullopt},
      {query({{"mask", std::string(513, '*')}}), "the mask is over 512 bytes"},
      {query({{"cap", 0}}), "cap is not from 1 to 200"},
      {query({{"cap", 1}}), std::nullopt},
      {query({{"cap", 200}}), std::nullopt},
      {query({{"cap", 201}}), "cap is not from 1 to 200"},
      {query({{"projects", list(64, 7)}}), std::nullopt},
      {query({{"projects", list(65, 7)}}), "projects holds more than 64 entries"},
      {query({{"only", list(100, only)}}), std::nullopt},
      {query({{"only", list(101, only)}}), "only holds more than 100 entries"},
      {query({{"buffers", list(32, buffer)}}), std::nullopt},
      {query({{"buffers", list(33, buffer)}}), "buffers holds more than 32 entries"},
      // A path of `only` or `buffers` fails with the bare reason.
      {query({{"only", {{{"project", 7}, {"folder", folder}, {"path", "/etc"}}}}}), "the path is not relative"},
      {query({{"buffers", {{{"project", 7}, {"folder", folder}, {"path", ""}, {"text", "t"}}}}}), "the path is empty"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(json::dump(c.search).substr(0, 100));
    auto answer = call("files_text_search", {{"search", c.search}});
    if (c.refused) {
      EXPECT_EQ(answer.get(), std::unexpected(file_failure("error", *c.refused)));
      // A refused search has no request to take. Going on to next() would wait for one that never
      // comes and put seen_ out of step.
      continue;
    }
    reply(control::Reply::ok(next("files.text_search").id, json::Value{{"files", json::Value::array()}}));
    EXPECT_TRUE(answer.get());
  }
  // Compared with seen_ and not with 2, since the eight accepted searches did send a request each.
  // Any request beyond those must have come from a refused one.
  EXPECT_EQ(requests(1).size(), seen_) << "a refused search sends nothing";
}

// The daemon's codes reach the page where the window has a code of that name, else as "error",
// always with the daemon's reason.
TEST_F(FilesTest, TheDaemonsCodesPassThroughWhereTheWindowHasThem) {
  start_connected();
  using control::ErrorCode;
  // The last three codes have no word of their own in the window and become "error". What went
  // wrong is then told by the reason alone, which is why it has to pass unchanged.
  const std::vector<std::pair<ErrorCode, std::string>> cases = {
      {ErrorCode::not_found, "not-found"}, {ErrorCode::not_readable, "not-readable"}, {ErrorCode::too_large, "too-large"},
      {ErrorCode::link, "link"},           {ErrorCode::not_allowed, "not-allowed"},   {ErrorCode::conflict, "conflict"},
      {ErrorCode::disk_full, "disk-full"}, {ErrorCode::stale, "error"},               {ErrorCode::gone, "error"},
      {ErrorCode::invalid, "error"},
  };
  for (const auto& [code, word] : cases) {
    SCOPED_TRACE(word);
    auto answer = call("file_read", {{"project", 7}, {"folder", kFolder.text()}, {"path", "a.c"}});
    // The same reason is used for every code, so the rows can differ only in the word.
    reply(control::Reply::err(next("file.read").id, "Permission denied (os error 13)", code));
    EXPECT_EQ(answer.get(), std::unexpected(file_failure(word, "Permission denied (os error 13)")));
  }
}

// Reads wait 5 s for the daemon, a text search 6 s.
TEST_F(FilesTest, ATextSearchWaitsLongerThanARead) {
  start_connected();
  auto reading = call("file_read", {{"project", 7}, {"folder", kFolder.text()}, {"path", "a.c"}});
  const auto read = next("file.read");
  auto searching = call("files_text_search", {{"search", {{"query", "q"}}}});
  const auto search = next("files.text_search");
  // Falls between the two limits: the read has given up after 5 s, and the search still has about
  // half a second left. Both requests were taken before the pause, so both waits were already
  // running. A change to either limit has to move this number as well.
  std::this_thread::sleep_for(5500ms);
  // Arrives too late and must not change the result of the read, nor be taken for the answer to
  // the search that is still waiting.
  reply(control::Reply::ok(read.id, json::Value{{"kind", "text"}}));
  reply(control::Reply::ok(search.id, json::Value{{"files", json::Value::array()}}));
  // A read that gets no answer is an "error" and not "unknown" as a write is, because a read
  // changes nothing and may simply be tried again.
  EXPECT_EQ(reading.get(), std::unexpected(file_failure("error", std::string(kNoAnswer))));
  EXPECT_EQ(searching.get(), app::Answer(json::Value{{"files", json::Value::array()}}));
}

// Without a connection every file command fails at once, and the clipboard still works.
TEST_F(FilesTest, WithoutAConnectionEveryFileCommandFailsAtOnce) {
  // start_connected() is left out on purpose, so there is no daemon to send to.
  const std::string folder = kFolder.text();
  const json::Value pfp{{"project", 7}, {"folder", folder}, {"path", "a.c"}};
  const std::vector<std::pair<std::string, json::Value>> cases = {
      {"files_list", pfp},
      {"file_read", pfp},
      {"file_read_image", pfp},
      {"files_close", pfp},
      {"files_search", {{"project", 7}, {"query", "q"}}},
      {"files_text_search", {{"search", {{"query", "q"}}}}},
      {"viewed_list", {{"project", 7}, {"folder", folder}}},
      {"viewed_set", {{"project", 7}, {"folder", folder}, {"path", "a.c"}, {"viewed", true}}},
      {"file_write", {{"project", 7}, {"folder", folder}, {"path", "a.c"}, {"text", "x"}}},
      {"copy_path", pfp},
      {"reveal_file", pfp},
      {"git_diff", pfp},
      {"git_stage", {{"project", 7}, {"folder", folder}, {"paths", {"a.c"}}}},
      {"git_unstage", {{"project", 7}, {"folder", folder}, {"paths", {"a.c"}}}},
      {"git_watch", {{"project", 7}}},
  };
  for (const auto& [command, args] : cases) {
    SCOPED_TRACE(command);
    // Writing and staging give "error" here as well, not "unknown": without a connection nothing
    // was sent, so it is certain that nothing changed. copy_path and reveal_file fail too, as they
    // need the project list for the full path.
    EXPECT_EQ(call(command, args).get(), std::unexpected(file_failure("error", std::string(kNoConnection))));
  }
  // Takes its text straight from the page and needs no answer from the daemon.
  EXPECT_EQ(call("copy_text", {{"text", "kept"}}).get(), app::Answer(nullptr));
}

}  // namespace
}  // namespace brelk::app::link
