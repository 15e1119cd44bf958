// The searches over a generated tree of 100,000 files of 1 to 16 KiB in 5,000 folders:
//   - the first full file index beside `fdfind --type f --no-ignore` and `rg --files
//     --no-ignore` listing the same set (checked equal);
//   - a warm files.search round trip over run/ui.sock for a 4-character query beside one
//     `rg --files` run over the tree;
//   - a warm files.text_search over ui.sock, a literal and a regular expression with fewer hits
//     than the cap, beside `rg --no-ignore -j N` (N our scan workers) and rg on all cores over
//     the same files (the hit sets, path and line, checked equal), one search of each in turn;
//     the target is to be no slower than rg on as many threads as our pool has workers.
//
// The daemon serves ui.sock only to the brelk-app next to it, so the window side runs as a copy
// of this program: brelk-app --names <ui.sock> <tree> <rounds> opens the tree as a project,
// waits until its index has listed it, then times `rounds` searches and prints "times" and each
// round trip in milliseconds on one line; --text <ui.sock> <tree> <query> <regex> warms the text
// search up, prints each hit as "hit <path>:<line>" and "ready", then times one search for each
// "go" line it reads and prints "time <ms>", until its input ends.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <set>
#include <sstream>
#include <string>
#include <tuple>

#include "bench/daemon_run.hpp"
#include "bench/measure.hpp"
#include "daemon/search/disk_lister.hpp"
#include "daemon/search/index.hpp"
#include "daemon/search/pool.hpp"

namespace fs = std::filesystem;
using namespace brelk;
using namespace brelk::bench;

namespace {

std::set<std::string> run_lines(const std::string& command, const std::string& root) {
  std::set<std::string> out;
  FILE* p = ::popen(command.c_str(), "r");
  if (!p) return out;
  char buffer[4096];
  while (std::fgets(buffer, sizeof buffer, p)) {
    std::string line(buffer);
    if (!line.empty() && line.back() == '\n') line.pop_back();
    if (line.starts_with(root + "/")) line.erase(0, root.size() + 1);
    out.insert(line);
  }
  ::pclose(p);
  return out;
}

bool have(const std::string& program) {
  return std::system(("command -v " + program + " >/dev/null 2>&1").c_str()) == 0;
}

// Lists the whole tree into a fresh index and hands the index's files to `use`. The timed runs
// only count them, so the figure is the index's own work and not a copy of its set.
template <class Use>
auto with_index(const std::string& root, Use&& use) {
  search::index::Index index(root, std::make_unique<search::index::DiskLister>(nullptr), {}, {});
  index.begin_request({}, false, {});
  while (index.partial()) index.step();
  return use(index.files());
}

std::set<std::string> index_all(const std::string& root) {
  return with_index(root, [](const std::set<std::string>& files) { return files; });
}

std::size_t index_count(const std::string& root) {
  return with_index(root, [](const std::set<std::string>& files) { return files.size(); });
}

int window_main(const fs::path& socket, const fs::path& tree, int rounds) {
  auto fault = [](const std::string& text) {
    std::printf("fault %s\n", text.c_str());
    std::fflush(stdout);
    return 1;
  };
  Window w(socket);
  if (!w.fault.empty()) return fault(w.fault);
  json::Value keys = json::Value::object();
  keys["path"] = tree.native();
  auto opened = w.ask("project.open", keys);
  if (!opened) return fault(opened.error());
  json::Value q = json::Value::object();
  q["project"] = (*opened)["opened"]["id"];
  q["query"] = "mod7";
  // The first search starts the index; the next ones wait until it has listed the tree.
  for (int k = 0; k < 600; ++k) {
    auto r = w.ask("files.search", q);
    if (!r) return fault(r.error());
    if (!(*r)["partial"].get<bool>() && (*r)["slow"].empty()) break;
    std::this_thread::sleep_for(50ms);
    if (k == 599) return fault("the index never finished listing the tree");
  }
  std::string line = "times";
  for (int k = 0; k < rounds; ++k) {
    std::optional<json::Value> got;
    std::string failed;
    const double t = seconds([&] {
      if (auto r = w.ask("files.search", q)) {
        got = *r;
      } else {
        failed = r.error();
      }
    });
    if (!got) return fault("a warm search failed: " + failed);
    if ((*got)["files"].empty()) return fault("a warm search found nothing: " + json::dump(*got).substr(0, 300));
    line += " " + std::to_string(t * 1e3);
  }
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
  return 0;
}

int text_main(const fs::path& socket, const fs::path& tree, const std::string& query, bool regex) {
  auto fault = [](const std::string& text) {
    std::printf("fault %s\n", text.c_str());
    std::fflush(stdout);
    return 1;
  };
  Window w(socket);
  if (!w.fault.empty()) return fault(w.fault);
  json::Value keys = json::Value::object();
  keys["path"] = tree.native();
  auto opened = w.ask("project.open", keys);
  if (!opened) return fault(opened.error());
  json::Value q = json::Value::object();
  q["projects"] = json::Value::array({(*opened)["opened"]["id"]});
  q["query"] = query;
  q["regex"] = regex;
  q["case_sensitive"] = true;
  // Warm: the index has listed the tree and two searches in a row found the same hits (the
  // first reads of new files change their access times, which the watcher reports).
  std::optional<json::Value> last;
  for (int k = 0; k < 600; ++k) {
    auto r = w.ask("files.text_search", q, 60s);
    if (!r) return fault(r.error());
    if (!(*r)["partial"].get<bool>() && (*r)["slow"].empty() && !(*r)["stopped"].get<bool>()) {
      if (last && (*last)["files"] == (*r)["files"]) break;
      last = *r;
    } else {
      last.reset();
      std::this_thread::sleep_for(100ms);
    }
    if (k == 599) last.reset();
  }
  if (!last) return fault("the index never finished listing the tree");
  if ((*last)["more"].get<bool>()) return fault("the query reached the cap");
  for (const auto& f : (*last)["files"]) {
    for (const auto& h : f["hits"]) {
      std::printf("hit %s:%u\n", f["path"].get<std::string>().c_str(), h["line"].get<unsigned>());
    }
  }
  std::printf("ready\n");
  std::fflush(stdout);
  for (std::string go; std::getline(std::cin, go) && go == "go";) {
    std::optional<json::Value> got;
    const double t = seconds([&] {
      if (auto r = w.ask("files.text_search", q, 60s)) got = *r;
    });
    if (!got || (*got)["stopped"].get<bool>()) return fault("a warm text search did not end");
    if ((*got)["files"] != (*last)["files"]) return fault("a warm text search found other hits: " + json::dump(*got).substr(0, 300));
    std::printf("time %f\n", t * 1e3);
    std::fflush(stdout);
  }
  return 0;
}

// Deterministic text of `size` bytes: words on lines of about 60 bytes.
std::string filler(std::size_t size, std::uint64_t seed) {
  static const char* words[] = {"alpha", "beta", "gamma", "delta", "value", "return", "struct", "index",
                                "folder", "search", "token", "buffer", "line", "match", "window", "daemon"};
  std::string out;
  out.reserve(size + 64);
  std::uint64_t x = seed * 6364136223846793005ull + 1442695040888963407ull;
  while (out.size() < size) {
    std::size_t line = 0;
    while (line < 60) {
      x = x * 6364136223846793005ull + 1442695040888963407ull;
      const char* w = words[(x >> 33) % 16];
      out += w;
      out += ' ';
      line += std::strlen(w) + 1;
    }
    out += '\n';
  }
  out.resize(size);
  out.back() = '\n';
  return out;
}

std::vector<double> numbers_after(const std::string& line, const std::string& word) {
  std::vector<double> out;
  if (!line.starts_with(word + " ")) return out;
  std::istringstream in(line.substr(word.size() + 1));
  for (double v; in >> v;) out.push_back(v);
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5 && std::strcmp(argv[1], "--names") == 0) return window_main(argv[2], argv[3], std::atoi(argv[4]));
  if (argc == 6 && std::strcmp(argv[1], "--text") == 0) {
    return text_main(argv[2], argv[3], argv[4], std::strcmp(argv[5], "1") == 0);
  }
  Temp tree_dir("brelk-bench-search-");
  const std::string root = fs::canonical(tree_dir.path).string();
  for (int a = 0; a < 50; ++a) {
    for (int b = 0; b < 100; ++b) {
      const fs::path dir = fs::path(root) / ("pkg" + std::to_string(a)) / ("mod" + std::to_string(b));
      fs::create_directories(dir);
      for (int f = 0; f < 20; ++f) {
        const std::uint64_t n = (static_cast<std::uint64_t>(a) * 100 + b) * 20 + f;
        std::string text = filler(1'024 * (1 + n % 16), n);
        // 150 files hold the literal once, another 150 a match of the expression.
        if (n % 661 == 0) text.replace(text.size() / 2, 14, "needle_literal");
        if (n % 673 == 0) text.replace(text.size() / 3, 12, "needle_4242x");
        std::ofstream(dir / ("file_" + std::to_string(f) + (f % 3 ? ".rs" : ".md")), std::ios::binary) << text;
      }
    }
  }
  bool failed = false;
  const std::string fd = "fdfind --type f --no-ignore --hidden . '" + root + "'";
  const std::string rg = "rg --files --no-ignore --hidden '" + root + "'";
  const auto ours = index_all(root);
  std::printf("file index: %zu files in 5,050 folders\n", ours.size());
  double fastest = 0;
  std::string fastest_command;
  for (const auto& [name, command] : {std::pair{std::string("fdfind"), fd}, std::pair{std::string("rg"), rg}}) {
    if (!have(name)) {
      std::printf("%s is not installed: no reference\n", name.c_str());
      continue;
    }
    if (run_lines(command, root) != ours) {
      std::printf("%s lists another set of files than the index\n", name.c_str());
      failed = true;
    }
    const auto pair = side_by_side(5, [&] { keep(index_count(root)); },
                                   [&] { keep(run_lines(command, root).size()); });
    shown("first full index vs " + name, pair.ours * 1e3, pair.ref * 1e3, "ms", name);
    if (fastest == 0 || pair.ref < fastest) {
      fastest = pair.ref;
      fastest_command = command;
    }
  }
  if (fastest > 0) {
    // Measured again beside the faster one, alternating, so both see the same machine.
    const auto pair = side_by_side(7, [&] { keep(index_count(root)); },
                                   [&] { keep(run_lines(fastest_command, root).size()); });
    figure("first full index vs the faster reference", pair.ours * 1e3, pair.ref * 1e3, "ms", 1.5, false, "faster");
  }

  // Warm files.search round trips through the daemon.
  Install install;
  if (!install.fault.empty()) {
    std::fprintf(stderr, "%s\n", install.fault.c_str());
    return 1;
  }
  Temp home;
  auto s = start_daemon(install.daemon, home.path);
  if (s.ready < 0) {
    if (s.pid > 0) stop_daemon(s.pid);
    std::fprintf(stderr, "the daemon gave no ready line\n");
    return 1;
  }
  std::string said;
  {
    Child window(install.app, {"--names", (data_of(home.path) / "run/ui.sock").native(), root, "21"});
    said = window.line(120s).value_or("no answer");
  }
  stop_daemon(s.pid);
  const auto trips = numbers_after(said, "times");
  if (trips.empty()) {
    std::fprintf(stderr, "the window: %s\n", said.c_str());
    return 1;
  }
  const double warm = median(trips);
  if (have("rg")) {
    std::vector<double> rg_times;
    for (int k = 0; k < 5; ++k) rg_times.push_back(seconds([&] { keep(run_lines(rg, root).size()); }));
    figure("warm files.search over ui.sock vs one rg --files", warm, median(rg_times) * 1e3, "ms", 0.3, false,
           "rg");
  }
  bound("warm files.search over ui.sock, median", warm, "ms", 30);

  // Warm text searches.
  const std::size_t workers = std::min<std::size_t>(4, std::max<std::size_t>(1, search::Pool::processors() / 2));
  for (const auto& [name, query, regex] : {std::tuple{std::string("literal"), std::string("needle_literal"), false},
                                           std::tuple{std::string("regex"), std::string("needle_[0-9]+x"), true}}) {
    Temp text_home;
    auto t = start_daemon(install.daemon, text_home.path);
    if (t.ready < 0) {
      if (t.pid > 0) stop_daemon(t.pid);
      std::fprintf(stderr, "the daemon gave no ready line\n");
      return 1;
    }
    const std::string flags = regex ? " -n --no-heading " : " -n --no-heading -F ";
    const std::string rg_n = "rg --no-ignore -j " + std::to_string(workers) + flags + "'" + query + "' '" + root + "'";
    const std::string rg_all = "rg --no-ignore" + flags + "'" + query + "' '" + root + "'";
    const bool rg = have("rg");
    std::set<std::string> ours_hits;
    std::string last;
    // Our search, then rg on N workers, then rg on all cores, round after round: the machine's
    // drift falls on all three alike.
    std::vector<double> text_trips, n_times, all_times;
    {
      Child window(install.app, {"--text", (data_of(text_home.path) / "run/ui.sock").native(), root, query,
                                 regex ? "1" : "0"});
      for (;;) {
        auto l = window.line(300s);
        if (!l) break;
        if (l->starts_with("hit ")) {
          ours_hits.insert(l->substr(4));
          continue;
        }
        last = *l;
        break;
      }
      for (int k = 0; last == "ready" && k < 9; ++k) {
        window.send("go");
        const std::string said_now = window.line(120s).value_or("no answer to a round");
        const auto trip = numbers_after(said_now, "time");
        if (trip.empty()) {
          last = said_now;
          break;
        }
        text_trips.push_back(trip[0]);
        if (!rg) continue;
        n_times.push_back(seconds([&] { keep(run_lines(rg_n, root).size()); }));
        all_times.push_back(seconds([&] { keep(run_lines(rg_all, root).size()); }));
      }
    }
    stop_daemon(t.pid);
    if (text_trips.size() < 9) {
      std::fprintf(stderr, "the window: %s\n", last.c_str());
      return 1;
    }
    if (!rg) continue;
    std::set<std::string> theirs;
    for (const auto& l : run_lines(rg_n, root)) theirs.insert(l.substr(0, l.find(':', l.find(':') + 1)));
    if (theirs != ours_hits) {
      std::printf("rg finds other hits for the %s query (%zu against our %zu)\n", name.c_str(), theirs.size(),
                  ours_hits.size());
      failed = true;
    }
    const double text_warm = median(text_trips);
    note(name + " query: " + std::to_string(ours_hits.size()) + " hits, " + std::to_string(workers) + " scan workers");
    figure("warm files.text_search " + name + " vs rg -j " + std::to_string(workers), text_warm,
           median(n_times) * 1e3, "ms", 1.0, false, "rg -jN");
    shown("warm files.text_search " + name + " vs rg, all cores", text_warm, median(all_times) * 1e3, "ms", "rg");
  }
  return failed ? 1 : 0;
}
