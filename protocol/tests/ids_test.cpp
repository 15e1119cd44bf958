/*
 * Checks 16-byte folder and terminal ids and numeric project ids in plain text, debug text and
 * JSON. One fixed byte pattern feeds the writing tests, and one table of defective strings is read
 * as both hex id types, so the two must refuse alike and differ only in their wording. The last
 * part nests all three ids in a record, which brings in key order, errors raised from inside a
 * field, and the looser rule that JSON has for project numbers.
 */
#include "protocol/ids.hpp"

#include <string>
#include <unordered_set>
#include <vector>

#include <gtest/gtest.h>

#include "protocol/record.hpp"

namespace brelk {
namespace {

// Byte k gets the value k, so the hex text runs 00, 01 and on to 0f, and a swapped byte or digit
// order would show at once.
id::Bytes counting_bytes() {
  id::Bytes b{};
  for (std::size_t k = 0; k < b.size(); ++k) b[k] = static_cast<std::uint8_t>(k);
  return b;
}

TEST(Ids, HexTextAndJson) {
  const FolderId folder{counting_bytes()};
  EXPECT_EQ(folder.text(), "000102030405060708090a0b0c0d0e0f");
  EXPECT_EQ(fmt::format("{}", folder), folder.text());
  EXPECT_EQ(folder.debug(), "FolderId(000102030405060708090a0b0c0d0e0f)");
  EXPECT_EQ(record::to_text(folder), "\"000102030405060708090a0b0c0d0e0f\"");

  const TerminalId terminal{counting_bytes()};
  EXPECT_EQ(terminal.debug(), "TerminalId(000102030405060708090a0b0c0d0e0f)");
  // The length 16 has to be given because the first byte is zero: a view built from the literal
  // alone would end there and be empty.
  EXPECT_EQ(terminal.raw(), std::string_view("\x00\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a\x0b"
                                             "\x0c\x0d\x0e\x0f",
                                             16));
  EXPECT_EQ(TerminalId::from_raw(terminal.raw()), terminal);
}

TEST(Ids, ReadingFolderAndTerminalIds) {
  // Upper case digits are accepted on reading but written back in lower case, so both spellings
  // end in the same text.
  auto upper = FolderId::from_str("0123456789ABCDEF0123456789ABCDEF");
  ASSERT_TRUE(upper.has_value());
  EXPECT_EQ(upper->text(), "0123456789abcdef0123456789abcdef");

  struct Bad {
    std::string text;
    std::string quoted;
  };
  // Exactly 32 hex digits are needed, and each row breaks that in one way. The rows with "g", with
  // the space and with the quote and backslash are still 32 characters long (30 + 2 for the last),
  // so a length check alone would let them through.
  const std::vector<Bad> bad = {
      {std::string(31, 'a'), "\"" + std::string(31, 'a') + "\""},
      {std::string(33, 'a'), "\"" + std::string(33, 'a') + "\""},
      {std::string(31, 'a') + "g", "\"" + std::string(31, 'a') + "g\""},
      {" " + std::string(31, 'a'), "\" " + std::string(31, 'a') + "\""},
      {std::string(30, 'a') + "\"\\", "\"" + std::string(30, 'a') + "\\\"\\\\\""},
      {"", "\"\""},
  };
  for (const auto& b : bad) {
    auto folder = FolderId::from_str(b.text);
    ASSERT_FALSE(folder.has_value()) << b.text;
    // The error keeps the refused text as it came; quoting and escaping happen only in message()
    // and debug().
    EXPECT_EQ(folder.error().text, b.text);
    EXPECT_EQ(folder.error().message(), "not a folder id: " + b.quoted);
    EXPECT_EQ(folder.error().debug(), "BadFolderId(" + b.quoted + ")");
    auto terminal = TerminalId::from_str(b.text);
    ASSERT_FALSE(terminal.has_value()) << b.text;
    EXPECT_EQ(terminal.error().message(), "not a terminal id: " + b.quoted);
    EXPECT_EQ(terminal.error().debug(), "BadTerminalId(" + b.quoted + ")");
  }
}

TEST(Ids, ReadingProjectIds) {
  EXPECT_EQ(ProjectId::from_str("1").value(), ProjectId{1});
  EXPECT_EQ(ProjectId::from_str("9223372036854775807").value(),
            ProjectId{std::numeric_limits<std::int64_t>::max()});
  // The text form takes a plain decimal from 1 up to 2^63 - 1, with no sign, space or leading
  // zero. 9223372036854775808 is one past the top, and the row of twenty nines would not fit an
  // unsigned 64-bit number either.
  for (const char* text : {"0", "007", "+5", "-5", " 5", "5 ", "", "9223372036854775808",
                           "99999999999999999999", "1a"}) {
    auto id = ProjectId::from_str(text);
    ASSERT_FALSE(id.has_value()) << text;
    EXPECT_EQ(id.error(), text);
  }
  EXPECT_EQ(ProjectId{42}.text(), "42");
  EXPECT_EQ(ProjectId{42}.debug(), "ProjectId(42)");
}

// A record holding all three, as requests and events hold them.
struct Holder {
  ProjectId project;
  FolderId folder;
  TerminalId terminal;
  static constexpr std::string_view record_name = "Holder";
  // The order of this tuple is the key order that to_text writes, so moving a field changes the
  // expected string in the round trip test.
  static auto fields() {
    using namespace brelk::record;
    return std::tuple{field("project", &Holder::project), field("folder", &Holder::folder),
                      field("terminal", &Holder::terminal)};
  }
};

TEST(Ids, JsonRoundTripInsideRecords) {
  // A minus sign is refused in the text form, but in JSON the project is a signed 64-bit number,
  // and -3 must survive writing and reading.
  Holder h{ProjectId{-3}, FolderId{counting_bytes()}, TerminalId{}};
  // Setting the first and last bytes of a zero id shows that the hex starts with byte 0 and ends
  // with byte 15.
  h.terminal.bytes[0] = 0xff;
  h.terminal.bytes[15] = 0x0a;
  const std::string text = record::to_text(h);
  EXPECT_EQ(text, R"({"project":-3,"folder":"000102030405060708090a0b0c0d0e0f",)"
                  R"("terminal":"ff00000000000000000000000000000a"})");
  auto back = record::from_text<Holder>(text);
  ASSERT_TRUE(back.has_value()) << back.error().message;
  EXPECT_EQ(back->project, h.project);
  EXPECT_EQ(back->folder, h.folder);
  EXPECT_EQ(back->terminal, h.terminal);

  const std::string good_folder = R"("folder":"000102030405060708090a0b0c0d0e0f")";
  const std::string good_terminal = R"("terminal":"ff00000000000000000000000000000a")";
  struct Case {
    std::string body;
    std::string message_start;
  };
  // One field is wrong in each body while the others stay good, so the message can come from that
  // field alone.
  const std::vector<Case> cases = {
      {R"({"project":"3",)" + good_folder + "," + good_terminal + "}",
       "invalid type: string \"3\", expected i64"},
      {R"({"project":0,"folder":"xyz",)" + good_terminal + "}", "not a folder id: \"xyz\""},
      {R"({"project":0,"folder":7,)" + good_terminal + "}", "invalid type: integer `7`, expected a string"},
      {R"({"project":0,)" + good_folder + R"(,"terminal":"ab\"c"})",
       "not a terminal id: \"ab\\\"c\""},
      {R"({"project":9223372036854775808,)" + good_folder + "," + good_terminal + "}",
       "invalid value: integer `9223372036854775808`, expected i64"},
  };
  for (const auto& c : cases) {
    auto read = record::from_value<Holder>(json::parse(c.body).value());
    ASSERT_FALSE(read.has_value()) << c.body;
    EXPECT_EQ(read.error().message.substr(0, c.message_start.size()), c.message_start) << c.body;
  }
  // Zero is the other value that JSON takes and from_str refuses.
  auto zero = record::from_value<Holder>(
      json::parse(R"({"project":0,)" + good_folder + "," + good_terminal + "}").value());
  ASSERT_TRUE(zero.has_value());
  EXPECT_EQ(zero->project, ProjectId{0});
}

TEST(Ids, Hashable) {
  std::unordered_set<TerminalId> seen;
  TerminalId a{counting_bytes()};
  TerminalId b = a;
  // One differing byte must keep the ids apart, and the repeated insert of a must add nothing,
  // which leaves two.
  b.bytes[3] = 0x99;
  seen.insert(a);
  seen.insert(b);
  seen.insert(a);
  EXPECT_EQ(seen.size(), 2u);
}

}  // namespace
}  // namespace brelk
