// The checks before the window hands an address to the desktop, on arbitrary parser answers.
// The input is the text, then (after a 0 byte) what the parser answers for it: fields split by
// 1 bytes (href, scheme, user name, password, then query keys and values), or a refusal when it
// starts with 2. Promises: the opener is called at most once and only with the parsed href; a web
// address opens only with the web schemes; a terminal address opens only within its lengths,
// without a user name or password, and as mail only with the allowed keys in any case; every
// refusal is one of the known texts or the parser's own.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "app/url/url.hpp"
#include "fuzz/check.hpp"

using namespace brelk::app::url;

namespace {

std::vector<std::string> split(std::string_view s, char by) {
  std::vector<std::string> out;
  for (;;) {
    const auto at = s.find(by);
    out.emplace_back(s.substr(0, at));
    if (at == std::string_view::npos) return out;
    s.remove_prefix(at + 1);
  }
}

std::string lower(std::string s) {
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const auto zero = input.find('\0');
  const std::string_view text = input.substr(0, zero);
  const std::string_view answer = zero == std::string_view::npos ? "" : input.substr(zero + 1);

  Parsing parsing;
  if (answer.starts_with('\x02')) {
    parsing = std::unexpected(std::string(kDoesNotParse) + std::string(answer.substr(1)));
  } else {
    const auto fields = split(answer, '\x01');
    Parsed p;
    p.href = fields[0];
    if (fields.size() > 1) p.scheme = fields[1];
    if (fields.size() > 2) p.username = fields[2];
    if (fields.size() > 3) p.password = fields[3];
    for (std::size_t i = 4; i < fields.size(); i += 2) {
      p.query.emplace_back(fields[i], i + 1 < fields.size() ? fields[i + 1] : "");
    }
    parsing = p;
  }
  std::size_t parses = 0;
  const Parse parse = [&](std::string_view t) {
    ++parses;
    FUZZ_CHECK(t == text);
    return parsing;
  };
  std::vector<std::string> opened;
  const Opener opener = [&](const std::string& href) -> std::expected<void, std::string> {
    opened.push_back(href);
    return {};
  };
  auto known = [&](const std::string& e) {
    return e == kNotThisKind || e == kTooLong || e == kUserInfo || e == kMailKey ||
           (!parsing && e == parsing.error());
  };

  const auto web = open(parse, opener, text);
  FUZZ_CHECK(opened.size() == (web ? 1u : 0u));
  if (web) {
    FUZZ_CHECK(parsing && opened[0] == parsing->href);
    FUZZ_CHECK(parsing->scheme == "http" || parsing->scheme == "https");
  } else {
    FUZZ_CHECK(known(web.error()));
  }

  opened.clear();
  parses = 0;
  const auto term = open_terminal(parse, opener, text);
  FUZZ_CHECK(opened.size() == (term ? 1u : 0u));
  if (text.size() > kLongestTerminalText) {
    FUZZ_CHECK(!term && term.error() == kTooLong && parses == 0);
  }
  if (term) {
    const Parsed& p = *parsing;
    FUZZ_CHECK(opened[0] == p.href && p.href.size() <= kLongestTerminalLink);
    FUZZ_CHECK(p.username.empty() && p.password.empty());
    FUZZ_CHECK(p.scheme == "http" || p.scheme == "https" || p.scheme == "mailto");
    if (p.scheme == "mailto") {
      for (const auto& [key, value] : p.query) {
        const std::string k = lower(key);
        FUZZ_CHECK(k == "to" || k == "cc" || k == "bcc" || k == "body" || k == "subject");
      }
    }
  } else {
    FUZZ_CHECK(known(term.error()));
  }
  return 0;
}
