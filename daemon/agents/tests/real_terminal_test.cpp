// A resume through the daemon's own terminals: a new terminal opens in the agent's folder and
// working folder, the resume line is typed into its shell (a fake harness on PATH records that
// it ran there), and the agent learns its new terminal.
#include <stdlib.h>

#include "daemon/agents/hub/life.hpp"
#include "daemon/agents/hub/resume.hpp"
#include "daemon/agents/tests/rig.hpp"
#include "daemon/folders/folder_hub.hpp"
#include "daemon/terminals/hub/plug.hpp"

namespace brelk::daemon::agents {
namespace {

using namespace testing;

TEST(RealTerminals, AResumeOpensATerminalAndTypesTheResumeLine) {
  Rig rig;
  auto bin = rig.dir / "bin";
  auto work = rig.dir / "work";
  fs::create_directories(bin);
  fs::create_directories(work / "sub");
  auto marker = rig.dir / "ran";
  {
    std::ofstream fake(bin / "claude");
    fake << "#!/bin/sh\npwd > '" << marker.string() << ".tmp'; echo \"$@\" >> '" << marker.string()
         << ".tmp'; mv '" << marker.string() << ".tmp' '" << marker.string() << "'\n";
  }
  fs::permissions(bin / "claude", fs::perms::owner_all);
  std::string path = bin.string() + ":" + (::getenv("PATH") ? ::getenv("PATH") : "/usr/bin:/bin");
  ::setenv("PATH", path.c_str(), 1);
  ::setenv("SHELL", "/bin/bash", 1);
  // A login shell sets PATH again from the system's profile: the user's own files put the fake
  // harness first.
  ::setenv("HOME", rig.dir.c_str(), 1);
  for (auto rc : {".bashrc", ".bash_profile", ".profile"}) {
    std::ofstream(rig.dir / rc) << "export PATH='" << bin.string() << "':\"$PATH\"\n";
  }

  auto folder = *FolderId::from_str(std::string(32, 'c'));
  auto fh = std::make_shared<folders_hub::FolderHub>();
  ::brelk::folders::Repaired repaired;
  repaired.projects[ProjectId{1}] = {"p", 0, ::brelk::ProjectKind::in_place, ::brelk::ProjectState::active};
  repaired.folders[folder] = {work.string(), std::nullopt, ProjectId{1}, 0, {}, false};
  fh->table = ::brelk::folders::Folders::from_records(repaired);
  rig.hub->domains().folders = fh;
  rig.st().terminals = daemon_terminals();

  const std::string uuid = "0f6e3c52-6d0e-4bd6-9b0a-6c8f1f0f3d11";
  Live& l = rig.add(5, std::nullopt, AgentState::ended);
  l.conversation = uuid;
  l.folder = folder;
  l.cwd = (work / "sub").string();
  ASSERT_TRUE(agent_resume(*rig.hub, 1, 77, 5));
  // The start's outcome comes back as a hub job.
  for (int i = 0; i < 100 && !rig.table().find(5)->resume_started; ++i) {
    if (auto m = rig.ch.second.recv_for(100ms)) rig.hub->handle(std::move(*m));
  }
  auto* agent = rig.table().find(5);
  ASSERT_TRUE(agent->resume_started) << rig.log() << [&] {
    std::string s;
    for (auto& r : rig.replies()) s += r.to_frame().body + "\n";
    return s;
  }();
  ASSERT_TRUE(agent->terminal);
  EXPECT_TRUE(terminals::state(*rig.hub).entries.contains(*agent->terminal));
  EXPECT_TRUE(rig.table().asks_by_request.empty());
  auto replies = rig.replies();
  ASSERT_FALSE(replies.empty());
  EXPECT_EQ(replies.back().id, 77u);
  EXPECT_FALSE(std::holds_alternative<control::ReplyError>(replies.back().result));

  for (int i = 0; i < 500 && !fs::exists(marker); ++i) std::this_thread::sleep_for(20ms);
  ASSERT_TRUE(fs::exists(marker));
  std::ifstream in(marker);
  std::string where, args;
  std::getline(in, where);
  std::getline(in, args);
  EXPECT_EQ(where, (work / "sub").string());
  EXPECT_EQ(args, "--resume " + uuid);
  terminals::state(*rig.hub).entries.clear();
}

}  // namespace
}  // namespace brelk::daemon::agents
