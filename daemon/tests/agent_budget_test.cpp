// Many large agent requests at once against the real daemon: its memory stays bounded, requests
// in the array form are read within the same budget, and a top level that is neither an object
// nor an array is refused without a tree.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "daemon/tests/fixture.hpp"
#include "protocol/agent_request.hpp"
#include "protocol/hello.hpp"

namespace brelk::e2e {
namespace {

// The daemon's peak resident size (VmHWM) in KiB.
std::uint64_t peak_kib(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.starts_with("VmHWM:")) return std::stoull(line.substr(6));
  }
  return 0;
}

struct AgentBudget : ::testing::Test {
  // Freed memory is kept aside by the address sanitizer; without that the daemon's peak shows
  // what it holds at once.
  static void SetUpTestSuite() { ::setenv("ASAN_OPTIONS", "quarantine_size_mb=0", 1); }
  Install install;
  TempDir home;
  Daemon daemon{install, home.path};
};

TEST_F(AgentBudget, LargeBodiesAtOnceStayWithinTheBudget) {
  const std::size_t size = kMaxBody - 64;
  const std::string head = R"({"req":"hook.event","harness":"nobody","at":1,"input":{"x":")";
  std::string object = head + std::string(size - head.size() - 3, 'a') + "\"}}";
  const std::string array_head = R"(["hook.event","nobody",null,{"x":")";
  const std::string array_tail = R"("},null,[],null,1])";
  std::string array = array_head + std::string(size - array_head.size() - array_tail.size(), 'a') + array_tail;
  std::string text = "\"" + std::string(size - 2, 'a') + "\"";
  ASSERT_EQ(object.size(), size);
  ASSERT_EQ(array.size(), size);

  const std::uint64_t before = peak_kib(daemon.pid());
  constexpr int kPeers = 16;
  std::vector<std::thread> senders;
  std::vector<int> answered(kPeers, 0);
  for (int i = 0; i < kPeers; ++i) {
    senders.emplace_back([&, i] {
      Peer peer = connect_to(daemon.agent_sock());
      const std::string& body = i % 4 == 3 ? text : i % 4 == 2 ? array : object;
      if (!peer.send(hello_frame()) || !peer.send(control(body))) return;
      auto hello = peer.read(20s);
      if (!hello || hello->kind != Kind::Hello) return;
      if (i % 4 == 3) {
        auto answer = peer.read(20s);
        if (!answer) return;
        auto read = ToolAnswer::from_body(answer->body);
        if (!read || read->to_body() !=
                         R"({"err":"agent.sock serves only the requests tool.call and hook.event"})") {
          return;
        }
      }
      answered[i] = peer.closed(20s) ? 1 : 0;
    });
  }
  for (auto& s : senders) s.join();
  for (int i = 0; i < kPeers; ++i) EXPECT_EQ(answered[i], 1) << "peer " << i;

  // Sixteen bodies of 16 MiB taken at once grow the peak by 450 MiB and more. The budget lets
  // 64 MiB of them in at a time: four bodies, each held while it is read, parsed and mapped in
  // up to four copies of its size (the frame, the parser's growing string, the tree, the mapped
  // event), at most 256 MiB.
  const std::uint64_t grown = peak_kib(daemon.pid()) - before;
  EXPECT_LT(grown, 288u * 1024) << "the daemon's peak grew by " << grown << " KiB";
}

}  // namespace
}  // namespace brelk::e2e
