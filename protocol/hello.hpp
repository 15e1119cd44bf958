#pragma once
// The handshake that opens both sockets, the build identity it carries, and the refusal a
// daemon sends in place of its hello to a peer it will not serve.
//
//   BuildId::from_parts(commit, time)  dev unless the time text is a decimal u64 (blanks
//                                      around and one leading "+" allowed); never fails.
//   BuildId::current()                 from the two texts that the build records.
//   build.text()                       "dev", or "<commit> <time>" (the --version form).
//   Hello::current() / Hello::agent()  protocol 1, this build, this process.
//   Hello::to_frame()                  {"protocol":1,"build":{"commit":"..","time":N},"pid":N}
//                                      or {"protocol":1,"build":"dev","pid":N}, in that order.
//   Hello::from_body(body)             checks protocol, then build, then pid; kind
//                                      "invalid-data" with "a hello has no ..." texts.
//   hello::Refusal                     {"daemon":"<path of the daemon's program>"}.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/failure.hpp"
#include "protocol/frame.hpp"

namespace brelk {

// The protocol version this build speaks; a connection serves only peers of this version.
inline constexpr std::uint32_t kProtocolVersion = 1;

struct BuildId {
  struct Release {
    std::string commit;
    std::uint64_t time = 0;  // seconds since 1970
    bool operator==(const Release&) const = default;
  };
  std::optional<Release> release;  // none: a dev build

  static BuildId dev() { return {}; }
  static BuildId of(std::string commit, std::uint64_t time) {
    return BuildId{Release{std::move(commit), time}};
  }
  static BuildId from_parts(std::optional<std::string_view> commit,
                            std::optional<std::string_view> time);
  static BuildId current();

  bool is_dev() const { return !release; }
  std::string text() const;
  bool operator==(const BuildId&) const = default;
};

struct Hello {
  std::uint32_t protocol = kProtocolVersion;
  BuildId build;
  std::uint32_t pid = 0;

  static Hello current();
  static Hello agent() { return current(); }

  Frame to_frame() const;
  std::string to_body() const;
  static Result<Hello> from_body(std::string_view body);
  bool operator==(const Hello&) const = default;
};

namespace hello {

struct Refusal {
  std::string daemon;  // full path of the refusing daemon's program file

  Frame to_frame() const;
  static Result<Refusal> from_body(std::string_view body);
  bool operator==(const Refusal&) const = default;
};

}  // namespace hello
}  // namespace brelk
