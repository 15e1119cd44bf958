// The agents' attach_folder tool through run/agent.sock of the real daemon, sent as the MCP
// server sends it: a repository answers with its name, path and branch, the same folder again
// with "unchanged", a plain folder with "no_git", a missing or relative path with E37; and from
// an agent that tries to reach the user's other files, the root, the home folder, the daemon's
// data, other projects' folders and the folders above any of them are refused with E56, the
// system's trees and the hidden folders of the home folder with E58.
#include <gtest/gtest.h>

#include "daemon/tests/fixture.hpp"
#include "protocol/agent_request.hpp"
#include "protocol/tool_messages.hpp"

namespace brelk::e2e {
namespace {

struct AttachTool : ProjectTest {
  void SetUp() override {
    ProjectTest::SetUp();
    fs::create_directories(work.path / "home");
    open(work.path / "home", "no-git");
  }
  ToolAnswer attach(const std::string& folder) {
    ToolCall c;
    c.tool = "attach_folder";
    c.arguments = json::Value{{"folder", folder}};
    c.caller.start = StartWire{root.string(), root.string()};
    fs::current_path(root);  // the caller works where it says it started
    Peer p = connect_to(daemon->agent_sock());
    EXPECT_TRUE(p.send(hello_frame()));
    EXPECT_TRUE(p.send(AgentRequest{c}.to_frame()));
    EXPECT_TRUE(p.read());
    auto answer = p.read(15s);
    EXPECT_TRUE(answer) << (answer ? "" : answer.error().message);
    if (!answer) return ToolAnswer::failure("no answer");
    auto read = ToolAnswer::from_body(answer->body);
    EXPECT_TRUE(read) << answer->body;
    return read ? *read : ToolAnswer::failure("unreadable");
  }
  // The folder paths of the project `id` as project.list gives them.
  std::vector<std::string> folders_of(const json::Value& id) {
    std::vector<std::string> out;
    auto listed = w->ask("project.list");
    for (const auto& p : listed["ok"]["projects"]) {
      if (p["id"] != id) continue;
      for (const auto& f : p.value("folders", json::Value::array())) out.push_back(f.value("path", ""));
    }
    return out;
  }
  std::string name() const {
    auto listed = const_cast<AttachTool*>(this)->w->ask("project.list");
    for (const auto& p : listed["ok"]["projects"]) {
      if (p["id"] == project) return p["name"];
    }
    return "";
  }
};

TEST_F(AttachTool, AnswersWithTheFolderInItsKeyOrder) {
  make_repo(work.path / "tree");
  const auto tree = fs::canonical(work.path / "tree").string();
  const std::string project_name = name();
  const std::string folder = R"({"repository":"tree","path":")" + tree + R"(","branch":"main")";
  EXPECT_EQ(attach(tree), ToolAnswer::result(R"({"project":")" + project_name + R"(","folder":)" + folder + "}}",
                                             false));
  EXPECT_EQ(attach(tree), ToolAnswer::result(R"({"project":")" + project_name + R"(","folder":)" + folder +
                                                 R"(,"unchanged":true}})",
                                             false));
  // The window sees the new folder too.
  auto listed = w->ask("project.list");
  bool seen = false;
  for (const auto& p : listed["ok"]["projects"]) {
    for (const auto& f : p.value("folders", json::Value::array())) seen = seen || f.value("path", "") == tree;
  }
  EXPECT_TRUE(seen) << listed.dump();

  fs::create_directories(work.path / "plain");
  const auto plain = fs::canonical(work.path / "plain").string();
  EXPECT_EQ(attach(plain), ToolAnswer::result(R"({"project":")" + project_name + R"(","folder":{"path":")" + plain +
                                                  R"(","no_git":true}})",
                                              false));

  const auto missing = (work.path / "not-there").string();
  EXPECT_EQ(attach(missing), ToolAnswer::result(agent_text::fill("E37", {{"path", missing}}), true));
  EXPECT_TRUE(daemon->wait_log("attach_folder fails: "));
  EXPECT_EQ(attach("relative/path"), ToolAnswer::result(agent_text::fill("E37", {{"path", "relative/path"}}), true));
}

TEST_F(AttachTool, RefusesFoldersBeyondTheAgentsWork) {
  // Another project of the user, and a link that leads to the home folder.
  fs::create_directories(work.path / "other/inner");
  json::Value b = json::Value::object();
  b["path"] = fs::canonical(work.path / "other").string();
  auto opened = w->ask("project.open", b);
  ASSERT_TRUE(opened.contains("ok") && opened["ok"].contains("opened")) << opened.dump();
  const json::Value other = opened["ok"]["opened"]["id"];
  fs::create_symlink(home.path, work.path / "home-link");
  fs::create_directories(work.path / "home/sub");
  const auto ours = folders_of(project);
  const auto theirs = folders_of(other);
  ASSERT_EQ(ours.size(), 1u);

  struct Case {
    std::string folder;
    std::string reason;
  } cases[] = {
      {"/", "the root folder"},
      {home.path.string(), "the home folder"},
      {(work.path / "home-link").string(), "the home folder"},
      {home.path.parent_path().string(), "above the home folder"},
      {daemon->data().string(), "Brelk's data folder"},
      {(daemon->data() / "run").string(), "in Brelk's data folder"},
      {(home.path / ".local/share").string(), "above Brelk's data folder"},
      {work.path.string(), "above a folder of a project"},
      {fs::canonical(work.path / "other").string(), "a folder of another project"},
      {(work.path / "other/inner").string(), "in a folder of another project"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(attach(c.folder),
              ToolAnswer::result(agent_text::fill("E56", {{"path", c.folder}, {"reason", c.reason}}), true))
        << c.folder;
  }
  // The system's trees and the hidden folders of the home folder, where programs keep settings
  // and keys, hold no one's work: links to them are followed.
  for (const auto* hidden : {".config/svc", ".ssh", "code/.cache/x"}) fs::create_directories(home.path / hidden);
  fs::create_directory_symlink(home.path / ".config", work.path / "config-link");
  const std::string system = "a system folder";
  const std::string dotted = "a hidden folder of your home folder";
  const Case privates[] = {
      {"/etc", system},
      {"/usr/share", system},
      {"/proc/self", system},
      {"/dev", system},
      {"/var", system},
      {"/sys", system},
      {(home.path / ".config/svc").string(), dotted},
      {(home.path / ".ssh").string(), dotted},
      {(home.path / "code/.cache/x").string(), dotted},
      {(work.path / "config-link").string(), dotted},
  };
  for (const auto& c : privates) {
    EXPECT_EQ(attach(c.folder),
              ToolAnswer::result(agent_text::fill("E58", {{"path", c.folder}, {"reason", c.reason}}), true))
        << c.folder;
  }
  EXPECT_EQ(folders_of(project), ours);
  EXPECT_EQ(folders_of(other), theirs);

  // The agent's own folders and the folders beside them still attach.
  const std::string project_name = name();
  const auto sub = fs::canonical(work.path / "home/sub").string();
  const auto inner = attach(sub);
  const auto* done = std::get_if<ToolResult>(&inner.form);
  ASSERT_TRUE(done);
  EXPECT_FALSE(done->is_error) << done->text;
  fs::create_directories(work.path / "beside");
  const auto beside = fs::canonical(work.path / "beside").string();
  EXPECT_EQ(attach(beside), ToolAnswer::result(R"({"project":")" + project_name + R"(","folder":{"path":")" + beside +
                                                   R"(","no_git":true}})",
                                               false));
  // A new clone and a plain folder of the home folder are work.
  make_repo(home.path / "code/x");
  const auto clone = fs::canonical(home.path / "code/x").string();
  EXPECT_EQ(attach(clone), ToolAnswer::result(R"({"project":")" + project_name + R"(","folder":{"repository":"x","path":")" +
                                                  clone + R"(","branch":"main"}})",
                                              false));
  fs::create_directories(home.path / "notes");
  const auto notes = fs::canonical(home.path / "notes").string();
  EXPECT_EQ(attach(notes), ToolAnswer::result(R"({"project":")" + project_name + R"(","folder":{"path":")" + notes +
                                                  R"(","no_git":true}})",
                                              false));
  EXPECT_EQ(folders_of(project).size(), 4u);
}

}  // namespace
}  // namespace brelk::e2e
