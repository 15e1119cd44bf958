// "lsp.symbols" through the real daemon with several fake servers in one folder: symbols merged
// in server order with converted positions, refused locations counted, the per-reply bound, a
// silent server ending the search at its deadline, a server that stops reading, the short-query
// and no-server replies, cancel and unknown-project cases, and the summary log lines. While a
// server does not read, the daemon keeps answering other requests.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <thread>

#include "daemon/tests/fixture.hpp"
#include "protocol/json.hpp"

namespace brelk::e2e {
namespace {

const fs::path kFakeShell = fs::path(BRELK_SOURCE_DIR) / "tests/fixtures/login-shells/bash";
const fs::path kFakeServer = fs::path(BRELK_BIN_DIR).parent_path() / "tests/brelk_fake_lsp";

struct Symbols : ProjectTest {
  fs::path bin;
  std::string saved_path;
  std::uint64_t raw_id = 1000;

  void SetUp() override {
    bin = work.path / "bin";
    fs::create_directories(bin);
    saved_path = std::getenv("PATH") ? std::getenv("PATH") : "";
    ::setenv("PATH", (bin.native() + ":" + saved_path).c_str(), 1);
    ::setenv("SHELL", kFakeShell.c_str(), 1);
    ProjectTest::SetUp();
    fs::create_directories(work.path / "proj");
    open(work.path / "proj", "no-git");
  }
  void TearDown() override {
    ProjectTest::TearDown();
    ::setenv("PATH", saved_path.c_str(), 1);
  }
  // The fake as `program`, answering workspace/symbol with `answer` (a JSON list).
  void install(const std::string& program, const json::Value& answer, const std::string& args = "") {
    const fs::path file = work.path / (program + ".json");
    std::ofstream(file) << answer.dump();
    std::ofstream(bin / program) << "#!/bin/sh\nexec " << kFakeServer.native() << " --answer \"workspace/symbol=$(cat "
                                 << file.native() << ")\" " << args << " \"$@\"\n";
    fs::permissions(bin / program, fs::perms::owner_all);
  }
  void start(const std::string& language) {
    json::Value b = json::Value::object();
    b["project"] = project;
    b["folder"] = folder;
    b["language"] = language;
    ASSERT_EQ(w->ask("lsp.ensure", b, 20s)["ok"]["state"], "ready") << language;
  }
  json::Value entry(const std::string& name, int line, int character, const std::string& file = "a.x") {
    return json::Value{{"name", name}, {"kind", 12},
                       {"location", {{"uri", "file://" + root.native() + "/" + file},
                                     {"range", {{"start", {{"line", line}, {"character", character}}}}}}}};
  }
  json::Value many(const std::string& prefix, int n) {
    json::Value list = json::Value::array();
    for (int i = 0; i < n; ++i) list.push_back(entry(prefix + std::to_string(i), i, 0));
    return list;
  }
  json::Value query(const std::string& q, json::Value projects = nullptr) {
    json::Value b = json::Value::object();
    b["query"] = q;
    b["projects"] = projects.is_null() ? json::Value::array({project}) : projects;
    return b;
  }
  // Sends a request without waiting; its id.
  std::uint64_t send(const std::string& req, json::Value b) {
    const auto id = raw_id++;
    b["id"] = id;
    b["req"] = req;
    EXPECT_TRUE(w->app->send(control(json::dump(b))));
    return id;
  }
  // The replies to `ids`, in the order they came.
  std::vector<json::Value> replies(const std::set<std::uint64_t>& ids) {
    std::vector<json::Value> out;
    const auto end = std::chrono::steady_clock::now() + 20s;
    while (out.size() < ids.size() && std::chrono::steady_clock::now() < end) {
      auto v = w->read_one(1s);
      if (v && v->contains("re") && ids.contains(v->at("re").get<std::uint64_t>())) out.push_back(*v);
    }
    return out;
  }
};

TEST_F(Symbols, MergedInOrderWithRefusalsCountedAndTheBound) {
  json::Value rust = json::Value::array({entry("r\xE2\x80\xAEone", 0, 4), entry("rtwo", 6, 1, "src/b.x")});
  rust.push_back(json::Value{{"name", "bad"}, {"kind", 27}, {"location", {{"uri", "file://" + root.native() + "/a.x"}}}});
  rust.push_back(json::Value{{"name", "bad"}, {"kind", 1}, {"location", {{"uri", "file://host" + root.native() + "/a.x"}}}});
  rust.push_back(json::Value{{"name", "bad"}, {"kind", 1}, {"location", {{"uri", "file:///elsewhere/a.x"}}}});
  rust.push_back(json::Value{{"name", "bad"}, {"kind", 1}, {"location", {{"uri", "file://" + root.native() + "/a%2Fb"}}}});
  install("rust-analyzer", rust);
  install("gopls", json::Value::array({entry("gone", 2, 3)}));
  start("rust");
  start("go");
  auto r = w->ask("lsp.symbols", query("on"));
  ASSERT_TRUE(r.contains("ok")) << r.dump();
  const auto& ok = r["ok"];
  EXPECT_EQ(ok["servers"], 2);
  EXPECT_EQ(ok["outside"], 4);
  EXPECT_EQ(ok["missed"], json::Value::array());
  EXPECT_EQ(ok["more"], false);
  EXPECT_EQ(ok["stopped"], false);
  ASSERT_EQ(ok["symbols"].size(), 3u) << ok.dump();
  // go before rust (the language order within one folder); LSP positions to 1-based lines.
  EXPECT_EQ(ok["symbols"][0]["name"], "gone");
  EXPECT_EQ(ok["symbols"][0]["line"], 3);
  EXPECT_EQ(ok["symbols"][0]["col"], 3);
  EXPECT_EQ(ok["symbols"][1]["name"], "rone");
  EXPECT_EQ(ok["symbols"][1]["line"], 1);
  EXPECT_EQ(ok["symbols"][1]["col"], 4);
  EXPECT_EQ(ok["symbols"][2]["path"], "src/b.x");
  EXPECT_EQ(ok["symbols"][2]["folder"], folder);
  EXPECT_TRUE(daemon->wait_log("text search of symbols ends: end, 2 servers, 3 symbols, 0 missed, "));

  // Six servers of 100 symbols each: the first 500 in server order, and `more`.
  for (const char* p : {"nil", "pyright-langserver", "vscode-json-language-server", "yaml-language-server"}) {
    install(p, many(std::string(p).substr(0, 2), 100));
  }
  install("gopls", many("go", 100));
  install("rust-analyzer", many("ru", 100));
  ASSERT_EQ(w->ask("lsp.restart", json::Value{{"project", project}})["ok"]["stopped"], 2);
  for (const char* l : {"go", "json", "nix", "python", "rust", "yaml"}) start(l);
  auto big = w->ask("lsp.symbols", query("xy"));
  ASSERT_EQ(big["ok"]["symbols"].size(), 500u) << big.dump().substr(0, 400);
  EXPECT_EQ(big["ok"]["more"], true);
  EXPECT_EQ(big["ok"]["servers"], 6);
  EXPECT_EQ(big["ok"]["symbols"][0]["name"], "go0");
  EXPECT_EQ(big["ok"]["symbols"][499]["name"], "ru99");
}

TEST_F(Symbols, SilentAndNotReadingServersAreMissedAtTheDeadline) {
  install("gopls", json::Value::array({entry("g", 0, 0)}));
  install("rust-analyzer", json::Value::array(), "--no-answer workspace/symbol");
  install("nil", json::Value::array(), "--stop-reading workspace/symbol");
  start("go");
  start("rust");
  start("nix");
  // While the search waits for its silent servers, another request is answered at once.
  const auto sym = send("lsp.symbols", query("gg"));
  const auto status = send("lsp.status", json::Value{{"project", project}});
  auto got = replies({sym, status});
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0]["re"], status);
  const auto& ok = got[1]["ok"];
  EXPECT_EQ(ok["stopped"], true);
  ASSERT_EQ(ok["symbols"].size(), 1u);
  std::set<std::string> missed;
  for (const auto& m : ok["missed"]) missed.insert(m["language"].get<std::string>());
  EXPECT_EQ(missed, (std::set<std::string>{"nix", "rust"}));
  EXPECT_TRUE(daemon->wait_log("text search of symbols ends: deadline, 3 servers, 1 symbols, 2 missed, "));

  // The server that stopped reading gets a large notification that fills its input: its
  // writer stays blocked, and the next search lists it as missed, the daemon still answering.
  json::Value n = json::Value::object();
  n["project"] = project;
  n["folder"] = folder;
  n["language"] = "nix";
  n["method"] = "big";
  n["params"] = std::string(1 << 20, 'x');
  const auto stuck = send("lsp.notify", n);
  std::this_thread::sleep_for(200ms);
  const auto again = send("lsp.symbols", query("gg"));
  const auto status2 = send("lsp.status", json::Value{{"project", project}});
  auto second = replies({again, status2});
  ASSERT_EQ(second.size(), 2u);
  EXPECT_EQ(second[0]["re"], status2);
  std::set<std::string> missed2;
  for (const auto& m : second[1]["ok"]["missed"]) missed2.insert(m["language"].get<std::string>());
  EXPECT_TRUE(missed2.contains("nix"));
  // The restart frees the blocked writer, whose request is then answered.
  const auto restart = send("lsp.restart", json::Value{{"project", project}});
  auto freed = replies({stuck, restart});
  ASSERT_EQ(freed.size(), 2u);
  for (const auto& r : freed) {
    if (r["re"] == restart) EXPECT_EQ(r["ok"]["stopped"], 3);
    if (r["re"] == stuck) EXPECT_TRUE(r.value("err", "").starts_with("LSP notify failed: ")) << r.dump();
  }
}

TEST_F(Symbols, ShortQueryNoServerCancelAndUnknownProject) {
  auto empty = json::Value::parse(
      R"({"cancelled":false,"missed":[],"more":false,"outside":0,"servers":0,"stopped":false,"symbols":[]})");
  install("gopls", json::Value::array({entry("g", 0, 0)}), "--delay workspace/symbol=400");
  EXPECT_EQ(w->ask("lsp.symbols", query("gg"))["ok"], empty);  // no server runs yet
  start("go");
  EXPECT_EQ(w->ask("lsp.symbols", query("g"))["ok"], empty);  // one byte asks no server

  const auto first = send("lsp.symbols", query("gg"));
  auto unknown = w->ask("lsp.symbols", query("gg", json::Value::array({project, 4242})));
  EXPECT_EQ(unknown.value("err", ""), "the daemon has no project 4242");
  EXPECT_EQ(unknown.value("code", ""), "not-found");
  EXPECT_EQ(w->ask("lsp.symbols", json::Value{{"query", std::string(300, 'q')}, {"projects", {project}}}).value("err", ""),
            "the query is over 256 bytes");
  // The first search is still open: the next one cancels it.
  const auto second = send("lsp.symbols", query("gg"));
  auto got = replies({first, second});
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0]["re"], first);
  EXPECT_EQ(got[0]["ok"]["cancelled"], true);
  EXPECT_EQ(got[0]["ok"]["symbols"], json::Value::array());
  EXPECT_EQ(got[1]["ok"]["symbols"].size(), 1u);
  EXPECT_EQ(got[1]["ok"]["cancelled"], false);
}

}  // namespace
}  // namespace brelk::e2e
