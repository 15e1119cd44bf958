/*
 * Takes a hook frame through the adapter lookup, a rebuilt raw input and the adapter's own
 * mapping, and yields events plus the values the adapter left in its context. map_frame() does not
 * store those values: they reach the shared table only when a caller passes them to
 * Contexts::absorb(). The table is guarded by one mutex and the gate by atomics, so callers need
 * no lock of their own. The gate needs set_sink() to be called first; until then it counts and
 * drops each hook.
 */
#include "daemon/core/intake.hpp"

#include <atomic>
#include <mutex>
#include <utility>

#include "harness/registry.hpp"
#include "platform/log.hpp"
#include "platform/thread.hpp"

namespace brelk::daemon {

namespace intake {

std::optional<Mapped> map_frame(HookFrame frame) {
  auto found = harness::registry::lookup(frame.harness);
  if (!found) {
    if (found.error().kind == "not-supported") {
      log::line("a hook frame names a harness whose adapter is not built in yet, so the daemon "
                "drops it");
    } else {
      log::line("a hook frame names a harness that Brelk does not know");
    }
    return std::nullopt;
  }
  const harness::Harness* adapter = *found;
  const std::string name = adapter->about().key;

  harness::Raw raw;
  for (auto& [key, value] : frame.env) raw.env.push(std::move(key), std::move(value));
  // Copied and not moved, because the result takes frame.terminal further down.
  if (frame.terminal) raw.env.push("BRELK_TERMINAL_ID", *frame.terminal);
  raw.word = std::move(frame.word);
  // The input changes from one JSON type to another by way of text. With the replace handler,
  // bytes that are not valid UTF-8 become a replacement character instead of making the dump
  // throw.
  auto input = harness::Json::parse(
      frame.input.dump(-1, ' ', false, json::Value::error_handler_t::replace));
  // If the text does not parse, raw.input keeps its default and the mapping still runs.
  if (input) raw.input = std::move(*input);
  // Nanoseconds to milliseconds, cut off: 1,999,999 becomes 1. Mapped::at keeps the nanoseconds.
  raw.at = frame.at / 1'000'000;

  harness::Context context;
  std::vector<harness::Event> events;
  // The frame may carry secrets: a throwing adapter is logged without its message.
  bool ok = thread::run_guarded([&] { events = adapter->map(raw, context); }, true);
  if (!ok) {
    log::linef("the map of the harness {} panicked: the frame is dropped", name);
    return std::nullopt;
  }
  bool starts = false;
  for (const auto& e : events) starts = starts || std::holds_alternative<harness::what::Start>(e.what);
  Mapped out;
  out.events = std::move(events);
  out.terminal = std::move(frame.terminal);
  // One Start among several events is enough to keep the raw input. It is moved only now, after
  // the adapter has read it.
  if (starts) out.raw = std::move(raw);
  out.harness = adapter;
  out.at = frame.at;
  out.values = context.entries();
  return out;
}

}  // namespace intake

namespace {
struct Table {
  std::mutex mutex;
  std::map<std::pair<std::string, std::string>, Contexts::Values, std::less<>> entries;
};
Table& table() {
  static Table* t = new Table;  // lives for the whole process, also past static destruction
  return *t;
}
std::pair<std::string, std::string> key_of(std::string_view h, std::string_view c) {
  return {std::string(h), std::string(c)};
}
}  // namespace

// Returns a copy, so the caller can use it without the lock. A result is never an empty map, since
// absorb() makes no entry for empty values.
std::optional<Contexts::Values> Contexts::get(std::string_view harness,
                                              std::string_view conversation) {
  auto& t = table();
  std::lock_guard lock(t.mutex);
  auto it = t.entries.find(key_of(harness, conversation));
  if (it == t.entries.end()) return std::nullopt;
  return it->second;
}

// Merges key by key: {a:1, b:2} and then {b:3} leaves {a:1, b:3}. Keys that are missing from the
// new values stay until forget() or clear().
void Contexts::absorb(std::string_view harness, std::string_view conversation,
                      const Values& values) {
  if (values.empty()) return;
  auto& t = table();
  std::lock_guard lock(t.mutex);
  auto& entry = t.entries[key_of(harness, conversation)];
  for (const auto& [k, v] : values) entry[k] = v;
}

void Contexts::forget(std::string_view harness, std::string_view conversation) {
  auto& t = table();
  std::lock_guard lock(t.mutex);
  t.entries.erase(key_of(harness, conversation));
}

void Contexts::clear() {
  auto& t = table();
  std::lock_guard lock(t.mutex);
  t.entries.clear();
}

namespace hook_gate {
namespace {
std::atomic<std::uint64_t> g_dropped{0};
std::atomic<Sink> g_sink{nullptr};
}
void set_sink(Sink sink) { g_sink.store(sink); }
bool enqueue(const HubSender& tx, msg::Hook hook) {
  // The pointer is loaded once, so the sink that was tested is the one that is called, even if
  // another thread sets a new one meanwhile.
  if (auto sink = g_sink.load()) return sink(tx, std::move(hook));
  // The increment returns this call's own number, so two threads dropping at once log different
  // counts.
  auto count = ++g_dropped;
  log::linef("a hook event is dropped: the agents do not take hook events yet ({} dropped so far)",
             count);
  return false;
}
std::uint64_t dropped() { return g_dropped.load(); }
}  // namespace hook_gate

}  // namespace brelk::daemon
