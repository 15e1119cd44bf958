// The frame reader over real pipes: the header table, the body bound, the header-line bound,
// bodies that are not one value; and file URIs both ways.
#include <gtest/gtest.h>
#include <unistd.h>

#include <thread>

#include "daemon/lsp/frame.hpp"

namespace brelk::lsp {
namespace {

// What read_frame gives for `bytes` written to a pipe that then closes: the value's text, "end"
// or "error: ...".
std::string read_of(const std::string& bytes) {
  int p[2];
  EXPECT_EQ(::pipe(p), 0);
  std::thread writer([&] {
    std::size_t done = 0;
    while (done < bytes.size()) {
      ssize_t n = ::write(p[1], bytes.data() + done, bytes.size() - done);
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    ::close(p[1]);
  });
  FrameReader reader(p[0]);
  auto got = read_frame(reader);
  ::close(p[0]);
  writer.join();
  if (!got) return "error: " + got.error();
  if (!*got) return "end";
  return (*got)->dump();
}

TEST(ReadFrame, HeaderTable) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"Content-Length: 5\r\n\r\n[1,2]", "[1,2]"},
      {"content-LENGTH: 5\r\n\r\n[1,2]", "[1,2]"},
      {"Content-Length:+5\r\n\r\n[1,2]", "[1,2]"},
      {"  Content-Length  :  5  \r\n\r\n[1,2]", "[1,2]"},
      {"Content-Length: 5\n\n[1,2]", "[1,2]"},  // line feeds alone
      {"Content-Type: x\r\nno colon here\r\nContent-Length: 5\r\n\r\n[1,2]", "[1,2]"},
      // A bad length leaves it unknown: the empty line is skipped, the next header counts.
      {"Content-Length: -5\r\n\r\nContent-Length: 5\r\n\r\n[1,2]", "[1,2]"},
      {"Content-Length: 5x\r\n\r\nContent-Length: 2\r\n\r\n{}", "{}"},
      // The last length that parses wins; a bad one after a good one cancels it.
      {"Content-Length: 9\r\nContent-Length: 2\r\n\r\n{}", "{}"},
      {"Content-Length: 2\r\nContent-Length: x\r\n\r\n{}", "end"},
      {"\r\n\r\nContent-Length: 2\r\n\r\n{}", "{}"},  // blank lines before any header
      {"   \r\nContent-Length: 2\r\n\r\n{}", "{}"},   // blanks only: a line without a colon
      {"Content-Length: 4\r\n\r\n{}  ", "{}"},        // trailing white space
      {"", "end"},
      {"Content-Length: 5\r\n", "end"},
  };
  for (const auto& [bytes, want] : cases) EXPECT_EQ(read_of(bytes), want) << bytes;
}

TEST(ReadFrame, BadBodies) {
  EXPECT_TRUE(read_of("Content-Length: 6\r\n\r\n{} {}x").starts_with("error: ")) << read_of("Content-Length: 6\r\n\r\n{} {}x");
  EXPECT_TRUE(read_of("Content-Length: 5\r\n\r\n[1,").starts_with("error: "));
  EXPECT_TRUE(read_of("Content-Length: 3\r\n\r\nabc").starts_with("error: "));
}

TEST(ReadFrame, BodyBound) {
  // Exactly 16 MiB is read; one byte more ends the reader without reading the body.
  std::string body = "\"" + std::string(kBodyLimit - 2, 'a') + "\"";
  EXPECT_EQ(read_of("Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body).size(), body.size());
  EXPECT_EQ(read_of("Content-Length: 16777217\r\n\r\n"), "error: LSP message exceeds 16 MiB limit");
}

TEST(ReadFrame, HeaderLineBound) {
  EXPECT_EQ(read_of("X-Pad: " + std::string(kHeaderLineLimit, 'p') + "\r\n"),
            "error: LSP header line exceeds 8 KiB limit");
  EXPECT_EQ(read_of(std::string(kHeaderLineLimit + 10, 'p')), "error: LSP header line exceeds 8 KiB limit");
  // A long line within the bound is only ignored.
  EXPECT_EQ(read_of("X-Pad: " + std::string(8000, 'p') + "\r\nContent-Length: 2\r\n\r\n{}"), "{}");
}

TEST(WriteFrame, OneHeaderCompactSortedBody) {
  int p[2];
  ASSERT_EQ(::pipe(p), 0);
  json::Value v = json::Value::object();
  v["zeta"] = 1;
  v["alpha"] = json::Value::array({"x y", nullptr});
  v["bad"] = std::string("\xff");
  ASSERT_TRUE(write_frame(p[1], v));
  ::close(p[1]);
  char buf[256];
  ssize_t n = ::read(p[0], buf, sizeof buf);
  ::close(p[0]);
  const std::string body = "{\"alpha\":[\"x y\",null],\"bad\":\"\xEF\xBF\xBD\",\"zeta\":1}";
  EXPECT_EQ(std::string(buf, static_cast<std::size_t>(n)),
            "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
}

TEST(FileUris, BothWays) {
  EXPECT_EQ(path_to_file_uri("/a b/\xC3\xBC"), "file:///a%20b/%C3%BC");
  EXPECT_EQ(path_to_file_uri("/tmp/x~y_z-1.2"), "file:///tmp/x~y_z-1.2");
  EXPECT_EQ(path_to_file_uri("/t/100%"), "file:///t/100%25");
  EXPECT_EQ(uri_to_relative_path("file:///root/a%20b.go", "/root"), "a b.go");
  EXPECT_EQ(uri_to_relative_path("file:///root2/x", "/root"), std::nullopt);
  EXPECT_EQ(uri_to_relative_path("file:///root/%zz", "/root"), "%zz");
  EXPECT_EQ(uri_to_relative_path("file:///root/%+Fa", "/root"), "\x0F" "a");
  EXPECT_EQ(uri_to_relative_path("file:///root", "/root"), "");
  EXPECT_EQ(uri_to_relative_path("FILE:///root/a", "/root"), std::nullopt);
  EXPECT_EQ(uri_to_relative_path("untitled:///root/a", "/root"), std::nullopt);
  EXPECT_EQ(uri_to_relative_path("file:///root/src/m.rs", "/root/"), "src/m.rs");
  // Under the root by prefix only: the path leaves it.
  EXPECT_EQ(uri_to_relative_path("file:///root/../etc/passwd", "/root"), std::nullopt);
  EXPECT_EQ(uri_to_relative_path("file:///root/src/%2E%2E/%2E%2E/x", "/root"), std::nullopt);
  EXPECT_EQ(uri_to_relative_path("file:///root/a/..b", "/root"), "a/..b");
}

}  // namespace
}  // namespace brelk::lsp
