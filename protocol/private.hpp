#pragma once
// Private: a text of the user's (a command line they typed, a terminal title, a prompt) that
// must stay out of the log. It deliberately has no textual form: no operator<<, no fmt
// formatter, no conversion to a string, so that putting one in a log line does not compile.
// Reading it needs the explicit reveal(). In JSON it is an ordinary string.
#include <string>
#include <string_view>
#include <utility>

#include "protocol/record.hpp"

namespace brelk {

class Private {
 public:
  Private() = default;
  explicit Private(std::string text) : text_(std::move(text)) {}
  explicit Private(std::string_view text) : text_(text) {}
  explicit Private(const char* text) : text_(text) {}

  const std::string& reveal() const { return text_; }
  bool empty() const { return text_.empty(); }
  bool operator==(const Private&) const = default;

 private:
  std::string text_;
};

namespace record {
template <>
struct Codec<Private> {
  static void write(json::Ordered& out, const Private& v) { out = v.reveal(); }
  static void write_text(TextOut& out, const Private& v) { put_string(out, v.reveal()); }
  static bool read(const json::Value& in, Private& out, Reader& r) {
    std::string text;
    if (!Codec<std::string>::read(in, text, r)) return false;
    out = Private(std::move(text));
    return true;
  }
};
}  // namespace record

}  // namespace brelk
