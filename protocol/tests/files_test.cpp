// File records: the relative-path rule, both writing modes of each record, the strict readers
// of the records that requests carry, and the size rule of contents.
#include "protocol/files.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

// Records are built with designated initialisers that leave the optional keys out.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace brelk::files {
namespace {

// Pins the JSON text of the file records byte for byte. Most tests build a record, write it with
// record::to_text in table order and with sorted() in key order, and some read the text back and
// compare it with the record. The path rule and the size limits are checked at their exact edges.
// The id below is shared by the search tests, whose expected error columns count its 32
// characters.
const char* kFolder = "00112233445566778899aabbccddeeff";

// Dereferences the parse result without a check, so kFolder must stay a text that FolderId
// accepts.
FolderId folder() { return *FolderId::from_str(kFolder); }

// Goes through the generic value tree, whose objects come out in key order, so the order of a
// record's fields does not show here. record::to_text is the counterpart that does show it.
template <class T>
std::string sorted(const T& v) {
  return json::dump(record::to_value(v));
}

template <class T>
std::string refusal(std::string_view text) {
  auto r = record::from_text<T>(text);
  return r ? std::string() : r.error().message;
}

// A failed read is recorded without ending the test, and a default T comes back, so T must be
// default constructible and the caller's comparison then usually fails as well.
template <class T>
T read(std::string_view text) {
  auto r = record::from_text<T>(text);
  EXPECT_TRUE(r) << text << ": " << (r ? "" : r.error().message);
  return r ? *r : T{};
}

// ---- check_relative --------------------------------------------------------------------------

TEST(FilesCheckRelative, TableOfPaths) {
  // 2000 bytes, over the length limit and with a NUL inside: the expected NUL message shows that
  // this check comes before the one on length.
  const std::string nul_long = std::string(1000, 'a') + std::string(1, '\0') + std::string(999, 'b');
  // 1025 bytes with a leading slash breaks two rules, and the length message has to win over the
  // one about relative paths.
  const std::string over_absolute = "/" + std::string(1024, 'a');
  const std::string exact = std::string(1024, 'a');
  // 511 + 1 + 512 = 1024 bytes: the separator counts towards the limit, and the path still passes.
  const std::string exact_parts = std::string(511, 'a') + "/" + std::string(512, 'b');
  struct Case {
    std::string path;
    // Decides about the path "" alone in these rows: "/etc/passwd" and ".." are refused even with
    // Empty::allowed.
    Empty empty;
    std::string text;  // "" when the path passes
  };
  // Only components that are exactly empty, "." or ".." are refused, so "...", ".hidden" and "x.."
  // pass. Backslash, "c:" and "~" have no special meaning, and bytes that are not UTF-8 pass too.
  // The path with a NUL is built with an explicit length, because a plain literal would end at
  // that byte.
  const std::vector<Case> cases = {
      {"", Empty::allowed, ""},
      {"", Empty::refused, "the path is empty"},
      {std::string("a\0b", 3), Empty::refused, "the path holds a NUL byte"},
      {nul_long, Empty::refused, "the path holds a NUL byte"},
      {over_absolute, Empty::refused, "the path is longer than 1024 bytes"},
      {exact, Empty::refused, ""},
      {exact_parts, Empty::refused, ""},
      {"/", Empty::refused, "the path is not relative"},
      {"/etc/passwd", Empty::allowed, "the path is not relative"},
      {"a/", Empty::refused, "the path holds an empty component, . or .."},
      {"a//b", Empty::refused, "the path holds an empty component, . or .."},
      {"./a", Empty::refused, "the path holds an empty component, . or .."},
      {"a/../b", Empty::refused, "the path holds an empty component, . or .."},
      {"..", Empty::allowed, "the path holds an empty component, . or .."},
      {"a/.", Empty::refused, "the path holds an empty component, . or .."},
      {"src/main.cpp", Empty::refused, ""},
      {"a/.../b", Empty::refused, ""},
      {".hidden/x", Empty::refused, ""},
      {"dots./x..", Empty::refused, ""},
      {"with blank/x", Empty::refused, ""},
      {"back\\slash", Empty::refused, ""},
      {"c:/x", Empty::refused, ""},
      {"~/x", Empty::refused, ""},
      {"caf\xc3\xa9/\xff", Empty::refused, ""},
  };
  for (const auto& c : cases) {
    const auto r = check_relative(c.path, c.empty);
    if (c.text.empty()) {
      // The paths are cut to 40 bytes in failure output, since some rows run to a thousand bytes
      // or more.
      EXPECT_TRUE(r) << c.path.substr(0, 40) << ": " << (r ? "" : r.error().text());
    } else {
      ASSERT_FALSE(r) << c.path.substr(0, 40);
      EXPECT_EQ(r.error().text(), c.text) << c.path.substr(0, 40);
    }
  }
  // One byte over the limit and otherwise a good relative path, so length is the only rule it can
  // break.
  EXPECT_FALSE(check_relative(std::string(1025, 'a'), Empty::refused));
}

// ---- entries and status ----------------------------------------------------------------------

TEST(FilesEntry, PlainFileAndFullEntry) {
  // "kind", "ignored" and "lossy" are written even at their defaults, while the unset target,
  // reason, detail and marker are left out.
  Entry plain{.name = "main.cpp"};
  EXPECT_EQ(record::to_text(plain), R"({"name":"main.cpp","kind":"file","ignored":false,"lossy":false})");
  EXPECT_EQ(sorted(plain), R"({"ignored":false,"kind":"file","lossy":false,"name":"main.cpp"})");

  // The name ends in the three UTF-8 bytes of U+FFFD, the replacement character. The expected
  // texts are ordinary literals because a raw literal would not turn \x escapes into bytes.
  Entry full{.name = "x\xef\xbf\xbd",
             .kind = EntryKind::not_readable,
             .ignored = true,
             .lossy = true,
             .target = "../t",
             .reason = Unreadable::error,
             .detail = "Input/output error",
             .marker = Marker::typescript};
  EXPECT_EQ(record::to_text(full),
            "{\"name\":\"x\xef\xbf\xbd\",\"kind\":\"not-readable\",\"ignored\":true,\"lossy\":true,"
            "\"target\":\"../t\",\"reason\":\"error\",\"detail\":\"Input/output error\","
            "\"marker\":\"typescript\"}");
  EXPECT_EQ(sorted(full),
            "{\"detail\":\"Input/output error\",\"ignored\":true,\"kind\":\"not-readable\","
            "\"lossy\":true,\"marker\":\"typescript\",\"name\":\"x\xef\xbf\xbd\","
            "\"reason\":\"error\",\"target\":\"../t\"}");
  // Reading back what was written must give an equal record, so no key may be lost or mapped to
  // another value on the way.
  EXPECT_EQ(read<Entry>(record::to_text(full)), full);
}

TEST(FilesEntry, EveryKindWord) {
  // The words use hyphens where the enumerators use underscores. The table is kept by hand: a new
  // kind is not checked until it gets a row.
  const std::vector<std::pair<EntryKind, std::string>> words = {
      {EntryKind::file, "file"},           {EntryKind::folder, "folder"},
      {EntryKind::link_file, "link-file"}, {EntryKind::link_folder, "link-folder"},
      {EntryKind::link_missing, "link-missing"}, {EntryKind::link_outside, "link-outside"},
      {EntryKind::fifo, "fifo"},           {EntryKind::socket, "socket"},
      {EntryKind::device, "device"},       {EntryKind::not_readable, "not-readable"},
      {EntryKind::other, "other"}};
  for (const auto& [kind, word] : words) {
    EXPECT_EQ(json::dump(record::to_ordered(kind)), "\"" + word + "\"");
  }
}

// Compares the sequence as well as the pairs, so moving an entry in marker_files() fails the test.
// tsconfig.json, for one, must stay before package.json. The words appear in quotes because each
// marker is dumped as a JSON string.
TEST(FilesMarkers, FilesInTheOrderTried) {
  std::vector<std::string> seen;
  for (const auto& m : marker_files()) {
    seen.push_back(std::string(m.name) + "=" + json::dump(record::to_ordered(m.marker)));
  }
  EXPECT_EQ(seen, (std::vector<std::string>{
                      "Cargo.toml=\"cargo\"", "build.gradle=\"gradle\"",
                      "build.gradle.kts=\"gradle\"", "settings.gradle=\"gradle\"",
                      "settings.gradle.kts=\"gradle\"", "pom.xml=\"maven\"", "go.mod=\"go\"",
                      "pyproject.toml=\"python\"", "setup.py=\"python\"",
                      "tsconfig.json=\"typescript\"", "package.json=\"node\"",
                      "flake.nix=\"nix\""}));
}

TEST(FilesStatusFile, MinimalAndFull) {
  // Unlike Entry, this record leaves "lossy" out when it is false, and "conflict" likewise.
  // "staged" is absent because it was not set.
  StatusFile minimal{.path = "src/a.c", .badge = Badge::changed, .unstaged = Badge::changed};
  EXPECT_EQ(record::to_text(minimal), R"({"path":"src/a.c","badge":"M","unstaged":"M"})");
  EXPECT_EQ(sorted(minimal), R"({"badge":"M","path":"src/a.c","unstaged":"M"})");

  // Every optional key is set, which pins the whole key order. Badge::plain is written as a word,
  // the other badges here as one character.
  StatusFile full{.path = "b",
                  .badge = Badge::plain,
                  .old = "a",
                  .lossy = true,
                  .note = PlainNote::lfs,
                  .staged = Badge::renamed,
                  .unstaged = Badge::untracked,
                  .conflict = true};
  EXPECT_EQ(record::to_text(full),
            R"({"path":"b","badge":"plain","old":"a","lossy":true,"note":"lfs","staged":"R",)"
            R"("unstaged":"?","conflict":true})");
  EXPECT_EQ(sorted(full),
            R"({"badge":"plain","conflict":true,"lossy":true,"note":"lfs","old":"a","path":"b",)"
            R"("staged":"R","unstaged":"?"})");
  EXPECT_EQ(read<StatusFile>(record::to_text(full)), full);
}

TEST(FilesStatus, EveryVariantDirectAndSorted) {
  // The total is 9 with two files listed: it is carried as its own number and not derived from the
  // length of the list.
  StatusFiles files{{StatusFile{.path = "a", .badge = Badge::added},
                     StatusFile{.path = "b", .badge = Badge::deleted}},
                    9};
  // The byte form the status service also writes by hand: no line feed anywhere.
  EXPECT_EQ(record::to_text(Status{files}),
            R"({"kind":"files","files":[{"path":"a","badge":"A"},{"path":"b","badge":"D"}],"total":9})");
  // In this mode "kind" gets no special place: it sorts between "files" and "total".
  EXPECT_EQ(sorted(Status{files}),
            R"({"files":[{"badge":"A","path":"a"},{"badge":"D","path":"b"}],"kind":"files","total":9})");
  // An empty list is still written as [], so a reader finds "files" in this variant even when
  // there is nothing to list.
  EXPECT_EQ(record::to_text(Status{StatusFiles{}}), R"({"kind":"files","files":[],"total":0})");

  EXPECT_EQ(record::to_text(Status{StatusNotSupported{NotSupported::index, "index v5"}}),
            R"({"kind":"not-supported","reason":"index","detail":"index v5"})");
  EXPECT_EQ(sorted(Status{StatusNotSupported{NotSupported::other, "x"}}),
            R"({"detail":"x","kind":"not-supported","reason":"other"})");
  EXPECT_EQ(record::to_text(Status{StatusNotReadable{"sub/dir"}}),
            R"({"kind":"not-readable","path":"sub/dir"})");
  // Without a path the key is dropped altogether; it is not written as null or as an empty string.
  EXPECT_EQ(record::to_text(Status{StatusNotReadable{}}), R"({"kind":"not-readable"})");
  EXPECT_EQ(record::to_text(Status{StatusOutside{}}), R"({"kind":"outside"})");
  EXPECT_EQ(record::to_text(Status{StatusReading{}}), R"({"kind":"reading"})");
  EXPECT_EQ(read<Status>(record::to_text(Status{files})), Status{files});
  // Column 14 is the closing quote of "gone": the brace takes column 1, the key 2 to 7, the colon
  // 8 and the word with its quotes 9 to 14.
  EXPECT_EQ(refusal<Status>(R"({"kind":"gone"})"),
            "unknown variant `gone`, expected one of `files`, `not-supported`, `not-readable`, "
            "`outside`, `reading` at line 1 column 14");
}

TEST(FilesStageReply, EmptyAndRefused) {
  EXPECT_EQ(record::to_text(StageReply{}), R"({"refused":[]})");
  StageReply r{{Refused{"x", RefusedReason::filter}, Refused{"y", RefusedReason::outside}}};
  EXPECT_EQ(record::to_text(r),
            R"({"refused":[{"path":"x","reason":"filter"},{"path":"y","reason":"outside"}]})");
  // "path" comes before "reason" both in table order and alphabetically, so the two modes give the
  // same text here.
  EXPECT_EQ(sorted(r), record::to_text(r));
}

// ---- file-name search ------------------------------------------------------------------------

TEST(FilesSearchFile, ReadsObjectAndPairAndRefusesOtherShapes) {
  const SearchFile want{folder(), "src/x.rs"};
  // The extra key "n" is ignored. The pair form on the next check gives the same record by
  // position, folder first.
  EXPECT_EQ(read<SearchFile>(std::string(R"({"folder":")") + kFolder + R"(","path":"src/x.rs","n":1})"),
            want);
  EXPECT_EQ(read<SearchFile>(std::string(R"([")") + kFolder + R"(","src/x.rs"])"), want);
  // The position is that of the closing bracket: two characters, 32 of the id, a quote and the
  // bracket make 36.
  EXPECT_EQ(refusal<SearchFile>(std::string(R"([")") + kFolder + R"("])"),
            "invalid length 1, expected struct SearchFile with 2 elements at line 1 column 36");
  // Too many elements give another message than too few. The bracket that closes the three
  // elements stands at column 44.
  EXPECT_EQ(refusal<SearchFile>(std::string(R"([")") + kFolder + R"(","a","b"])"),
            "invalid length 3, expected fewer elements in array at line 1 column 44");
  // A missing key is only known once the object ends, so the column is that of the closing brace,
  // here 12.
  EXPECT_EQ(refusal<SearchFile>(R"({"path":"a"})"), "missing field `folder` at line 1 column 12");
  EXPECT_EQ(refusal<SearchFile>(std::string(R"({"folder":")") + kFolder + R"("})"),
            "missing field `path` at line 1 column 45");
  // A wrong type is reported at the value itself: the 7 stands at column 53, before the closing
  // brace.
  EXPECT_EQ(refusal<SearchFile>(std::string(R"({"folder":")") + kFolder + R"(","path":7})"),
            "invalid type: integer `7`, expected a string at line 1 column 53");
}

// A reply without matches still carries each key, with false, 0 or [] as its value.
TEST(FilesSearchReply, NoMatchAndFull) {
  EXPECT_EQ(sorted(SearchReply{}),
            R"({"capped":false,"files":[],"gone":[],"more":false,"partial":false,"slow":[],"total":0})");
  // The values follow the member order, which is also the order of the direct text below: files,
  // total, more, partial, capped, slow, gone.
  SearchReply full{{SearchFile{folder(), "a"}}, 40, true, true, true, {folder()},
                   {SearchFile{folder(), "gone"}}};
  const std::string f = std::string("\"") + kFolder + "\"";
  EXPECT_EQ(sorted(full), R"({"capped":true,"files":[{"folder":)" + f +
                              R"(,"path":"a"}],"gone":[{"folder":)" + f +
                              R"(,"path":"gone"}],"more":true,"partial":true,"slow":[)" + f +
                              R"(],"total":40})");
  EXPECT_EQ(record::to_text(full), R"({"files":[{"folder":)" + f + R"(,"path":"a"}],"total":40,)" +
                                       R"("more":true,"partial":true,"capped":true,"slow":[)" + f +
                                       R"(],"gone":[{"folder":)" + f + R"(,"path":"gone"}]})");
}

// ---- writes and viewed marks -----------------------------------------------------------------

TEST(FilesReplies, WriteAndViewed) {
  // Seconds and nanoseconds join into one count: 1700000000 * 1000000000 + 5 =
  // 1700000000000000005. It is written as a string; as a JSON number it would lie beyond 2^53,
  // where readers that use doubles lose the last digits.
  const WriteReply w{Stamp::of(1'700'000'000, 5, 12)};
  EXPECT_EQ(record::to_text(w), R"({"stamp":{"mtime":"1700000000000000005","size":12}})");
  EXPECT_EQ(sorted(w), record::to_text(w));
  EXPECT_EQ(sorted(ViewedReply{true}), R"({"viewed":true})");
  // An empty list of marks is written as [] and not left out.
  EXPECT_EQ(sorted(ViewedList{}), R"({"paths":[]})");
  EXPECT_EQ(sorted(ViewedList{{"a", "b/c"}}), R"({"paths":["a","b/c"]})");
}

// ---- contents --------------------------------------------------------------------------------

TEST(FilesFileContent, EveryVariantBothModes) {
  // The stamp's mtime is text and may be negative, as for a time before 1970. It passes through
  // both modes unchanged.
  const FileContent full{ContentText{"hi\n", true, "real/f", Stamp{"-5", 3}}};
  EXPECT_EQ(record::to_text(full),
            R"({"kind":"text","text":"hi\n","lossy":true,"real":"real/f","stamp":{"mtime":"-5","size":3}})");
  EXPECT_EQ(sorted(full),
            R"({"kind":"text","lossy":true,"real":"real/f","stamp":{"mtime":"-5","size":3},"text":"hi\n"})");
  // "real" and "stamp" disappear when unset, but "lossy" is written as false.
  EXPECT_EQ(record::to_text(FileContent{ContentText{"x"}}), R"({"kind":"text","text":"x","lossy":false})");
  EXPECT_EQ(sorted(FileContent{ContentText{"x"}}), R"({"kind":"text","lossy":false,"text":"x"})");
  EXPECT_EQ(record::to_text(FileContent{ContentBinary{7}}), R"({"kind":"binary","size":7})");
  EXPECT_EQ(record::to_text(FileContent{TooLarge{5'000'001}}), R"({"kind":"too-large","size":5000001})");
  EXPECT_EQ(record::to_text(FileContent{ContentLink{"../out"}}), R"({"kind":"link","target":"../out"})");
  // The variant already uses "kind" for its own tag, so the sort of special file goes under
  // "type".
  EXPECT_EQ(record::to_text(FileContent{ContentSpecial{Special::device}}),
            R"({"kind":"special","type":"device"})");
  EXPECT_EQ(sorted(FileContent{ContentSpecial{Special::fifo}}), R"({"kind":"special","type":"fifo"})");
  EXPECT_EQ(read<FileContent>(record::to_text(full)), full);
}

TEST(FilesFileContent, TooLargeOnceTheEncodingPassesTheLimit) {
  // The size of everything around the text, measured and not written as a number, so the test
  // follows a change of the record's keys.
  const std::size_t frame = record::to_text(FileContent{ContentText{""}}).size();
  // Each 'a' encodes to one byte, so frame plus text comes to exactly kLargestContentJson.
  const std::string fits(kLargestContentJson - frame, 'a');
  // The second argument is the size that a too-large answer reports. The content fits here, so the
  // 99 does not show up.
  const std::string at_limit = encode(FileContent{ContentText{fits}}, 99);
  // The limit is inclusive: an encoding of exactly this size is still sent as text.
  EXPECT_EQ(at_limit.size(), kLargestContentJson);
  EXPECT_EQ(at_limit.substr(0, 22), R"({"kind":"text","text":)");
  // One byte more replaces the whole content with a too-large record, which carries the size
  // passed in and not the length of the text.
  EXPECT_EQ(encode(FileContent{ContentText{fits + "a"}}, 8'400'000),
            R"({"kind":"too-large","size":8400000})");
  // Escapes count: a text of line feeds doubles in its encoded form.
  EXPECT_EQ(encode(FileContent{ContentText{std::string(kLargestContentJson / 2, '\n')}}, 5),
            R"({"kind":"too-large","size":5})");
  // A small variant is written as it is, with the size from its own record.
  EXPECT_EQ(encode(FileContent{ContentBinary{3}}, 3), R"({"kind":"binary","size":3})");
}

TEST(FilesImageContent, EveryVariantAndTheLimit) {
  EXPECT_EQ(record::to_text(ImageContent{Image{"image/png", "iVBORw0KGgo="}}),
            R"({"kind":"image","mime":"image/png","data":"iVBORw0KGgo="})");
  EXPECT_EQ(sorted(ImageContent{Image{"image/png", "iVBORw0KGgo="}}),
            R"({"data":"iVBORw0KGgo=","kind":"image","mime":"image/png"})");
  EXPECT_EQ(record::to_text(ImageContent{TooLarge{6'000'000}}), R"({"kind":"too-large","size":6000000})");
  EXPECT_EQ(record::to_text(ImageContent{Unsupported{}}), R"({"kind":"unsupported"})");

  // The frame is measured with the same mime type as the images below, because the length of that
  // string counts towards the limit.
  const std::size_t frame = record::to_text(ImageContent{Image{"image/gif", ""}}).size();
  const std::string fits(kLargestImageJson - frame, 'A');
  // As with text, an encoding of exactly the limit passes. The 1 is not used, since no too-large
  // record is made.
  EXPECT_EQ(encode(ImageContent{Image{"image/gif", fits}}, 1).size(), kLargestImageJson);
  // One more character of data tips it over, and the answer reports the 12000000 given by the
  // caller.
  EXPECT_EQ(encode(ImageContent{Image{"image/gif", fits + "A"}}, 12'000'000),
            R"({"kind":"too-large","size":12000000})");
}

// ---- diffs -----------------------------------------------------------------------------------

TEST(FilesDiff, HeaderMinimalAndFull) {
  // "against" is left out when it is head, the default. The last check of this file covers the
  // reading side of that rule.
  EXPECT_EQ(record::to_text(DiffHeader{}), R"({"kind":"changed"})");
  // Positional values in member order: kind, against, old, detached, link. The direct text below
  // repeats that order.
  const DiffHeader full{DiffKind::no_git, Against::branch, "old/p", "HEAD at abc", true};
  EXPECT_EQ(record::to_text(full),
            R"({"kind":"no-git","against":"branch","old":"old/p","detached":"HEAD at abc","link":true})");
  EXPECT_EQ(sorted(full),
            R"({"against":"branch","detached":"HEAD at abc","kind":"no-git","link":true,"old":"old/p"})");
}

TEST(FilesDiff, SidesAndWholeDiff) {
  // A stamp is written only when the side has one; the next check is the same text without it.
  EXPECT_EQ(record::to_text(Side{SideText{"a", false, Stamp{"1", 1}}}),
            R"({"kind":"text","text":"a","lossy":false,"stamp":{"mtime":"1","size":1}})");
  EXPECT_EQ(record::to_text(Side{SideText{"a"}}), R"({"kind":"text","text":"a","lossy":false})");
  // Binary, too-large and unsupported sides reuse the records of the file and image contents, so a
  // change to one of those changes the diffs too.
  EXPECT_EQ(record::to_text(Side{ContentBinary{4}}), R"({"kind":"binary","size":4})");
  EXPECT_EQ(record::to_text(Side{TooLarge{4}}), R"({"kind":"too-large","size":4})");
  EXPECT_EQ(record::to_text(Side{Missing{}}), R"({"kind":"missing"})");
  EXPECT_EQ(record::to_text(Side{Unsupported{}}), R"({"kind":"unsupported"})");

  // "default" and "merge_base" are left out when unset, while the header is written even with only
  // its kind.
  const Diff minimal{Side{Missing{}}, Side{SideText{"new"}}, DiffHeader{DiffKind::added}};
  EXPECT_EQ(record::to_text(minimal),
            R"({"head":{"kind":"missing"},"work":{"kind":"text","text":"new","lossy":false},)"
            R"("header":{"kind":"added"}})");
  const Diff full{Side{SideText{"a"}}, Side{SideText{"b"}},
                  DiffHeader{DiffKind::changed, Against::branch}, "main", "0123abcd"};
  EXPECT_EQ(record::to_text(full),
            R"({"head":{"kind":"text","text":"a","lossy":false},)"
            R"("work":{"kind":"text","text":"b","lossy":false},)"
            R"("header":{"kind":"changed","against":"branch"},"default":"main","merge_base":"0123abcd"})");
  // Sorting reaches into nested objects: the header's "against" now precedes its "kind", and each
  // side ends with "text".
  EXPECT_EQ(sorted(full),
            R"({"default":"main","head":{"kind":"text","lossy":false,"text":"a"},)"
            R"("header":{"against":"branch","kind":"changed"},"merge_base":"0123abcd",)"
            R"("work":{"kind":"text","lossy":false,"text":"b"}})");
  EXPECT_EQ(read<Diff>(record::to_text(full)), full);
}

TEST(FilesAgainst, ReadsExactlyTheFourWords) {
  EXPECT_EQ(read<Against>(R"("staged")"), Against::staged);
  EXPECT_EQ(read<Against>(R"("head")"), Against::head);
  EXPECT_EQ(read<Against>(R"("branch")"), Against::branch);
  // "Staged" with its quotes fills columns 1 to 8, and the error points at the last of them.
  // "base" is two characters shorter, hence column 6 below.
  const std::string expected = ", expected one of `head`, `staged`, `unstaged`, `branch` at line 1 column 8";
  // The words are matched with their case, so a capital letter is enough for a refusal.
  EXPECT_EQ(refusal<Against>(R"("Staged")"), "unknown variant `Staged`" + expected);
  EXPECT_EQ(refusal<Against>(R"("base")"), "unknown variant `base`, expected one of `head`, "
                                           "`staged`, `unstaged`, `branch` at line 1 column 6");
  // Neither null nor a number stands for a choice. A default applies only where the key is missing
  // from a record.
  EXPECT_FALSE(record::from_text<Against>("null"));
  EXPECT_FALSE(record::from_text<Against>("1"));
  // The header reads a missing "against" as "head".
  EXPECT_EQ(read<DiffHeader>(R"({"kind":"renamed"})").against, Against::head);
}

}  // namespace
}  // namespace brelk::files
