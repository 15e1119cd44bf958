// Scrollback segment files as found in the folder at daemon start. The input lays out up to
// three files: a count byte, then for each a number byte, a 16-bit big-endian length and that
// many bytes. After restore, a full replay must hand out exactly the data bytes of the kept
// files, each at the stream position its header gives, in order and without overlap, and
// output appended after the restored end must replay as written.
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "fuzz/check.hpp"
#include "terminal/scrollback.hpp"

using namespace brelk::terminal;
namespace fs = std::filesystem;

namespace {

const std::string kTerminal = "0123456789abcdef0123456789abcdef";

const fs::path& folder() {
  static const fs::path f = [] {
    std::string tmpl = (fs::temp_directory_path() / "scrollback-fuzz-XXXXXX").string();
    FUZZ_CHECK(::mkdtemp(tmpl.data()) != nullptr);
    return fs::path(tmpl);
  }();
  return f;
}

std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const fs::path& dir = folder();
  for (const auto& entry : fs::directory_iterator(dir)) fs::remove(entry.path());
  if (size == 0) return 0;
  std::size_t at = 1;
  const unsigned count = data[0] % 4;
  for (unsigned i = 0; i < count && at + 3 <= size; ++i) {
    const unsigned number = data[at];
    std::size_t length = (std::size_t{data[at + 1]} << 8) | data[at + 2];
    at += 3;
    length = std::min(length, size - at);
    std::ofstream(dir / segment_name(kTerminal, number), std::ios::binary)
        .write(reinterpret_cast<const char*>(data + at), static_cast<std::streamsize>(length));
    at += length;
  }

  // What each kept file holds after restore (invalid ones are gone), read before any append.
  auto restored = Scrollback::restore(dir, kTerminal, Fault{}, 4096);
  Scrollback& sb = restored.scrollback;
  FUZZ_CHECK(sb.segments().size() <= 2);
  std::uint64_t previous_end = 0;
  for (const auto& seg : sb.segments()) {
    FUZZ_CHECK(seg.end() >= seg.start);
    FUZZ_CHECK(seg.start >= previous_end);
    previous_end = seg.end();
  }
  const std::uint64_t end = sb.end();
  auto replay = sb.replay(std::nullopt, end);
  FUZZ_CHECK(replay.has_value());
  std::uint64_t next = 0;
  bool first = true;
  auto read = replay->read_chunks(64, [&](std::uint64_t position, std::string_view bytes) {
    FUZZ_CHECK(first || position >= next);
    first = false;
    next = position + bytes.size();
    FUZZ_CHECK(next <= end);
    for (const auto& seg : sb.segments()) {
      if (position >= seg.start && next <= seg.end()) {
        const std::string whole = slurp(seg.path);
        FUZZ_CHECK(whole.compare(kHeaderSize + (position - seg.start), bytes.size(), bytes) == 0);
        return brelk::Result<void>{};
      }
    }
    FUZZ_CHECK(!"a replayed piece lies in no segment");
    return brelk::Result<void>{};
  });
  FUZZ_CHECK(read.has_value());

  if (end <= UINT64_MAX - 16) {
    FUZZ_CHECK(sb.append(end, "appended output").has_value());
    std::string tail;
    auto after = sb.replay(end, sb.end());
    FUZZ_CHECK(after.has_value());
    FUZZ_CHECK(after->read_chunks(0, [&](std::uint64_t, std::string_view bytes) {
                      tail += bytes;
                      return brelk::Result<void>{};
                    }).has_value());
    FUZZ_CHECK(tail == "appended output");
  }
  return 0;
}
