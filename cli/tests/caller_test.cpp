// Who a tool call says it comes from: the start folder cases on real folders and links, the
// _meta limit, the forwarded variables, and the bytes of the call.
#include <stdlib.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "cli/caller.hpp"
#include "cli/tests/run.hpp"
#include "platform/utf8.hpp"

namespace brelk::mcp {
namespace {

namespace fs = std::filesystem;

using Env = clitest::EnvGuard;

// The member initializer stores the old folder before the constructor body changes it. The working
// folder belongs to the whole process, so the destructor puts it back; the tests declare this
// after their Home, so the process has left the folder before Home is destroyed.
struct InFolder {
  fs::path old = fs::current_path();
  explicit InFolder(const fs::path& p) { fs::current_path(p); }
  ~InFolder() { fs::current_path(old); }
};

// PWD is kept as written only when it leads to the working folder; a stale, missing or dangling
// one gives the resolved path for both fields. A non-empty CLAUDE_PROJECT_DIR goes before it and
// keeps its spelling, so "link/sub/.." stays in given while real is the resolved folder. When it
// cannot be resolved, its text fills both fields.
TEST(CallerStart, FolderCases) {
  clitest::Home home;
  const fs::path real = home.path / "work";
  const fs::path other = home.path / "other";
  fs::create_directories(real / "sub");
  fs::create_directories(other);
  fs::create_directory_symlink(real, home.path / "link");
  const std::string link = (home.path / "link").string();
  // Resolved rather than joined, because the path of the home folder may itself run through a
  // link.
  const std::string canon = fs::canonical(real).string();
  InFolder in(real);

  struct Case {
    std::string what;
    std::optional<std::string> project_dir;
    std::optional<std::string> pwd;
    StartWire want;
    StartFrom from;
  };
  const std::vector<Case> cases = {
      {"link in PWD", std::nullopt, link, {link, canon}, StartFrom::cwd},
      {"stale PWD", std::nullopt, other.string(), {canon, canon}, StartFrom::cwd},
      {"PWD missing", std::nullopt, std::nullopt, {canon, canon}, StartFrom::cwd},
      {"PWD gone", std::nullopt, (home.path / "gone").string(), {canon, canon}, StartFrom::cwd},
      {"empty project dir", "", link, {link, canon}, StartFrom::cwd},
      {"project dir", link + "/sub/..", other.string(), {link + "/sub/..", canon}, StartFrom::project_dir},
      {"project dir unresolved", "/no/such/dir", std::nullopt, {"/no/such/dir", "/no/such/dir"},
       StartFrom::project_dir},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Env env;
    env.set("CLAUDE_PROJECT_DIR", c.project_dir);
    env.set("PWD", c.pwd);
    const auto [wire, from] = start();
    EXPECT_EQ(wire, c.want);
    EXPECT_EQ(from, c.from);
  }
}

TEST(CallerStart, InvalidUtf8FolderIsReplaced) {
  clitest::Home home;
  // The byte E9 with no continuation bytes after it is not valid UTF-8, so the file system has to
  // accept such a name for this test to run.
  const fs::path odd = home.path / "caf\xe9";
  fs::create_directories(odd);
  InFolder in(odd);
  Env env;
  env.set("CLAUDE_PROJECT_DIR", std::nullopt);
  env.set("PWD", odd.string());
  const auto [wire, from] = start();
  // The one bad byte becomes one U+FFFD, the bytes EF BF BD, and the rest of the path is
  // unchanged.
  EXPECT_EQ(wire.given, home.path.string() + "/caf\xEF\xBF\xBD");
  EXPECT_EQ(wire.real, utf8::lossy(fs::canonical(odd).string()));
}

TEST(Caller, MetaTerminalAndVariables) {
  Env env;
  env.set("BRELK_TERMINAL_ID", std::nullopt);
  env.set("CLAUDE_PROJECT_DIR", "/p");
  for (int i = 0; i < 20; ++i) env.set("BC_V" + std::to_string(i), std::to_string(i));
  env.set("BC_EMPTY", "");
  env.set("BC_LONG", std::string(4097, 'x'));
  env.set("BC_MAX", std::string(4096, 'x'));
  Named named{"codex", {}};
  for (int i = 0; i < 20; ++i) named.env.push_back("BC_V" + std::to_string(i));
  // With these there are 24 names. The empty value, the one of 4,097 bytes and the unset one are
  // left out, which gives the 21 entries expected below.
  named.env.insert(named.env.end(), {"BC_EMPTY", "BC_LONG", "BC_MAX", "BC_UNSET"});

  // "_meta" of exactly 4,096 bytes of compact JSON passes; one byte more, or no object, not.
  auto meta_of = [](std::size_t bytes) {
    json::Value m = json::Value::object();
    // For 4,096 bytes the text is 4,088 letters long.
    m["k"] = std::string(bytes - 8, 'm');  // {"k":"..."} is 8 bytes around the text
    EXPECT_EQ(json::dump(m).size(), bytes);
    return json::Value{{"_meta", m}};
  };
  const Caller fits = caller(named, meta_of(kMaxMeta));
  ASSERT_TRUE(fits.meta);
  EXPECT_EQ(json::dump(*fits.meta).size(), kMaxMeta);
  // Metadata over the limit is dropped whole, not cut.
  EXPECT_FALSE(caller(named, meta_of(kMaxMeta + 1)).meta);
  EXPECT_FALSE(caller(named, json::Value{{"_meta", "text"}}).meta);
  EXPECT_FALSE(caller(named, json::Value{{"_meta", json::Value::array()}}).meta);
  EXPECT_FALSE(caller(named, nullptr).meta);

  EXPECT_EQ(fits.terminal, std::nullopt);
  EXPECT_EQ(fits.harness, "codex");
  ASSERT_EQ(fits.env.size(), 21u);  // all 20 names, unlike the hook's 16, and the longest value
  // The entries keep the order of the names, so BC_V19 is at index 19 and BC_MAX follows it
  // directly.
  EXPECT_EQ(fits.env[19], (std::pair<std::string, std::string>{"BC_V19", "19"}));
  EXPECT_EQ(fits.env[20].first, "BC_MAX");
}

// Compares the body as text, so key order counts. The keys of the call and of its caller stand in
// a fixed order, while the client's own objects come out sorted: "turn","path" becomes
// "path","turn" and "z","a" becomes "a","z".
TEST(Caller, TheCallInItsKeyOrder) {
  Env env;
  env.set("BRELK_TERMINAL_ID", "T1");
  // A folder that cannot be resolved gives the same given and real, so the expected bytes do not
  // depend on the machine.
  env.set("CLAUDE_PROJECT_DIR", "/no/such/dir");
  env.set("BC_A", "a");
  const auto params = json::parse(
      R"({"name":"list_threads","arguments":{"turn":"agent","path":"x"},"_meta":{"z":1,"a":2}})");
  ASSERT_TRUE(params);
  const ToolCall call = tool_call("list_threads", *params, Named{"claude", {"BC_A"}});
  EXPECT_EQ(call.to_body(),
            R"({"req":"tool.call","tool":"list_threads","arguments":{"path":"x","turn":"agent"},)"
            R"("caller":{"terminal":"T1","start":{"given":"/no/such/dir","real":"/no/such/dir"},)"
            R"("from":"project_dir","harness":"claude","meta":{"a":2,"z":1},"env":[["BC_A","a"]]}})");

  env.set("BRELK_TERMINAL_ID", std::nullopt);
  // Missing and null arguments both become {}. Without a terminal the key stays as null, whereas
  // harness, meta and env are left out altogether when there is nothing to put in them.
  for (const char* args : {R"({"name":"x"})", R"({"name":"x","arguments":null})"}) {
    const ToolCall bare = tool_call("x", json::parse(args).value(), Named{});
    EXPECT_EQ(bare.to_body(),
              R"({"req":"tool.call","tool":"x","arguments":{},"caller":{"terminal":null,)"
              R"("start":{"given":"/no/such/dir","real":"/no/such/dir"},"from":"project_dir"}})");
  }
}

}  // namespace
}  // namespace brelk::mcp
