// Tool call round trip: `brelk mcp` answering "tools/call" of list_threads on a project with
// 500 threads, from the request line written to its standard input to the reply line read from
// its standard output, against the same call sent straight to run/agent.sock by this program
// (connect, hello, the ToolCall frame, the ToolAnswer frame): the daemon's own handling of the
// call and the socket exchange every caller pays. The difference is what the tool server adds;
// the target is 2 ms at most at the median.
//
// The project is a folder with one file of 600 lines; a window (a copy of this program started
// as brelk-app, since the daemon serves run/ui.sock only to that) opens it, and ten create_threads
// calls on agent.sock put 50 threads each on its lines. Both sides must give the same answer text,
// and it must list the threads, or the run fails.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <iostream>

#include "bench/daemon_run.hpp"
#include "protocol/agent_request.hpp"

namespace brelk::bench {
namespace {

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  std::size_t i = static_cast<std::size_t>(std::ceil(p * static_cast<double>(v.size()))) - 1;
  return v[std::min(i, v.size() - 1)];
}

// The window: brelk-app --window <ui.sock> <folder>; opens the folder as a project, says
// "ready", and stays connected until its standard input ends.
int window_main(const fs::path& socket, const fs::path& folder) {
  Window w(socket);
  if (!w.fault.empty()) {
    std::cout << "fault " << w.fault << std::endl;
    return 1;
  }
  json::Value keys = json::Value::object();
  keys["path"] = folder.native();
  auto opened = w.ask("project.open", keys);
  if (!opened) {
    std::cout << "fault " << opened.error() << std::endl;
    return 1;
  }
  std::cout << "ready" << std::endl;
  std::string line;
  while (std::getline(std::cin, line)) {
  }
  return 0;
}

// One call straight to agent.sock, as `brelk mcp` makes it; the answer or why there is none.
std::expected<ToolResult, std::string> direct(const fs::path& socket, const ToolCall& call) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, socket.c_str(), sizeof(addr.sun_path) - 1);
  if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    if (fd >= 0) ::close(fd);
    return std::unexpected("cannot connect to " + socket.native());
  }
  timeval limit{20, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  FdSink out(fd);
  FdSource in(fd);
  if (!write_frame(out, Hello::agent().to_frame())) return std::unexpected("the hello did not go out");
  auto hello = read_frame_limited(in, kMaxBody);
  if (!hello || hello->kind != Kind::Hello) return std::unexpected("no hello came back");
  if (!write_frame(out, call.to_frame())) return std::unexpected("the call did not go out");
  auto answer = read_frame_limited(in, kMaxBody);
  if (!answer) return std::unexpected("no answer: " + answer.error().message);
  auto read = ToolAnswer::from_body(answer->body);
  if (!read) return std::unexpected("the answer does not read: " + read.error().message);
  if (const auto* f = std::get_if<ToolFailure>(&read->form)) return std::unexpected("the call failed: " + f->text);
  return std::get<ToolResult>(read->form);
}

}  // namespace
}  // namespace brelk::bench

int main(int argc, char** argv) {
  using namespace brelk;
  using namespace brelk::bench;
  if (argc == 4 && std::strcmp(argv[1], "--window") == 0) return window_main(argv[2], argv[3]);
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 1000;
  const int threads = argc > 2 ? std::atoi(argv[2]) : 500;
  auto failed = [](const std::string& fault) {
    std::fprintf(stderr, "tool call bench: %s\n", fault.c_str());
    return 1;
  };
  Install install;
  if (!install.fault.empty()) return failed(install.fault);
  Temp home;
  const fs::path project = home.path / "proj";
  fs::create_directories(project);
  {
    std::ofstream file(project / "main.cpp");
    for (int i = 1; i <= 600; ++i) file << "int value_" << i << " = " << i << ";\n";
  }
  RunningDaemon daemon(install.daemon, home.path);
  if (!daemon.fault.empty()) return failed(daemon.fault);
  const fs::path data = data_of(home.path);
  const fs::path agent_sock = data / "run/agent.sock";
  Child window(install.app, {"--window", (data / "run/ui.sock").native(), project.native()});
  if (auto said = window.line(30s); said != "ready")
    return failed("the window did not start: " + said.value_or("(nothing)"));

  // The calls come from this process and the `brelk mcp` it starts, and the daemon holds a
  // call's start folder only inside the folder where its caller works: both work in the project.
  if (::chdir(project.c_str()) != 0) return failed("cannot work in the project folder");
  // The caller as `brelk mcp claude` names it when the harness gives the project folder.
  Caller caller;
  caller.start.given = project.native();
  caller.start.real = project.native();
  caller.from = StartFrom::project_dir;
  caller.harness = "claude";
  for (int made = 0; made < threads; made += 50) {
    json::Value items = json::Value::array();
    for (int i = made; i < std::min(threads, made + 50); ++i) {
      items.push_back(json::Value{{"path", "main.cpp"},
                                  {"start_line", i + 1},
                                  {"start_text", "int value_" + std::to_string(i + 1) + " = " + std::to_string(i + 1) + ";"},
                                  {"body", "Check the value on this line (" + std::to_string(i) + ")."}});
    }
    ToolCall create{"create_threads", json::Value{{"threads", items}}, caller};
    auto got = direct(agent_sock, create);
    if (!got) return failed("create_threads: " + got.error() + "\ndaemon log:\n" + slurp(data / "logs/daemon.log"));
    if (got->is_error) return failed("create_threads refused: " + got->text);
  }

  ToolCall list{"list_threads", json::Value::object(), caller};
  auto reference = direct(agent_sock, list);
  if (!reference) return failed("list_threads: " + reference.error());
  if (reference->is_error) return failed("list_threads refused: " + reference->text);
  // Every thread made is in the answer, listed or counted as left out for the answer's size.
  auto listed = json::parse(reference->text);
  if (!listed || !(*listed)["threads"].is_array() ||
      (*listed)["threads"].size() + listed->value("omitted", std::size_t{0}) != static_cast<std::size_t>(threads))
    return failed("the list_threads answer does not account for the " + std::to_string(threads) +
                  " threads: " + reference->text.substr(0, 400));

  Child mcp(fs::path(BRELK_BIN_DIR) / "brelk", {"mcp", "claude"},
            {{"HOME", home.path.native()}, {"CLAUDE_PROJECT_DIR", project.native()}});
  mcp.send(R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2025-06-18","capabilities":{},"clientInfo":{"name":"bench","version":"1"}}})");
  if (!mcp.line(10s)) return failed("brelk mcp did not answer initialize");
  mcp.send(R"({"jsonrpc":"2.0","method":"notifications/initialized"})");

  std::vector<double> ours, ref;
  std::string wrong;
  for (int i = 0; i < rounds + 20 && wrong.empty(); ++i) {
    const std::string request = R"({"jsonrpc":"2.0","id":)" + std::to_string(i + 1) +
                                R"(,"method":"tools/call","params":{"name":"list_threads","arguments":{}}})";
    std::optional<std::string> reply;
    const double a = seconds([&] {
      mcp.send(request);
      reply = mcp.line(20s);
    });
    std::expected<ToolResult, std::string> answer;
    const double b = seconds([&] { answer = direct(agent_sock, list); });
    if (!reply) wrong = "brelk mcp gave no reply";
    else if (!answer) wrong = answer.error();
    else if (auto v = json::parse(*reply); !v || !v->contains("result") ||
                                           (*v)["result"]["content"][0]["text"] != reference->text ||
                                           (*v)["result"]["isError"] != false)
      wrong = "brelk mcp answered otherwise: " + reply->substr(0, 400);
    else if (answer->text != reference->text) wrong = "the daemon answered otherwise on a later call";
    if (i < 20) continue;  // warm-up
    ours.push_back(a);
    ref.push_back(b);
  }
  if (!wrong.empty()) return failed(wrong);
  std::printf("tool call round trip (list_threads, %d threads, %zu listed in %zu bytes; %d calls each, alternating)\n",
              threads, (*listed)["threads"].size(), reference->text.size(), rounds);
  shown("tools/call through brelk mcp, median", median(ours) * 1e3, median(ref) * 1e3, "ms", "agent.sock");
  shown("tools/call through brelk mcp, p99", percentile(ours, 0.99) * 1e3, percentile(ref, 0.99) * 1e3, "ms",
        "agent.sock");
  bound("what brelk mcp adds, median", (median(ours) - median(ref)) * 1e3, "ms", 2.0);
  return 0;
}
