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

const FolderId kFolder = *FolderId::from_str("aa000000000000000000000000000000");
const FolderId kGone = *FolderId::from_str("bb000000000000000000000000000000");

ProjectList listed() {
  Project p;
  p.id = ProjectId{7};
  Folder here;
  here.id = kFolder;
  here.path = "/srv/shop";
  here.state = FolderState{folder_state::Reading{}};
  Folder gone = here;
  gone.id = kGone;
  gone.path = "/srv/gone";
  gone.state = FolderState{folder_state::Missing{MissingCause::gone, "/srv"}};
  p.folders = {here, gone};
  ProjectList list;
  list.projects = {p};
  return list;
}

std::string req_of(const Sent& s) { return (*json::parse(s.text))["req"].get<std::string>(); }

class FilesTest : public LinkTest {
 protected:
  Sent next(const std::string& name) {
    auto sent = requests(1, ++seen_);
    EXPECT_GE(sent.size(), seen_);
    if (sent.size() < seen_) return {};
    EXPECT_EQ(req_of(sent[seen_ - 1]), name) << sent[seen_ - 1].text;
    return sent[seen_ - 1];
  }
  void start_connected() {
    connected();
    seen_ = 2;
  }
  req::OnPath at(std::string path) const { return req::OnPath{ProjectId{7}, kFolder, std::move(path)}; }

  std::size_t seen_ = 0;
  FakeShell shell_;
};

TEST_F(FilesTest, BadPathsAreRefusedBeforeAnythingIsSent) {
  start_connected();
  actions::Files files{shell_, *link_};
  req::GitDiff diff{ProjectId{7}, kFolder, "a.txt", std::string("../b.txt"), files::Against::head};
  search::TextSearch text;
  text.query = "x";
  text.only = {search::Only{ProjectId{7}, kFolder, "/etc"}};
  req::FilesWrite write{ProjectId{7}, kFolder, "a/../b", "text", std::nullopt};
  struct Case {
    std::function<actions::FileResult()> run;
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
      {[&] { return files.text_search(text); }, ""},
      {[&] {
         return files.search(req::FilesSearch{ProjectId{7}, "q", {files::SearchFile{kFolder, ""}}});
       }, R"(the path "" is refused: )"},
      {[&] { return files.search(req::FilesSearch{ProjectId{7}, std::string(257, 'q'), {}}); }, "the query is too long"},
      {[&] {
         return files.search(req::FilesSearch{ProjectId{7}, "q", std::vector<files::SearchFile>(101, {kFolder, "a"})});
       }, "the check holds too many files"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reason);
    auto got = c.run();
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().code, "error");
    EXPECT_TRUE(got.error().reason.starts_with(c.reason)) << got.error().reason;
  }
  EXPECT_EQ(requests(1).size(), 2u) << "only the connection's own requests";

  // The limits themselves pass, and an empty path names the folder for a listing and a close.
  auto searching = async([&] {
    return files.search(req::FilesSearch{ProjectId{7}, std::string(256, 'q'), std::vector<files::SearchFile>(100, {kFolder, "a"})});
  });
  reply(control::Reply::ok(next("files.search").id, json::Value{{"files", json::Value::array()}}));
  EXPECT_TRUE(searching.get());
  auto listing = async([&] { return files.list(req::FilesList{ProjectId{7}, kFolder, "", std::nullopt}); });
  auto l = next("files.list");
  EXPECT_EQ((*json::parse(l.text))["path"], "");
  reply(control::Reply::ok(l.id, json::Value{{"entries", json::Value::array()}}));
  EXPECT_TRUE(listing.get());
  auto closing = async([&] { return files.close(at("")); });
  reply(control::Reply::ok(next("files.close").id, json::Value{{"ignored", true}}));
  EXPECT_EQ(closing.get(), json::Value(nullptr));
}

// The router reads the search commands' argument first: one that does not read fails the call
// with the invalid-args text and sends nothing; an array of values reads like its object.
TEST_F(FilesTest, ASearchArgumentThatDoesNotReadSendsNothing) {
  start_connected();
  app::Pool pool("search-commands");
  app::Router router(pool, app::commands::table());
  const actions::LinkHolder holder(actions::LinkHolder{}, &link_);  // the fixture owns the link
  actions::add_action_commands(router, shell_, holder, std::make_shared<actions::HeldPath>(),
                               std::make_shared<actions::IdeaParent>());
  auto call = [&](std::string command, std::string args) {
    auto answer = std::make_shared<std::promise<app::Answer>>();
    auto future = answer->get_future();
    router.invoke(app::Invocation{"main", std::move(command), *json::parse(args)},
                  [answer](app::Answer a) { answer->set_value(std::move(a)); });
    return future;
  };
  struct Case {
    std::string command;
    std::string args;
    std::string reason;
  };
  const std::vector<Case> cases = {
      {"files_text_search", R"({"search":[]})", "invalid length 0, expected struct TextSearch with 1 element"},
      {"files_text_search", R"({"search":{"query":"q","cap":4294967296}})", "invalid value: integer `4294967296`, expected u32"},
      {"files_text_search", R"({"search":{"query":"q","regex":null}})", "invalid type: null, expected a boolean"},
      {"terminals_search", R"({"search":["q",false,false,false,[],[],0]})", "invalid length 7, expected fewer elements in array"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    const auto answer = call(c.command, c.args).get();
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), json::Value("invalid args `search` for command `" + c.command + "`: " + c.reason));
  }
  EXPECT_EQ(requests(1).size(), 2u) << "only the connection's own requests";

  auto searching = call("files_text_search", R"({"search":["q",true]})");
  const auto sent = next("files.text_search");
  EXPECT_EQ(sent.text, fmt::format(R"({{"id":{},"req":"files.text_search","query":"q","case_sensitive":true}})", sent.id));
  reply(control::Reply::ok(sent.id, json::Value{{"files", json::Value::array()}}));
  EXPECT_TRUE(searching.get());
}

TEST_F(FilesTest, AWriteWhoseOutcomeIsNotKnownSaysSo) {
  start_connected();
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
  // A failed write keeps its code.
  auto failing = async([&] { return files.write_file(write); });
  reply(control::Reply::err(next("files.write").id, "the disk is full", control::ErrorCode::disk_full));
  EXPECT_EQ(failing.get(), std::unexpected(FileError{"disk-full", "the disk is full"}));
  auto plain = async([&] { return files.write_file(write); });
  reply(control::Reply::err(next("files.write").id, "no"));
  EXPECT_EQ(plain.get(), std::unexpected(FileError{"error", "no"}));
  // A silent daemon: the write may have happened.
  auto silent = files.write_file(write);
  next("files.write");
  EXPECT_EQ(silent, std::unexpected(FileError{"unknown", std::string(kNoAnswer)}));
  // The connection ends once the request is out.
  actions::Files patient{shell_, *link_, 10s};
  auto cut = async([&] { return patient.write_file(write); });
  next("files.write");
  order({{"close", true}});
  EXPECT_EQ(cut.get(), std::unexpected(FileError{"unknown", std::string(kClosed)}));
}

TEST_F(FilesTest, AWriteWhoseReplyDoesNotReadHasAnUnknownOutcomeAtOnce) {
  start_connected();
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
  const req::FilesWrite big{ProjectId{7}, kFolder, "a.txt", std::string(16'773'120 - 4, 'x'), std::nullopt};
  EXPECT_EQ(files.write_file(big), std::unexpected(FileError{"too-large", "the text is too large to send"}));
  // Under the sum, but over once quoted: every quote is written as two bytes.
  const req::FilesWrite quoted{ProjectId{7}, kFolder, "a.txt", std::string(9'000'000, '"'), std::nullopt};
  EXPECT_EQ(files.write_file(quoted), std::unexpected(FileError{"too-large", "the text is too large to send"}));
  EXPECT_EQ(requests(1).size(), 2u);
}

TEST_F(FilesTest, TheFullPathOfAFileComesFromTheProjectList) {
  start_connected();
  actions::Files files{shell_, *link_};
  struct Case {
    FolderId folder;
    std::string path;
    std::expected<std::string, FileError> full;
  };
  const std::vector<Case> cases = {
      {kFolder, "src/a.c", "/srv/shop/src/a.c"},
      {kFolder, "", "/srv/shop"},
      {kGone, "a", std::unexpected(FileError{"not-found", "the folder " + kGone.text() + " is missing"})},
      {*FolderId::from_str("cc000000000000000000000000000000"), "a",
       std::unexpected(FileError{"not-found", "the project 7 has no folder cc000000000000000000000000000000"})},
  };
  for (const auto& c : cases) {
    auto full = async([&] { return files.absolute(ProjectId{7}, c.folder, c.path); });
    reply(control::Reply::ok_record(next("project.list").id, listed()));
    EXPECT_EQ(full.get(), c.full);
  }
  // A missing folder never reaches the clipboard; a present one does.
  auto copy_gone = async([&] { return files.copy_path(req::OnPath{ProjectId{7}, kGone, "a"}); });
  reply(control::Reply::ok_record(next("project.list").id, listed()));
  EXPECT_EQ(copy_gone.get().error().code, "not-found");
  auto copy = async([&] { return files.copy_path(at("src/a.c")); });
  reply(control::Reply::ok_record(next("project.list").id, listed()));
  EXPECT_TRUE(copy.get());
  shell_.settle();
  std::vector<std::string> clipboard;
  for (const auto& c : shell_.calls()) {
    if (c.starts_with("clipboard")) clipboard.push_back(c);
  }
  EXPECT_EQ(clipboard, std::vector<std::string>{"clipboard /srv/shop/src/a.c"});
}

}  // namespace
}  // namespace brelk::app::link
