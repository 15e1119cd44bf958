#pragma once
// "terminals.search": the scrollbacks of terminals read back into the lines a reader saw
// (terminal/plain), each line matched with the compiled pattern, one unit per terminal on the
// text scan pool; one reply with each terminal's most recent matching lines.
//
//   Collect                   the line sink of one terminal: the 50 most recent hits of distinct
//                             text, each at its newest line, and how many distinct lines
//                             matched (at most 10,000).
//   read_view(view, c, stop)  feeds a scrollback view to the reader and the reader's lines to
//                             `c`; false when `stop` said so or a piece did not read (logged).
//   live_hits(hits, oldest)   the hits whose offset the scrollback still holds.
//   terminals_search(hub, sh, conn, id, request)   answers terminals.search (later, or at once
//                             for an error, an empty query, an invalid pattern).
//   terminals_reply(hub, sh, conn, entry, deadline)   builds, logs and sends the reply.
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "daemon/search/pattern.hpp"
#include "daemon/search/search_hub.hpp"
#include "terminal/scrollback.hpp"

namespace brelk::daemon::search_hub {

inline constexpr std::size_t kRecentPerTerminal = 50;
inline constexpr std::uint64_t kMostCount = 10'000;
inline constexpr std::size_t kMostTerminalHits = 200;
inline constexpr std::size_t kReadPiece = 65'536;

struct Collect {
  const search::Pattern* pattern = nullptr;
  std::uint64_t count = 0;
  std::deque<search::TerminalHit> recent;  // oldest first
  std::uint32_t line_number = 0;

  void line(std::uint64_t offset, std::string_view text);
};

bool read_view(terminal::Replay& view, Collect& c, const std::function<bool()>& stop);
std::vector<search::TerminalHit> live_hits(const std::vector<search::TerminalHit>& hits,
                                           std::optional<std::uint64_t> oldest);

// What the units of one search share with the hub: one slot per terminal, filled once by a
// unit that read its whole scrollback.
struct TerminalScan {
  using Slot = std::optional<std::pair<std::vector<search::TerminalHit>, std::uint64_t>>;  // newest first, count
  TerminalScan(search::Pattern p, search::Token t, std::size_t n) : pattern(std::move(p)), token(std::move(t)), slots(n) {}
  search::Pattern pattern;
  search::Token token;
  std::mutex m;
  std::vector<Slot> slots;
  std::vector<Slot> take();
};

struct TerminalsPayload {
  std::vector<TerminalId> ids;
  Clock::time_point started;
  std::shared_ptr<TerminalScan> scan;
};

void terminals_search(Hub& hub, SearchHub& sh, std::uint64_t conn, std::uint64_t id,
                      const search::TerminalsSearch& request);
void terminals_reply(Hub& hub, SearchHub& sh, std::uint64_t conn, search::OpenEntry entry, bool deadline);
// Plugs the request, the end of its scans (TextDone) and its deadline answer.
void plug_terminals_search(Plugs& plugs, const std::shared_ptr<SearchHub>& sh);

}  // namespace brelk::daemon::search_hub
