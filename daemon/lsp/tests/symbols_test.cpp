// One server's workspace-symbol answer made into symbols: the refused location kinds, roots,
// name clean-up and the length cut, positions, the per-server cap.
#include <gtest/gtest.h>

#include "daemon/lsp/symbols.hpp"

namespace brelk::lsp::symbols {
namespace {

const FolderId kFolder = *FolderId::from_str("f0000000000000000000000000000001");

json::Value entry(const std::string& name, json::Value kind, const std::string& uri,
                  json::Value start = json::Value::parse(R"({"line":0,"character":4})")) {
  json::Value e = json::Value::object();
  e["name"] = name;
  e["kind"] = std::move(kind);
  e["location"]["uri"] = uri;
  if (!start.is_null()) e["location"]["range"]["start"] = std::move(start);
  return e;
}

TEST(SymbolsParse, RefusedLocationsCountAsOutside) {
  // Kinds must be whole numbers from 1 to 26, so 0, 27, -1 and 1.5 fail. The URIs fail on a host,
  // a query, a fragment, an escaped slash or NUL, a bad escape, bytes that are not UTF-8, another
  // scheme, or a path not below the root. "/r2" shares the prefix "/r" but is a sibling, and "/r"
  // itself has no relative path.
  const std::vector<json::Value> refused = {
      entry("a", 0, "file:///r/a.rs"),         entry("a", 27, "file:///r/a.rs"),
      entry("a", -1, "file:///r/a.rs"),        entry("a", 1.5, "file:///r/a.rs"),
      entry("a", 5, "file://host/r/a.rs"),     entry("a", 5, "file:///r/a.rs?x"),
      entry("a", 5, "file:///r/a.rs#x"),       entry("a", 5, "file:///r/a%2Fb.rs"),
      entry("a", 5, "file:///r/a%00.rs"),      entry("a", 5, "file:///r/a%zz.rs"),
      entry("a", 5, "file:///r/a%FF.rs"),      entry("a", 5, "http:///r/a.rs"),
      entry("a", 5, "file:///other/a.rs"),     entry("a", 5, "file:///r"),
      entry("a", 5, "file:///r2/a.rs"),        entry("a", 5, "file:///r/../x.rs"),
      json::Value::parse(R"({"kind":5,"location":{"uri":"file:///r/a.rs"}})"),
      json::Value::parse(R"({"name":"a","kind":5})"),
      json::Value::parse(R"({"name":"a","kind":5,"location":{"uri":7}})"),
      json::Value(3)};
  json::Value list = json::Value::array();
  for (const auto& e : refused) list.push_back(e);
  // The escape %41 decodes to "A", so this good entry ends up as src/A.rs.
  list.push_back(entry("ok", 12, "file:///r/src/%41.rs"));
  auto got = parse(list, ProjectId{2}, kFolder, {"/r"});
  EXPECT_EQ(got.missed, refused.size());
  ASSERT_EQ(got.symbols.size(), 1u);
  EXPECT_EQ(got.symbols[0], (search::Symbol{ProjectId{2}, kFolder, "src/A.rs", "ok", 12, "", 1, 4}));
  EXPECT_FALSE(got.capped);
  EXPECT_EQ(parse(json::Value::object(), ProjectId{2}, kFolder, {"/r"}).missed, 0u);
}

TEST(SymbolsParse, RootsPositionsAndNames) {
  json::Value list = json::Value::array();
  list.push_back(entry("b", 3, "file:///given/x.go", nullptr));
  list.push_back(entry("c", 3, "file:///canon/y.go", json::Value::parse(R"({"line":9,"character":-2})")));
  // Adding one to 4294967295 would wrap to 0 in 32 bits, so the line must stay at the maximum; the
  // larger character is clamped to it too.
  json::Value big = entry("d", 3, "file:///canon/z.go", json::Value::parse(R"({"line":4294967295,"character":99999999999})"));
  big["containerName"] = std::string("mod\t\xE2\x80\xAEx");
  list.push_back(big);
  // Cleaning comes before the cut: the tab and the two direction marks vanish, then 7 letters of
  // "tabhere" plus 249 of the 300 n's make 256.
  list.push_back(entry("tab\there\xE2\x80\xAE\xE2\x81\xA6" + std::string(300, 'n'), 3, "file:///canon/w.go"));
  auto got = parse(list, ProjectId{1}, kFolder, {"/canon", "/given"});
  ASSERT_EQ(got.symbols.size(), 4u);
  EXPECT_EQ(got.symbols[0].path, "x.go");
  EXPECT_EQ(got.symbols[0].line, 1u);
  EXPECT_EQ(got.symbols[0].col, 0u);
  EXPECT_EQ(got.symbols[1].line, 10u);
  EXPECT_EQ(got.symbols[1].col, 0u);
  EXPECT_EQ(got.symbols[2].line, 4294967295u);
  EXPECT_EQ(got.symbols[2].col, 4294967295u);
  EXPECT_EQ(got.symbols[2].container, "modx");
  EXPECT_EQ(got.symbols[3].name, "tabhere" + std::string(249, 'n'));
  // The literal is split before "b" because a hex escape would otherwise swallow it as another
  // digit. The accented letter at the end must survive.
  EXPECT_EQ(clean("a\x7F\xC2\x85" "b\xD8\x9C\xE2\x80\x8E\xE2\x80\x8F\xE2\x81\xA9\xC3\xA9"), "ab\xC3\xA9");
}

TEST(SymbolsParse, HundredPerServer) {
  json::Value list = json::Value::array();
  for (int i = 0; i < 150; ++i) list.push_back(entry("s" + std::to_string(i), 12, "file:///r/a.rs"));
  auto got = parse(list, ProjectId{1}, kFolder, {"/r"});
  EXPECT_EQ(got.symbols.size(), 100u);
  EXPECT_TRUE(got.capped);
  // Exactly 100 entries lose nothing, so the flag must stay off at the limit itself.
  list.erase(list.begin() + 100, list.end());
  EXPECT_FALSE(parse(list, ProjectId{1}, kFolder, {"/r"}).capped);
}

}  // namespace
}  // namespace brelk::lsp::symbols
