#include "protocol/record.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace demo {

enum class From { project_dir, cwd };
inline auto describe(From) {
  return brelk::record::words<From>("From", {{From::project_dir, "project_dir"}, {From::cwd, "cwd"}})
      .index();
}

enum class Color { red, green, blue };
inline auto describe(Color) {
  return brelk::record::words<Color>(
      "Color", {{Color::red, "red"}, {Color::green, "green"}, {Color::blue, "blue"}});
}

struct Start {
  std::string given;
  std::string real;
  static constexpr std::string_view record_name = "Start";
  static auto fields() {
    using namespace brelk::record;
    return std::tuple{field("given", &Start::given), field("real", &Start::real)};
  }
};

// Every rule once: required, optional written as null, optional left out, defaulted always
// written, defaulted left out when default.
struct Caller {
  std::optional<std::string> terminal;
  Start start;
  From from = From::cwd;
  std::optional<std::string> harness;
  std::uint8_t level = 0;
  bool quiet = false;
  std::vector<std::pair<std::string, std::string>> env;
  static constexpr std::string_view record_name = "Caller";
  static auto fields() {
    using namespace brelk::record;
    return std::tuple{field("terminal", &Caller::terminal, opt_null),
                      field("start", &Caller::start),
                      field("from", &Caller::from),
                      field("harness", &Caller::harness, opt_omit),
                      field("level", &Caller::level, def(std::uint8_t{1})),
                      field("quiet", &Caller::quiet, def_omit()),
                      field("env", &Caller::env, def_omit())};
  }
};

struct Stamp {
  std::string mtime;
  std::uint64_t size = 0;
  static constexpr std::string_view record_name = "Stamp";
  static constexpr bool array_form = true;
  static auto fields() {
    using namespace brelk::record;
    return std::tuple{field("mtime", &Stamp::mtime), field("size", &Stamp::size)};
  }
};

}  // namespace demo

namespace brelk::record {
namespace {

using demo::Caller;
using demo::From;
using demo::Stamp;

TEST(Record, WritersKeepDeclaredOrderOrSortKeys) {
  Caller c;
  c.start = {"/a/b", "/real"};
  c.from = From::project_dir;
  EXPECT_EQ(to_text(c),
            R"({"terminal":null,"start":{"given":"/a/b","real":"/real"},"from":"project_dir","level":0})");
  EXPECT_EQ(json::dump(to_value(c)),
            R"({"from":"project_dir","level":0,"start":{"given":"/a/b","real":"/real"},"terminal":null})");
  c.terminal = "t";
  c.harness = "claude";
  c.quiet = true;
  c.env = {{"A", "1"}};
  EXPECT_EQ(to_text(c),
            R"({"terminal":"t","start":{"given":"/a/b","real":"/real"},"from":"project_dir","harness":"claude","level":0,"quiet":true,"env":[["A","1"]]})");
}

TEST(Record, ReadsBothRegimesWithTheRules) {
  const std::string body = R"({"start":{"given":"g","real":"r","x":1},"from":"cwd","zz":[1]})";
  for (const bool text : {false, true}) {
    Result<Caller> c = text ? from_text<Caller>(body) : from_value<Caller>(*json::parse(body));
    ASSERT_TRUE(c) << c.error().message;
    EXPECT_EQ(c->terminal, std::nullopt);
    EXPECT_EQ(c->start.given, "g");
    EXPECT_EQ(c->from, From::cwd);
    EXPECT_EQ(c->level, 1);  // the default, not the member initialiser
    EXPECT_FALSE(c->quiet);
  }
}

}  // namespace
}  // namespace brelk::record
