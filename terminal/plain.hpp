#pragma once
// The plain-text view of a terminal's output: lines of text, each with the stream position of its
// first character, for text search over a scrollback replay. One line buffer with a cursor; CR,
// BS, TAB, the cursor moves C, D, G and the erase K act within the line; screen-wide moves end the
// line; the alternate screen (?47, ?1047, ?1049) collects nothing; every other sequence is
// dropped. Lines hold at most 16,384 bytes.
//
// Usage: feed each piece of a replay (Replay::read_chunks) in order with its stream position; a
// piece that does not start where the last ended is a gap: the partial line after it is dropped
// up to its line feed. Call finish() at the end.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brelk::terminal::plain {

using Collect = std::function<void(std::uint64_t position, std::string_view text)>;

inline constexpr std::size_t kMaxLine = 16'384;

class Plain {
 public:
  explicit Plain(bool start_after_gap = false) : after_gap_(start_after_gap) {}

  void feed(std::uint64_t position, std::string_view bytes, const Collect& collect);
  void finish(const Collect& collect);

  // The steps, public for the search's use and for tests.
  void text(std::uint64_t position, char32_t c, const Collect& collect);
  void emit(bool ended, const Collect& collect);
  std::size_t ascii_run(std::uint64_t position, std::string_view bytes);
  std::vector<std::optional<std::uint32_t>> numbers() const;
  void recount();
  void truncate(std::size_t n);

 private:
  enum class State { Ground, Escape, Intermediate, Csi, String };

  void byte(std::uint64_t p, unsigned char b, const Collect& collect);
  void ground(std::uint64_t p, unsigned char b, const Collect& collect);
  void escape(std::uint64_t p, unsigned char b, const Collect& collect);
  void csi_final(unsigned char final, const Collect& collect);
  void flush_utf8(const Collect& collect);
  void set_alternate(bool on, const Collect& collect);

  std::optional<std::uint64_t> start_;
  std::vector<char32_t> line_;
  std::size_t cursor_ = 0;
  std::size_t bytes_ = 0;
  bool after_gap_ = false;
  bool alternate_ = false;
  State state_ = State::Ground;
  bool string_osc_ = false;
  bool string_esc_ = false;
  std::size_t string_length_ = 0;
  std::string csi_;
  std::size_t utf8_need_ = 0;
  std::string utf8_bytes_;
  std::uint64_t utf8_position_ = 0;
  std::optional<std::uint64_t> expected_;
};

}  // namespace brelk::terminal::plain
