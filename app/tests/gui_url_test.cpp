// Addresses read by the web engine's URL parser (under Xvfb: it lives in a web view), compared
// with Node's own URL on inputs of our own, and the checks of the two link commands in their
// order.
#include "app/url/url.hpp"

#include <gtk/gtk.h>

#include <cstdio>
#include <fstream>
#include <optional>

#include <gtest/gtest.h>

#include "app/tests/support.hpp"
#include "protocol/json.hpp"

namespace brelk::app::url {
namespace {

using namespace brelk::app::testing;

const std::vector<std::string> kInputs = {
    // Written forms: blanks, case, default ports, dot segments.
    "https://example.com/a b", "HTTPS://EXAMPLE.com:443/x", "http://example.com:80/", "http://example.com:8080/",
    "https://example.com/a/./b/../c", "https://example.com/%2e%2E/x", "https://example.com/a/b/../../../c",
    // International names and non-ASCII paths and queries.
    "https://bücher.example/straße?q=ü", "https://xn--bcher-kva.example/", "https://例え.テスト/パス",
    "https://example.com/ü/é?ä=ö#frag",
    // IPv4 forms: hex, octal, short; IPv6 with compression.
    "http://0x7f.1/", "http://0177.0.0.1/", "http://127.1/", "http://2130706433/", "http://[2001:db8:0:0:0:0:0:1]/",
    "http://[::ffff:192.168.0.1]/", "http://[0:0:0:0:0:0:0:1]:8080/",
    // Backslashes, tabs and line feeds.
    "https:\\\\example.com\\a\\b", "https://exa\tmple.com/p\na\rth", "  https://example.com/trimmed  ",
    // User names and passwords.
    "https://user:pa ss@example.com/", "https://user@example.com/", "https://:secret@example.com/",
    // Queries as form pairs.
    "https://example.com/?a=1&a=2&b=%zz&c&d=x+y&e=%C3%A9", "https://example.com/?=&&x",
    // Mail, and schemes that are not special.
    "mailto:someone@example.com?subject=Hi%20there&Body=x+y", "mailto:a@b.c?attach=/etc/passwd", "MAILTO:x@y.z",
    "mailto:?to=a@b.c&sub%6Aect=s", "javascript:alert(1)", "file:///etc/passwd", "data:text/plain,hi",
    // Texts that do not parse.
    "not a url", "http://exa mple.com/", "https://[::1", "http://256.256.256.256/", "//example.com/", "",
    // Quotes, backslashes and script text are data.
    "\"+globalThis.x=1+\"", "https://example.com/\"+globalThis.x=1+\"", "https://example.com/');globalThis.y=2;('",
    "https://example.com/\\\"})(); URL = null; ({\""};

// The parse, with the main loop run until it answers.
Parsing parse_now(Parser& parser, std::string_view text) {
  std::optional<Parsing> got;
  parser.parse(std::string(text), [&](Parsing parsed) { got = std::move(parsed); });
  while (!got) g_main_context_iteration(nullptr, TRUE);
  return std::move(*got);
}

class UrlTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display"; }
  Parser parser;
  const Parse parse = [this](std::string_view text) { return parse_now(parser, text); };
};

json::Value ours(Parser& parser, const std::string& input) {
  auto parsed = parse_now(parser, input);
  if (!parsed) {
    EXPECT_TRUE(parsed.error().starts_with(kDoesNotParse)) << parsed.error();
    return {{"error", true}};
  }
  json::Value query = json::Value::array();
  for (const auto& [k, v] : parsed->query) query.push_back({k, v});
  return {{"href", parsed->href}, {"scheme", parsed->scheme}, {"username", parsed->username},
          {"password", parsed->password}, {"query", query}};
}

TEST_F(UrlTest, TheParseAgreesWithNode) {
  TempDir dir;
  std::ofstream(dir.path / "inputs.json") << json::dump(json::Value(kInputs));
  const std::string script =
      "const fs=require('fs');const inputs=JSON.parse(fs.readFileSync(process.argv[2],'utf8'));"
      "console.log(JSON.stringify(inputs.map(s=>{try{const u=new URL(s);"
      "return {href:u.href,scheme:u.protocol.slice(0,-1),username:u.username,password:u.password,"
      "query:[...u.searchParams]};}catch(e){return {error:true};}})));";
  std::ofstream(dir.path / "node.js") << script;
  const std::string command = "node " + (dir.path / "node.js").string() + " " + (dir.path / "inputs.json").string();
  FILE* pipe = ::popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string out;
  char buffer[4096];
  while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
  ASSERT_EQ(::pclose(pipe), 0) << out;
  auto node = json::parse(out);
  ASSERT_TRUE(node && node->is_array() && node->size() == kInputs.size()) << out;
  std::size_t parsed = 0;
  for (std::size_t i = 0; i < kInputs.size(); ++i) {
    const auto got = ours(parser, kInputs[i]);
    EXPECT_EQ(got, (*node)[i]) << "input: " << kInputs[i];
    if (!got.contains("error")) ++parsed;
  }
  EXPECT_EQ(parsed, kInputs.size() - 7) << "all but the seven texts that do not parse";
  EXPECT_EQ(ours(parser, "https://bücher.example/a b")["href"], "https://xn--bcher-kva.example/a%20b");
}

TEST_F(UrlTest, AnInputNeverRunsAsScript) {
  // Were the text pasted into script, this would replace the URL constructor.
  const std::string attack = "\"+(globalThis.URL=function(){return {href:'x',protocol:'https:'}})+\"";
  auto first = parse(attack);
  ASSERT_FALSE(first);
  EXPECT_TRUE(first.error().starts_with(kDoesNotParse)) << first.error();
  auto after = parse("https://example.com/a");
  ASSERT_TRUE(after) << after.error();
  EXPECT_EQ(after->href, "https://example.com/a");
}

struct Opened {
  std::vector<std::string> hrefs;
  Opener opener() {
    return [this](const std::string& href) -> std::expected<void, std::string> {
      hrefs.push_back(href);
      return {};
    };
  }
};

TEST_F(UrlTest, TheChecksOfBothCommandsInTheirOrder) {
  const std::string path_of_2029(2029, 'a');  // "https://example.com/" is 20 bytes
  struct Case {
    std::string text;
    std::string link;      // open_link: the written form opened, or the refusal
    std::string terminal;  // open_terminal_link: the same
  };
  const std::string opened = "opened ";
  const std::vector<Case> cases = {
      {"https://example.com/a b", opened + "https://example.com/a%20b", opened + "https://example.com/a%20b"},
      {"http://EXAMPLE.com:80/x", opened + "http://example.com/x", opened + "http://example.com/x"},
      {"mailto:a@b.c", std::string(kNotThisKind), opened + "mailto:a@b.c"},
      {"file:///etc/passwd", std::string(kNotThisKind), std::string(kNotThisKind)},
      {"javascript:alert(1)", std::string(kNotThisKind), std::string(kNotThisKind)},
      {"https://u@example.com/", std::string(kUserInfo), std::string(kUserInfo)},
      {"https://u:p@example.com/", std::string(kUserInfo), std::string(kUserInfo)},
      {"https://:p@example.com/", std::string(kUserInfo), std::string(kUserInfo)},
      {"mailto:a@b.c?SUBJECT=x&Cc=y&bOdY=z&to=d@e.f&BCC=g", std::string(kNotThisKind),
       opened + "mailto:a@b.c?SUBJECT=x&Cc=y&bOdY=z&to=d@e.f&BCC=g"},
      {"mailto:a@b.c?sub%6Aect=x", std::string(kNotThisKind), opened + "mailto:a@b.c?sub%6Aect=x"},
      {"mailto:a@b.c?subject=x&attach=/etc/passwd", std::string(kNotThisKind), std::string(kMailKey)},
      {"https://example.com/" + path_of_2029, opened + "https://example.com/" + path_of_2029, std::string(kTooLong)},
      {"https://example.com/" + path_of_2029.substr(1), opened + "https://example.com/" + path_of_2029.substr(1),
       opened + "https://example.com/" + path_of_2029.substr(1)},
      // Long before it is parsed: its length is told before its kind.
      {"file:///" + std::string(8185, 'a'), std::string(kNotThisKind), std::string(kTooLong)},
      {"https://example.com/" + std::string(8172, 'a'), opened + "https://example.com/" + std::string(8172, 'a'),
       std::string(kTooLong)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 80));
    Opened link, terminal;
    auto a = open(parse, link.opener(), c.text);
    auto b = open_terminal(parse, terminal.opener(), c.text);
    EXPECT_EQ(a ? opened + link.hrefs.at(0) : a.error(), c.link);
    EXPECT_EQ(b ? opened + terminal.hrefs.at(0) : b.error(), c.terminal);
    if (!a) EXPECT_TRUE(link.hrefs.empty());
    if (!b) EXPECT_TRUE(terminal.hrefs.empty());
  }
  // A text without a scheme: the parser's own description follows the fixed words.
  for (auto* command : {&open, &open_terminal}) {
    Opened none;
    auto refused = (*command)(parse, none.opener(), "example.com/x");
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().starts_with(kDoesNotParse)) << refused.error();
    EXPECT_GT(refused.error().size(), kDoesNotParse.size());
    EXPECT_TRUE(none.hrefs.empty());
  }
}

}  // namespace
}  // namespace brelk::app::url
