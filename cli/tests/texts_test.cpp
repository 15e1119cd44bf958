// The built-in server instructions and tool catalogue keep what agents rely on: their bytes,
// their lines, the tools and their order, and the rules of the input schemas.
#include <algorithm>

#include <gtest/gtest.h>

#include "cli/texts.hpp"
#include "protocol/github.hpp"
#include "protocol/json.hpp"

namespace brelk::mcp {
namespace {

std::size_t count(std::string_view text, std::string_view what) {
  std::size_t n = 0;
  // Goes on one character after the start of a match, so overlapping matches count too: "aa" is
  // found twice in "aaa".
  for (auto at = text.find(what); at != std::string_view::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

TEST(Texts, Instructions) {
  const std::string_view text = instructions();
  // An edit to the instructions changes this number, and the SDK test expects the same 2236.
  EXPECT_EQ(text.size(), 2236u);
  EXPECT_EQ(count(text, "\n"), 19u);  // 20 lines, none after the last
  EXPECT_NE(text.back(), '\n');
  EXPECT_TRUE(text.starts_with("Brelk is the developer's code review app. "));
  EXPECT_TRUE(text.ends_with("and with \"since\" set to the \"cursor\" of that result."));
  EXPECT_EQ(count(text, "\"Brelk:\""), 2u);
  // This total includes the two quoted "Brelk:" counted above.
  EXPECT_EQ(count(text, "Brelk"), 10u);
}

TEST(Texts, CatalogueToolsInOrder) {
  const std::vector<std::string> want = {
      "list_threads",  "get_threads",     "create_threads",      "update_threads",
      "create_comments", "merge_threads", "publish_threads",     "attach_pull_request",
      "attach_folder", "attach_spec",     "claim_tasks",         "record_recap",
      "lsp"};
  // The order matters to the checks below, which pick tools by position: 7 is attach_pull_request
  // and 11 is record_recap.
  EXPECT_EQ(tool_names(), want);

  const std::string_view text = catalogue();
  const json::Ordered tools = json::Ordered::parse(text);
  // Parsing and dumping again must give the same bytes, so extra white space between the values
  // would fail here.
  EXPECT_EQ(json::dump(tools), text);  // stored compact
  ASSERT_EQ(tools.size(), want.size());
  for (const auto& tool : tools) {
    std::vector<std::string> keys;
    for (const auto& [k, v] : tool.items()) keys.push_back(k);
    // Compares the keys as a list, so an additional key or another order fails as well.
    EXPECT_EQ(keys, (std::vector<std::string>{"name", "description", "inputSchema"}));
  }
  EXPECT_EQ(count(text, "@GITHUB_HOST@"), 0u);
  const std::string host(github::kHost);
  EXPECT_EQ(count(tools[7].dump(), host), 3u);
  // Three in the whole text and three in tool 7 together show that no other tool names the host.
  EXPECT_EQ(count(text, host), 3u);
  EXPECT_NE(tools[7]["inputSchema"]["properties"]["url"]["description"].get<std::string>().find(
                "\"https://" + host + "/acme/atlas/pull/42\""),
            std::string::npos);
  EXPECT_NE(tools[11]["description"].get<std::string>().find("\"Brelk:\""), std::string::npos);
}

// Every object schema is closed, and lists "required" only when something is required.
void check_object(const json::Ordered& schema, const std::string& where) {
  // A schema that does not mention additionalProperties reads as true here and fails, as JSON
  // Schema leaves such an object open.
  EXPECT_EQ(schema.value("additionalProperties", true), false) << where;
  if (schema.contains("required")) {
    // A failed ASSERT leaves only this call; the caller goes on with its next member or tool.
    ASSERT_TRUE(schema["required"].is_array()) << where;
    EXPECT_FALSE(schema["required"].empty()) << where;
    for (const auto& name : schema["required"]) {
      // In a closed schema a required name that is not among the properties could never be
      // supplied.
      EXPECT_TRUE(schema["properties"].contains(name.get<std::string>())) << where << " " << name;
    }
  }
  for (const auto& [name, member] : schema["properties"].items()) {
    EXPECT_TRUE(member.contains("type")) << where << "." << name;
    EXPECT_TRUE(member.contains("description")) << where << "." << name;
    // Nested objects follow the same rules. The path grows on the way down, so a failure in the
    // items of array m of tool t is reported at "t.m[]".
    if (member["type"] == "object") check_object(member, where + "." + name);
    // Only items that are objects are followed; items without a type read as "" and are passed
    // over.
    if (member["type"] == "array" && member["items"].value("type", "") == "object") {
      check_object(member["items"], where + "." + name + "[]");
    }
  }
}

TEST(Texts, SchemaRules) {
  const json::Ordered tools = json::Ordered::parse(catalogue());
  for (const auto& tool : tools) {
    const auto& schema = tool["inputSchema"];
    EXPECT_EQ(schema["type"], "object");
    check_object(schema, tool["name"].get<std::string>());
  }
  // publish_threads takes no arguments: its properties are an empty object, not a missing one.
  const auto& publish = tools[6]["inputSchema"];
  EXPECT_EQ(publish["properties"], json::Ordered::object());
  EXPECT_FALSE(publish.contains("required"));
  EXPECT_FALSE(tools[0]["inputSchema"].contains("required"));  // list_threads: all optional
  // JSON arrays compare in order, so this fixes the order of the required names as well as the
  // names.
  EXPECT_EQ(tools[2]["inputSchema"]["properties"]["threads"]["items"]["required"],
            json::Ordered::parse(R"(["path","start_line","start_text","body"])"));
  EXPECT_EQ(tools[2]["inputSchema"]["properties"]["identity"]["required"],
            json::Ordered::parse(R"(["name"])"));
  // The actions of lsp, the last tool; adding or moving one means changing this list.
  EXPECT_EQ(tools[12]["inputSchema"]["properties"]["action"]["enum"],
            json::Ordered::parse(R"(["diagnostics","definition","references","hover","symbols"])"));
}

}  // namespace
}  // namespace brelk::mcp
