// The scrollback text search of the hub and its units.
#include "daemon/search/terminals_search.hpp"

#include <algorithm>
#include <limits>
#include <set>

#include "daemon/terminals/hub/plug.hpp"
#include "platform/log.hpp"
#include "terminal/plain.hpp"

namespace brelk::daemon::search_hub {

using control::ErrorCode;
using control::Reply;
using search::Kind;
using search::TerminalHit;

// A text already in `recent` is taken out and put back at the end with its new offset and line,
// and `count` stays as it was; a text not held there adds one to `count`. Since what matched last
// is at the back, the front is the one to drop when the queue is full.
void Collect::line(std::uint64_t offset, std::string_view text) {
  // The number stays at the largest 32-bit value instead of wrapping to 0.
  if (line_number < std::numeric_limits<std::uint32_t>::max()) ++line_number;
  auto hit = pattern->hit(text, line_number);
  if (!hit) return;
  const auto same = std::find_if(recent.begin(), recent.end(), [&](const TerminalHit& h) { return h.text == hit->text; });
  if (same != recent.end()) {
    recent.erase(same);
  } else {
    count = std::min(count + 1, kMostCount);
    if (recent.size() == kRecentPerTerminal) recent.pop_front();
  }
  recent.push_back(TerminalHit{offset, hit->line, std::move(hit->text), hit->from, std::move(hit->ranges)});
}

// Lines reach `c` while the pieces are fed, so after a false return `c` holds part of the
// scrollback and must not be used as a result.
bool read_view(terminal::Replay& view, Collect& c, const std::function<bool()>& stop) {
  // A view that does not start at the first byte may start inside a line: that tail is skipped.
  terminal::plain::Plain reader(view.from != 0);
  const terminal::plain::Collect sink = [&](std::uint64_t offset, std::string_view text) { c.line(offset, text); };
  bool stopped = false;
  auto read = view.read_chunks(kReadPiece, [&](std::uint64_t position, std::string_view bytes) -> Result<void> {
    // Asked once per piece, so an ended search reads at most the piece in hand. The error is only
    // the way out of `read_chunks`; `stopped` keeps it from being logged as a failed read.
    if (stop()) {
      stopped = true;
      return fail("stopped", "the search ended");
    }
    reader.feed(position, bytes, sink);
    return {};
  });
  if (!read) {
    if (!stopped) log::linef("text search of terminals: a scrollback does not read: {}", read.error().message);
    return false;
  }
  reader.finish(sink);
  return true;
}

// With no `oldest` nothing is held and the result is empty. A hit exactly at the oldest offset
// stays: with `oldest` 100, offset 99 goes and 100 is kept. The order of the hits is unchanged.
std::vector<TerminalHit> live_hits(const std::vector<TerminalHit>& hits, std::optional<std::uint64_t> oldest) {
  std::vector<TerminalHit> out;
  if (!oldest) return out;
  for (const auto& h : hits) {
    if (h.offset >= *oldest) out.push_back(h);
  }
  return out;
}

// Leaves `slots` empty under the lock, so a unit that finishes later finds its index out of range
// and drops its result.
std::vector<TerminalScan::Slot> TerminalScan::take() {
  std::lock_guard g(m);
  return std::exchange(slots, {});
}

namespace {

void reply_error(Hub& hub, std::uint64_t conn, std::uint64_t id, std::string message,
                 std::optional<ErrorCode> code = std::nullopt) {
  hub.send_to(conn, Reply::err(id, std::move(message), code));
}

// The terminals of the request in search order.
std::vector<std::pair<TerminalId, terminals::Terminal>> choose(Hub& hub, const search::TerminalsSearch& request) {
  std::vector<std::pair<TerminalId, terminals::Terminal>> out;
  auto& table = terminals::state(hub);
  const std::set<ProjectId> projects(request.projects.begin(), request.projects.end());
  // Named terminals keep the order of the request; unknown ids and repeats are skipped. Projects
  // given as well narrow the list, and a terminal without a project then drops out.
  if (!request.terminals.empty()) {
    std::set<TerminalId> taken;
    for (const auto& id : request.terminals) {
      const auto it = table.entries.find(id);
      if (it == table.entries.end() || !taken.insert(id).second) continue;
      if (!projects.empty() && (!it->second.project || !projects.contains(*it->second.project))) continue;
      out.emplace_back(id, it->second.terminal);
    }
    return out;
  }
  if (projects.empty()) return out;
  std::vector<std::tuple<bool, std::uint64_t, std::uint64_t, TerminalId>> order;
  for (const auto& [id, e] : table.entries) {
    // `!running()` is false for a running terminal and false sorts first, so one running since 9
    // comes before an ended one opened at 3. Ties go by `opened_at`, then `seq`, then id.
    if (e.project && projects.contains(*e.project)) order.emplace_back(!e.terminal.running(), e.opened_at, e.seq, id);
  }
  std::sort(order.begin(), order.end());
  for (const auto& o : order) out.emplace_back(std::get<3>(o), table.entries.at(std::get<3>(o)).terminal);
  return out;
}

// Gives one unit per terminal, none once the search is no longer live.
search::Cursor cursor(std::vector<std::pair<TerminalId, terminals::Terminal>> chosen, std::shared_ptr<TerminalScan> scan) {
  return [chosen = std::move(chosen), scan = std::move(scan), next = std::size_t{0}]() mutable -> std::optional<search::Work> {
    if (next >= chosen.size() || scan->token->load(std::memory_order_acquire) != 0) return std::nullopt;
    const std::size_t i = next++;
    // The job holds its own copy of the terminal and shares `scan`, so it needs neither the cursor
    // nor the hub's table when it runs.
    auto term = chosen[i].second;
    return search::Work{"terminal " + chosen[i].first.text(), [scan, i, term]() {
      const auto stop = [&] { return scan->token->load(std::memory_order_acquire) != 0; };
      // The search may have ended between the handing out of this unit and its start.
      if (stop()) return;
      auto view = term.search_view();
      if (!view) {
        log::linef("text search of terminals: a scrollback does not open: {}", view.error().message);
        return;
      }
      Collect c{&scan->pattern};
      // A partial read leaves the slot empty, so the reply omits the terminal rather than showing
      // incomplete hits.
      if (!read_view(*view, c, stop)) return;
      // Turned to newest first, so that cutting the end of the list in the reply drops the oldest
      // hits.
      std::vector<TerminalHit> newest(std::make_move_iterator(c.recent.rbegin()),
                                      std::make_move_iterator(c.recent.rend()));
      std::lock_guard g(scan->m);
      if (i < scan->slots.size()) scan->slots[i].emplace(std::move(newest), c.count);
    }};
  };
}

}  // namespace

void terminals_search(Hub& hub, SearchHub& sh, std::uint64_t conn, std::uint64_t id,
                      const search::TerminalsSearch& request) {
  reap(sh);
  if (auto ok = request.check(); !ok) return reply_error(hub, conn, id, ok.error());
  if (!request.projects.empty()) {
    // Without a table every named project is refused as not found.
    auto* table = sh.names.table ? sh.names.table(hub) : nullptr;
    for (const auto& p : request.projects) {
      if (!table || !table->projects().contains(p)) {
        return reply_error(hub, conn, id, fmt::format("the daemon has no project {}", p.text()), ErrorCode::not_found);
      }
    }
  }
  // A connection has one open terminals search. The old one is answered before the empty query is
  // looked at, so clearing the query also ends a running search; a request refused above leaves it
  // running.
  if (auto old = sh.opens.cancel(conn, Kind::terminals)) {
    search::TerminalsReply cancelled;
    cancelled.cancelled = true;
    hub.send_to(conn, Reply::ok_record(old->re, cancelled));
  }
  if (request.query.empty()) return hub.send_to(conn, Reply::ok_record(id, search::TerminalsReply{}));
  auto pattern = search::Pattern::compile(request.query, request.case_sensitive, request.whole_word, request.regex);
  // A pattern that does not compile is a normal reply with the reason in `invalid`, not an error
  // reply.
  if (!pattern) {
    search::TerminalsReply invalid;
    invalid.invalid = pattern.error();
    return hub.send_to(conn, Reply::ok_record(id, invalid));
  }
  auto chosen = choose(hub, request);
  const auto now = hub.now();
  auto started = sh.opens.open(conn, Kind::terminals, id, now, {});
  auto scan = std::make_shared<TerminalScan>(std::move(*pattern), started.token, chosen.size());
  // Copied before `chosen` moves into the cursor; index i means the same terminal in `ids` and in
  // `slots`.
  std::vector<TerminalId> ids;
  for (const auto& c : chosen) ids.push_back(c.first);
  // The callback holds a sender and the serial, not the hub or `sh`, so it touches no hub state
  // itself.
  auto handle = scan_pool(hub, sh).start_with(started.token, 0, [tx = hub.tx(), serial = started.serial] {
    tx.send(msg::TextDone{serial});
  });
  if (!handle) {
    // The entry was opened just above; it is taken out again because the error already answers
    // this request.
    sh.opens.cancel(conn, Kind::terminals);
    return reply_error(hub, conn, id, "a folder does not answer");
  }
  handle->push(cursor(std::move(chosen), scan));
  handle->close();
  if (auto* entry = sh.opens.entry(conn, Kind::terminals, started.serial)) {
    entry->payload = TerminalsPayload{std::move(ids), now, std::move(scan)};
  }
}

void terminals_reply(Hub& hub, SearchHub& sh, std::uint64_t conn, search::OpenEntry entry, bool deadline) {
  auto* payload = std::any_cast<TerminalsPayload>(&entry.payload);
  if (!payload) return;
  if (deadline) reap(sh);
  auto slots = payload->scan->take();
  auto& table = terminals::state(hub);
  search::TerminalsReply reply;
  reply.stopped = deadline;
  std::size_t total = 0;
  for (std::size_t i = 0; i < payload->ids.size() && i < slots.size(); ++i) {
    const auto it = table.entries.find(payload->ids[i]);
    // The terminal left the table during the scan, or its unit did not finish.
    if (it == table.entries.end() || !slots[i]) continue;
    auto& [kept, count] = *slots[i];
    auto hits = live_hits(kept, it->second.terminal.oldest());
    if (hits.empty()) continue;
    // The kept hits are the newest, so once one of them has left the scrollback, all older matches
    // have too and the live hits are the whole count. With 50 kept of 300: all live shows 300, 48
    // live shows 48.
    std::uint64_t shown = hits.size() == kept.size() ? count : hits.size();
    if (shown > kRecentPerTerminal) reply.more = true;
    if (total + hits.size() > kMostTerminalHits) {
      // The loop ends at 200, so `total` is below it here and the subtraction cannot wrap. With
      // 180 so far and 30 new hits, 20 stay; `shown` keeps the uncut number.
      hits.resize(kMostTerminalHits - total);
      reply.more = true;
    }
    total += hits.size();
    reply.terminals.push_back(search::TerminalHits{payload->ids[i], shown, std::move(hits)});
    if (total >= kMostTerminalHits) {
      reply.more = true;
      break;
    }
  }
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(hub.now() - payload->started).count();
  log::linef("text search of terminals ends: {}, {} terminals, {} hits, {} ms", deadline ? "deadline" : "end",
             reply.terminals.size(), total, ms);
  hub.send_to(conn, Reply::ok_record(entry.re, reply));
}

void plug_terminals_search(Plugs& plugs, const std::shared_ptr<SearchHub>& sh) {
  plugs.routes[static_cast<std::size_t>(control::Name::TerminalsSearch)] = [sh](Hub& hub, std::uint64_t conn,
                                                                                control::Request& request) {
    if (const auto* body = request.req.get<search::TerminalsSearch>()) terminals_search(hub, *sh, conn, request.id, *body);
  };
  // Takes the `SearchHub` as an argument: capturing `sh` in a function that it stores itself would
  // keep it alive forever.
  sh->on_deadline[static_cast<std::size_t>(Kind::terminals)] = [](Hub& hub, SearchHub& s, search::Expired x) {
    terminals_reply(hub, s, x.conn, std::move(x.entry), true);
  };
}

}  // namespace brelk::daemon::search_hub
