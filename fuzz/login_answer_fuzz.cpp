// What a login shell or an outside command printed, read as an answer and cleaned: nothing
// crashes, every value handed on is well-formed and free of control characters, and the cleaned
// texts keep their promises (no control or bidirectional formatting character but tab and line
// feed, no white space at the ends, at most 2,048 characters for clean).
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "daemon/agents/answer.hpp"
#include "daemon/agents/clean.hpp"
#include "fuzz/check.hpp"
#include "harness/scan.hpp"
#include "platform/utf8.hpp"

namespace {

namespace scan = brelk::harness::scan;

bool control(char32_t c) { return c < 32 || (c >= 127 && c <= 159); }

void check_cleaned(const std::string& text, std::size_t bound) {
  FUZZ_CHECK(brelk::utf8::valid(text));
  FUZZ_CHECK(scan::trim(text).size() == text.size());
  std::size_t chars = 0;
  for (std::size_t at = 0; at < text.size(); ++chars) {
    std::size_t len = 1;
    char32_t c = scan::decode_utf8(text, at, len);
    FUZZ_CHECK(c == '\t' || c == '\n' || !control(c));
    FUZZ_CHECK(!(c == 0x061C || c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) ||
                 (c >= 0x2066 && c <= 0x2069)));
    at += len;
  }
  FUZZ_CHECK(chars <= bound);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto bytes = bytes_of(data, size);
  using namespace brelk::agents::login;
  if (auto value = between_separators(bytes)) {
    FUZZ_CHECK(brelk::utf8::valid(*value));
    for (std::size_t at = 0; at < value->size();) {
      std::size_t len = 1;
      FUZZ_CHECK(!control(scan::decode_utf8(*value, at, len)));
      at += len;
    }
  }
  for (const auto& names : {std::vector<std::string>{"A", "B"}, std::vector<std::string>{"A", "B", "C"}}) {
    if (auto fields = answer_fields(bytes, names)) {
      FUZZ_CHECK(fields->size() <= names.size());
      for (const auto& [name, value] : *fields) FUZZ_CHECK(usable(value) && brelk::utf8::valid(value));
    }
  }
  check_cleaned(clean_text(bytes), kCleanChars);
  check_cleaned(clean(bytes), kCleanChars);
  check_cleaned(clean_stdout(bytes), size);
  return 0;
}
