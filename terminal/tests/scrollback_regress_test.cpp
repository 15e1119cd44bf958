// Segment folders found by fuzzing the scrollback restore, kept as cases.
#include <gtest/gtest.h>

#include <fstream>

#include "terminal/scrollback.hpp"
#include "terminal/tests/pty_helpers.hpp"

namespace brelk::terminal {
namespace {

namespace fs = std::filesystem;
const std::string kId = "0123456789abcdef0123456789abcdef";

std::string segment(std::uint64_t start, std::string_view data) {
  std::string h = "BRSB";
  h += std::string("\0\0\0\1", 4);
  for (int i = 7; i >= 0; --i) h.push_back(static_cast<char>((start >> (8 * i)) & 0xFF));
  return h + std::string(data);
}

// What a full replay hands out, with the position of every byte checked to follow the last.
std::string replay_all(const Scrollback& sb) {
  auto replay = sb.replay(std::nullopt, sb.end());
  EXPECT_TRUE(replay);
  std::string out;
  std::uint64_t next = replay->from;
  auto read = replay->read_chunks(0, [&](std::uint64_t position, std::string_view bytes) {
    EXPECT_GE(position, next);
    next = position + bytes.size();
    out += bytes;
    return Result<void>{};
  });
  EXPECT_TRUE(read);
  return out;
}

// Headers the daemon never writes: the kept segments must still replay in stream order, and
// the restored end must lie after every kept byte.
TEST(ScrollbackRegress, RestoreDropsSegmentsOutOfStreamOrder) {
  struct Case {
    const char* what;
    std::vector<std::pair<int, std::string>> files;
    std::vector<std::uint64_t> kept;  // numbers
    std::string replayed;
  };
  const std::uint64_t huge = 0x6374797065496345;  // "ctypeIcE", as found
  const Case cases[] = {
      {"older starts after newer", {{2, segment(huge, "b")}, {67, segment(2, "c")}}, {67}, "c"},
      {"older overlaps newer", {{1, segment(0, "abcd")}, {2, segment(2, "cdef")}}, {2}, "cdef"},
      {"end past the last position", {{1, segment(UINT64_MAX - 1, "xyz")}}, {}, ""},
      {"touching is fine", {{1, segment(0, "ab")}, {2, segment(2, "cd")}}, {1, 2}, "abcd"},
      {"a gap is fine", {{1, segment(0, "ab")}, {2, segment(9, "cd")}}, {1, 2}, "abcd"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testing::TempDir dir;
    for (const auto& [number, bytes] : c.files) {
      std::ofstream(dir.path / (kId + "." + std::to_string(number)), std::ios::binary) << bytes;
    }
    auto restored = Scrollback::restore(dir.path, kId, Fault{}, 4096);
    std::vector<std::uint64_t> kept;
    for (const auto& seg : restored.scrollback.segments()) {
      kept.push_back(seg.number);
      EXPECT_GE(seg.end(), seg.start);
      EXPECT_GE(restored.scrollback.end(), seg.end());
    }
    EXPECT_EQ(kept, c.kept);
    EXPECT_EQ(replay_all(restored.scrollback), c.replayed);
    EXPECT_EQ(restored.notes.size(), c.files.size() - c.kept.size());
  }
}

}  // namespace
}  // namespace brelk::terminal
