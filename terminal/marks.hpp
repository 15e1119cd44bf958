#pragma once
// Readers of operating-system commands (ESC "]" ... BEL or ESC "\") in a terminal's raw output.
//
// marks::Marks finds the prompt marks that the shell integration prints (OSC 133 A, C, D, each
//   with the terminal's nonce "n=..."); without a nonce it finds nothing.
// OscTitle finds window titles (OSC 0 and OSC 2).
// Both keep their state across pieces (a sequence may be split between reads), never change the
// output and never fail; over-long and malformed sequences are dropped.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace brelk::terminal {

namespace osc {
// The shared byte machine of both readers.
enum class State { Ground, Escape, Payload, PayloadEscape, Skip, SkipEscape };

// Removes control characters, keeps the first 80 characters, trims white space.
std::string clean(std::string_view text);
}  // namespace osc

namespace marks {

struct Prompt {
  bool operator==(const Prompt&) const = default;
};
struct Command {
  std::optional<std::string> line;
  bool operator==(const Command&) const = default;
};
struct Done {
  std::uint8_t status = 0;
  bool operator==(const Done&) const = default;
};
using Mark = std::variant<Prompt, Command, Done>;

std::optional<std::uint8_t> status(std::string_view text);
std::string clean_line(std::string_view bytes);

class Marks {
 public:
  static constexpr std::size_t kMaxPayload = 4096;

  // A new shell: its nonce (none: the shell has no integration) and a fresh machine.
  void reset(std::optional<std::string> nonce);
  void feed(std::string_view bytes, std::vector<Mark>& out);
  void end(std::vector<Mark>& out);

 private:
  bool accepts(std::size_t at, char c) const;
  osc::State state_ = osc::State::Ground;
  std::string payload_;
  std::optional<std::string> nonce_;
};

}  // namespace marks

// Takes the nonce out of the prompt marks in a terminal's output, so that the scrollback files
// and the windows never see it: a program in the terminal that could read it there could forge
// a mark. An OSC 133 sequence is held until it ends (or grows past kMaxHeld) and goes on without
// its "n=<nonce>" parameter; every other byte goes on at once, unchanged.
class NonceStrip {
 public:
  static constexpr std::size_t kMaxHeld = marks::Marks::kMaxPayload + 8;

  // A new shell: its nonce (none: nothing is held or changed).
  void reset(std::optional<std::string> nonce);
  // Appends to `out` what of `in` may go on now.
  void feed(std::string_view in, std::string& out);
  // Appends what is still held (the output ended inside a sequence).
  void finish(std::string& out);

 private:
  enum class State { Ground, Escape, Match, Hold, HoldEscape, Pass };
  void strip_into(std::string& out);
  State state_ = State::Ground;
  std::string held_;
  std::optional<std::string> nonce_;
};

class OscTitle {
 public:
  static constexpr std::size_t kMaxPayload = 1024;

  void feed(std::string_view bytes, std::vector<std::string>& out);
  void end(std::vector<std::string>& out);

 private:
  osc::State state_ = osc::State::Ground;
  std::string payload_;
};

}  // namespace brelk::terminal
