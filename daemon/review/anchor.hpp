#pragma once
// Anchors of review threads: what a thread keeps so that its lines can be found again after the
// file changes (the hash of its first line and a context of 24 line hashes), the search that
// finds them, and the short snippet of the text shown with a thread.
//
// A context of a range that starts at line L with span S (lines L..L+S), slot by slot:
//   0, 1      lines L-2 and L-1          2..21  lines L..L+min(S, 19)
//   22, 23    lines L+S+1 and L+S+2
// A missing line leaves its slot zero, and a zero slot never matches. Line arithmetic saturates.
//
//   Context::of_text(text)       slots 2..21 from the first 20 lines of a text on its own.
//   Context::at(lines, L, S)     the context of lines L..L+S (L clamped to the text).
//   to_bytes / from_bytes        the stored 384-byte form; any other length reads as none.
//   score(lines, L, S)           0..24: the non-zero slots equal to the hash of their line.
//   reanchor::anchor_at          a fresh anchor at a line (clamped) with its snippet.
//   reanchor::search             the nearest best-scoring line with the anchor's hash, among at
//                                most 64 candidates nearest the old line; lost when none.
//   reanchor::check              one Placement per thread anchor, Missing for all when the file
//                                could not be read.
//   reanchor::place_create       a new thread: on its line when the text matches there, else
//                                where the search finds it, else from the selected text itself.
//   snippet::snippet_for         at most 20 lines and 4096 bytes joined by line feeds, cut on a
//                                character boundary; none for a secret file.
// The path given to these is the file's path relative to its folder; it only decides whether
// the file is a secret file.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "daemon/review/lines.hpp"

namespace brelk::review {

struct Context {
  static constexpr std::size_t kSlots = 24;
  static constexpr std::size_t kBytes = kSlots * sizeof(Hash);

  std::array<Hash, kSlots> slots{};

  static Context of_text(const Lines& text);
  static Context at(const Lines& lines, std::uint32_t line, std::uint32_t span);
  std::string to_bytes() const;
  static std::optional<Context> from_bytes(std::string_view bytes);
  std::uint32_t score(const Lines& lines, std::uint32_t line, std::uint32_t span) const;

  bool operator==(const Context&) const = default;
};

// What is known of an existing thread when its file is checked.
struct ThreadAnchor {
  std::int64_t id = 0;
  std::int64_t gen = 0;
  Hash anchor{};
  Context context;
  std::uint32_t line = 0;
  std::uint32_t span = 0;
  bool reanchor = false;  // take a fresh anchor at the current line instead of searching
};

struct NewAnchor {
  std::optional<std::string> snippet;  // none for a secret file
  Hash anchor{};
  Context context;
  std::uint32_t line = 0;

  bool operator==(const NewAnchor&) const = default;
};

namespace placement {
// The search ran: when lost, `line` is the old line clamped to the text.
struct Searched {
  std::int64_t id = 0;
  std::int64_t gen = 0;
  std::uint32_t line = 0;
  bool lost = false;
  bool operator==(const Searched&) const = default;
};
// A fresh anchor at the thread's current line.
struct Again {
  std::int64_t id = 0;
  std::int64_t gen = 0;
  NewAnchor anchor;
  bool operator==(const Again&) const = default;
};
// The file could not be read.
struct Missing {
  std::int64_t id = 0;
  std::int64_t gen = 0;
  bool operator==(const Missing&) const = default;
};
}  // namespace placement

using Placement = std::variant<placement::Searched, placement::Again, placement::Missing>;

struct CreatedPlace {
  enum class Kind { InFile, FromText };
  Kind kind = Kind::InFile;
  NewAnchor anchor;
};

struct Found {
  std::uint32_t line = 0;
  bool lost = false;
  bool operator==(const Found&) const = default;
};

namespace reanchor {

// At most this many candidates are scored, whatever the number of equal lines.
inline constexpr std::size_t kWindow = 64;

NewAnchor anchor_at(std::string_view path, const Lines& lines, std::uint32_t line,
                    std::uint32_t span);
NewAnchor anchor_again(std::string_view path, const ThreadAnchor& thread, const Lines& lines);
Found search(const ThreadAnchor& thread, const Lines& lines);
std::vector<Placement> check(std::string_view path, std::span<const ThreadAnchor> threads,
                             const Lines* lines);
CreatedPlace place_create(std::string_view path, const Lines& file, std::uint32_t line,
                          std::uint32_t span, const Lines& selected);

}  // namespace reanchor

namespace snippet {

inline constexpr std::size_t kMaxLines = 20;
inline constexpr std::size_t kMaxBytes = 4096;

// Lines first..last of a text, read through Lines::range.
std::optional<std::string> snippet_for(std::string_view path, const Lines& lines,
                                       std::uint32_t first, std::uint32_t last);
// Line texts as given.
std::optional<std::string> snippet_for(std::string_view path,
                                       std::span<const std::string_view> lines);

}  // namespace snippet

}  // namespace brelk::review
