#pragma once
// Addresses read by the web engine's own URL parser (the WHATWG URL standard, IDN included),
// and the checks before the window hands an address to the desktop to open.
//
//   Parser                 a web view of its own, off screen, with an empty page: the script
//                          engine alone has no URL class, the web engine's pages have it. The
//                          parse runs in a script world of its own, so no page script can
//                          change what it calls. Made and used on the main thread only.
//   parse(text, done)      `done` gets, on the main thread, the written form (href), the
//                          scheme, the user name, the password and the query pairs (decoded
//                          as in form encoding), or "the address does not parse: " and the
//                          parser's message. The text is handed over as an argument value,
//                          never as script.
//
//   checked(parse, text, schemes)   the parsed address when its scheme is one of `schemes`.
//   open(parse, opener, text)       web addresses shown by the app itself (links of comments
//                          and documents among them), with no user name or password.
//   open_terminal(parse, opener, text)   addresses clicked in a terminal: web and mail, with
//                          limits on length, no user name or password, and only the mail keys
//                          "to", "cc", "bcc", "body" and "subject".
// `opener` gets only the written form.
#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace brelk::app::url {

struct Parsed {
  std::string href;
  std::string scheme;
  std::string username;
  std::string password;
  std::vector<std::pair<std::string, std::string>> query;
  bool operator==(const Parsed&) const = default;
};

using Parsing = std::expected<Parsed, std::string>;

inline constexpr std::string_view kDoesNotParse = "the address does not parse: ";
inline constexpr std::string_view kNotThisKind = "Brelk does not open this kind of link";
inline constexpr std::string_view kTooLong = "the address is too long";
inline constexpr std::string_view kUserInfo = "the address holds a user name or a password";
inline constexpr std::string_view kMailKey = "the mail address holds a key that Brelk does not open";
inline constexpr std::size_t kLongestTerminalText = 8192;
inline constexpr std::size_t kLongestTerminalLink = 2048;

class Parser {
 public:
  Parser();
  ~Parser();
  Parser(const Parser&) = delete;
  Parser& operator=(const Parser&) = delete;

  void parse(std::string text, std::function<void(Parsing)> done);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

using Parse = std::function<Parsing(std::string_view)>;
using Opener = std::function<std::expected<void, std::string>(const std::string&)>;

Parsing checked(const Parse& parse, std::string_view text, const std::vector<std::string_view>& schemes);
std::expected<void, std::string> open(const Parse& parse, const Opener& opener, std::string_view text);
std::expected<void, std::string> open_terminal(const Parse& parse, const Opener& opener, std::string_view text);

}  // namespace brelk::app::url
