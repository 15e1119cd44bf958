#pragma once
// Parked tool calls: a thread tool's call waits on the hub until the file reads of its items
// came back (at most 4 seconds), then goes to its route with every item decided. A call found
// ready more than 5 seconds after the connection read it applies nothing and answers E2.
//
//   decide(item)            wait, or the item's result: the candidates are walked in order; an
//                           absent one is passed over, a waiting one makes the item wait, a
//                           timed-out one gives I17, the first present one is the hit; none
//                           gives I2 with every path tried.
//   Calls::set(job, read)   a read's answer into its slot; one for a job or call that is gone,
//                           or for a slot no longer waiting, is dropped.
//   Calls::wait(now)        the time to the nearest 4-second mark of a call that still waits.
//   park(hub, use)          enters the call, sends its reads, and finishes it at once when it
//                           needs none.
//   advance_calls(hub)      finishes every ready call in call-id order.
//   returned_thread_ids(text)   the thread ids a read answer shows, depth first, in order.
//   mark_read(hub, agent, text)   the agent's "sent" threads the answer showed become "read".
//   write_failed(failure)   the E5 answer of a failed write of the thread tables.
//   after_agent_write(hub, written)   each distinct (folder, path) of the written threads is
//                           looked at again by the review threads, once.
#include <any>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <vector>

#include "daemon/core/hub.hpp"
#include "daemon/core/tool_scope.hpp"
#include "store/errors.hpp"

namespace brelk::daemon::filesvc_hub {
struct FileHub;
}

namespace brelk::daemon::agents {

inline constexpr std::chrono::seconds kReadWait{4};
inline constexpr std::chrono::seconds kCallLimit{5};

enum class SlotKind { waiting, absent, timed_out, read };

struct Slot {
  SlotKind kind = SlotKind::waiting;
  std::optional<Mapped> at;  // the folder and path the candidate maps to; none: no folder holds it
  std::any value;            // kind read: what the reader gave
};

struct Item {
  std::string given;               // the path as the agent gave it
  std::vector<std::string> tried;  // the candidate paths, in order
  std::vector<Slot> slots;         // one per candidate
  bool absolute = false;
  std::optional<DecidedItem> decided;  // decided without a read
};

// None: the item waits.
std::optional<DecidedItem> decide(const Item& item);

struct Pending {
  ToolUse use;
  std::vector<Item> items;
};

// Sends one read job to a folder's file worker: the job's number, or none when it was not sent.
using SendRead = std::function<std::optional<std::uint64_t>(
    Hub& hub, std::uint64_t call, const FolderId& folder, const std::string& root, const std::string& rel,
    std::function<std::any(const std::filesystem::path&)> run)>;

struct Calls {
  std::map<std::uint64_t, Pending> pending;
  std::unordered_map<std::uint64_t, std::tuple<std::uint64_t, std::size_t, std::size_t>> reads;
  std::uint64_t next = 0;
  SendRead send;  // set where the file service runs; none: every read is absent

  void set(std::uint64_t job, ItemRead read);
  std::optional<Clock::duration> wait(Clock::time_point now) const;
};

Calls& calls(Hub& hub);
// The six thread tools, which are parked.
constexpr bool is_parked_tool(std::size_t index) { return index <= tool_index("merge_threads"); }
void park(Hub& hub, ToolUse use);
void advance_calls(Hub& hub);

std::vector<std::int64_t> returned_thread_ids(std::string_view text);
void mark_read(Hub& hub, std::int64_t agent, ProjectId project, std::string_view text);
ToolAnswer write_failed(const store::TableWrite& failure);
void after_agent_write(Hub& hub, const std::vector<std::int64_t>& written);

// The file service's jobs for the tool reads: the Custom jobs of kind CreateThreads go to the
// parked calls, every other one to what was plugged before.
void plug_tool_reads(Plugs& plugs, const std::shared_ptr<filesvc_hub::FileHub>& files);

}  // namespace brelk::daemon::agents
