/*
 * Drives the OpenCode adapter through configure, status and unconfigure against a throwaway home
 * folder, and compares the files left on disk. Configuring involves three pieces: the generated
 * plugin, the skill link and the brelk entry in the user's JSON configuration. Each test puts one
 * or more of them into a particular state, then checks both the returned message and the bytes on
 * disk. A result of std::nullopt means success, and a string is the message for the user. The last
 * test needs no home folder and checks the generated plugin text alone.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "harness/opencode.hpp"
#include "harness/tests/test_home.hpp"

using namespace brelk::harness;
namespace fs = std::filesystem;
using namespace brelk::harness::fixture;

namespace {

const fs::path kFixtures = fs::path(__FILE__).parent_path() / "fixtures" / "opencode";

// Uses lstat so that a link counts as present even when its target is gone. fs::exists follows
// links and would report a dangling one as absent.
bool present(const fs::path& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0;
}

// The host must be placed before the folders are made, because both paths are derived from it. The
// path helpers rebuild the default layout independently of the adapter, so a wrong path in the
// adapter shows up as a failed comparison.
struct OpenCodeSetup : ::testing::Test {
  TempDir t;
  Host host;
  opencode::OpenCode oc;
  OpenCodeSetup() {
    fixture::place(host, t.path);
    fs::create_directories(host.home);
    fs::create_directories(setup::skill_source(host));
  }
  fs::path folder() const { return host.home / ".config" / "opencode"; }
  fs::path plugin() const { return folder() / "plugins" / "brelk" / "index.js"; }
  fs::path jsonc() const { return folder() / "opencode.jsonc"; }
  fs::path json() const { return folder() / "opencode.json"; }
  // The exact text expected on disk, built from the same three host values that the plugin depends
  // on.
  std::string text() const { return opencode::plugin_text(host.tool, host.data, host.name); }
};

}  // namespace

TEST_F(OpenCodeSetup, FromNothingToReadyAndBack) {
  EXPECT_EQ(oc.status(host), Status::not_set_up());

  // Before OpenCode ever ran, the plugin is written and the missing folder is reported.
  fs::remove_all(folder());
  EXPECT_EQ(oc.configure(host), "OpenCode has no config folder. Start OpenCode once.");
  EXPECT_EQ(read(plugin()), text());
  EXPECT_FALSE(present(jsonc()));

  // The plugin just written lies below this folder, so the second configure gets past the earlier
  // report and goes on to the configuration and the skill link.
  fs::create_directories(folder());
  EXPECT_EQ(oc.configure(host), std::nullopt);
  std::string config = read(jsonc());
  // A find result of 0 means the new file starts with this text, so the schema line comes before
  // the mcp member.
  EXPECT_EQ(config.find("{\n  \"$schema\": \"" + std::string(opencode::kConfigSchema) + "\""), 0u) << config;
  auto parsed = Json::parse(config);
  ASSERT_TRUE(parsed) << config;
  const Json* entry = parsed->get("mcp")->get("servers")->get("brelk");
  ASSERT_TRUE(entry);
  EXPECT_EQ(*entry, opencode::entry(host.tool));
  EXPECT_EQ(fs::read_symlink(opencode::skill(host)), setup::skill_source(host));
  EXPECT_EQ(oc.status(host), Status::ready());

  // Again: nothing is written.
  auto stamp = fs::last_write_time(jsonc());
  EXPECT_EQ(oc.configure(host), std::nullopt);
  EXPECT_EQ(read(jsonc()), config);
  EXPECT_EQ(fs::last_write_time(jsonc()), stamp);

  EXPECT_EQ(oc.unconfigure(host), std::nullopt);
  EXPECT_FALSE(present(plugin()));
  // The brelk folder goes along with its index.js. A leftover empty folder would fail here.
  EXPECT_FALSE(present(plugin().parent_path()));
  EXPECT_FALSE(present(opencode::skill(host)));
  // The lookup walks through mcp and servers, so only the brelk entry is expected to go while both
  // enclosing objects stay in the file.
  EXPECT_EQ(Json::parse(read(jsonc()))->get("mcp")->get("servers")->get("brelk"), nullptr);
  EXPECT_EQ(oc.status(host), Status::not_set_up());
}

TEST_F(OpenCodeSetup, ConfigFolderFollowsTheLoginShell) {
  fs::path xdg = t.path / "xdg";
  // The override takes the place of the variable from the login shell. The plugin and the
  // configuration must both follow it, and nothing may appear under the default folder.
  host.overrides["XDG_CONFIG_HOME"] = xdg.string();
  fs::create_directories(xdg / "opencode");
  EXPECT_EQ(oc.configure(host), std::nullopt);
  EXPECT_TRUE(present(xdg / "opencode" / "plugins" / "brelk" / "index.js"));
  EXPECT_TRUE(present(xdg / "opencode" / "opencode.jsonc"));
  EXPECT_FALSE(present(folder()));

  host.overrides["XDG_CONFIG_HOME"] = "";
  EXPECT_EQ(opencode::plugin_path(host), plugin());
}

TEST_F(OpenCodeSetup, EditsTheUsersFileInPlace) {
  std::string user = read(kFixtures / "opencode.json");
  write(json(), user);
  EXPECT_EQ(opencode::config_file(host), json());
  EXPECT_EQ(oc.configure(host), std::nullopt);
  std::string edited = read(json());
  // The comment and the compactly written neighbour entry must survive verbatim. Parsing the file
  // and printing it anew would lose the one and could reformat the other.
  EXPECT_NE(edited.find("// the user's own settings"), std::string::npos) << edited;
  EXPECT_NE(edited.find("\"other\": {\"type\": \"local\", \"command\": [\"other-tool\"]}"), std::string::npos);
  EXPECT_EQ(oc.status(host), Status::ready());
  // The user's previous file is kept aside.
  EXPECT_FALSE(fs::is_empty(host.data / "install"));

  EXPECT_EQ(oc.unconfigure(host), std::nullopt);
  // Removing the entry must restore the whole file byte for byte, not merely leave equivalent
  // JSON.
  EXPECT_EQ(read(json()), user);

  // With both names present, the ".jsonc" one is the configuration.
  write(jsonc(), "{}\n");
  EXPECT_EQ(opencode::config_file(host), jsonc());
  EXPECT_EQ(oc.configure(host), std::nullopt);
  // Configure edits just the chosen file, so the ".json" one keeps the user's text even though it
  // exists.
  EXPECT_EQ(read(json()), user);
  EXPECT_NE(read(jsonc()).find("\"brelk\""), std::string::npos);
}

TEST_F(OpenCodeSetup, AnotherPluginIsNeverTouched) {
  fs::create_directories(folder());
  // A stray package.json is enough to mark the folder as somebody else's, although index.js does
  // not exist. All three operations then give the same message.
  write(plugin().parent_path() / "package.json", "{}");
  std::string want = plugin().string() + " holds another plugin than Brelk's.";
  EXPECT_EQ(oc.status(host), Status::trouble(want));
  EXPECT_EQ(oc.configure(host), want);
  EXPECT_EQ(oc.unconfigure(host), want);
  // The refusal comes before any other piece is written, so no plugin and no configuration file
  // appear.
  EXPECT_FALSE(present(plugin()));
  EXPECT_FALSE(present(jsonc()));

  // A file of another first line is somebody else's too.
  fs::remove(plugin().parent_path() / "package.json");
  write(plugin(), "export default {}\n");
  EXPECT_EQ(oc.unconfigure(host), want);
  EXPECT_EQ(read(plugin()), "export default {}\n");
}

TEST_F(OpenCodeSetup, OlderPluginIsRewrittenAndRemoved) {
  fs::create_directories(folder());
  ASSERT_EQ(oc.configure(host), std::nullopt);
  // Ownership is judged by the first line, and a CRLF ending still matches. Being current takes
  // the full text, so this file is Brelk's own but out of date.
  write(plugin(), std::string(opencode::kPluginHeader) + "\r\n// an older body\n");
  EXPECT_EQ(oc.status(host), Status::trouble("Brelk's plugin is missing or out of date."));
  EXPECT_EQ(oc.configure(host), std::nullopt);
  EXPECT_EQ(read(plugin()), text());
  // Unconfigure needs only the header to recognise the file, so a plugin with an outdated body can
  // be removed without configuring first.
  write(plugin(), std::string(opencode::kPluginHeader) + "\n// an older body\n");
  EXPECT_EQ(oc.unconfigure(host), std::nullopt);
  EXPECT_FALSE(present(plugin()));
}

TEST_F(OpenCodeSetup, LinkedPluginIsLeftInPlace) {
  fs::create_directories(folder());
  fs::path elsewhere = t.path / "dotfiles" / "index.js";
  write(elsewhere, std::string(opencode::kPluginHeader) + "\n// old\n");
  fs::create_directories(plugin().parent_path());
  // The target carries Brelk's header, so what stops configure is the link itself and not foreign
  // content. Unconfigure reports success yet keeps both the link and its target.
  fs::create_symlink(elsewhere, plugin());
  EXPECT_EQ(oc.configure(host), plugin().string() + " cannot be written by Brelk.");
  EXPECT_EQ(oc.unconfigure(host), std::nullopt);
  EXPECT_TRUE(present(plugin()));
  EXPECT_EQ(read(elsewhere), std::string(opencode::kPluginHeader) + "\n// old\n");
}

TEST_F(OpenCodeSetup, EntriesOfOtherShapes) {
  fs::create_directories(folder());
  std::string tool = tool_text(host.tool);
  // The command starts with Brelk's own tool and "mcp", and only the last argument differs. That
  // makes it an entry of Brelk's that configure may replace.
  write(jsonc(), "{\"mcp\": {\"servers\": {\"brelk\": {\"type\": \"local\", \"command\": [\"" + tool +
                     "\", \"mcp\", \"old\"]}}}}\n");
  ASSERT_EQ(oc.configure(host), std::nullopt);
  EXPECT_EQ(oc.status(host), Status::ready());
  // The same entry is written again, this time to see what status says before configure repairs
  // it.
  write(jsonc(), "{\"mcp\": {\"servers\": {\"brelk\": {\"type\": \"local\", \"command\": [\"" + tool +
                     "\", \"mcp\", \"old\"]}}}}\n");
  EXPECT_EQ(oc.status(host), Status::trouble("The brelk tool server entry differs from Brelk's."));
  EXPECT_EQ(oc.configure(host), std::nullopt);
  EXPECT_EQ(oc.status(host), Status::ready());

  // Another program under the same name belongs to the user. Configure refuses to replace it,
  // while unconfigure succeeds and leaves it as it is.
  std::string foreign = "{\"mcp\": {\"servers\": {\"brelk\": {\"command\": [\"/usr/bin/else\"]}}}}\n";
  write(jsonc(), foreign);
  EXPECT_EQ(oc.configure(host), "Another entry named brelk exists.");
  EXPECT_EQ(oc.unconfigure(host), std::nullopt);
  EXPECT_EQ(read(jsonc()), foreign);

  write(jsonc(), "{\"mcp\": \n");
  // The parser's detail follows the colon, so only the start of the message is compared.
  EXPECT_EQ(oc.status(host).problem.rfind("Brelk cannot read " + jsonc().string() + ": ", 0), 0u)
      << oc.status(host).problem;
}

TEST_F(OpenCodeSetup, StatusNamesWhatIsMissing) {
  fs::create_directories(folder());
  ASSERT_EQ(oc.configure(host), std::nullopt);
  fs::remove(opencode::skill(host));
  EXPECT_EQ(oc.status(host),
            Status::trouble("The Brelk skill is missing from " + (folder() / "skills").string() + "."));
  // Configure restores the missing link, so the next check begins from a complete setup with a
  // single fault in it.
  ASSERT_EQ(oc.configure(host), std::nullopt);
  write(jsonc(), "{}\n");
  EXPECT_EQ(oc.status(host), Status::trouble("The brelk tool server is missing."));
  // The server entry is still missing at this point, yet the plugin is what gets reported: status
  // checks the plugin before the configuration.
  fs::remove(plugin());
  EXPECT_EQ(oc.status(host), Status::trouble("Brelk's plugin is missing or out of date."));
}

TEST_F(OpenCodeSetup, UnreadableConfigurationStillUnconfiguresTheRest) {
  fs::create_directories(folder());
  ASSERT_EQ(oc.configure(host), std::nullopt);
  fs::remove(jsonc());
  fs::create_directories(jsonc());  // a folder where the file should be
  EXPECT_EQ(oc.status(host), Status::trouble("Brelk cannot read " + jsonc().string() + "."));
  // An unreadable configuration does not stop the removal of the plugin and the skill link, and it
  // is not reported as an error here.
  EXPECT_EQ(oc.unconfigure(host), std::nullopt);
  EXPECT_FALSE(present(plugin()));
  EXPECT_FALSE(present(opencode::skill(host)));
}

TEST(OpenCodePluginText, PlaceholdersBecomeStringLiterals) {
  // The path holds both characters that need escaping in a JavaScript string: a quote becomes \"
  // and a backslash becomes \\. Unescaped, the quote would end the literal early and break the
  // script.
  fs::path tool = "/odd \"place\"\\x/bin/brelk";
  std::string text = opencode::plugin_text(tool, "/data", "brelk");
  EXPECT_EQ(text.rfind(std::string(opencode::kPluginHeader) + "\n", 0), 0u);
  EXPECT_NE(text.find(R"(const LINK = "/odd \"place\"\\x/bin/brelk";)"), std::string::npos);
  EXPECT_NE(text.find(R"(const RUN = "/data/run/opencode";)"), std::string::npos);
  EXPECT_NE(text.find(R"(const NAME = "brelk";)"), std::string::npos);
  // No placeholder may be left in the text after the three values are filled in.
  EXPECT_EQ(text.find("__BRELK_"), std::string::npos);
  // Invalid UTF-8 in a path is replaced, never written raw.
  std::string bad = opencode::plugin_text(fs::path("/a\xff/bin/brelk"), "/d", "brelk");
  // The single byte FF becomes U+FFFD, which is EF BF BD in UTF-8, and the rest of the path stays
  // intact.
  EXPECT_NE(bad.find("const LINK = \"/a\xEF\xBF\xBD/bin/brelk\";"), std::string::npos);
}
