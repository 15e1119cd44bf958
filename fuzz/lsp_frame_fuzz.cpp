// What a language server writes to its standard output, on arbitrary bytes: the frame reader
// reads values until the end or an error, never past its bounds, and every value it reads writes
// back to a frame that reads to the same value. The first byte picks the split of the input into
// a stream and a URI; a URI that reads to a relative path names a path under the root (no "..",
// not absolute), and a path under the root written as a URI reads back to itself.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

#include "daemon/lsp/frame.hpp"
#include "fuzz/check.hpp"
#include "platform/utf8.hpp"

using namespace brelk;
using namespace brelk::lsp;

namespace {

// A descriptor that reads the given bytes from the start.
int memory_file(std::string_view bytes) {
  const int fd = ::memfd_create("lsp", 0);
  FUZZ_CHECK(fd >= 0);
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    FUZZ_CHECK(n > 0);
    done += static_cast<std::size_t>(n);
  }
  FUZZ_CHECK(::lseek(fd, 0, SEEK_SET) == 0);
  return fd;
}

std::string written(const json::Value& value) {
  const int fd = ::memfd_create("lsp-out", 0);
  FUZZ_CHECK(fd >= 0);
  FUZZ_CHECK(write_frame(fd, value).has_value());
  const off_t size = ::lseek(fd, 0, SEEK_CUR);
  std::string out(static_cast<std::size_t>(size), '\0');
  FUZZ_CHECK(::pread(fd, out.data(), out.size(), 0) == size);
  ::close(fd);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view input = bytes_of(data + 1, size - 1);
  const std::size_t split = std::min<std::size_t>(input.size(), data[0] * 2);
  const std::string_view stream = input.substr(split);
  const std::string_view uri = input.substr(0, split);

  {
    const int fd = memory_file(stream);
    FrameReader reader(fd);
    std::size_t values = 0;
    for (;;) {
      auto got = read_frame(reader);
      if (!got || !*got) break;
      ++values;
      FUZZ_CHECK(values <= stream.size());  // every frame takes at least one byte
      const std::string again = written(**got);
      const int back = memory_file(again);
      FrameReader second(back);
      auto reread = read_frame(second);
      FUZZ_CHECK(reread && *reread);
      FUZZ_CHECK(**reread == **got);
      auto end = read_frame(second);
      FUZZ_CHECK(end && !*end);  // one frame written, one read
      ::close(back);
    }
    ::close(fd);
  }

  if (auto length = parse_length(stream)) {
    FUZZ_CHECK(parse_length(std::to_string(*length)) == length);
  }

  const std::filesystem::path root("/work/root");
  if (auto rel = uri_to_relative_path(uri, root)) {
    FUZZ_CHECK(utf8::valid(*rel));
    const std::filesystem::path p(*rel);
    FUZZ_CHECK(!p.is_absolute());
    for (const auto& part : p) FUZZ_CHECK(part != "..");
  }
  // A path under the root, as its URI, reads back to the same relative path.
  if (utf8::valid(uri) && uri.find('\0') == std::string_view::npos) {
    std::filesystem::path rel;
    for (const auto& part : std::filesystem::path(std::string(uri))) {
      if (part.empty() || part == "/" || part == "." || part == "..") continue;
      rel /= part;
    }
    if (!rel.empty()) {
      const auto back = uri_to_relative_path(path_to_file_uri(root / rel), root);
      FUZZ_CHECK(back && *back == rel.native());
    }
  }
  return 0;
}
