// The window's reading of the daemon's control bodies: the classification of a body, the codes of
// failed replies, requests as written, and the three reading contexts.
#include "app/codec/codec.hpp"

#include <gtest/gtest.h>

#include "protocol/control_files.hpp"
#include "protocol/control_layout.hpp"
#include "protocol/project_start.hpp"

namespace brelk::app::codec {
namespace {

namespace ev = control::ev;

// The text must stay one that from_str accepts, since the result is dereferenced unchecked during
// static initialisation, before a test could report it. The same 32 digits are also written out in
// bodies further down, so they change together.
const FolderId kFolder = *FolderId::from_str("00112233445566778899aabbccddeeff");

// What a body read as: "reply <id> ok <value>", "reply <id> err <code> <message>",
// "event <name>" or "fails <message>" (with " re <id>" when the failure names its request).
std::string outcome(std::string_view body) {
  auto read = from_daemon(body);
  if (!read) {
    std::string out = "fails " + read.error().message;
    // The id goes last and only when present, so an exact comparison also proves its absence:
    // {"re":6} ends in "re 6", while {"re":-1,"ok":1} ends at the message.
    if (read.error().reply_to) out += " re " + std::to_string(*read.error().reply_to);
    return out;
  }
  if (const auto* reply = std::get_if<control::Reply>(&*read)) {
    if (const auto* error = reply->error()) {
      return "reply " + std::to_string(reply->id) + " err " + std::string(ThreadError::of(*error).code_word()) + " " +
             error->message;
    }
    return "reply " + std::to_string(reply->id) + " ok " + json::dump(*reply->value());
  }
  return "event " + std::string(std::get<control::Event>(*read).name());
}

TEST(FromDaemon, ClassifiesBodiesAsRepliesEventsOrTheirFailure) {
  struct Case {
    std::string_view body;
    std::string want;
  };
  const Case cases[] = {
      // Replies: any value, null and {} included; "ev" is not looked at.
      {R"({"re":3,"ok":null})", "reply 3 ok null"},
      {R"({"re":3,"ok":{}})", "reply 3 ok {}"},
      {R"({"ok":[1,"x"],"re":18446744073709551615,"other":1})", "reply 18446744073709551615 ok [1,\"x\"]"},
      {R"({"re":4,"ev":"stopping","ok":true})", "reply 4 ok true"},
      {R"({"re":5,"err":"no such folder","code":"rate-limit"})", "reply 5 err rate-limit no such folder"},
      {R"({"re":5,"err":"x"})", "reply 5 err error x"},
      // The request id.
      {R"({"re":-1,"ok":1})", "fails a reply has no request id"},
      {R"({"re":1.5,"ok":1})", "fails a reply has no request id"},
      {R"({"re":1e3,"ok":1})", "fails a reply has no request id"},
      {R"({"re":"5","ok":1})", "fails a reply has no request id"},
      {R"({"re":null,"ok":1})", "fails a reply has no request id"},
      // Neither ok nor err: the id read, so the failure carries it.
      {R"({"re":6,"ok":1,"err":"x"})", "fails a reply holds neither ok nor err re 6"},
      {R"({"re":6})", "fails a reply holds neither ok nor err re 6"},
      {R"({"re":6,"err":7})", "fails a reply holds neither ok nor err re 6"},
      // Not an object.
      {R"([1,2])", "fails a control message is not an object"},
      {R"("re")", "fails a control message is not an object"},
      {R"(12)", "fails a control message is not an object"},
      {R"(null)", "fails a control message is not an object"},
      // Neither a reply nor an event.
      {R"({})", "fails a control message is neither a reply nor an event"},
      {R"({"ok":1,"id":3})", "fails a control message is neither a reply nor an event"},
      // Events, and the event reader's own failures.
      {R"({"ev":"stopping","cause":"sigterm"})", "event stopping"},
      {R"({"cause":"request","ev":"stopping"})", "event stopping"},
      {R"({"ev":"files.indexed","project":4})", "event files.indexed"},
  };
  for (const auto& c : cases) EXPECT_EQ(outcome(c.body), c.want) << c.body;

  const std::string unknown = outcome(R"({"ev":"no.such.event"})");
  EXPECT_TRUE(unknown.starts_with("fails unknown variant `no.such.event`")) << unknown;
  const std::string missing = outcome(R"({"ev":"stopping"})");
  EXPECT_EQ(missing, "fails missing field `cause`");
  // Text that is not one JSON value fails with the parser's own message.
  for (std::string_view bad : {R"({"re":1,"ok":1} x)", R"({"re":1,)", ""}) {
    // The three texts are a whole object with something after it, an object cut off after a comma,
    // and nothing at all. A reader that stopped at the first closing brace would take the first
    // for a good reply.
    auto read = from_daemon(bad);
    ASSERT_FALSE(read) << bad;
    // The first two texts contain "re":1, yet no id may be reported: an id counts once the whole
    // body has parsed.
    EXPECT_FALSE(read.error().reply_to);
    EXPECT_NE(read.error().message, kNotAnObject);
  }
  // Trailing white space is fine.
  EXPECT_EQ(outcome("{\"re\":1,\"ok\":2} \n\t"), "reply 1 ok 2");
}

TEST(FromDaemon, ABodyDeeperThanTheParserAllowsFailsAsOneThatDoesNotRead) {
  // The brackets balance, so the text is well formed, and the object adds one more level:
  // kMaxDepth + 11 in all.
  const std::string deep = R"({"ev":"lsp.status","x":)" + std::string(json::kMaxDepth + 10, '[') +
                           std::string(json::kMaxDepth + 10, ']') + "}";
  auto read = from_daemon(deep);
  ASSERT_FALSE(read);
  EXPECT_FALSE(read.error().reply_to);
}

TEST(FromDaemon, TheDaemonsRepliesReadBackEqual) {
  const control::Reply replies[] = {
      control::Reply::ok(1, json::Value{{"saved", true}, {"list", {1, 2}}}),
      control::Reply::ok(2),
      control::Reply::err(3, "the folder is gone", control::ErrorCode::gone),
      control::Reply::err(4, "no code"),
      control::Reply::ok_record(5, control::req::OnPath{ProjectId{7}, kFolder, "a/ü.txt"}),
  };
  for (const auto& sent : replies) {
    // The daemon's own writer makes the text, so this compares writer with reader and pins no
    // spelling of the JSON. A change made alike to both sides passes here.
    auto read = from_daemon(sent.to_text());
    ASSERT_TRUE(read) << sent.to_text() << ": " << read.error().message;
    const auto* back = std::get_if<control::Reply>(&*read);
    ASSERT_TRUE(back) << sent.to_text();
    EXPECT_EQ(*back, sent) << sent.to_text();
  }
}

TEST(ErrorCodes, FromTheCodeFieldOfAReply) {
  // Every word the daemon writes reads as its code.
  for (std::size_t k = 0; k < 40; ++k) {
    const auto code = static_cast<ErrorCode>(k);
    const json::Value word = std::string(control::as_str(code));
    EXPECT_EQ(code_from_field(&word), code) << json::dump(word);
  }
  struct Case {
    std::optional<json::Value> member;
    ErrorCode want;
  };
  // Matching is exact in case and white space, so "RATE-LIMIT" and "rate-limit " fall back to
  // error, as do values that are not strings. "unknown" is a code word of its own and not the name
  // of the fallback.
  const Case cases[] = {
      {std::nullopt, ErrorCode::error},
      {json::Value(nullptr), ErrorCode::error},
      {json::Value("error"), ErrorCode::error},
      {json::Value("RATE-LIMIT"), ErrorCode::error},
      {json::Value("rate-limit "), ErrorCode::error},
      {json::Value("no-such-code"), ErrorCode::error},
      {json::Value(""), ErrorCode::error},
      {json::Value(3), ErrorCode::error},
      {json::Value::array({"gone"}), ErrorCode::error},
      {json::Value{{"gone", nullptr}}, ErrorCode::error},
      {json::Value("rate-limit"), ErrorCode::rate_limit},
      {json::Value("cannot-save"), ErrorCode::cannot_save},
      {json::Value("unknown"), ErrorCode::unknown},
  };
  for (const auto& c : cases) {
    // An absent key is passed as a null pointer, while a JSON null arrives as a pointer to a null
    // value; the two are separate inputs with the same result.
    const json::Value* member = c.member ? &*c.member : nullptr;
    const std::string shown = c.member ? json::dump(*c.member) : "absent";
    EXPECT_EQ(code_from_field(member), c.want) << shown;
    // A failed reply with that member carries the same code.
    json::Value body{{"re", 1}, {"err", "x"}};
    if (c.member) body["code"] = *c.member;
    // A code that does not read must not spoil the reply: {"re":1,"err":"x","code":3} is still a
    // failed reply, with the code error.
    auto read = from_daemon(json::dump(body));
    ASSERT_TRUE(read) << shown;
    EXPECT_EQ(ThreadError::of(*std::get<control::Reply>(*read).error()).code, c.want) << shown;
  }
}

TEST(Requests, AreWrittenAsTheProtocolWritesThem) {
  using control::Name;
  // The path mixes characters of two, three and four UTF-8 bytes with a quote, a backslash and
  // control characters, to exercise the escaping. The space after \x7f matters: a hex escape runs
  // on over hex digits, so it would otherwise swallow the "e" of "end".
  const std::string awkward = "dir/ü€𝄞 \"q\" \\ \x01\x1f\n\t\x7f end";
  struct Case {
    Request request;
    std::string want;
  };
  // The expected text comes from the protocol's own writer, so the window's requests must match it
  // byte for byte. The id is the largest unsigned 64-bit value, one project id is negative, and
  // one path holds bytes that are not valid UTF-8.
  const Case cases[] = {
      {Request::of<Name::FilesList>(control::req::FilesList{ProjectId{7}, kFolder, awkward, std::nullopt}),
       control::request_text(18446744073709551615u, Name::FilesList,
                             control::req::FilesList{ProjectId{7}, kFolder, awkward, std::nullopt})},
      {Request::of<Name::FileRead>(control::req::OnPath{ProjectId{-3}, kFolder, "bad \xff\xfe bytes"}),
       control::request_text(18446744073709551615u, Name::FileRead,
                             control::req::OnPath{ProjectId{-3}, kFolder, "bad \xff\xfe bytes"})},
      {Request::of<Name::LayoutGet>(control::req::LayoutGet{}),
       control::request_text(18446744073709551615u, Name::LayoutGet, control::req::LayoutGet{})},
  };
  for (const auto& c : cases) {
    // The prefix shows that serialize appends to the caller's string and leaves what is there
    // alone.
    std::string out = "kept:";
    c.request.serialize(18446744073709551615u, out);
    EXPECT_EQ(out, "kept:" + c.want);
    EXPECT_EQ(c.request.to_text(18446744073709551615u), c.want);
    // The parentheses around the Frame are needed: the macro would take the comma inside the
    // braces as the start of another argument.
    EXPECT_EQ(c.request.to_frame(18446744073709551615u), (Frame{c.want, Kind::Control}));
  }
  // These two pin the literal text, which a comparison of two writers cannot do: "id" and "req"
  // come first, then the record's keys in order, and an empty record adds none.
  EXPECT_EQ(Request::of<Name::LayoutGet>(control::req::LayoutGet{}).to_text(7), R"({"id":7,"req":"layout.get"})");
  EXPECT_EQ(Request::of<Name::FileRead>(control::req::OnPath{ProjectId{7}, kFolder, "a"}).to_text(0),
            R"({"id":0,"req":"file.read","project":7,"folder":"00112233445566778899aabbccddeeff","path":"a"})");
}

// ---- reading contexts ----

struct Context {
  // Printed as the trace of a failure, and also compared with "event body" below to pick an
  // expectation, so a new name has to be changed there too.
  const char* name;
  record::Policy policy;
};
const Context kContexts[] = {{"event body", kEventBody}, {"reply value", kReplyValue}, {"UI argument", kUiArgument}};

// Being a template with the same signature for every T, reads<T> can be stored in a table as a
// function pointer. The text must be valid JSON, because the parse is dereferenced unchecked;
// false then means that the record refused the value.
template <class T>
bool reads(std::string_view text, record::Policy policy) {
  return record::from_value<T>(*json::parse(text), policy).has_value();
}

// A record of our own that holds a record never read from an array.
struct HoldsStartFailed {
  StartFailed failed;
  static constexpr std::string_view record_name = "HoldsStartFailed";
  static auto fields() { return std::tuple{record::field("failed", &HoldsStartFailed::failed)}; }
};

TEST(Contexts, IntegerTagsOnlyForMarkedUnionsAndOnlyInEventBodies) {
  struct Case {
    std::string_view text;
    bool event_body;  // reads there; never in a reply value or a UI argument
    bool (*read)(std::string_view, record::Policy);
  };
  const Case cases[] = {
      {R"({"kind":0})", true, reads<FolderState>},
      {R"({"kind":6,"cause":"gone","near":"/srv"})", true, reads<FolderState>},
      {R"({"kind":8})", false, reads<FolderState>},
      {R"({"kind":-1})", false, reads<FolderState>},
      {R"({"kind":4})", true, reads<AgentActivity>},
      {R"({"kind":1,"reason":"no-git"})", true, reads<changes::SessionChanges>},
      // Unions without the mark: never.
      {R"({"kind":1})", false, reads<control::Notice>},
      {R"({"ev":0,"cause":"sigterm"})", false, reads<control::Event>},
      // Names read in every context.
      {R"({"kind":"reading"})", true, reads<FolderState>},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.read(c.text, kEventBody), c.event_body) << c.text;
    // The text tells which form the tag has, since "kind":" with an opening quote occurs just
    // where it is a name. So {"kind":0} is expected to read in an event body alone, and
    // {"kind":"reading"} here too. A new case must be written without a space after the colon.
    EXPECT_EQ(c.read(c.text, kReplyValue), c.event_body && c.text.find("\"kind\":\"") != std::string_view::npos)
        << c.text;
    EXPECT_EQ(c.read(c.text, kUiArgument), c.event_body && c.text.find("\"kind\":\"") != std::string_view::npos)
        << c.text;
    // There is no event_body term here: a named tag is expected to read, so a case whose name must
    // fail does not fit this table.
    EXPECT_EQ(c.read(c.text, record::Policy{}), c.text.find("\"kind\":\"") != std::string_view::npos) << c.text;
  }
  // Through from_daemon: a folder's state as a position reads in its event; "ev" never.
  const std::string state = R"({"ev":"folder.state","project":1,"folder":"00112233445566778899aabbccddeeff","state":)";
  EXPECT_EQ(outcome(state + R"({"kind":3}})"), "event folder.state");
  EXPECT_TRUE(outcome(R"({"ev":12,"project":1})").starts_with("fails invalid type: integer `12`")) << outcome(R"({"ev":12})");
  EXPECT_TRUE(outcome(R"({"ev":"notices","list":[{"kind":1}]})").starts_with("fails invalid type: integer `1`"));
}

TEST(Contexts, EnumerationObjectsAndNestedArraysInEveryWindowContext) {
  // The values stand for project, name, image, reason, removed, kept and made_by; the array forms
  // below follow the same order.
  StartFailed failed{ProjectId{4}, "shop", "img", "why", {"a"}, {KeptWorktree{"img2", "kept"}}, "you"};
  json::Value as_object = record::to_value(failed);
  json::Value kept_as_array = as_object;
  kept_as_array["kept"] = json::Value::array({json::Value::array({"img2", "kept"})});
  const std::string folder_array = R"({"kind":"missing","cause":{"unmounted":null},"near":"/srv"})";
  for (const auto& c : kContexts) {
    SCOPED_TRACE(c.name);
    // {"word":null} for any enumeration, marked or not; {"word":{}} in event bodies only.
    EXPECT_TRUE(reads<ev::Stopping>(R"({"cause":{"sigterm":null}})", c.policy));
    // Comparing through a string_view compares the characters; two const char pointers would
    // compare addresses.
    EXPECT_EQ(reads<ev::Stopping>(R"({"cause":{"sigterm":{}}})", c.policy), c.name == std::string_view("event body"));
    // The word's value must be empty, and a single key must name the word: more content, or a
    // second key, is refused even where the form itself is allowed.
    EXPECT_FALSE(reads<ev::Stopping>(R"({"cause":{"sigterm":{"x":null}}})", c.policy));
    EXPECT_FALSE(reads<ev::Stopping>(R"({"cause":{"sigterm":null,"request":null}})", c.policy));
    // A nested record as the array of its values.
    auto read = record::from_value<StartFailed>(kept_as_array, c.policy);
    ASSERT_TRUE(read) << read.error().message;
    EXPECT_EQ(*read, failed);
    // Not the outer record, and never one marked without an array form.
    EXPECT_FALSE(record::from_value<StartFailed>(json::Value::array({4, "shop", "img", "why", {"a"}, {}, "you"}),
                                                 c.policy));
    json::Value holder{{"failed", json::Value::array({4, "shop", "img", "why", {"a"}, {}, "you"})}};
    auto held = record::from_value<HoldsStartFailed>(holder, c.policy);
    ASSERT_FALSE(held);
    // The message names StartFailed, so the sequence itself was refused and not one of its
    // elements.
    EXPECT_EQ(held.error().message, "invalid type: sequence, expected struct StartFailed");
    EXPECT_TRUE(record::from_value<HoldsStartFailed>(json::Value{{"failed", as_object}}, c.policy));
  }
  // The daemon's reader takes neither.
  EXPECT_FALSE(reads<ev::Stopping>(R"({"cause":{"sigterm":null}})", record::Policy{}));
  auto strict = record::from_value<StartFailed>(kept_as_array, record::Policy{});
  ASSERT_FALSE(strict);
  // The struct named is the inner KeptWorktree: the outer object was accepted, and reading stopped
  // at the array inside "kept".
  EXPECT_EQ(strict.error().message, "invalid type: sequence, expected struct KeptWorktree");
  // A reply's "record.write" value as the object form of its word.
  EXPECT_EQ(write_result(json::Value{{"waiting", nullptr}}), WriteResult::waiting);
  // The merged records keep to objects in events.
  EXPECT_TRUE(outcome(R"({"ev":"threads.changed","project":1,"threads":[[1]]})").starts_with("fails invalid type: sequence"))
      << outcome(R"({"ev":"threads.changed","project":1,"threads":[[1]]})");
}

TEST(Contexts, ADefaultedKeyRefusesNull) {
  Folder folder;
  folder.id = kFolder;
  folder.path = "/srv/shop";
  folder.state = FolderState{folder_state::Reading{}};
  json::Value value = record::to_value(folder);
  for (const auto& c : kContexts) {
    SCOPED_TRACE(c.name);
    auto absent = record::from_value<Folder>(value, c.policy);
    ASSERT_TRUE(absent) << absent.error().message;
    EXPECT_FALSE(absent->made);
    // The default stands in for a missing key alone; a null that is present is read as a boolean
    // and refused.
    value["made"] = nullptr;
    auto null = record::from_value<Folder>(value, c.policy);
    ASSERT_FALSE(null);
    EXPECT_EQ(null.error().message, "invalid type: null, expected a boolean");
    // The value is shared by the rounds, so the null has to go before the next context tests the
    // absent key.
    value.erase("made");
  }
}

}  // namespace
}  // namespace brelk::app::codec
