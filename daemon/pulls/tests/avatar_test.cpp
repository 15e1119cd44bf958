// The picture helpers of the avatar cache: file names, sniffing, failure classes, eviction.
#include "daemon/pulls/avatar.hpp"

#include <gtest/gtest.h>

namespace brelk::pulls::avatar {
namespace {

// 32 of the 64 hex digits are kept, which is 16 of the digest's 32 bytes.
TEST(AvatarNames, HashIsTheFirstHalfOfTheSha256InLowerHex) {
  // SHA-256("abc") = ba7816bf8f01cfea414140de5dae2223 b00361a396177a9cb410ff61f20015ad
  EXPECT_EQ(hash_name("abc"), "ba7816bf8f01cfea414140de5dae2223");
  // The finished and the partial file share one stem and differ in the suffix alone.
  EXPECT_EQ(file_name("abc"), "ba7816bf8f01cfea414140de5dae2223.img");
  EXPECT_EQ(part_name("abc"), "ba7816bf8f01cfea414140de5dae2223.part");
}

// The WebP rows pass their length explicitly because the size field holds zero bytes, at which a
// plain literal would end. Byte 12 completes the WebP mark, so 11 bytes give no type. Bytes after
// a full GIF mark do no harm, as "GIF87a...." shows.
TEST(AvatarSniff, EachFormatAndTruncatedHeaders) {
  struct Case {
    std::string bytes;
    std::optional<std::string> mime;
  } cases[] = {
      {std::string("\x89PNG\r\n\x1a\n", 8), "image/png"},
      {std::string("\x89PNG\r\n\x1a", 7), std::nullopt},
      {"\xff\xd8\xff", "image/jpeg"},
      {"\xff\xd8", std::nullopt},
      {"GIF89a", "image/gif"},
      {"GIF87a....", "image/gif"},
      {"GIF88a", std::nullopt},
      {"GIF89", std::nullopt},
      {std::string("RIFF\x10\0\0\0WEBP", 12), "image/webp"},
      {std::string("RIFF\x10\0\0\0WEB", 11), std::nullopt},
      {std::string("RIFF\x10\0\0\0WAVE", 12), std::nullopt},
      {"<svg xmlns=\"http://www.w3.org/2000/svg\"/>", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(sniff(c.bytes), c.mime) << c.bytes;
}

// The exit code alone does not decide. For 22 the status in curl's message does: 429, 500 and 503
// are Busy, while 404, 499 or no readable status give Login. For 56 the size message means Url and
// other text Offline. A process that did not exit normally is Offline whatever its code and text
// say, as the last row shows with 22 and "error: 404".
TEST(AvatarClassify, Curl788Failures) {
  struct Case {
    bool exited;
    int code;
    std::string err;
    Failed want;
  } cases[] = {
      {true, 22, "curl: (22) The requested URL returned error: 404", Failed::Login},
      {true, 22, "curl: (22) The requested URL returned error: 410\n", Failed::Login},
      {true, 22, "curl: (22) The requested URL returned error: 429", Failed::Busy},
      {true, 22, "curl: (22) The requested URL returned error: 500", Failed::Busy},
      {true, 22, "curl: (22) The requested URL returned error: 503", Failed::Busy},
      {true, 22, "curl: (22) The requested URL returned error: 499", Failed::Login},
      {true, 22, "curl: (22) something else", Failed::Login},
      {true, 22, "error: x", Failed::Login},
      {true, 63, "curl: (63) Maximum file size exceeded", Failed::Url},
      {true, 56, "curl: (56) Maximum file size exceeded", Failed::Url},
      {true, 56, "curl: (56) Recv failure: Connection reset by peer", Failed::Offline},
      {true, 6, "curl: (6) Could not resolve host", Failed::Offline},
      {true, 28, "curl: (28) Operation timed out", Failed::Offline},
      {false, 0, "", Failed::Offline},
      {false, 22, "error: 404", Failed::Offline},
  };
  for (const auto& c : cases) EXPECT_EQ(classify(c.exited, c.code, c.err), c.want) << c.code << " " << c.err;
}

TEST(AvatarEvict, OldestFirstThenByNameUntilTheRestFits) {
  // The rows differ in their last number, the age order: c.img with 50 is the oldest, and a.img
  // and b.img tie at 100, so the name decides between them.
  std::vector<Cached> files = {{"b.img", 10, 100}, {"a.img", 10, 100}, {"c.img", 10, 50}, {"d.img", 10, 200}};
  // The four sizes add up to 40, so a limit of 40 removes nothing and 39 already costs one whole
  // file, leaving 30.
  EXPECT_EQ(evict(files, 40), std::vector<std::string>{});
  EXPECT_EQ(evict(files, 39), std::vector<std::string>{"c.img"});
  EXPECT_EQ(evict(files, 20), (std::vector<std::string>{"c.img", "a.img"}));
  EXPECT_EQ(evict(files, 0), (std::vector<std::string>{"c.img", "a.img", "b.img", "d.img"}));
  EXPECT_EQ(evict({}, 0), std::vector<std::string>{});
}

}  // namespace
}  // namespace brelk::pulls::avatar
