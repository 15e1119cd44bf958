#pragma once
// Workspace symbol search across the running servers of some projects, off the hub thread.
//
//   symbols::parse(result, project, folder, roots)   one server's usable answer: at most 100
//       symbols; an entry whose location is not a plain "file://" path under a root (no host,
//       query or fragment, no encoded "/" or NUL, UTF-8) or whose name or kind is bad counts in
//       `missed`; `capped` when more entries followed.
//   symbols::clean(text)   without control and bidirectional formatting characters, at most
//       256 characters.
//   symbols::start(asked, query, deliver)   asks every server on a "lsp-symbols-send" thread of
//       its own (a server whose previous symbol request is still being written gets 20 ms for
//       the whole search, then counts as not reading) and collects the answers on one
//       "lsp-symbols" thread, each handed to `deliver(index, answer)`. The returned Search ends
//       the collector when dropped: the requests still unanswered are forgotten and cancelled.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "daemon/lsp/manager.hpp"
#include "protocol/search.hpp"

namespace brelk::lsp::symbols {

inline constexpr std::size_t kPerServer = 100;
inline constexpr std::size_t kPerReply = 500;
inline constexpr std::size_t kNameLimit = 256;
inline constexpr std::size_t kShortestQuery = 2;

struct Parsed {
  std::vector<search::Symbol> symbols;
  std::uint32_t missed = 0;
  bool capped = false;
};
// None: the server failed (its text is not passed on).
using Answer = std::optional<Parsed>;

Parsed parse(const json::Value& result, ProjectId project, const FolderId& folder,
             const std::vector<std::string>& roots);
std::string clean(std::string_view text);

// Alive while the hub waits for the search's answers.
struct Search {
  std::shared_ptr<std::atomic<bool>> over = std::make_shared<std::atomic<bool>>(false);
  Search() = default;
  Search(const Search&) = delete;
  Search& operator=(const Search&) = delete;
  ~Search() { over->store(true); }
};

using Deliver = std::function<void(std::size_t index, Answer answer)>;
std::shared_ptr<Search> start(std::vector<Asked> asked, const std::string& query, Deliver deliver);

}  // namespace brelk::lsp::symbols
