// Spec records: list, context, store and row records in both writing modes with the keys they
// leave out, the snapshot texts, the small parsers, the request bodies and the events.
#include "protocol/spec.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "protocol/spec_requests.hpp"
#include "protocol/spec_rows.hpp"
#include "protocol/spec_store.hpp"
#include "protocol/tests/domain_util.hpp"

namespace brelk {
namespace {

using testing::event_text;
using testing::read;
using testing::refusal;
using testing::reply_text;

// Pins the JSON texts of the spec records: what is written, which keys are left out and how the
// readers word a refusal. Records are written with record::to_text in declared key order and with
// reply_text in sorted order, while events go through event_text, which puts ev first. Reading
// goes through read and refusal, or through record::from_text, whose messages also carry a line
// and column. This helper builds a head with just its basic fields set; the SpecHead test writes
// it as it is and then fills a copy.
SpecHead bare_head() {
  SpecHead h;
  h.id = "12";
  h.format = SpecFormat::openspec;
  h.name = "login";
  h.path = "openspec/changes/login";
  h.how = SpecHow::work;
  return h;
}

// Matching is exact: case counts and spaces are not trimmed. The archived form alone carries a
// name after its colon.
TEST(SpecEnd, ParseAndText) {
  using K = SpecEnd::Kind;
  // The name is what follows the first colon, so "archived:a:b:c" gives "a:b:c" and "archived:"
  // gives an empty name. Without the colon, "archived" is refused.
  const std::vector<std::pair<std::string, std::optional<SpecEnd>>> cases = {
      {"open", SpecEnd{K::open, ""}},
      {"done", SpecEnd{K::done, ""}},
      {"missing", SpecEnd{K::missing, ""}},
      {"elsewhere", SpecEnd{K::elsewhere, ""}},
      {"archived:2024-01-02-login", SpecEnd::archived("2024-01-02-login")},
      {"archived:", SpecEnd::archived("")},
      {"archived:a:b:c", SpecEnd::archived("a:b:c")},
      {"Open", std::nullopt},
      {"DONE", std::nullopt},
      {" open", std::nullopt},
      {"archived", std::nullopt},
      {"Archived:x", std::nullopt},
      {"missinG", std::nullopt},
      {"", std::nullopt},
      {"elsewhere ", std::nullopt},
  };
  for (const auto& [text, end] : cases) {
    EXPECT_EQ(SpecEnd::parse(text), end) << text;
    // Writing back is tried just for accepted texts, because end is empty for the refused ones. It
    // must give the exact text that was parsed.
    if (end) EXPECT_EQ(end->text(), text);
  }
}

TEST(SpecHead, BareAndFullBothModes) {
  // The empty documents list and the open end are written even in the bare head, while unset
  // optional fields and false flags leave no key.
  EXPECT_EQ(reply_text(bare_head()),
            R"({"documents":[],"end":"open","format":"openspec","how":"work","id":"12",)"
            R"("name":"login","path":"openspec/changes/login"})");
  // Starts from the bare head, so the rest of this test changes values that were shown above to be
  // left out or at their defaults.
  SpecHead h = bare_head();
  h.folder = *FolderId::from_str("00112233445566778899aabbccddeeff");
  h.base = "main";
  h.store = "team";
  h.documents = {SpecDocument{"proposal.md", DocumentKind::proposal},
                 SpecDocument{"tasks.md", DocumentKind::tasks}};
  h.how = SpecHow::call;
  h.agent = "4";
  h.also = {"auth"};
  // The end is written as one string, with the name joined after the colon, and not as an object.
  h.end = SpecEnd::archived("2024-login");
  h.counts = Counts{2, 5};
  h.cause = "merged";
  h.notices = {"repeated number"};
  h.pending = h.gone = h.pinned = h.in_flight = true;
  h.title = "Login";
  h.next = "3";
  // The last member of the parent is absent, and so its entry below ends with the task key.
  h.parents = {Parent{ProjectId{2}, "Plan", "7", "Q1", "4", std::nullopt}};
  // A negative value shows that the number is signed and is written as it stands.
  h.activity = -3;
  h.leaf_next = LeafNext{"12", "3", "1.2", "Write form"};
  // Declared order differs from the order of the assignments above: title sits between gone and
  // pinned, for example. A field moved in the record changes this text but not the sorted one that
  // follows.
  EXPECT_EQ(record::to_text(h),
            R"({"id":"12","format":"openspec","name":"login","path":"openspec/changes/login",)"
            R"("folder":"00112233445566778899aabbccddeeff","base":"main","store":"team",)"
            R"("documents":[{"path":"proposal.md","kind":"proposal"},{"path":"tasks.md",)"
            R"("kind":"tasks"}],"how":"call","agent":"4","also":["auth"],)"
            R"("end":"archived:2024-login","counts":{"done":2,"total":5},"cause":"merged",)"
            R"("notices":["repeated number"],"pending":true,"gone":true,"title":"Login",)"
            R"("pinned":true,"in_flight":true,"next":"3","parents":[{"project":2,"name":"Plan",)"
            R"("spec":"7","title":"Q1","task":"4"}],"activity":-3,"leaf_next":{"spec":"12",)"
            R"("row":"3","number":"1.2","title":"Write form"}})");
  // Sorting reaches the nested records too: each document now has kind before path, although it is
  // declared the other way round.
  EXPECT_EQ(reply_text(h),
            R"({"activity":-3,"agent":"4","also":["auth"],"base":"main","cause":"merged",)"
            R"("counts":{"done":2,"total":5},"documents":[{"kind":"proposal","path":"proposal.md"},)"
            R"({"kind":"tasks","path":"tasks.md"}],"end":"archived:2024-login",)"
            R"("folder":"00112233445566778899aabbccddeeff","format":"openspec","gone":true,)"
            R"("how":"call","id":"12","in_flight":true,"leaf_next":{"number":"1.2","row":"3",)"
            R"("spec":"12","title":"Write form"},"name":"login","next":"3",)"
            R"("notices":["repeated number"],"parents":[{"name":"Plan","project":2,"spec":"7",)"
            R"("task":"4","title":"Q1"}],"path":"openspec/changes/login","pending":true,)"
            R"("pinned":true,"store":"team","title":"Login"})");
  // The round trip needs each set field to survive, and the key left out of the parent must come
  // back as an absent value.
  EXPECT_EQ(read<SpecHead>(record::to_text(h)), h);
}

TEST(SpecList, LeftOutKeys) {
  // An empty list of specs is still written, while lead and initiative vanish when absent.
  EXPECT_EQ(reply_text(SpecList{}), R"({"specs":[]})");
  EXPECT_EQ(reply_text(SpecList{{}, "12", SharedInitiative{"7", 3}}),
            R"({"initiative":{"count":3,"spec":"7"},"lead":"12","specs":[]})");
}

TEST(Snapshot, CountsAndFormatText) {
  EXPECT_EQ(record::to_text(Counts{3, 9}), R"({"done":3,"total":9})");
  // The reader takes keys in any order, although the writer has a fixed one.
  EXPECT_EQ(*record::from_text<Counts>(R"({"total":9,"done":3})"), (Counts{3, 9}));
  // A missing key is known only once the object closes, so the column is that of the closing
  // brace: {"total":9} is 11 characters long.
  EXPECT_EQ(record::from_text<Counts>(R"({"total":9})").error().message,
            "missing field `done` at line 1 column 11");
  EXPECT_EQ(record::from_text<Counts>(R"({"done":1})").error().message,
            "missing field `total` at line 1 column 10");
  // A repeated key is refused even when its value is the same. Column 26 is the closing quote of
  // the second "done", so the refusal comes before its value is read.
  EXPECT_EQ(record::from_text<Counts>(R"({"done":1,"total":2,"done":1})").error().message,
            "duplicate field `done` at line 1 column 26");
  // Messages from refusal carry no position, unlike those of from_text above.
  EXPECT_EQ(refusal<Counts>(R"({"done":-1,"total":2})"),
            "invalid value: integer `-1`, expected u32");
  EXPECT_EQ(record::to_text(SpecFormat::initiative), R"("initiative")");
  EXPECT_EQ(*record::from_text<SpecFormat>(R"("plain")"), SpecFormat::plain);
  // Names are matched with their case, and the message lists the accepted ones in declared order.
  EXPECT_EQ(refusal<SpecFormat>(R"("Plain")"),
            "unknown variant `Plain`, expected one of `openspec`, `plain`, `initiative`");
}

TEST(SpecContextReply, Forms) {
  namespace sc = spec_context;
  // The kind key tells the reader which of the alternatives the reply holds; this one has nothing
  // else to say.
  EXPECT_EQ(reply_text(SpecContextReply{sc::None{}}), R"({"kind":"none"})");
  // A false archived flag and the two absent main fields leave no key here; the next case sets all
  // three.
  EXPECT_EQ(reply_text(SpecContextReply{sc::Delta{"add-login", "auth", false, {}, {}}}),
            R"({"capability":"auth","change":"add-login","kind":"delta"})");
  EXPECT_EQ(reply_text(SpecContextReply{sc::Delta{"add-login", "auth", true, "specs/auth.md", "#"}}),
            R"({"archived":true,"capability":"auth","change":"add-login","kind":"delta",)"
            R"("main_path":"specs/auth.md","main_text":"#"})");
  // A contract writes its empty lists, so a client finds history and touches in each one, unlike
  // the optional fields of a delta.
  EXPECT_EQ(reply_text(SpecContextReply{sc::Contract{"auth", {}, {}}}),
            R"({"capability":"auth","history":[],"kind":"contract","touches":[]})");
  // In declared order kind comes ahead of the fields of the alternative itself; in the sorted form
  // it falls among them.
  EXPECT_EQ(record::to_text(SpecContextReply{sc::Contract{
                "auth", {HistoryLanding{"2024-01-02", "c1", "p", "t"}}, {ActiveDelta{"c2", "q", "u"}}}}),
            R"({"kind":"contract","capability":"auth","history":[{"date":"2024-01-02",)"
            R"("change":"c1","path":"p","text":"t"}],"touches":[{"change":"c2","path":"q",)"
            R"("text":"u"}]})");
  // An empty target list is written for prose as well.
  EXPECT_EQ(reply_text(SpecContextReply{sc::Prose{}}), R"({"kind":"prose","targets":[]})");
  EXPECT_EQ(reply_text(SpecContextReply{sc::Prose{{SpecIdTarget{"R1", "requirement", "a.md"}}}}),
            R"({"kind":"prose","targets":[{"id":"R1","kind":"requirement","path":"a.md"}]})");
}

TEST(SpecStore, RepliesLeaveOutAbsentKeys) {
  // With nothing known yet, the reply holds the ticket and an empty list of homes; version, at and
  // class appear once they are set.
  StoresReply s{"t1", {}, {}, {}, {}};
  EXPECT_EQ(reply_text(s), R"({"homes":[],"ticket":"t1"})");
  // A home that could not be read still writes its empty entries beside the error. Its absent
  // branch and its false flag leave no key.
  SpecHome failed{"h1", HomeKind::repo, "app", {}, false, {}, "not readable"};
  s = StoresReply{"t1", "1.2", 1700000000000, StoreClass::timeout, {failed}};
  EXPECT_EQ(reply_text(s),
            R"({"at":1700000000000,"class":"timeout","homes":[{"entries":[],)"
            R"("error":"not readable","id":"h1","kind":"repo","name":"app"}],"ticket":"t1",)"
            R"("version":"1.2"})");
  // The first entry has both flags false and no counts, so it shrinks to name and format; the
  // second sets all of them. The home itself has no error, and that key is gone.
  SpecHome home{"h2", HomeKind::store, "team", "main", true,
                {HomeEntry{"login", SpecFormat::plain, false, false, {}},
                 HomeEntry{"pay", SpecFormat::openspec, true, true, Counts{1, 2}}},
                {}};
  EXPECT_EQ(record::to_text(home),
            R"({"id":"h2","kind":"store","name":"team","branch":"main","other":true,)"
            R"("entries":[{"name":"login","format":"plain"},{"name":"pay","format":"openspec",)"
            R"("held":true,"hint":true,"counts":{"done":1,"total":2}}]})");
  // The time is written even when no tool was found, and a false store_list is left out with the
  // path and the version.
  EXPECT_EQ(reply_text(CliReply{{}, {}, false, 5000}), R"({"at":5000})");
  EXPECT_EQ(reply_text(CliReply{"/usr/bin/openspec", "0.9", true, 5000}),
            R"({"at":5000,"path":"/usr/bin/openspec","store_list":true,"version":"0.9"})");
  EXPECT_EQ(reply_text(AttachReply{{PickReply{"h1", "login", PickResult::limit}}}),
            R"({"results":[{"home":"h1","name":"login","result":"limit"}]})");
}

// Each class has two names: a capitalised one for the log and a lower-case one in JSON. The two
// must not be mixed up, as the reader refuses the log form.
TEST(StoreClass, SnapshotAndLogForms) {
  const std::vector<std::pair<StoreClass, std::string>> names = {
      {StoreClass::ok, "Ok"}, {StoreClass::absent, "Absent"},
      {StoreClass::failed, "Failed"}, {StoreClass::timeout, "Timeout"}};
  for (const auto& [c, log] : names) {
    EXPECT_EQ(log_name(c), log);
    // Writes and reads back each class, so the two directions cannot drift apart for one of them.
    EXPECT_EQ(*record::from_text<StoreClass>(record::to_text(c)), c);
  }
  // The reader also takes a class as an object with the name as its key and null as its value, and
  // gives the same result as for the plain string.
  EXPECT_EQ(*record::from_text<StoreClass>(R"({"failed":null})"), StoreClass::failed);
  EXPECT_EQ(refusal<StoreClass>(R"("Ok")"),
            "unknown variant `Ok`, expected one of `ok`, `absent`, `failed`, `timeout`");
}

TEST(Pick, Reader) {
  // Unknown keys are passed over, and an absent format stays absent; no default format is filled
  // in.
  EXPECT_EQ(read<Pick>(R"({"home":"h","name":"n","extra":1})"), (Pick{"h", "n", std::nullopt}));
  // Null counts as absent for this optional key.
  EXPECT_EQ(read<Pick>(R"({"home":"h","name":"n","format":null})"), (Pick{"h", "n", std::nullopt}));
  EXPECT_EQ(read<Pick>(R"({"home":"h","name":"n","format":"initiative"})").format,
            SpecFormat::initiative);
  EXPECT_EQ(refusal<Pick>(R"({"home":"h","name":"n","format":"markdown"})"),
            "unknown variant `markdown`, expected one of `openspec`, `plain`, `initiative`");
  EXPECT_EQ(refusal<Pick>(R"({"name":"n"})"), "missing field `home`");
  EXPECT_EQ(refusal<Pick>(R"({"home":"h"})"), "missing field `name`");
  EXPECT_EQ(refusal<Pick>(R"({"home":1,"name":"n"})"), "invalid type: integer `1`, expected a string");
  // Looks for a part of the message, so the position that from_text adds to it is not pinned here.
  // The value given for the repeated key differs, and the text is refused rather than one of the
  // two being picked.
  EXPECT_NE(record::from_text<Pick>(R"({"home":"h","name":"n","home":"g"})")
                .error()
                .message.find("duplicate field `home`"),
            std::string::npos);
  EXPECT_EQ(record::to_text(Pick{"h", "n", std::nullopt}), R"({"home":"h","name":"n"})");
}

TEST(SpecRows, RowsBareAndFull) {
  SpecRow bare{.id = "1", .title = "Write", .marker = Marker::todo, .shown = Marker::doing,
               .depth = 0, .line = 4};
  // The total is written as given: it is 0 beside one row, so it is not counted from the list.
  // Depth 0 is written too, unlike the false flags of the row.
  EXPECT_EQ(reply_text(SpecRows{{bare}, 0}),
            R"({"rows":[{"depth":0,"id":"1","line":4,"marker":"todo","shown":"doing",)"
            R"("title":"Write"}],"total":0})");
  SpecRow row = bare;
  row.number = "1.1";
  row.parent = "0";
  row.group = row.heading = row.cut = row.next = true;
  row.mark = "!";
  row.notes = {"note"};
  row.waits_on = {"2"};
  // The ticket has no second part, and its object below holds the text alone.
  row.ticket = Ticket{"ABC-1", std::nullopt};
  row.merged = "#12";
  row.bullet = StateBullet{"state", "waiting"};
  // The two plain flags are false and leave no key, nor does the empty owners list. The false that
  // does appear, in_start, is an optional value: a present false is written, and the absent one in
  // the next test is left out.
  row.pointer = RowPointer{PointerKind::initiative, std::nullopt, "7", PointerEnd::open,
                           {}, std::nullopt, false, false, std::nullopt};
  // Flags are written in lower case with hyphens, so unknown_marker becomes "unknown-marker".
  row.flags = {RowFlag::unknown_marker, RowFlag::waits_on_missing};
  // 255 is the largest depth that fits in a u8; the refusal below tries 256.
  row.depth = 255;
  EXPECT_EQ(record::to_text(row),
            R"({"id":"1","number":"1.1","title":"Write","marker":"todo","shown":"doing",)"
            R"("depth":255,"parent":"0","line":4,"group":true,"heading":true,"mark":"!",)"
            R"("notes":["note"],"waits_on":["2"],"ticket":{"text":"ABC-1"},"merged":"#12",)"
            R"("bullet":{"key":"state","text":"waiting"},"cut":true,"pointer":{"kind":"initiative",)"
            R"("id":"7","end":"open","in_start":false},"flags":["unknown-marker",)"
            R"("waits-on-missing"],"next":true})");
  // Reading back the full row must restore the absent members as absent and the present false of
  // in_start as present.
  EXPECT_EQ(read<SpecRow>(record::to_text(row)), row);
  EXPECT_EQ(refusal<SpecRow>(R"({"id":"1","title":"","marker":"todo","shown":"todo",)"
                             R"("depth":256,"line":1})"),
            "invalid value: integer `256`, expected u8");
  EXPECT_EQ(SpecRows::capped(5), 5u);
  // 2^40 is held at 4294967295, the largest u32. Plain narrowing would keep the low 32 bits and
  // give 0, which would read as no rows.
  EXPECT_EQ(SpecRows::capped(std::uint64_t{1} << 40), 4294967295u);
}

TEST(SpecRows, PointerOwnersAndTitles) {
  // The pointer and its owners write their ends differently: the pointer's is a bare "archived",
  // while an owner's is a SpecEnd that carries a name, as in "archived:x". The second owner has a
  // default SpecEnd, written as "open", and leaves out its branch and counts.
  RowPointer p{PointerKind::spec, "h", "9", PointerEnd::archived,
               {PointerOwner{ProjectId{3}, "App", "9", "main", Counts{1, 1}, SpecEnd::archived("x")},
                PointerOwner{ProjectId{4}, "Lib", "2", {}, {}, SpecEnd{}}},
               Counts{0, 3}, true, std::nullopt, "org/app"};
  EXPECT_EQ(reply_text(p),
            R"({"counts":{"done":0,"total":3},"differ":true,"end":"archived","home":"h","id":"9",)"
            R"("kind":"spec","owners":[{"branch":"main","counts":{"done":1,"total":1},)"
            R"("end":"archived:x","name":"App","project":3,"spec":"9"},{"end":"open",)"
            R"("name":"Lib","project":4,"spec":"2"}],"repo":"org/app"})");
  EXPECT_EQ(title_name(PointerKind::spec), "Spec");
  EXPECT_EQ(title_name(PointerKind::initiative), "Initiative");
}

TEST(Marker, FromGlyph) {
  const std::vector<std::pair<char32_t, std::optional<Marker>>> cases = {
      {U' ', Marker::todo},      {U'/', Marker::doing},   {U'h', Marker::hold},
      {U'H', Marker::hold},      {U'r', Marker::review},  {U'R', Marker::review},
      {U'x', Marker::done},      {U'X', Marker::done},    {U'>', Marker::deferred},
      {U'-', Marker::dropped},   {U'?', Marker::fog},     {U'*', std::nullopt},
      {U'o', std::nullopt},      {U'\t', std::nullopt},   {U'Y', std::nullopt},
      {U'D', std::nullopt},      {U'\u00D7', std::nullopt}, {U'\u0445', std::nullopt},
      {U'\u2713', std::nullopt}, {U'\0', std::nullopt},
  };
  // The cast prints the code point as a number, which stays legible for the tab and the zero
  // character.
  for (const auto& [c, m] : cases) EXPECT_EQ(marker::from_glyph(c), m) << std::uint32_t(c);
}

TEST(Ticket, Equality) {
  EXPECT_EQ(reply_text(Ticket{"T-1", std::nullopt}), R"({"text":"T-1"})");
  EXPECT_EQ((Ticket{"T-1", std::nullopt}), (Ticket{"T-1", std::nullopt}));
  // An absent second part and an empty one are different values, so equality must not treat "" as
  // missing.
  EXPECT_NE((Ticket{"T-1", std::nullopt}), (Ticket{"T-1", ""}));
  // Equality looks at both parts: this pair differs in the second alone and the next one in the
  // first.
  EXPECT_NE((Ticket{"T-1", "u"}), (Ticket{"T-1", "v"}));
  EXPECT_NE((Ticket{"T-1", "u"}), (Ticket{"T-2", "u"}));
  EXPECT_EQ((StateBullet{"k", "t"}), (StateBullet{"k", "t"}));
  EXPECT_NE((StateBullet{"k", "t"}), (StateBullet{"k", "u"}));
}

// ---- request bodies, read from the whole request object -------------------------------------

TEST(SpecBodies, ReadBesideReqAndId) {
  // The body is read from the object that also holds req and id, so those keys must not disturb it
  // or count towards its own fields.
  EXPECT_EQ(refusal<SpecRef>(R"({"req":"spec.rows","id":3,"project":5})"), "missing field `spec`");
  EXPECT_EQ(read<SpecRef>(R"({"req":"spec.rows","id":3,"project":5,"spec":"7","x":[]})"),
            (SpecRef{ProjectId{5}, "7"}));
  // Numbers in quotes are not converted.
  EXPECT_EQ(refusal<SpecRef>(R"({"project":"5","spec":"7"})"),
            "invalid type: string \"5\", expected i64");
  // 9223372036854775808 is 2^63, one past the largest i64. It is still an integer, so the message
  // speaks of its value and not of its type.
  EXPECT_EQ(refusal<SpecRef>(R"({"project":9223372036854775808,"spec":"7"})"),
            "invalid value: integer `9223372036854775808`, expected i64");
  // A number written with a fraction is refused even when it is whole.
  EXPECT_EQ(refusal<SpecRef>(R"({"project":1.0,"spec":"7"})"),
            "invalid type: floating point `1.0`, expected i64");

  // An absent fresh and a null one both read as false, but a number is not taken as a truth value.
  EXPECT_FALSE(read<SpecsStoresReq>(R"({"req":"specs.stores","id":1,"project":5})").fresh);
  EXPECT_TRUE(read<SpecsStoresReq>(R"({"project":5,"fresh":true})").fresh);
  EXPECT_FALSE(read<SpecsStoresReq>(R"({"project":5,"fresh":null})").fresh);
  EXPECT_EQ(refusal<SpecsStoresReq>(R"({"project":5,"fresh":1})"),
            "invalid type: integer `1`, expected a boolean");
  EXPECT_FALSE(read<SpecsLines>(R"({"project":5,"text":"- [ ] a","initiative":null})").initiative);
  EXPECT_TRUE(read<SpecsLines>(R"({"project":5,"text":"","initiative":true})").initiative);

  // Besides the project, the path is the one key needed here; folder and spec stay absent.
  const SpecContext c = read<SpecContext>(R"({"project":5,"path":"a.md"})");
  EXPECT_FALSE(c.folder);
  EXPECT_FALSE(c.spec);
  EXPECT_EQ(refusal<SpecContext>(R"({"project":5,"spec":"1"})"), "missing field `path`");
  // A folder that is present must be a valid id; a bad one refuses the request rather than being
  // treated as absent.
  EXPECT_EQ(refusal<SpecContext>(R"({"project":5,"path":"a","folder":"nope"})"),
            "not a folder id: \"nope\"");
  EXPECT_EQ(read<SpecContext>(R"({"project":5,"path":"a","folder":null,"spec":null})"),
            (SpecContext{ProjectId{5}, {}, {}, "a"}));

  // The closing brace is left off, so that each case below can add its own ending, with or without
  // a stamp.
  const std::string write = R"({"req":"spec.write","id":2,"project":5,"spec":"1","path":"t.md",)"
                            R"("text":"x")";
  EXPECT_FALSE(read<SpecWrite>(write + "}").stamp);
  EXPECT_FALSE(read<SpecWrite>(write + R"(,"stamp":null})").stamp);
  // The time in a stamp is a string while the size is a number, so the two are not interchangeable
  // in type.
  EXPECT_EQ(read<SpecWrite>(write + R"(,"stamp":{"mtime":"17","size":3}})").stamp, (Stamp{"17", 3}));
  // A bare time is not accepted in place of the stamp object, and the message names the type it
  // expected.
  EXPECT_EQ(refusal<SpecWrite>(write + R"(,"stamp":"17"})"),
            "invalid type: string \"17\", expected struct Stamp");

  // One pick leaves out its format and the other gives it, both in the same list.
  const SpecAttach a = read<SpecAttach>(
      R"({"project":5,"ticket":"t","picks":[{"home":"h","name":"n"},{"home":"h","name":"m",)"
      R"("format":"plain"}]})");
  EXPECT_EQ(a.picks.size(), 2u);
  // A fault in one pick refuses the whole request, with the key of the pick in the message.
  EXPECT_EQ(refusal<SpecAttach>(R"({"project":5,"ticket":"t","picks":[{"home":"h"}]})"),
            "missing field `name`");
  EXPECT_EQ(refusal<SpecAttach>(R"({"project":5,"ticket":"t"})"), "missing field `picks`");
  EXPECT_EQ(read<SpecPath>(R"({"project":5,"spec":"1","path":"p","via":"link"})").via, "link");
  EXPECT_EQ(refusal<SpecChoose>(R"({"project":5,"path":"/x"})"), "missing field `ticket`");
  EXPECT_EQ(read<BrowseRef>(R"({"req":"specs.stores.stop","id":1,"ticket":"t"})").ticket, "t");
  // This request has no keys that must be given: req and id are passed over, and the result equals
  // a default record.
  EXPECT_EQ(read<SpecsCli>(R"({"req":"specs.cli","id":1})"), SpecsCli{});
  // The window's form: optional keys left out, the stamp always written.
  EXPECT_EQ(record::to_text(SpecWrite{ProjectId{5}, "1", "t.md", "x", std::nullopt}),
            R"({"project":5,"spec":"1","path":"t.md","text":"x","stamp":null})");
  // A false initiative is left out, in contrast to the null stamp above.
  EXPECT_EQ(record::to_text(SpecsLines{ProjectId{5}, "x", false}), R"({"project":5,"text":"x"})");
}

TEST(TaskWaits, ReplyForms) {
  // Besides the absent number, pr and reason, the false counts flag and the empty spec name are
  // left out, so a client must take a missing key as false or empty.
  TaskWait w{"1", "4", {}, "Review it", 12, WaitKind::review, false, 1700, "", {}, {}};
  EXPECT_EQ(reply_text(TaskWaits{{w}}),
            R"({"lines":[{"kind":"review","line":12,"row":"4","since":1700,"spec":"1",)"
            R"("title":"Review it"}]})");
  // With each field set, the declared order shows. The negative since is written unchanged.
  w = TaskWait{"1", "4", "2.1", "Review it", 12, WaitKind::blocked, true, -1, "Login", 42, "CI"};
  EXPECT_EQ(record::to_text(w),
            R"({"spec":"1","row":"4","number":"2.1","title":"Review it","line":12,)"
            R"("kind":"blocked","counts":true,"since":-1,"spec_name":"Login","pr":42,)"
            R"("reason":"CI"})");
  // Nothing to wait for is still a reply with an empty list.
  EXPECT_EQ(reply_text(TaskWaits{}), R"({"lines":[]})");
}

TEST(SpecEvents, DeclaredOrderAfterEv) {
  // Events put ev first and then the fields in declared order, so their text is not sorted as the
  // replies are.
  EXPECT_EQ(event_text(SpecsWaits::event_name, SpecsWaits{ProjectId{5}}),
            R"({"ev":"specs.waits","project":5})");
  EXPECT_EQ(event_text(SpecsChanged::event_name, SpecsChanged{ProjectId{5}, {"1", "2"}}),
            R"({"ev":"specs.changed","project":5,"specs":["1","2"]})");
  // An empty list of paths is written and not dropped.
  EXPECT_EQ(event_text(SpecFileChanged::event_name, SpecFileChanged{ProjectId{5}, "1", {}}),
            R"({"ev":"spec.file.changed","project":5,"spec":"1","paths":[]})");
  // The reader passes over ev as it does over req, but an event without its list is refused, not
  // read as one with no specs.
  EXPECT_EQ(refusal<SpecsChanged>(R"({"ev":"specs.changed","project":5})"),
            "missing field `specs`");
}

}  // namespace
}  // namespace brelk
