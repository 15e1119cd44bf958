/*
 * Exercises the record layer, which turns C++ structs into JSON and back from tables of fields.
 * The demo types supply those tables through fields(), variants() and describe(), between them
 * covering the rules for required, optional, defaulted and custom-coded values. The tests read
 * with from_text, straight from JSON text, and from_value, from a parsed tree, then check the
 * values or the exact failure messages. Writing is checked in declared order and in sorted order,
 * and the direct text writers are compared with dumps of the trees. A Policy argument switches on
 * the window's leniencies; without one the reading is the daemon's strict one.
 */
#include "protocol/record.hpp"

#include <cstring>

#include "protocol/text.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace demo {

enum class From { project_dir, cwd };
// The parameter is unnamed because only its type matters, to pick the word table. With index() a
// number can stand for the word: 0 reads as project_dir, 1 as cwd, and 2 is refused as outside 0
// <= i < 2. The numbers follow the order of the list, so reordering it changes what they mean.
inline auto describe(From) {
  return brelk::record::words<From>("From", {{From::project_dir, "project_dir"}, {From::cwd, "cwd"}})
      .index();
}

enum class Shade { light, dark, other };
// Under the window policy a word that is not listed, such as "pink", becomes Shade::other instead
// of a failure. The strict reader still refuses it and names all three listed words in its
// message.
inline auto describe(Shade) {
  return brelk::record::words<Shade>("Shade", {{Shade::light, "light"}, {Shade::dark, "dark"}, {Shade::other, "other"}})
      .window_fallback(Shade::other);
}

// A key the daemon requires and the window defaults, and a word only the window replaces.
struct Paint {
  Shade shade = Shade::light;
  std::uint32_t coats = 0;
  static constexpr std::string_view record_name = "Paint";
  static auto fields() {
    using namespace brelk::record;
    // window_def fills in 2 only when the key is absent and the window is reading. It doesn't
    // excuse a null, and it has no part in writing: a Paint whose coats is 0 is written with 0.
    return std::tuple{field("shade", &Paint::shade), field("coats", &Paint::coats, window_def(std::uint32_t{2}))};
  }
};

enum class Color { red, green, blue };
// There is no fallback word here, so a strict read of "pink" fails. The message says "expected one
// of" because there are three words; the two-word enumeration above gets "expected `project_dir`
// or `cwd`".
inline auto describe(Color) {
  return brelk::record::words<Color>(
      "Color", {{Color::red, "red"}, {Color::green, "green"}, {Color::blue, "blue"}});
}

// No array_form is declared, so ["g","r"] is refused for this type. Only the nested_arrays policy
// lets it through, and then only while the record sits inside another one.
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
  // The initialiser 0 differs from the table's default of 1, which lets a test tell which of the
  // two a missing key takes. It takes the table's 1.
  std::uint8_t level = 0;
  bool quiet = false;
  std::vector<std::pair<std::string, std::string>> env;
  static constexpr std::string_view record_name = "Caller";
  static auto fields() {
    using namespace brelk::record;
    // The order of this tuple is the key order of to_text. opt_null writes an unset value as null
    // while opt_omit drops the key. def(1) keeps writing the key whatever its value, and
    // def_omit() drops quiet when it is false and env when it is empty. A field with no rule, like
    // start or from, must be present when read.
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
  // Lets the record also be read from an array whose slots follow the order of fields(), so
  // ["3",4] gives mtime "3" and size 4. Writing still uses the object form.
  static constexpr bool array_form = true;
  static auto fields() {
    using namespace brelk::record;
    return std::tuple{field("mtime", &Stamp::mtime), field("size", &Stamp::size)};
  }
};


struct Call {
  std::string tool;
  // Holds whatever JSON was sent, without checking its shape. An explicit null therefore counts as
  // a value, but a missing key is still a failure.
  brelk::json::Value arguments;
  static constexpr std::string_view record_name = "Call";
  static auto fields() {
    using namespace brelk::record;
    return std::tuple{field("tool", &Call::tool), field("arguments", &Call::arguments)};
  }
};

// With no fields of its own, this variant is written as the tag alone, as in {"req":"ping"}.
struct Ping {
  static auto fields() { return std::tuple{}; }
};

// A tagged union: the tag names the variant, the variant's keys stand beside it.
struct Request {
  std::variant<Call, Ping> value;
  static constexpr std::string_view record_name = "Request";
  static constexpr bool array_form = true;
  static constexpr bool integer_tag = true;
  // The words pair with the variant's alternatives by position: "tool.call" is index 0, Call, and
  // "ping" is index 1, Ping. Changing the order on one side only would read bodies into the wrong
  // type. A number is accepted as the tag only when integer_tag above and the policy's
  // integer_tags are both set.
  static auto variants() { return brelk::record::tags(&Request::value, "req", {"tool.call", "ping"}); }
};

// A field that reads its string through a parser of its own: eight hexadecimal characters.
struct Id {
  std::uint32_t n = 0;
  bool operator==(const Id&) const = default;
};
struct IdCodec {
  // Encodes the four bytes as they lie in memory, so the text depends on the byte order of the
  // host: 0x01020304 becomes "04030201" on a little-endian machine. Reading copies the bytes back
  // the same way, so a round trip on one host restores the number.
  void write(brelk::json::Ordered& out, const Id& id) const { out = brelk::text::hex(std::string(reinterpret_cast<const char*>(&id.n), 4)); }
  bool read(const brelk::json::Value& in, Id& out, brelk::record::Reader& r) const {
    if (!in.is_string()) return r.invalid_type(in, "a string");
    const auto bytes = brelk::text::from_hex(in.get_ref<const std::string&>());
    // The size check has to come before the copy below, which takes exactly four bytes. Text that
    // is not hexadecimal and text of the wrong length share this one message, and out is left
    // untouched in both cases.
    if (!bytes || bytes->size() != 4) return r.fail("not an id: " + brelk::text::quoted(in.get_ref<const std::string&>()));
    std::memcpy(&out.n, bytes->data(), 4);
    return true;
  }
};

struct Widths {
  std::uint8_t u8 = 0;
  std::uint32_t u32 = 0;
  std::uint64_t u64 = 0;
  std::int64_t i64 = 0;
  std::int8_t i8 = 0;
  std::optional<Id> id;
  std::map<std::string, Color> colors;
  std::vector<Stamp> stamps;
  static constexpr std::string_view record_name = "Widths";
  static auto fields() {
    using namespace brelk::record;
    // def() with no argument falls back to the type's zero value, so a test body may name just the
    // key it is about. These five keys are still written when they are zero. The codec for id
    // works on a plain Id, and the opt_omit rule deals with the unset case.
    return std::tuple{field("u8", &Widths::u8, def()),   field("u32", &Widths::u32, def()),
                      field("u64", &Widths::u64, def()), field("i64", &Widths::i64, def()),
                      field("i8", &Widths::i8, def()),   field("id", &Widths::id, opt_omit, IdCodec{}),
                      field("colors", &Widths::colors, def_omit()),
                      field("stamps", &Widths::stamps, def_omit())};
  }
};

// For the text writers: a union whose tag sorts between its variant's keys, one whose variant
// repeats the tag's key, a record with a key twice, and a tree-only codec that writes an object.
struct Span {
  std::string a;
  double z = 0;
  std::optional<std::int32_t> m;
  static auto fields() {
    using namespace brelk::record;
    // The table lists z before a, unlike the members, so declared order, member order and sorted
    // order all differ. Aggregate initialisation follows the members: Span{"x", 1, 2} sets a, z
    // and m in that order.
    return std::tuple{field("z", &Span::z), field("a", &Span::a), field("m", &Span::m, opt_omit)};
  }
};
struct Clash {
  std::string kind;
  static auto fields() { return std::tuple{brelk::record::field("kind", &Clash::kind)}; }
};
struct Shape {
  std::variant<Span, Clash, Ping> value;
  static auto variants() {
    return brelk::record::tags(&Shape::value, "kind", {"span", "clash", "ping"});
  }
};
struct Twice {
  std::string first;
  std::string second;
  static auto fields() {
    using namespace brelk::record;
    // The key k is listed twice with different members. In the tree the second write replaces the
    // value but keeps the first position, so {"one", "two"} comes out as k "two" followed by b
    // "two".
    return std::tuple{field("k", &Twice::first), field("b", &Twice::second),
                      field("k", &Twice::second)};
  }
};
struct PointCodec {
  void write(brelk::json::Ordered& out, const std::pair<int, int>& p) const {
    out = brelk::json::Ordered::object();
    // y goes in before x so that the declared and sorted forms differ. For the pair {3, -4} the
    // ordered tree holds y -4 and then x 3, and the sorted one puts x first.
    out["y"] = p.second;
    out["x"] = p.first;
  }
  // Reading is always refused, so a type that uses this codec can only be written.
  bool read(const brelk::json::Value&, std::pair<int, int>&, brelk::record::Reader&) const {
    return false;
  }
};
struct Mixed {
  std::vector<Shape> shapes;
  std::pair<int, int> at{};
  std::map<std::string, std::vector<std::string>> tags;
  std::pair<std::string, std::int64_t> last;
  std::vector<Twice> twice;
  std::optional<Widths> widths;
  static auto fields() {
    using namespace brelk::record;
    // The codec is the fourth argument of field, so the rule in front of it has to be spelled out
    // as req, even though at is an ordinary required field.
    return std::tuple{field("shapes", &Mixed::shapes), field("at", &Mixed::at, req, PointCodec{}),
                      field("tags", &Mixed::tags), field("last", &Mixed::last),
                      field("twice", &Mixed::twice), field("widths", &Mixed::widths)};
  }
};

// For the window's leniencies: a union with a fallback variant, held by a record that keeps
// that variant as none and reads from arrays, with an optional value last.
struct Mark {
  std::string text;
  static auto fields() { return std::tuple{brelk::record::field("text", &Mark::text)}; }
};
struct Blank {
  static auto fields() { return std::tuple<>{}; }
};
struct Note {
  std::variant<Mark, Blank> value;
  static constexpr std::string_view record_name = "Note";
  static constexpr bool integer_tag = true;
  // The fallback is given as a position, here 1 for Blank. It must move along with the
  // alternatives if their order changes. A window reading with an unknown kind then yields Blank
  // instead of failing.
  static auto variants() { return brelk::record::tags(&Note::value, "kind", {"mark", "blank"}).window_fallback(1); }
};
struct Noted {
  Color color = Color::red;
  std::optional<Note> note;
  static constexpr std::string_view record_name = "Noted";
  static constexpr bool array_form = true;
  static auto fields() {
    using namespace brelk::record;
    return std::tuple{field("color", &Noted::color), field("note", &Noted::note)};
  }
  // Runs after a window read and turns the fallback variant into an empty optional, so window code
  // sees one form of "no note". The test on note must come first, since the optional may be empty.
  // A strict read skips this step and keeps the Blank it was given.
  void after_window_read() {
    if (note && note->value.index() == 1) note.reset();
  }
};

}  // namespace demo

namespace brelk::record {
namespace {

using demo::Caller;
using demo::From;
using demo::Stamp;
using demo::Request;

// to_text follows the table, while to_value builds a tree whose keys come out sorted. At first
// harness, quiet and env are absent because they are unset, false and empty; terminal and level
// appear anyway. Once set, all of them show up in their table positions, with env as a list of
// two-element arrays.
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
  // The body leaves out every key that may be missing and adds unknown ones at two depths, x
  // inside start and zz at the top. Both must be skipped, including the array that zz holds.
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


// Both regimes read the same table; only repeated keys and positions differ.
TEST(Record, RepeatedKeysLastWinsFromValueRefusedFromText) {
  const std::string body = R"({"start":{"given":"a","real":"r","given":"b"},"from":"cwd"})";
  // Parsing into a tree keeps only the last value of a repeated key, so from_value can't notice
  // the repetition. Only from_text sees both keys.
  auto v = from_value<Caller>(*json::parse(body));
  ASSERT_TRUE(v);
  EXPECT_EQ(v->start.given, "b");
  auto t = from_text<Caller>(body);
  ASSERT_FALSE(t);
  EXPECT_EQ(t.error().kind, "invalid-data");
  // Column 40 is the closing quote of the second "given", so the failure is reported as soon as
  // the key has been read and before its value.
  EXPECT_EQ(t.error().message, "duplicate field `given` at line 1 column 40");
  // A repeated key that the record does not know is ignored, as every unknown key is, and so
  // is one inside a value carried as it is.
  EXPECT_TRUE(from_text<Caller>(R"({"x":1,"x":2,"start":{"given":"a","real":"r"},"from":"cwd"})"));
  // The arguments come before the tag here, so they are met before the variant is known and must
  // still end up in the Call.
  auto call = from_text<Request>(R"({"arguments":{"k":1,"k":2},"tool":"t","req":"tool.call"})");
  ASSERT_TRUE(call) << call.error().message;
  EXPECT_EQ(std::get<demo::Call>(call->value).arguments["k"], 2);
  auto tag = from_text<Request>(R"({"req":"ping","req":"ping"})");
  ASSERT_FALSE(tag);
  EXPECT_EQ(tag.error().message, "duplicate field `req` at line 1 column 19");
}

TEST(Record, FailureTextsOfTheRules) {
  struct Case {
    std::string body, message;
  } cases[] = {
      {R"({"from":"cwd"})", "missing field `start`"},
      {R"({"start":{"given":"a"},"from":"cwd"})", "missing field `real`"},
      {R"({"start":{"given":"a","real":"r"}})", "missing field `from`"},
      {R"({"start":[],"from":"cwd"})", "invalid type: sequence, expected struct Start"},
      {R"({"start":{"given":3,"real":"r"},"from":"cwd"})", "invalid type: integer `3`, expected a string"},
      {R"({"start":{"given":"a","real":"r"},"from":"up"})",
       "unknown variant `up`, expected `project_dir` or `cwd`"},
      {R"({"start":{"given":"a","real":"r"},"from":2})",
       "invalid value: integer `2`, expected variant index 0 <= i < 2"},
      {R"({"start":{"given":"a","real":"r"},"from":true})",
       "invalid type: boolean `true`, expected variant identifier"},
      // Defaulted keys take their default when missing but refuse null.
      {R"({"start":{"given":"a","real":"r"},"from":"cwd","quiet":null})",
       "invalid type: null, expected a boolean"},
      {R"({"start":{"given":"a","real":"r"},"from":"cwd","level":null})", "invalid type: null, expected u8"},
      {R"({"start":{"given":"a","real":"r"},"from":"cwd","env":[["A"]]})",
       "invalid length 1, expected a tuple of size 2"},
      {R"("x")", "invalid type: string \"x\", expected struct Caller"},
  };
  for (const auto& c : cases) {
    auto v = from_value<Caller>(*json::parse(c.body));
    ASSERT_FALSE(v) << c.body;
    EXPECT_EQ(v.error().message, c.message) << c.body;
    auto t = from_text<Caller>(c.body);
    ASSERT_FALSE(t) << c.body;
    // The text reader adds a position to the same message, so only the start is compared. Exact
    // positions have a test of their own.
    EXPECT_TRUE(t.error().message.starts_with(c.message + " at line 1 column ")) << t.error().message;
  }
  // Optional keys read null and absence alike; the index form of the enumeration reads.
  auto c = from_value<Caller>(*json::parse(R"({"terminal":null,"harness":null,"start":{"given":"a","real":"r"},"from":0})"));
  ASSERT_TRUE(c) << c.error().message;
  EXPECT_EQ(c->terminal, std::nullopt);
  EXPECT_EQ(c->harness, std::nullopt);
  EXPECT_EQ(c->from, From::project_dir);
}

TEST(Record, PositionsPointAtTheFaultInText) {
  auto t = from_text<Caller>("{\n \"start\": {\"given\": \"a\", \"real\": 5},\n \"from\": \"cwd\"}");
  ASSERT_FALSE(t);
  // A wrong value is reported at its last character, here the digit 5 in column 34 of the second
  // line. A missing key can only be known once the object ends, so the next case points at the
  // closing brace, column 14. Input that stops early reports the last character there is, column
  // 13.
  EXPECT_EQ(t.error().message, "invalid type: integer `5`, expected a string at line 2 column 34");
  auto m = from_text<Caller>("{\"from\":\"cwd\"}");
  ASSERT_FALSE(m);
  EXPECT_EQ(m.error().message, "missing field `start` at line 1 column 14");
  auto s = from_text<Caller>("{\"from\":\"cwd\"");
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().message, "EOF while parsing an object at line 1 column 13");
}

// The first row puts u8, u32 and u64 at their maximum and i64 and i8 at their minimum, and the
// range rows go one step past a limit. Numbers with a fraction or an exponent count as floating
// point even when whole, so 1e2 is refused as `100.0`. An integer of 2^64 fits no 64-bit type and
// reaches the check as floating point too.
TEST(Record, IntegerWidthsAreChecked) {
  struct Case {
    std::string body;
    std::string message;  // empty: reads
  } cases[] = {
      {R"({"u8":255,"u32":4294967295,"u64":18446744073709551615,"i64":-9223372036854775808,"i8":-128})", ""},
      {R"({"u8":256})", "invalid value: integer `256`, expected u8"},
      {R"({"u8":-1})", "invalid value: integer `-1`, expected u8"},
      {R"({"u32":4294967296})", "invalid value: integer `4294967296`, expected u32"},
      {R"({"u64":-1})", "invalid value: integer `-1`, expected u64"},
      {R"({"i64":9223372036854775808})", "invalid value: integer `9223372036854775808`, expected i64"},
      {R"({"i8":128})", "invalid value: integer `128`, expected i8"},
      {R"({"u32":1.0})", "invalid type: floating point `1.0`, expected u32"},
      {R"({"u32":1e2})", "invalid type: floating point `100.0`, expected u32"},
      {R"({"u64":18446744073709551616})", "invalid type: floating point `1.8446744073709552e+19`, expected u64"},
      {R"({"u32":"3"})", "invalid type: string \"3\", expected u32"},
  };
  for (const auto& c : cases) {
    auto v = from_text<demo::Widths>(c.body);
    if (c.message.empty()) {
      ASSERT_TRUE(v) << v.error().message;
      EXPECT_EQ(v->u64, 18446744073709551615u);
      EXPECT_EQ(v->i64, std::numeric_limits<std::int64_t>::min());
      EXPECT_EQ(v->i8, -128);
    } else {
      ASSERT_FALSE(v) << c.body;
      EXPECT_TRUE(v.error().message.starts_with(c.message)) << v.error().message;
    }
  }
}

TEST(Record, ArrayFormOnlyWhereAllowed) {
  auto s = from_value<Stamp>(*json::parse(R"(["123",4])"));
  ASSERT_TRUE(s);
  EXPECT_EQ(s->mtime, "123");
  EXPECT_EQ(s->size, 4u);
  auto short_one = from_value<Stamp>(*json::parse(R"(["123"])"));
  ASSERT_FALSE(short_one);
  EXPECT_EQ(short_one.error().message, "invalid length 1, expected struct Stamp with 2 elements");
  auto long_one = from_value<Stamp>(*json::parse(R"(["1",2,3])"));
  ASSERT_FALSE(long_one);
  EXPECT_EQ(long_one.error().message, "invalid length 3, expected fewer elements in array");
  // Start does not allow it, unless the window's policy is asked for a nested record.
  const auto body = *json::parse(R"({"start":["g","r"],"from":"cwd"})");
  EXPECT_FALSE(from_value<Caller>(body));
  // nested_arrays reaches only records inside another record. At the top level Start still refuses
  // an array, even with the policy set.
  EXPECT_FALSE(from_value<demo::Start>(*json::parse(R"(["g","r"])"), Policy{.nested_arrays = true}));
  auto lenient = from_value<Caller>(body, Policy{.nested_arrays = true});
  ASSERT_TRUE(lenient) << lenient.error().message;
  EXPECT_EQ(lenient->start.real, "r");
}

TEST(Record, TaggedUnionTagFirstOnWritingAnywhereOnReading) {
  Request r{demo::Call{"list", json::Value{{"b", 1}, {"a", 2}}}};
  // The tag is written first although it is no field of Call. The keys inside arguments come out
  // as a, b because a json::Value keeps its object keys sorted, whatever order they were given in.
  EXPECT_EQ(to_text(r), R"({"req":"tool.call","tool":"list","arguments":{"a":2,"b":1}})");
  EXPECT_EQ(to_text(Request{demo::Ping{}}), R"({"req":"ping"})");
  struct Case {
    std::string body, message;
  } cases[] = {
      {R"({"tool":"t","arguments":null,"req":"tool.call"})", ""},
      {R"(["tool.call","t",[1]])", ""},
      {R"({"tool":"t"})", "missing field `req`"},
      {R"({"req":"tool.call","tool":"t"})", "missing field `arguments`"},
      {R"({"req":"x"})", "unknown variant `x`, expected `tool.call` or `ping`"},
      {R"({"req":0})", "invalid type: integer `0`, expected variant identifier"},
      {R"(5)", "invalid type: integer `5`, expected internally tagged enum Request"},
  };
  for (const auto& c : cases) {
    auto v = from_text<Request>(c.body);
    if (c.message.empty()) {
      ASSERT_TRUE(v) << c.body << ": " << v.error().message;
      EXPECT_EQ(std::get<demo::Call>(v->value).tool, "t");
    } else {
      ASSERT_FALSE(v) << c.body;
      EXPECT_TRUE(v.error().message.starts_with(c.message)) << v.error().message;
    }
  }
  // The window's event policy reads an integer tag as the variant's position.
  auto idx = from_value<Request>(*json::parse(R"({"req":1})"), Policy{.integer_tags = true});
  ASSERT_TRUE(idx);
  EXPECT_EQ(idx->value.index(), 1u);
}

TEST(Record, EnumerationsMapsCustomFieldsAndNestedLists) {
  auto w = from_text<demo::Widths>(
      R"({"id":"0a0b0c0d","colors":{"x":"red","y":"blue"},"stamps":[{"mtime":"1","size":2},["3",4]]})");
  ASSERT_TRUE(w) << w.error().message;
  ASSERT_TRUE(w->id);
  // The second stamp was read from an array but is written as an object, and the integers missing
  // from the body appear as 0.
  EXPECT_EQ(to_text(*w),
            R"({"u8":0,"u32":0,"u64":0,"i64":0,"i8":0,"id":"0a0b0c0d","colors":{"x":"red","y":"blue"},"stamps":[{"mtime":"1","size":2},{"mtime":"3","size":4}]})");
  auto bad_id = from_text<demo::Widths>(R"({"id":"zz"})");
  ASSERT_FALSE(bad_id);
  EXPECT_EQ(bad_id.error().message, R"(not an id: "zz" at line 1 column 10)");
  auto bad_color = from_value<demo::Widths>(*json::parse(R"({"colors":{"x":"pink"}})"));
  ASSERT_FALSE(bad_color);
  EXPECT_EQ(bad_color.error().message, "unknown variant `pink`, expected one of `red`, `green`, `blue`");
  // The one-key object form of an enumeration only where it is allowed.
  const auto object_form = *json::parse(R"({"colors":{"x":{"green":null}}})");
  EXPECT_FALSE(from_value<demo::Widths>(object_form));
  auto lenient = from_value<demo::Widths>(object_form, Policy{.enum_objects = true});
  ASSERT_TRUE(lenient) << lenient.error().message;
  EXPECT_EQ(lenient->colors.at("x"), demo::Color::green);
  // In the object form the key is the word and its value must be null; a payload such as 1 is
  // refused even when the policy allows the form.
  EXPECT_FALSE(from_value<demo::Widths>(*json::parse(R"({"colors":{"x":{"green":1}}})"),
                                        Policy{.enum_objects = true}));
}

TEST(Record, WindowOnlyFallbacksAndDefaults) {
  const Policy window{.window = true};
  struct Case {
    const char* text;
    const char* daemon;  // the strict reader's failure, or "" when it reads
    const char* window;  // the window's failure, or its reading as "shade coats"
  };
  // The third column shows the shade's number and then coats. "1 2" is dark with the window's
  // default of 2 coats, and "2 3" is the unknown word pink read as other. The last two rows fail
  // for both readers, since a null is not an absent key and shade has no default.
  const Case cases[] = {
      {R"({"shade":"dark","coats":3})", "", "1 3"},
      {R"({"shade":"dark"})", "missing field `coats`", "1 2"},
      {R"({"shade":"pink","coats":3})", "unknown variant `pink`, expected one of `light`, `dark`, `other`", "2 3"},
      {R"({"shade":"dark","coats":null})", "invalid type: null, expected u32", "invalid type: null, expected u32"},
      {R"({"coats":1})", "missing field `shade`", "missing field `shade`"},
  };
  for (const auto& c : cases) {
    auto strict = from_value<demo::Paint>(*json::parse(c.text));
    EXPECT_EQ(strict ? std::string() : strict.error().message, c.daemon) << c.text;
    auto lenient = from_value<demo::Paint>(*json::parse(c.text), window);
    EXPECT_EQ(lenient ? fmt::format("{} {}", static_cast<int>(lenient->shade), lenient->coats) : lenient.error().message,
              c.window)
        << c.text;
  }
  // Always written.
  EXPECT_EQ(to_text(demo::Paint{}), R"({"shade":"light","coats":0})");
}

// The daemon's reading stays strict where the window's leniencies apply: an array that leaves
// off an optional value, a tag word or position past the variants, {} as an enumeration's value,
// and a fallback variant that the window keeps as none.
TEST(Record, WindowLeniencyLeavesTheDaemonsReadingAsItIs) {
  const Policy window{.nested_arrays = true, .enum_objects = true, .window = true};
  // The event policy adds two leniencies to the reply policy above: numbers as union tags, and {}
  // as the value in an enumeration's object form. The rows where the last two columns differ
  // depend on one of these.
  const Policy event{.nested_arrays = true, .enum_objects = true, .integer_tags = true, .window = true,
                     .enum_empty_objects = true};
  struct Case {
    const char* text;
    const char* daemon;  // the strict reader's failure, or "" when it reads
    const char* window;  // the window's (reply) failure, or its reading as "color note"
    const char* in_event;
  };
  // A short array is accepted by the window only if what it leaves off is optional, so ["red"]
  // reads but [] does not, as color is required. For number tags under the event policy, 0 picks
  // Mark, 9 is past the end and takes the fallback, and -1 is refused as no valid position.
  const Case cases[] = {
      {R"(["red"])", "invalid length 1, expected struct Noted with 2 elements", "0 none", "0 none"},
      {R"(["red",null])", "", "0 none", "0 none"},
      {R"([])", "invalid length 0, expected struct Noted with 2 elements", "invalid length 0, expected struct Noted with 2 elements",
       "invalid length 0, expected struct Noted with 2 elements"},
      {R"({"color":"red","note":{"kind":"mark","text":"t"}})", "", "0 mark t", "0 mark t"},
      {R"({"color":"red","note":{"kind":"blank"}})", "", "0 none", "0 none"},
      {R"({"color":"red","note":{"kind":"other"}})", "unknown variant `other`, expected `mark` or `blank`", "0 none",
       "0 none"},
      {R"({"color":"red","note":{"kind":0,"text":"t"}})", "invalid type: integer `0`, expected variant identifier",
       "invalid type: integer `0`, expected variant identifier", "0 mark t"},
      {R"({"color":"red","note":{"kind":9}})", "invalid type: integer `9`, expected variant identifier",
       "invalid type: integer `9`, expected variant identifier", "0 none"},
      {R"({"color":"red","note":{"kind":-1}})", "invalid type: integer `-1`, expected variant identifier",
       "invalid type: integer `-1`, expected variant identifier", "invalid value: integer `-1`, expected variant index 0 <= i < 2"},
      {R"({"color":"red","note":{"text":"t"}})", "missing field `kind`", "missing field `kind`", "missing field `kind`"},
      {R"({"color":{"blue":{}}})", "invalid type: map, expected variant identifier", "invalid type: map, expected unit variant",
       "2 none"},
  };
  // Puts failures and readings into one string, so a single column can hold either. Red with a
  // mark reading "t" gives "0 mark t". The word "blank" would appear only if a window read had
  // left the fallback variant in place, and no row expects it.
  const auto outcome = [](const Result<demo::Noted>& n) -> std::string {
    if (!n) return n.error().message;
    if (!n->note) return fmt::format("{} none", static_cast<int>(n->color));
    const auto* mark = std::get_if<demo::Mark>(&n->note->value);
    return fmt::format("{} {}", static_cast<int>(n->color), mark ? "mark " + mark->text : "blank");
  };
  for (const auto& c : cases) {
    const auto v = *json::parse(c.text);
    auto strict = from_value<demo::Noted>(v);
    EXPECT_EQ(strict ? std::string() : strict.error().message, c.daemon) << c.text;
    // Of the rows that the strict reader accepts, only the array one passes null for the note, so
    // it alone may end without one.
    if (strict && !*c.daemon) {
      // The daemon keeps the fallback variant it was given.
      EXPECT_TRUE(strict->note || v.is_array()) << c.text;
    }
    EXPECT_EQ(outcome(from_value<demo::Noted>(v, window)), c.window) << c.text;
    EXPECT_EQ(outcome(from_value<demo::Noted>(v, event)), c.in_event) << c.text;
  }
}

// The writers straight to text give the bytes of the trees they stand in for, in both forms.
TEST(Record, TextWritersGiveTheTreesBytes) {
  demo::Mixed m;
  // The strings cover characters that need escaping, control bytes, an empty string, two- to
  // four-byte UTF-8 and invalid sequences. A hex escape takes every hex digit that follows it, so
  // the space before "end" is needed to keep its e out of \x80.
  const std::string strings[] = {"plain",
                                 "",
                                 "quote \" back \\ slash /",
                                 "\b\f\n\r\t\x01\x1f\x7f",
                                 "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80",
                                 "bad \xff\xc3 \xed\xa0\x80 end"};
  for (const auto& text : strings) {
    m.shapes.push_back(demo::Shape{demo::Span{text, -0.5, std::nullopt}});
    // Each string is used both as a key and as a value, so the escaping of keys is compared as
    // well.
    m.tags[text].push_back(text);
  }
  m.shapes.push_back(demo::Shape{demo::Span{"n", 1e300, -7}});
  m.shapes.push_back(demo::Shape{demo::Span{"n", 3.0, std::numeric_limits<std::int32_t>::min()}});
  m.shapes.push_back(demo::Shape{demo::Clash{"inner"}});
  m.shapes.push_back(demo::Shape{demo::Ping{}});
  m.at = {3, -4};
  m.last = {"big", std::numeric_limits<std::int64_t>::min()};
  m.twice.push_back({"one", "two"});
  demo::Widths w;
  w.u64 = std::numeric_limits<std::uint64_t>::max();
  w.i8 = -128;
  w.id = demo::Id{0x01020304};
  w.colors = {{"z", demo::Color::blue}, {"a", demo::Color::red}};
  w.stamps = {{"2026", 5}};
  m.widths = w;
  // The filled value must be checked first, because the second pass replaces m with a default one
  // to cover empty lists, an empty map and unset widths.
  for (const bool empty : {false, true}) {
    if (empty) m = demo::Mixed{};
    EXPECT_EQ(to_text(m), json::dump(to_ordered(m)));
    EXPECT_EQ(to_sorted_text(m), json::dump(to_value(m)));
  }
  Caller c;
  c.harness = "h";
  c.env = {{"K", "V"}};
  EXPECT_EQ(to_sorted_text(c), json::dump(to_value(c)));
  Request call{demo::Call{"list", json::Value{{"b", {{"d", 1}, {"c", nullptr}}}, {"a", 2.5}}}};
  EXPECT_EQ(to_text(call), json::dump(to_ordered(call)));
  EXPECT_EQ(to_sorted_text(call), json::dump(to_value(call)));
  // The sorted form puts the tag among the keys; a repeated key keeps the tree's answer.
  EXPECT_EQ(to_sorted_text(demo::Shape{demo::Span{"x", 1, 2}}),
            R"({"a":"x","kind":"span","m":2,"z":1.0})");
  // Clash has a field with the tag's own key. The field's value replaces the tag "clash", and the
  // key is written once.
  EXPECT_EQ(to_text(demo::Shape{demo::Clash{"inner"}}), R"({"kind":"inner"})");
  EXPECT_EQ(to_text(demo::Twice{"one", "two"}), R"({"k":"two","b":"two"})");
}

TEST(Record, DeepBodiesFailAsReadFailures) {
  // Sixteen million open brackets would exhaust the stack of a reader that recursed without a
  // limit. Here 128 levels are accepted and the bracket in column 129 is refused, as an ordinary
  // error result.
  const std::string deep(16 * 1024 * 1024, '[');
  auto v = from_text<Caller>(deep);
  ASSERT_FALSE(v);
  EXPECT_EQ(v.error().message, "recursion limit exceeded at line 1 column 129");
}

}  // namespace
}  // namespace brelk::record
