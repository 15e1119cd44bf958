/*
 * Checks how terminal output is kept in numbered segment files, replayed and read back after a
 * restart. An append names the stream position of its bytes; a full segment is followed by a new
 * file, and the two newest stay. A replay hands the kept bytes out in chunks with their positions,
 * and restore rebuilds the state from the folder. Many cases pass a tiny capacity so that a few
 * bytes cause a rotation, and the helpers write files by hand so that restore also meets damaged
 * ones.
 */
#include "terminal/scrollback.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "terminal/tests/pty_helpers.hpp"

namespace brelk::terminal {
namespace {

namespace fs = std::filesystem;
const std::string kId = "0123456789abcdef0123456789abcdef";
const std::string kOther = "fedcba9876543210fedcba9876543210";

// Each chunk must start where the one before it ended, beginning at r.from, so a lost or repeated
// chunk fails here even if the text looks right. This suits only replays without a gap between
// segments.
std::string read_all(Replay& r, std::size_t chunk = 65'536) {
  std::string out;
  std::uint64_t expect = r.from;
  auto ok = r.read_chunks(chunk, [&](std::uint64_t pos, std::string_view bytes) -> Result<void> {
    EXPECT_EQ(pos, expect);
    expect += bytes.size();
    out.append(bytes);
    return {};
  });
  EXPECT_TRUE(ok);
  return out;
}

std::string file_bytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void write_file(const fs::path& p, std::string_view bytes) {
  std::ofstream(p, std::ios::binary) << bytes;
}

// Builds the 16 header bytes: the magic, then the version in four bytes and the start in eight,
// both with the highest byte first. A start of 300 ends in the bytes 01 2C.
std::string header(std::uint32_t version, std::uint64_t start, std::string magic = "BRSB") {
  std::string h = magic;
  for (int i = 3; i >= 0; --i) h.push_back(static_cast<char>((version >> (8 * i)) & 0xFF));
  for (int i = 7; i >= 0; --i) h.push_back(static_cast<char>((start >> (8 * i)) & 0xFF));
  return h;
}

// 31 is odd, so 256 bytes in a row take every byte value once, zero included. A shift by fewer
// than 256 positions therefore shows up as a difference.
std::string pattern(std::size_t n, std::size_t seed = 0) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i + seed) * 31 % 256);
  return s;
}

TEST(Scrollback, RotatesAtTheRealCapacityAndKeepsTwoSegments) {
  testing::TempDir dir;
  Scrollback sb(dir.path, kId, Fault{});
  ASSERT_TRUE(sb.append(0, pattern(kSegmentCapacity)));
  ASSERT_EQ(sb.segments().size(), 1u);
  EXPECT_EQ(sb.segments()[0].number, 0u);
  EXPECT_EQ(sb.segments()[0].length, kSegmentCapacity);
  // A segment that is exactly full stays the newest; the next byte is what opens segment 1.
  ASSERT_TRUE(sb.append(kSegmentCapacity, "x"));
  ASSERT_EQ(sb.segments().size(), 2u);
  EXPECT_EQ(sb.segments()[1].start, kSegmentCapacity);
  // One byte is already in segment 1, so this fills it exactly, and the "y" after it opens segment
  // 2 and pushes out segment 0.
  ASSERT_TRUE(sb.append(kSegmentCapacity + 1, pattern(kSegmentCapacity - 1, 7)));
  ASSERT_TRUE(sb.append(2 * kSegmentCapacity, "y"));
  ASSERT_EQ(sb.segments().size(), 2u);
  EXPECT_EQ(sb.segments()[0].number, 1u);
  EXPECT_EQ(sb.segments()[1].number, 2u);
  EXPECT_FALSE(fs::exists(dir.path / (kId + ".0")));

  auto seg1 = file_bytes(dir.path / (kId + ".1"));
  ASSERT_EQ(seg1.size(), kSegmentCapacity + kHeaderSize);
  EXPECT_EQ(seg1.substr(0, 16), header(1, kSegmentCapacity));
  struct stat st {};
  ::stat((dir.path / (kId + ".2")).c_str(), &st);
  // Only the owner may read or write a segment file.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(Scrollback, LargeAppendSplitsAndGapStartsANewSegment) {
  testing::TempDir dir;
  Scrollback sb(dir.path, kId, Fault{}, 10);
  ASSERT_TRUE(sb.append(0, "abc"));
  ASSERT_TRUE(sb.append(3, pattern(25)));  // fills 0, then 1 and 2; 0 goes
  ASSERT_EQ(sb.segments().size(), 2u);
  // The 28 bytes are cut at 10 and 20, so segment 1 holds 10 to 20 and segment 2 the remaining 8
  // bytes.
  EXPECT_EQ(sb.segments()[0].start, 10u);
  EXPECT_EQ(sb.segments()[1].start, 20u);
  EXPECT_EQ(sb.segments()[1].length, 8u);
  // The newest segment ends at 28. A header stores only the start, so bytes from 40 written into
  // the same file would be read back as position 28.
  ASSERT_TRUE(sb.append(40, "zz"));  // not where the newest ends
  EXPECT_EQ(sb.segments().back().start, 40u);
  EXPECT_EQ(sb.segments().back().number, 3u);
}

TEST(Scrollback, ReplayCases) {
  testing::TempDir dir;
  Scrollback sb(dir.path, kId, Fault{}, 10);
  ASSERT_TRUE(sb.append(0, "0123456789abcdefghij"));  // segments 0 and 1, positions 0..20
  ASSERT_TRUE(sb.append(20, "KLM"));                  // segment 2: 0 goes, kept 10..23

  struct Case {
    const char* name;
    std::optional<std::uint64_t> known;
    std::uint64_t end;
    bool whole;
    std::uint64_t from;
    std::string bytes;
  };
  // The kept bytes are 10 to 23. A replay continues from the known position only if that lies
  // within them and they reach the wanted end; otherwise it starts at the oldest kept byte and
  // sets whole, which tells the caller that this is not a continuation.
  const Case cases[] = {
      {"known at end", 23, 23, false, 23, ""},
      {"known inside", 15, 23, false, 15, "fghijKLM"},
      {"known before oldest", 5, 23, true, 10, "abcdefghijKLM"},
      {"no known", std::nullopt, 23, true, 10, "abcdefghijKLM"},
      {"known past end", 30, 23, true, 10, "abcdefghijKLM"},
      {"end past kept bytes", 12, 30, true, 10, "abcdefghijKLM"},
  };
  for (const auto& c : cases) {
    auto r = sb.replay(c.known, c.end);
    ASSERT_TRUE(r) << c.name;
    EXPECT_EQ(r->whole, c.whole) << c.name;
    EXPECT_EQ(r->from, c.from) << c.name;
    // Chunks of 4 are smaller than a segment, so one segment takes several reads and the replay
    // has to cross from segment 1 to 2 at position 20.
    EXPECT_EQ(read_all(*r, 4), c.bytes) << c.name;
  }
  // A replay stays readable after the files rotate away.
  auto r = sb.replay(std::nullopt, 23);
  ASSERT_TRUE(r);
  // Segment 2 has room for 7 more bytes and the other 13 go into segments 3 and 4, so both files
  // that r reads from are deleted, and segment 2 has grown past r's end.
  ASSERT_TRUE(sb.append(23, pattern(20)));
  EXPECT_EQ(read_all(*r), "abcdefghijKLM");

  // With nothing kept there are no parts, and the replay starts at the requested end, so the
  // caller goes on from position 42.
  Scrollback empty(dir.path, kOther, Fault{});
  auto e = empty.replay(std::nullopt, 42);
  ASSERT_TRUE(e);
  EXPECT_TRUE(e->whole);
  EXPECT_EQ(e->from, 42u);
  EXPECT_TRUE(e->parts.empty());
}

TEST(Scrollback, ConsumerErrorStopsTheReplay) {
  testing::TempDir dir;
  Scrollback sb(dir.path, kId, Fault{});
  ASSERT_TRUE(sb.append(0, pattern(100)));
  auto r = sb.replay(std::nullopt, 100);
  int calls = 0;
  // Chunks of 10 would take ten calls for 100 bytes. The error of the third must end the loop and
  // come back unchanged.
  auto res = r->read_chunks(10, [&](std::uint64_t, std::string_view) -> Result<void> {
    if (++calls == 3) return fail("closed", "the connection is closed");
    return {};
  });
  ASSERT_FALSE(res);
  EXPECT_EQ(res.error().kind, "closed");
  EXPECT_EQ(calls, 3);
}

TEST(Scrollback, RestartReadsRotatedOutputBackInOrder) {
  testing::TempDir dir;
  std::string all = pattern(57, 3);
  {
    Scrollback sb(dir.path, kId, Fault{}, 16);
    // 57 bytes at a capacity of 16 start segments at 0, 16, 32 and 48. Segments 2 and 3 remain, so
    // the next number is 4 and a full replay starts at 32.
    for (std::size_t at = 0; at < all.size(); at += 5) {
      ASSERT_TRUE(sb.append(at, std::string_view(all).substr(at, 5)));
    }
  }
  auto restored = Scrollback::restore(dir.path, kId, Fault{}, 16);
  EXPECT_TRUE(restored.notes.empty());
  auto& sb = restored.scrollback;
  ASSERT_EQ(sb.segments().size(), 2u);
  EXPECT_EQ(sb.next_number(), 4u);
  EXPECT_EQ(sb.end(), 57u);
  EXPECT_TRUE(sb.segments().back().file);
  // The newest segment is continued after the restart.
  ASSERT_TRUE(sb.append(57, "+"));
  auto r = sb.replay(std::nullopt, 58);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->from, 32u);
  EXPECT_EQ(read_all(*r), all.substr(32) + "+");
  // Segment 3 held 9 of its 16 bytes, so the "+" went into it and no segment 4 was needed.
  EXPECT_EQ(sb.segments().back().number, 3u);
}

TEST(Scrollback, RestoreRemovesInvalidFilesOnlyAndCountsTheirNumbers) {
  testing::TempDir dir;
  auto p = [&](std::string name) { return dir.path / name; };
  write_file(p(kId + ".1"), header(1, 0) + "hello");
  write_file(p(kId + ".7"), "short file");
  write_file(p(kId + ".8"), header(1, 0, "XXXX"));
  write_file(p(kId + ".9"), header(2, 0));
  // A segment name that cannot be opened here (a link, refused by the no-follow open): kept.
  ::symlink((dir.path / (kId + ".1")).c_str(), p(kId + ".12").c_str());
  // None of these is a segment name: they lack the dot and number, have an empty or non-numeric
  // one, or have an id of 31 digits. Neither restore nor delete_orphans may touch them.
  for (auto name : {std::string("notes.txt"), kId, kId + ".", kId + ".x1", kId.substr(1) + ".3"}) {
    write_file(p(name), "foreign");
  }
  auto restored = Scrollback::restore(dir.path, kId, Fault{});
  std::vector<std::string> notes = restored.notes;
  // A folder is listed in no fixed order. Sorted as text, ".12" comes before ".7".
  std::sort(notes.begin(), notes.end());
  ASSERT_EQ(notes.size(), 4u);
  EXPECT_EQ(notes[0], p(kId + ".12").string() + ": Too many levels of symbolic links");
  EXPECT_EQ(notes[1], p(kId + ".7").string() + ": the header is short");
  EXPECT_EQ(notes[2], p(kId + ".8").string() + ": the file is not a segment");
  EXPECT_EQ(notes[3], p(kId + ".9").string() + ": the segment format 2 is unknown");
  // The link's number 12 counts although the link cannot be read; its name is still taken, so a
  // new segment must get a higher number.
  EXPECT_EQ(restored.scrollback.next_number(), 13u);
  EXPECT_FALSE(fs::exists(p(kId + ".7")));
  EXPECT_FALSE(fs::exists(p(kId + ".9")));
  EXPECT_TRUE(fs::is_symlink(p(kId + ".12")));
  ASSERT_EQ(restored.scrollback.segments().size(), 1u);
  EXPECT_EQ(restored.scrollback.segments()[0].length, 5u);

  // No terminal is listed as kept, so even the valid segment 1 goes.
  auto orphan_notes = delete_orphans(dir.path, {});
  EXPECT_TRUE(orphan_notes.empty());
  for (auto name : {std::string("notes.txt"), kId, kId + ".", kId + ".x1", kId.substr(1) + ".3"}) {
    EXPECT_TRUE(fs::exists(p(name))) << name;
  }
  EXPECT_FALSE(fs::exists(p(kId + ".1")));
}

TEST(Scrollback, RestoreKeepsTheTwoNewestOfThree) {
  testing::TempDir dir;
  // The numbers may have holes: the two highest are kept, whatever lies between them.
  for (int n : {2, 3, 5}) write_file(dir.path / (kId + "." + std::to_string(n)), header(1, n * 100) + "ab");
  write_file(dir.path / (kOther + ".0"), header(1, 0));
  auto restored = Scrollback::restore(dir.path, kId, Fault{});
  ASSERT_EQ(restored.scrollback.segments().size(), 2u);
  EXPECT_EQ(restored.scrollback.segments()[0].number, 3u);
  EXPECT_EQ(restored.scrollback.segments()[1].number, 5u);
  EXPECT_FALSE(fs::exists(dir.path / (kId + ".2")));
  // Only the newest segment has its file open, because appends go there; the older one is only
  // read.
  EXPECT_TRUE(restored.scrollback.segments()[1].file);
  EXPECT_FALSE(restored.scrollback.segments()[0].file);

  auto notes = delete_orphans(dir.path, {kId});
  EXPECT_TRUE(notes.empty());
  EXPECT_FALSE(fs::exists(dir.path / (kOther + ".0")));
  EXPECT_TRUE(fs::exists(dir.path / (kId + ".5")));
}

TEST(Scrollback, DeleteKeepsNumbersGoing) {
  testing::TempDir dir;
  Scrollback sb(dir.path, kId, Fault{}, 4);
  // Six bytes at a capacity of 4 use the numbers 0 and 1. After delete_all both the numbers and
  // the positions go on, so the next segment is number 2 and starts at 6.
  ASSERT_TRUE(sb.append(0, "abcdef"));
  EXPECT_TRUE(sb.delete_all().empty());
  EXPECT_TRUE(sb.segments().empty());
  std::vector<std::string> notes;
  EXPECT_TRUE(segment_files(dir.path, kId, notes).empty());
  ASSERT_TRUE(sb.append(6, "g"));
  EXPECT_EQ(sb.segments()[0].number, 2u);
  EXPECT_EQ(sb.segments()[0].start, 6u);
}

TEST(Scrollback, InjectedFaultFailsOnceThenStartsANewSegment) {
  testing::TempDir dir;
  Fault fault;
  Scrollback sb(dir.path, kId, fault);
  // Two appends succeed and the next one fails. The fault is armed after sb was built, so sb has
  // to see changes made through this object.
  fault.fail_after(2, 1);
  EXPECT_TRUE(sb.append(0, "a"));
  EXPECT_TRUE(sb.append(1, "b"));
  auto third = sb.append(2, "c");
  ASSERT_FALSE(third);
  EXPECT_EQ(third.error().kind, "disk-full");
  EXPECT_EQ(third.error().message, "No space left on device");
  // After a failed write the newest segment is not continued; the append at 3 opens segment 1, and
  // position 2 stays a gap.
  EXPECT_TRUE(sb.must_start_new());
  EXPECT_TRUE(sb.append(3, "d"));
  ASSERT_EQ(sb.segments().size(), 2u);
  EXPECT_EQ(sb.segments()[1].start, 3u);
}

TEST(Scrollback, MissingFolderFailsAndRecovers) {
  testing::TempDir dir;
  auto folder = dir.path / "scrollback";
  Scrollback sb(folder, kId, Fault{});
  auto r = sb.append(0, "lost");
  ASSERT_FALSE(r);
  // No file was created, so the number 0 is not used up and goes to the first segment that
  // succeeds.
  EXPECT_EQ(sb.next_number(), 0u);
  fs::create_directory(folder);
  ASSERT_TRUE(sb.append(4, "kept"));
  EXPECT_EQ(sb.segments()[0].start, 4u);
  EXPECT_EQ(sb.segments()[0].number, 0u);
}

TEST(SegmentNames, Parse) {
  struct Case {
    std::string name;
    bool ok;
    std::uint64_t number;
  };
  std::string upper = "0123456789ABCDEF0123456789ABCDEF";
  // A leading plus is accepted and a minus is not. The largest 64-bit number parses and one more
  // is refused, not wrapped to 0. An id in upper case is returned in lower case.
  const Case cases[] = {
      {kId + ".0", true, 0},
      {kId + ".+12", true, 12},
      {upper + ".3", true, 3},
      {kId + ".18446744073709551615", true, UINT64_MAX},
      {kId + ".18446744073709551616", false, 0},
      {kId + ".", false, 0},
      {kId + ".+", false, 0},
      {kId + ".1.2", false, 0},
      {kId + ".-1", false, 0},
      {kId, false, 0},
      {kId.substr(1) + "g.1", false, 0},
  };
  for (const auto& c : cases) {
    auto r = parse_name(c.name);
    EXPECT_EQ(r.has_value(), c.ok) << c.name;
    if (r && c.ok) {
      EXPECT_EQ(r->number, c.number) << c.name;
      EXPECT_EQ(r->terminal, kId) << c.name;
    }
  }
}

}  // namespace
}  // namespace brelk::terminal
