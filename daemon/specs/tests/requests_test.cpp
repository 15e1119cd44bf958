// Ticket links, the rows of a task list, and the error replies of spec writes.
#include "daemon/specs/requests.hpp"

#include <gtest/gtest.h>

namespace brelk::specs {
namespace {

using control::ErrorCode;

// Each row holds a template, a ticket text and the wanted link, where nullopt means that no link
// is made. White space around the ticket goes, U+3000 included, and a ticket with nothing left
// gives no link, nor does a template without "{id}". Letters, digits and "-._~" stay as they are
// while other bytes are percent-encoded, so "../../admin" becomes "..%2F..%2Fadmin" and stays one
// path segment. A space inside is no bar by itself: "a#b c" links, "No Ticket Yet" does not.
TEST(TicketUrl, Cases) {
  const std::vector<std::tuple<std::string, std::string, std::optional<std::string>>> cases = {
      {"tickets/{id}/view", "  ABC-12 \t", "tickets/ABC-12/view"},
      {"https://t.example/{id}", "PROJ-7", "https://t.example/PROJ-7"},
      {"https://t.example/{id}?again={id}", "a.b_c~d", "https://t.example/a.b_c~d?again=a.b_c~d"},
      {"https://t.example/{id}", "No Ticket Yet", std::nullopt},
      {"https://t.example/{id}", " \u3000", std::nullopt},
      {"https://t.example/", "ABC-12", std::nullopt},
      {"https://t.example/{id}", "../../admin", "https://t.example/..%2F..%2Fadmin"},
      {"https://t.example/{id}", "x?next=https://evil", "https://t.example/x%3Fnext%3Dhttps%3A%2F%2Fevil"},
      {"{id}", "javascript:alert(1)", "javascript%3Aalert%281%29"},
      {"https://t.example/{id}", "a#b c", "https://t.example/a%23b%20c"},
      {"https://t.example/{id}", "caf\xc3\xa9", "https://t.example/caf%C3%A9"},
  };
  for (const auto& [tmpl, ticket, want] : cases) EXPECT_EQ(requests::ticket_url(tmpl, ticket), want) << ticket;
}

TEST(RowsOfText, IdsParentsFlagsAndTotal) {
  // One text covers three cases: a child by indentation, a marker outside the usual ones, and the
  // number 2 used by two tasks.
  const auto rows = requests::rows_of_text(
      "## Group\n- [ ] 1 First\n  - [x] 1.1 Child\n- [~] 2 Odd marker\n- [ ] 2 Twice\n", false);
  ASSERT_GE(rows.rows.size(), 4u);
  std::map<std::string, const SpecRow*> by_title;
  // The map points into rows.rows, so that vector must not change while the map is in use.
  for (const auto& r : rows.rows) by_title[r.title] = &r;
  const SpecRow& first = *by_title.at("First");
  const SpecRow& child = *by_title.at("Child");
  EXPECT_EQ(child.parent, first.id);
  EXPECT_EQ(child.depth, first.depth + 1);
  EXPECT_EQ(child.marker, Marker::done);
  EXPECT_FALSE(first.pointer);
  EXPECT_FALSE(first.next);
  // Ids are positions counted from 1 and written as text. The parent checked above is such an id,
  // not the number "1" that the task's own line carries.
  for (std::size_t i = 0; i < rows.rows.size(); ++i) EXPECT_EQ(rows.rows[i].id, std::to_string(i + 1));
  // "Twice" repeats the number 2 of the line before it, and "Odd marker" has "~" in its box. The
  // first shows up as a flag, the second as a note.
  EXPECT_FALSE(by_title.at("Twice")->flags.empty());
  EXPECT_FALSE(by_title.at("Odd marker")->notes.empty());
  EXPECT_EQ(rows.total, 4u);
}

TEST(WriteErrorReply, EachFailure) {
  using K = files::WriteError::Kind;
  // Builds an Io error around an errno value, since the code and message of an Io reply depend on
  // that number.
  auto io = [](int code) { return files::WriteError{K::Io, std::nullopt, SysError{code, {}}}; };
  // ENOSPC and EDQUOT share one code and message. Other errno values get a plain message and no
  // code, which the nullopt rows check. A text given with the error, as in the second NotFile row,
  // replaces the standard one.
  const std::vector<std::tuple<files::WriteError, std::optional<ErrorCode>, std::string>> cases = {
      {files::WriteError::of(K::Changed), ErrorCode::conflict, "the file changed on disk"},
      {files::WriteError::of(K::Link), ErrorCode::link, "the path goes through a link"},
      {files::WriteError::of(K::NotFile), ErrorCode::not_allowed, "the path is not a regular file"},
      {files::WriteError{K::NotFile, "another user owns it", {}}, ErrorCode::not_allowed, "another user owns it"},
      {files::WriteError::of(K::FolderMissing), ErrorCode::not_found, "the folder is not there"},
      {io(ENOSPC), ErrorCode::disk_full, "the disk is full"},
      {io(EDQUOT), ErrorCode::disk_full, "the disk is full"},
      {io(EIO), std::nullopt, "the file did not save"},
      {io(EACCES), std::nullopt, "the file did not save"},
  };
  for (const auto& [error, code, message] : cases) {
    const auto reply = requests::write_error_reply(42, error);
    // Stops here when there is no error part, because the lines below dereference it.
    ASSERT_TRUE(reply.error()) << message;
    EXPECT_EQ(reply.id, 42u);
    EXPECT_EQ(reply.error()->code, code) << message;
    EXPECT_EQ(reply.error()->message, message);
  }
  const auto nf = requests::not_found(7, "no such spec");
  EXPECT_EQ(*nf.error(), control::ReplyError("no such spec", ErrorCode::not_found));
}

}  // namespace
}  // namespace brelk::specs
