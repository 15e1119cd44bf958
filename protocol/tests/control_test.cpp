/*
 * Pins the wire format of control messages: the name and code tables, the envelope of "id" and
 * "req", the exact bytes of replies and their size limit. A request goes from text through a
 * Table, which ties a name to a body type, and ends as a Request whose body is fetched by that
 * type. take() runs the same path for a connection and yields a request, a reply to send, or just
 * a failure. A Table must be plugged before it is used for reading, since a known name without a
 * body type is refused. The small record types here exist to try out what a Table accepts.
 */
#include "protocol/control.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "protocol/control_layout.hpp"
#include "protocol/control_terminal.hpp"

namespace {

using namespace brelk;
using namespace brelk::control;

// A body with one key, plugged under a name no family of these tests owns.
struct Probe {
  std::string word;
  static constexpr std::string_view record_name = "Probe";
  static auto fields() { return std::tuple{record::field("word", &Probe::word)}; }
};

// A union body: its tag stands beside "req".
struct Alpha {
  std::string a;
  static auto fields() { return std::tuple{record::field("a", &Alpha::a)}; }
};
// Has no keys of its own, so the tag alone selects it.
struct Beta {
  static auto fields() { return std::tuple{}; }
};
struct Either {
  std::variant<Alpha, Beta> value;
  static constexpr std::string_view record_name = "Either";
  // The words follow the order of the variant's alternatives: "alpha" goes with Alpha and "beta"
  // with Beta. Reordering one list without the other would swap the types on the wire.
  static auto variants() { return record::tags(&Either::value, "kind", {"alpha", "beta"}); }
};
// Same union as Either, but its tag would take the envelope's "req" key, so a Table has to refuse
// it.
struct Clashing {
  std::variant<Alpha, Beta> value;
  static auto variants() { return record::tags(&Clashing::value, "req", {"alpha", "beta"}); }
};

// A body that would shadow the envelope.
struct Shadow {
  std::uint64_t id = 0;
  static auto fields() { return std::tuple{record::field("id", &Shadow::id)}; }
};

// Builds a new Table on each call, so a test can use it without seeing what another plugged. Just
// the layout and terminal families are in it; names of other families are known but fail to read.
Table families() {
  Table t;
  plug_layout(t);
  plug_terminal(t);
  return t;
}

// Walks the table by index and checks that text, index and Name lead to each other. The order
// matters beyond this test because "req" may also be sent as a number: 3 reads as terminal.list,
// so inserting a name in the middle would change what such requests mean.
TEST(ControlNames, AllNamesReadByTextAndIndexInTableOrder) {
  std::set<std::string_view> seen;
  for (std::size_t k = 0; k < kNameCount; ++k) {
    const auto name = static_cast<Name>(k);
    const auto text = name_text(name);
    ASSERT_FALSE(text.empty()) << k;
    // insert reports false for a text already seen, which catches two names with the same
    // spelling.
    EXPECT_TRUE(seen.insert(text).second) << text;
    EXPECT_EQ(name_from_text(text), name) << text;
    EXPECT_EQ(name_at(k), name);
    EXPECT_EQ(name_texts()[k], text);
  }
  EXPECT_EQ(seen.size(), 112u);
  // The valid indexes are 0 to 111, so 112 is the first one past the end.
  EXPECT_EQ(name_at(112), std::nullopt);
  // Positions the window relies on.
  EXPECT_EQ(name_text(Name::LayoutGet), "layout.get");
  EXPECT_EQ(static_cast<int>(Name::TerminalList), 3);
  EXPECT_EQ(name_text(static_cast<Name>(33)), "files.text_search");
  EXPECT_EQ(name_text(static_cast<Name>(43)), "git.diff");
  EXPECT_EQ(name_text(static_cast<Name>(88)), "specs.stores.stop");
  EXPECT_EQ(name_text(static_cast<Name>(111)), "lsp.diagnostics");
  // Names match exactly: neither a change of case nor a trailing space is forgiven.
  EXPECT_EQ(name_from_text("Layout.Get"), std::nullopt);
  EXPECT_EQ(name_from_text("layout.get "), std::nullopt);
}

// Rows that must fail fill id and name with 0 and {}, which are not looked at.
struct EnvelopeCase {
  std::string body;
  std::uint64_t id;        // when it reads
  Name name;               // when it reads
  std::string failure;     // empty: it reads; else a part of the message
};

class Envelope : public ::testing::TestWithParam<EnvelopeCase> {};

TEST_P(Envelope, Reads) {
  const auto& c = GetParam();
  const auto r = Request::from_body(c.body, families());
  if (c.failure.empty()) {
    ASSERT_TRUE(r.has_value()) << c.body << ": " << r.error().message;
    EXPECT_EQ(r->id, c.id);
    EXPECT_EQ(r->req.name, c.name);
    EXPECT_TRUE(r->req.body.has_value());
  } else {
    ASSERT_FALSE(r.has_value()) << c.body;
    // The kind is the same for broken JSON, a bad envelope and a bad body; the message alone tells
    // them apart.
    EXPECT_EQ(r.error().kind, "invalid-data");
    EXPECT_NE(r.error().message.find(c.failure), std::string::npos) << r.error().message;
  }
}

// A repeated key keeps its last value, so ids 5 and 6 give 6. The id covers the full unsigned
// 64-bit range, up to 18446744073709551615, and -1 is out of range while "5" and 1.5 have the
// wrong type. A name that exists but has no plugged body gives "not supported yet", unlike a
// misspelled one, which is an unknown variant.
INSTANTIATE_TEST_SUITE_P(
    Control, Envelope,
    ::testing::Values(
        EnvelopeCase{R"({"id":5,"req":"layout.get","extra":1})", 5, Name::LayoutGet, ""},
        EnvelopeCase{R"({"req":"layout.get","id":5})", 5, Name::LayoutGet, ""},
        EnvelopeCase{R"({"id":5,"id":6,"req":"layout.get"})", 6, Name::LayoutGet, ""},
        EnvelopeCase{R"({"id":1,"req":"terminal.list","req":"layout.get"})", 1, Name::LayoutGet,
                     ""},
        EnvelopeCase{R"({"id":18446744073709551615,"req":"layout.get"})",
                     18446744073709551615ull, Name::LayoutGet, ""},
        EnvelopeCase{R"({"id":5,"req":0})", 5, Name::LayoutGet, ""},
        EnvelopeCase{R"({"id":1,"req":3})", 1, Name::TerminalList, ""},
        EnvelopeCase{R"({"req":"layout.get"})", 0, {}, "missing field `id`"},
        EnvelopeCase{R"({"id":5})", 0, {}, "missing field `req`"},
        EnvelopeCase{R"({"id":-1,"req":"layout.get"})", 0, {}, "invalid value: integer `-1`"},
        EnvelopeCase{R"({"id":"5","req":"layout.get"})", 0, {}, "invalid type"},
        EnvelopeCase{R"({"id":1.5,"req":"layout.get"})", 0, {}, "invalid type"},
        EnvelopeCase{R"({"id":5,"req":"Layout.Get"})", 0, {}, "unknown variant `Layout.Get`"},
        EnvelopeCase{R"({"id":5,"req":112})", 0, {}, "variant index 0 <= i < 112"},
        EnvelopeCase{R"({"id":5,"req":-1})", 0, {}, "variant index 0 <= i < 112"},
        EnvelopeCase{R"({"id":5,"req":null})", 0, {}, "invalid type"},
        EnvelopeCase{R"({"id":5,"req":"files.list"})", 0, {}, "not supported yet"},
        EnvelopeCase{R"({"id":5,"req":31})", 0, {}, "not supported yet"},
        EnvelopeCase{R"({"id":5,"req":"terminal.seen"})", 0, {}, "missing field `terminal`"},
        EnvelopeCase{R"([5,"layout.get"])", 0, {}, "invalid type"},
        EnvelopeCase{R"({"id":5,"req":"layout.get")", 0, {}, "at line 1"}));

TEST(ControlEnvelope, UnknownNameListsAllNames) {
  const auto r = Request::from_body(R"({"id":1,"req":"nope"})", families());
  ASSERT_FALSE(r.has_value());
  for (const auto text : name_texts()) {
    // Searching with the backquotes keeps a name from passing merely because it is part of a
    // longer one.
    EXPECT_NE(r.error().message.find(fmt::format("`{}`", text)), std::string::npos) << text;
  }
}

// Follows one Table through accepted and refused plugs, then reads requests with it. plug returns
// false when it refuses, either because the name is taken or because the body uses a key of the
// envelope.
TEST(ControlTable, PlugsOncePerNameAndRefusesEnvelopeKeys) {
  Table t;
  EXPECT_FALSE(t.plugged(Name::FilesList));
  EXPECT_TRUE(t.plug<Probe>(Name::FilesList));
  EXPECT_FALSE(t.plug<Probe>(Name::FilesList));
  EXPECT_TRUE(t.plug<Probe>(Name::FilesClose));  // one type may serve several names
  EXPECT_FALSE(t.plug<Shadow>(Name::GitWatch));
  // A refused plug leaves the name unplugged.
  EXPECT_FALSE(t.plugged(Name::GitWatch));

  const auto r = Request::from_body(R"({"id":2,"req":"files.close","word":"w"})", t);
  ASSERT_TRUE(r.has_value()) << r.error().message;
  EXPECT_EQ(r->req.name, Name::FilesClose);
  ASSERT_NE(r->req.get<Probe>(), nullptr);
  EXPECT_EQ(r->req.get<Probe>()->word, "w");
  // Asking for a type other than the plugged one gives null, not a reinterpretation of the body.
  EXPECT_EQ(r->req.get<req::LayoutGet>(), nullptr);

  EXPECT_FALSE(t.plug<Clashing>(Name::GitStage));
  // Succeeds on the same name because the refusal of Clashing just before did not occupy it.
  EXPECT_TRUE(t.plug<Either>(Name::GitStage));
  // The tag "kind" and the key "a" of the chosen alternative both lie flat beside "id" and "req",
  // in whatever order.
  const auto u = Request::from_body(R"({"id":3,"kind":"alpha","req":"git.stage","a":"x"})", t);
  ASSERT_TRUE(u.has_value()) << u.error().message;
  ASSERT_NE(u->req.get<Either>(), nullptr);
  EXPECT_EQ(std::get<Alpha>(u->req.get<Either>()->value).a, "x");
  const auto bad = Request::from_body(R"({"id":3,"kind":"gamma","req":"git.stage"})", t);
  ASSERT_FALSE(bad.has_value());
  EXPECT_NE(bad.error().message.find("unknown variant `gamma`"), std::string::npos);
}

// The text is compared byte by byte and then read again, so writer and reader are held to the same
// format. A body without keys leaves just the envelope.
TEST(ControlEnvelope, WindowWritesIdReqThenKeysInOrder) {
  req::TerminalResize body;
  body.terminal = *TerminalId::from_str("000102030405060708090a0b0c0d0e0f");
  body.cols = 120;
  body.rows = 40;
  const auto text = request_text(7, Name::TerminalResize, body);
  EXPECT_EQ(text,
            R"({"id":7,"req":"terminal.resize","terminal":"000102030405060708090a0b0c0d0e0f",)"
            R"("cols":120,"rows":40})");
  const auto back = Request::from_body(text, families());
  ASSERT_TRUE(back.has_value()) << back.error().message;
  EXPECT_EQ(back->req.get<req::TerminalResize>()->cols, 120);
  EXPECT_EQ(request_text(1, Name::LayoutGet, req::LayoutGet{}), R"({"id":1,"req":"layout.get"})");
}

// Each code must go to its word and back. The fixed indexes pin the table order, so a code
// inserted in the middle fails here even if its own word is right.
TEST(ControlCodes, FortyWordsInTableOrderAndErrorIsNoCode) {
  std::set<std::string_view> seen;
  for (std::size_t k = 0; k < kCodeCount; ++k) {
    const auto code = static_cast<ErrorCode>(k);
    EXPECT_TRUE(seen.insert(as_str(code)).second);
    EXPECT_EQ(code_from_word(as_str(code)), code);
  }
  EXPECT_EQ(as_str(ErrorCode::cannot_save), "cannot-save");
  EXPECT_EQ(as_str(static_cast<ErrorCode>(9)), "too-large");
  EXPECT_EQ(as_str(static_cast<ErrorCode>(19)), "does-not-answer");
  EXPECT_EQ(as_str(static_cast<ErrorCode>(27)), "no-default-branch");
  EXPECT_EQ(as_str(static_cast<ErrorCode>(39)), "unknown");
  // "error" stands for having no particular code, so it must not read as one; each word in the
  // loop above does read back.
  EXPECT_EQ(code_from_word("error"), std::nullopt);
  EXPECT_EQ(code_from_word("Not-Found"), std::nullopt);
}

// Keys come out sorted whatever order they were given in: "b" before "a" in the value is written
// as "a" before "b", and "code", "err" and "re" follow the same rule.
TEST(ControlReply, WireBytes) {
  EXPECT_EQ(Reply::ok(9, json::Value::parse(R"({"b":1,"a":2})")).to_text(),
            R"({"ok":{"a":2,"b":1},"re":9})");
  EXPECT_EQ(Reply::ok(1).to_text(), R"({"ok":null,"re":1})");
  EXPECT_EQ(Reply::err(3, "m", ErrorCode::not_found).to_text(),
            R"({"code":"not-found","err":"m","re":3})");
  EXPECT_EQ(Reply::err(3, "m").to_text(), R"({"err":"m","re":3})");
  EXPECT_EQ(Reply::err(3, "m", ErrorCode::error).to_text(), R"({"err":"m","re":3})");
  // The generic error is dropped when the reply is made, not just when it is written, so it equals
  // a reply made without a code.
  EXPECT_EQ(Reply::err(3, "m", ErrorCode::error).error()->code, std::nullopt);
  // Records inside replies come out sorted too.
  Asks asks;
  asks.threads = 2;
  EXPECT_EQ(Reply::ok_record(4, asks).to_text(), R"({"ok":{"asks":[],"threads":2},"re":4})");
  const auto frame = Reply::ok(1).to_frame();
  EXPECT_EQ(frame.kind, Kind::Control);
  EXPECT_EQ(frame.body, R"({"ok":null,"re":1})");
}

TEST(ControlReply, OversizedReplyBecomesTooLargeForTheSameId) {
  // {"ok":"<s>","re":7} has 16 bytes around s.
  const std::string fits(kMaxBody - 16, 'x');
  const auto at_limit = reply_body(Reply::ok(7, fits));
  EXPECT_EQ(at_limit.size(), kMaxBody);
  EXPECT_TRUE(fits_frame(at_limit.size()));

  // One byte more and the whole reply is replaced by a short error. It keeps the id 7, so the peer
  // can still match it to its request.
  const auto over = reply_body(Reply::ok(7, fits + "x"));
  EXPECT_EQ(over, R"({"code":"too-large","err":"the reply is too large","re":7})");
  EXPECT_FALSE(fits_frame(kMaxBody + 1));

  // Error replies are held to the limit too, and the replacement has its own code and text rather
  // than a cut piece of the original.
  const auto big_error = reply_body(Reply::err(8, std::string(kMaxBody, 'e')));
  EXPECT_EQ(big_error, R"({"code":"too-large","err":"the reply is too large","re":8})");

  // A record written straight to text meets the same limit.
  Asks many;
  many.threads = 1;
  std::string one(1000, 'q');
  // Adds commands of 1000 characters until they alone reach kMaxBody; with 2500 as the limit that
  // would be three. The keys and ids around them then push the text over it.
  for (std::size_t n = 0; n * 1000 < kMaxBody; ++n) {
    many.asks.push_back({TerminalId{}, Private(one)});
  }
  EXPECT_EQ(reply_body(Reply::ok_record(9, many)),
            R"({"code":"too-large","err":"the reply is too large","re":9})");
}

// A record reply is held as its text; whoever looks at it sees the same reply as one made from
// its tree.
TEST(ControlReply, WrittenRecordRepliesAreTheirTreesReplies) {
  Asks asks;
  asks.threads = 3;
  // The quotes and the line break need escaping, so a writer that escapes differently from the
  // tree would show up here.
  asks.asks.push_back({TerminalId{}, Private("a \"quoted\" line\n")});
  const Reply written = Reply::ok_record(11, asks);
  const Reply tree = Reply::ok(11, record::to_value(asks));
  EXPECT_EQ(written.to_text(), tree.to_text());
  EXPECT_EQ(written.to_value(), tree.to_value());
  ASSERT_NE(written.value(), nullptr);
  EXPECT_EQ(*written.value(), *tree.value());
  EXPECT_TRUE(written.is_ok());
  EXPECT_EQ(written.error(), nullptr);
  // Compared in both directions because the two sides hold their content in different forms.
  EXPECT_EQ(written, tree);
  EXPECT_EQ(tree, written);
  EXPECT_NE(written, Reply::ok_record(12, asks));
  EXPECT_NE(written, Reply::err(11, "m"));
  asks.threads = 4;
  // asks was changed after written was made, and written still stands for 3 threads.
  EXPECT_NE(written, Reply::ok_record(11, asks));
}

struct ReadCase {
  std::string body;
  std::string failure;  // empty: a reply
};

TEST(ControlReply, WindowReadsReplies) {
  // "re" must be a non-negative integer, and exactly one of "ok" and "err" must be there: both
  // together get the same refusal as neither, and so does an "err" that is not a string.
  const ReadCase cases[] = {
      {R"({"re":"3","ok":1})", "a reply has no request id"},
      {R"({"re":-3,"ok":1})", "a reply has no request id"},
      {R"({"re":3})", "a reply holds neither ok nor err"},
      {R"({"re":3,"ok":1,"err":"m"})", "a reply holds neither ok nor err"},
      {R"({"re":3,"err":5})", "a reply holds neither ok nor err"},
  };
  for (const auto& c : cases) {
    const auto r = Reply::from_value(json::Value::parse(c.body));
    ASSERT_FALSE(r.has_value()) << c.body;
    EXPECT_EQ(r.error().message, c.failure) << c.body;
  }
  // The presence of "ok" counts, not its value, so null is a complete answer.
  const auto null_ok = Reply::from_value(json::Value::parse(R"({"re":3,"ok":null})"));
  ASSERT_TRUE(null_ok.has_value());
  EXPECT_EQ(*null_ok, Reply::ok(3, nullptr));

  const auto coded = Reply::from_value(json::Value::parse(R"({"code":"busy","err":"m","re":4})"));
  ASSERT_TRUE(coded.has_value());
  EXPECT_EQ(*coded, Reply::err(4, "m", ErrorCode::busy));
  // A code that is unknown, generic or not even a string is dropped and the error itself survives,
  // so a peer can send a new code without its reply being lost.
  for (const auto* odd : {R"({"code":"error","err":"m","re":4})", R"({"code":7,"err":"m","re":4})",
                          R"({"code":"whatever","err":"m","re":4})"}) {
    const auto r = Reply::from_value(json::Value::parse(odd));
    ASSERT_TRUE(r.has_value()) << odd;
    EXPECT_EQ(*r, Reply::err(4, "m")) << odd;
  }
  // Round trip of what the daemon writes.
  const auto sent = Reply::err(5, "gone away", ErrorCode::gone);
  EXPECT_EQ(Reply::from_value(sent.to_value()), sent);
  // is_reply asks for less than from_value: an object with just "re" counts as a reply here,
  // though from_value would refuse it for having neither result.
  EXPECT_TRUE(is_reply(json::Value::parse(R"({"re":1})")));
  EXPECT_FALSE(is_reply(json::Value::parse(R"({"ev":"stopping"})")));
}

// The three members of the result describe the outcome. A request that reads leaves reply and
// failure empty; a bad one with a usable id sets reply and failure; a bad one without an id sets
// failure alone.
TEST(ControlIntake, WhatTheConnectionDoesWithEachBody) {
  const auto t = families();
  const auto unknown = Reply::err(4, std::string(kUnknownRequest));

  auto read = take(R"({"id":4,"req":"terminal.list"})", t);
  ASSERT_TRUE(read.request.has_value());
  EXPECT_FALSE(read.reply.has_value());
  EXPECT_TRUE(read.failure.empty());

  // Read failures with a usable id get the one reply without code, whatever the reason.
  for (const auto* body : {R"({"id":4,"req":"nope"})", R"({"id":4,"req":"terminal.seen"})",
                           R"({"id":4,"req":"files.list","project":1})",
                           R"({"id":4,"req":"terminal.resize","terminal":"x","cols":1,"rows":1})"}) {
    const auto in = take(body, t);
    EXPECT_FALSE(in.request.has_value()) << body;
    ASSERT_TRUE(in.reply.has_value()) << body;
    EXPECT_EQ(*in.reply, unknown) << body;
    EXPECT_EQ(in.reply->to_text(), R"({"err":"the daemon does not know this request","re":4})");
    // The detailed reason stays on this side in failure, while the peer gets the fixed text.
    EXPECT_FALSE(in.failure.empty());
  }
  // No usable id, or no JSON: the connection closes.
  for (const auto* body : {R"({"req":"nope"})", R"({"id":-4,"req":"nope"})",
                           R"({"id":"4","req":"nope"})", "{", "[4]"}) {
    const auto in = take(body, t);
    EXPECT_FALSE(in.request.has_value()) << body;
    EXPECT_FALSE(in.reply.has_value()) << body;
    EXPECT_FALSE(in.failure.empty()) << body;
  }
}

// families() has no body for git.diff, so the ordinary path would answer that the request is
// unknown. The coded reply shows that the check on "against" comes first, and the row with 43
// shows that it also recognizes the name by index.
TEST(ControlIntake, DiffAgainstBaseIsAnsweredBeforeReading) {
  const auto t = families();
  const auto expected = R"({"code":"invalid","err":"a diff from the base does not exist any more","re":9})";
  for (const auto* body : {R"({"id":9,"req":"git.diff","against":"base","project":1})",
                           R"({"id":9,"req":43,"against":"base"})"}) {
    const auto in = take(body, t);
    ASSERT_TRUE(in.reply.has_value()) << body;
    EXPECT_EQ(in.reply->to_text(), expected);
    EXPECT_FALSE(in.request.has_value());
  }
  // Another "against", another request or no usable id: the ordinary path.
  EXPECT_EQ(take(R"({"id":9,"req":"git.diff","against":"head"})", t).reply,
            Reply::err(9, std::string(kUnknownRequest)));
  EXPECT_EQ(take(R"({"id":9,"req":"file.read","against":"base"})", t).reply,
            Reply::err(9, std::string(kUnknownRequest)));
  // Without an id there is nothing to address a reply to, so even this special case gives none.
  EXPECT_FALSE(take(R"({"req":"git.diff","against":"base"})", t).reply.has_value());
}

}  // namespace
