/*
 * Asks several language servers at once for the workspace symbols that match a query and delivers
 * each server's parsed answer as it arrives. start claims each server's busy flag and sends from a
 * thread of its own, since a write can block; the answers meet in one channel, read by a collector
 * thread that parses them and calls `deliver`. A Slot per server lets the sending thread and the
 * collector agree on who cancels a request when the search ends early. The parser keeps only
 * symbols whose file lies under one of the given roots.
 */
#include "daemon/lsp/symbols.hpp"

#include <chrono>
#include <mutex>
#include <thread>

#include "daemon/lsp/frame.hpp"
#include "platform/log.hpp"
#include "platform/thread.hpp"
#include "platform/utf8.hpp"
#include "protocol/files.hpp"

namespace brelk::lsp::symbols {

namespace {

using namespace std::chrono_literals;

// One budget for all servers together, as the deadline is computed once. After it has passed, each
// remaining server still gets a single try.
constexpr auto kBusyWait = 20ms;
// How long the collector may take to notice that the search is over.
constexpr auto kCollectorLook = 20ms;

// Shared by one sending thread and the collector. `id` is set only if the request is neither
// answered nor cancelled by the time the send returns.
struct Slot {
  std::mutex mutex;
  std::optional<std::int64_t> id;
  bool cancelled = false;
  bool done = false;
};

// The decoded path of a plain file URI: "file://" then an absolute path, no "?" or "#", every
// "%" a byte that is neither 0 nor "/", UTF-8 after decoding.
std::optional<std::string> file_path(const std::string& uri) {
  static constexpr std::string_view kScheme = "file://";
  if (!uri.starts_with(kScheme) || uri.size() == kScheme.size() || uri[kScheme.size()] != '/') return std::nullopt;
  if (uri.find_first_of("#?") != std::string::npos) return std::nullopt;
  std::string out;
  for (std::size_t i = kScheme.size(); i < uri.size(); ++i) {
    if (uri[i] != '%') {
      out.push_back(uri[i]);
      continue;
    }
    if (i + 2 >= uri.size()) return std::nullopt;
    auto b = hex_byte(uri[i + 1], uri[i + 2]);
    // A decoded "/" would add a path separator that the URI did not show, and a zero byte would
    // cut the path short in system calls. "%20" passes and becomes a space.
    if (!b || *b == 0 || *b == '/') return std::nullopt;
    out.push_back(static_cast<char>(*b));
    i += 2;
  }
  if (!utf8::valid(out)) return std::nullopt;
  return out;
}

std::optional<std::uint64_t> non_negative(const json::Value& v) {
  if (!v.is_number_integer()) return std::nullopt;
  if (v.is_number_unsigned()) return v.get<std::uint64_t>();
  auto s = v.get<std::int64_t>();
  if (s < 0) return std::nullopt;
  return static_cast<std::uint64_t>(s);
}

// Decodes one UTF-8 character at `i`; the text is valid UTF-8 (JSON strings are).
char32_t next_char(std::string_view s, std::size_t& i) {
  const auto c = static_cast<unsigned char>(s[i]);
  int n = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
  // Keeps the payload bits of the first byte; each following byte adds six. For C3 A9 this gives
  // 3, then 3 * 64 + 0x29 = 0xE9.
  char32_t cp = n == 1 ? c : n == 2 ? (c & 0x1F) : n == 3 ? (c & 0x0F) : (c & 0x07);
  for (int k = 1; k < n && i + k < s.size(); ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  i += n;
  return cp;
}

}  // namespace

// Makes server text fit for display: control characters go, and so do the invisible direction
// marks that could reorder the text around them. The limit counts kept characters, not bytes, and
// dropped ones do not use it up.
std::string clean(std::string_view text) {
  const std::string valid = utf8::lossy(text);
  std::string out;
  std::size_t kept = 0;
  for (std::size_t i = 0; i < valid.size() && kept < kNameLimit;) {
    const std::size_t at = i;
    const char32_t c = next_char(valid, i);
    const bool dropped = c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x61C || c == 0x200E || c == 0x200F ||
                         (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
    if (dropped) continue;
    out.append(valid, at, i - at);
    ++kept;
  }
  return out;
}

// Turns one server's answer into symbols. An unusable entry is counted in `missed` and does not
// spoil the rest; a result that is not an array, null included, gives an empty Parsed.
Parsed parse(const json::Value& result, ProjectId project, const FolderId& folder,
             const std::vector<std::string>& roots) {
  Parsed out;
  if (!result.is_array()) return out;
  for (const auto& e : result) {
    // Tested before the next entry is read, so `capped` means that more entries followed; exactly
    // kPerServer usable ones leave it false.
    if (out.symbols.size() == kPerServer) {
      out.capped = true;
      break;
    }
    auto skip = [&] { ++out.missed; };
    if (!e.is_object() || !e.contains("name") || !e["name"].is_string()) { skip(); continue; }
    auto kind = e.contains("kind") ? non_negative(e["kind"]) : std::nullopt;
    // The protocol's symbol kinds run from 1 to 26, which also makes the later cast to one byte
    // lossless.
    if (!kind || *kind < 1 || *kind > 26) { skip(); continue; }
    const json::Value* uri = nullptr;
    if (e.contains("location") && e["location"].is_object() && e["location"].contains("uri")) uri = &e["location"]["uri"];
    if (!uri || !uri->is_string()) { skip(); continue; }
    auto path = file_path(uri->get<std::string>());
    if (!path) { skip(); continue; }
    std::optional<std::string> rel;
    for (const auto& root : roots) {
      if (!utf8::valid(root)) continue;
      // The slash test stops root "/a/b" from claiming "/a/bc/x". Roots must come without a
      // trailing slash to match, and the first one that fits wins.
      if (path->size() > root.size() + 1 && path->starts_with(root) && (*path)[root.size()] == '/') {
        std::string rest = path->substr(root.size() + 1);
        if (files::check_relative(rest, files::Empty::refused)) {
          rel = std::move(rest);
          break;
        }
      }
    }
    if (!rel) { skip(); continue; }
    search::Symbol s;
    s.project = project;
    s.folder = folder;
    s.path = std::move(*rel);
    s.name = clean(e["name"].get<std::string>());
    s.kind = static_cast<std::uint8_t>(*kind);
    s.container = e.contains("containerName") && e["containerName"].is_string()
                      ? clean(e["containerName"].get<std::string>())
                      : std::string();
    // Lines count from 1 and columns from 0, so these defaults mean the start of the file.
    s.line = 1;
    s.col = 0;
    const auto& loc = e["location"];
    if (loc.contains("range") && loc["range"].is_object() && loc["range"].contains("start") &&
        loc["range"]["start"].is_object()) {
      const auto& start = loc["range"]["start"];
      constexpr std::uint64_t kMax = 4'294'967'295ULL;
      if (start.contains("line")) {
        // The server counts lines from 0, so 9 becomes 10. Clamping before the addition keeps the
        // largest 64-bit value from wrapping to 0; clamping again keeps the sum within 32 bits.
        if (auto l = non_negative(start["line"])) s.line = static_cast<std::uint32_t>(std::min(std::min(*l, kMax) + 1, kMax));
      }
      if (start.contains("character")) {
        if (auto c = non_negative(start["character"])) s.col = static_cast<std::uint32_t>(std::min(*c, kMax));
      }
    }
    out.symbols.push_back(std::move(s));
  }
  return out;
}

// Returns without waiting for answers, though claiming busy servers can hold the caller for about
// kBusyWait. `deliver` runs on the collector thread, at most once per index.
std::shared_ptr<Search> start(std::vector<Asked> asked, const std::string& query, Deliver deliver) {
  auto search = std::make_shared<Search>();
  auto [tx, rx] = daemon::channel<SymMsg>();
  const std::size_t n = asked.size();
  std::vector<std::shared_ptr<Slot>> slots;
  for (std::size_t i = 0; i < n; ++i) slots.push_back(std::make_shared<Slot>());
  const auto deadline = std::chrono::steady_clock::now() + kBusyWait;
  for (std::size_t i = 0; i < n; ++i) {
    auto process = asked[i].process;
    bool taken = false;
    for (;;) {
      bool expected = false;
      // The flag stays taken while a send is stuck on a server that does not read, so later
      // searches give up on that server instead of piling up blocked threads.
      if (process->busy().compare_exchange_strong(expected, true)) {
        taken = true;
        break;
      }
      if (std::chrono::steady_clock::now() >= deadline) break;
      std::this_thread::sleep_for(1ms);
    }
    if (!taken) {
      tx.send(SymMsg{i, std::unexpected(std::string("the server does not read its input"))});
      continue;
    }
    json::Value params = json::Value::object();
    params["query"] = query;
    auto started = thread::spawn("lsp-symbols-send", [process, params, tx, slot = slots[i], i]() mutable {
      auto id = process->send("workspace/symbol", std::move(params), tx, i);
      if (!id) {
        tx.send(SymMsg{i, std::unexpected(id.error())});
        process->busy().store(false);
        return;
      }
      process->busy().store(false);
      bool cancel = false;
      {
        std::lock_guard lock(slot->mutex);
        // Decides under the lock who cancels. If the collector has already given up, it saw no id
        // and the job falls to this thread; otherwise the id is left for the collector.
        if (!slot->done) {
          if (slot->cancelled) {
            cancel = true;
          } else {
            slot->id = *id;
          }
        }
      }
      // Done outside the lock, because the write can block and the collector needs the slot.
      if (cancel) process->cancel(*id);
    });
    if (!started) {
      process->busy().store(false);
      tx.send(SymMsg{i, std::unexpected(std::string("a thread does not start"))});
      continue;
    }
    started->detach();
  }
  // The collector keeps no sender of its own, so the channel ends once every reply is in or
  // forgotten; it also stops when the hub no longer waits (`over`).
  auto collector = thread::spawn(
      "lsp-symbols", [rx = std::move(rx), asked = std::move(asked), slots, over = search->over,
                      deliver = std::move(deliver), n]() mutable {
        std::vector<bool> seen(n, false);
        std::size_t left = n;
        while (left > 0) {
          const auto before = std::chrono::steady_clock::now();
          auto msg = rx.recv_for(kCollectorLook);
          if (!msg) {
            if (over->load()) break;
            // An empty answer before the time is up: every sender is gone, nothing more comes.
            if (std::chrono::steady_clock::now() - before < kCollectorLook / 2) break;
            continue;
          }
          const std::size_t i = msg->index;
          // One server can report twice, for instance when the reader fails the request and the
          // write fails as well; only the first message counts.
          if (i >= n || seen[i]) continue;
          seen[i] = true;
          --left;
          {
            std::lock_guard lock(slots[i]->mutex);
            slots[i]->done = true;
          }
          Answer answer;
          // An error reply leaves the default Answer, so `deliver` is still told that this server
          // is finished.
          if (msg->reply) answer = parse(*msg->reply, asked[i].project, asked[i].folder, asked[i].roots);
          deliver(i, std::move(answer));
        }
        // The search ended first: what is still out is forgotten and cancelled.
        for (std::size_t i = 0; i < n; ++i) {
          if (seen[i]) continue;
          std::optional<std::int64_t> id;
          {
            std::lock_guard lock(slots[i]->mutex);
            slots[i]->cancelled = true;
            id = slots[i]->id;
          }
          if (!id) continue;
          asked[i].process->forget(*id);
          // Someone is still writing to this server, so another write could get stuck behind it;
          // the notice is left out.
          if (asked[i].process->busy().load()) continue;
          // The notice has its own thread because its write can block too. The request is already
          // forgotten, so notify is enough.
          auto cancel = thread::spawn("lsp-symbols-cancel", [process = asked[i].process, id = *id] {
            json::Value p = json::Value::object();
            p["id"] = id;
            (void)process->notify("$/cancelRequest", std::move(p));
          });
          if (cancel) cancel->detach();
        }
      });
  if (collector) collector->detach();
  return search;
}

}  // namespace brelk::lsp::symbols
