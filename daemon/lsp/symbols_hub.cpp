// "lsp.symbols" on the hub: the search is opened, its answers are collected as they come, and
// one reply goes out when every server answered or at the deadline.
#include <algorithm>
#include <any>
#include <fmt/format.h>

#include "daemon/folders/folder_hub.hpp"
#include "daemon/lsp/lsp_hub.hpp"
#include "daemon/lsp/symbols.hpp"
#include "daemon/search/opens.hpp"
#include "platform/log.hpp"
#include "protocol/search.hpp"

namespace brelk::daemon::lsp_hub {

namespace {

using control::ErrorCode;
using control::Reply;
using search::Kind;

// Runs one workspace symbol search as an entry in the open searches: lsp_symbols checks the
// request, opens the entry and starts the servers' requests, and each answer comes back to the hub
// as a SymbolsDone message that fills one slot of the entry's payload. The entry leaves when its
// last slot is filled, at the deadline, when the same connection searches again, or when that
// connection goes. The first two end in symbols_reply. The handlers share one SymbolsState, and
// the payload holds the Search, so dropping an entry also ends its collector.
struct SymbolsPayload {
  std::shared_ptr<lsp::symbols::Search> search;
  // In the order of the servers asked: servers[i] names the one whose answer belongs in
  // answers[i].
  std::vector<search::Missed> servers;
  // Two levels of optional: an empty slot is a server still to answer, a slot holding none is a
  // server that failed. A search is complete when no slot is empty, failures included.
  std::vector<std::optional<lsp::symbols::Answer>> answers;
  Clock::time_point started;
};

struct SymbolsState {
  search::Opens opens;
};

// The entry is taken by value, so its payload and the Search in it end with this call; at the
// deadline that cancels the requests still unanswered.
void symbols_reply(Hub& hub, std::uint64_t conn, search::OpenEntry entry, bool deadline) {
  auto* payload = std::any_cast<SymbolsPayload>(&entry.payload);
  if (!payload) return;
  search::SymbolsReply reply;
  reply.servers = static_cast<std::uint32_t>(std::min<std::size_t>(payload->servers.size(), UINT32_MAX));
  reply.stopped = deadline;
  for (std::size_t i = 0; i < payload->servers.size(); ++i) {
    const auto& got = payload->answers[i];
    // A failed server and one that was too slow are reported alike.
    if (!got || !*got) {
      reply.missed.push_back(payload->servers[i]);
      continue;
    }
    const auto& parsed = **got;
    reply.outside += parsed.missed;
    reply.more = reply.more || parsed.capped;
    for (const auto& s : parsed.symbols) {
      // With six servers of 100 symbols each, five fill the reply and the first symbol of the
      // sixth sets `more`. Exactly 500 in all leave it as it was. Only the inner loop ends here,
      // so the later servers' `missed` and `outside` still count.
      if (reply.symbols.size() >= lsp::symbols::kPerReply) {
        reply.more = true;
        break;
      }
      reply.symbols.push_back(s);
    }
  }
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(hub.now() - payload->started).count();
  log::linef("text search of symbols ends: {}, {} servers, {} symbols, {} missed, {} ms", deadline ? "deadline" : "end",
             reply.servers, reply.symbols.size(), reply.missed.size(), ms);
  hub.send_to(conn, Reply::ok_record(entry.re, reply));
}

// The servers in asked order: the request's project order, then the folder (one the table does
// not know first, the home folder before attached ones, then by link time and path), then the
// language.
void sort_asked(Hub& hub, const std::vector<ProjectId>& projects, std::vector<lsp::Asked>& asked) {
  auto* table = folders_hub::table(hub);
  auto key = [&](const lsp::Asked& a) {
    const auto pos = static_cast<std::size_t>(std::find(projects.begin(), projects.end(), a.project) - projects.begin());
    std::optional<folders::FolderBody> body;
    if (table) {
      if (auto b = table->folder_in(a.project, a.folder)) body = *b;
    }
    // false sorts before true, so a folder without a body comes first and an attached one after
    // the home folder.
    return std::make_tuple(pos, body.has_value(), body && body->role == FolderRole::attached,
                           body ? body->linked_at : 0, body ? body->path : std::string(), a.language);
  };
  std::stable_sort(asked.begin(), asked.end(), [&](const auto& x, const auto& y) { return key(x) < key(y); });
}

void lsp_symbols(Hub& hub, SymbolsState& st, std::uint64_t conn, std::uint64_t id, const search::SymbolsSearch& request) {
  // The checks come before the cancel below: a refused request leaves the connection's older
  // search running.
  if (auto ok = request.check(); !ok) return hub.send_to(conn, Reply::err(id, ok.error()));
  auto* table = folders_hub::table(hub);
  for (const auto& p : request.projects) {
    if (!table || !table->projects().contains(p)) {
      return hub.send_to(conn, Reply::err(id, fmt::format("the daemon has no project {}", p.text()), ErrorCode::not_found));
    }
  }
  // The older search is answered under its own request id, and before the short-query return, so
  // shortening the query to one character also stops it.
  if (auto old = st.opens.cancel(conn, Kind::symbols)) {
    search::SymbolsReply cancelled;
    cancelled.cancelled = true;
    hub.send_to(conn, Reply::ok_record(old->re, cancelled));
  }
  // The size is in bytes: a single two-byte UTF-8 character is long enough.
  if (request.query.size() < lsp::symbols::kShortestQuery) {
    return hub.send_to(conn, Reply::ok_record(id, search::SymbolsReply{}));
  }
  auto asked = manager_made(hub)->running(request.projects);
  sort_asked(hub, request.projects, asked);
  if (asked.empty()) return hub.send_to(conn, Reply::ok_record(id, search::SymbolsReply{}));
  const auto now = hub.now();
  // Opened before the servers are asked, because the callback needs the serial.
  auto started = st.opens.open(conn, Kind::symbols, id, now, {});
  std::vector<search::Missed> servers;
  for (const auto& a : asked) servers.push_back(search::Missed{a.project, a.folder, a.language});
  // The callback runs off the hub thread, so it touches no hub state and just posts the answer
  // with its serial and index.
  auto search = lsp::symbols::start(asked, request.query, [tx = hub.tx(), serial = started.serial](
                                                                 std::size_t index, lsp::symbols::Answer answer) {
    (void)tx.send(msg::SymbolsDone{std::any(std::move(answer)), serial, index});
  });
  if (auto* entry = st.opens.entry(conn, Kind::symbols, started.serial)) {
    // Taken before `servers` is moved away, as both vectors must have the same length.
    const std::size_t n = servers.size();
    entry->payload = SymbolsPayload{std::move(search), std::move(servers),
                                    std::vector<std::optional<lsp::symbols::Answer>>(n), now};
  }
}

}  // namespace

void plug_symbols(Plugs& plugs) {
  auto st = std::make_shared<SymbolsState>();
  plugs.routes[static_cast<std::size_t>(control::Name::LspSymbols)] = [st](Hub& hub, std::uint64_t conn,
                                                                           control::Request& request) {
    if (const auto* body = request.req.get<search::SymbolsSearch>()) lsp_symbols(hub, *st, conn, request.id, *body);
  };
  plugs.on<msg::SymbolsDone>([st](Hub& hub, msg::SymbolsDone& m) {
    auto* answer = std::any_cast<lsp::symbols::Answer>(&m.symbols);
    // The serial finds the connection. An answer that comes after its search has ended finds no
    // entry and is dropped.
    const auto where = st->opens.locate(m.open);
    if (!answer || !where || where->second != Kind::symbols) return;
    auto* entry = st->opens.entry(where->first, Kind::symbols, m.open);
    auto* payload = entry ? std::any_cast<SymbolsPayload>(&entry->payload) : nullptr;
    if (!payload || m.server >= payload->answers.size()) return;
    payload->answers[m.server] = std::move(*answer);
    for (const auto& a : payload->answers) {
      if (!a) return;
    }
    // Taken out of the open searches before the reply, so the deadline step cannot answer the same
    // request again.
    if (auto done = st->opens.finish(where->first, Kind::symbols, m.open)) {
      symbols_reply(hub, where->first, std::move(*done), false);
    }
  });
  // The symbol searches' deadlines join the text searches' wait and due step.
  const auto wait_slot = static_cast<std::size_t>(WaitSource::TextSearches);
  // The wait already in the slot is moved into the capture and still asked. The earlier of the two
  // wins, and a missing one leaves the other.
  plugs.waits[wait_slot] = [st, before = std::move(plugs.waits[wait_slot])](Hub& hub, Clock::time_point now) {
    auto mine = st->opens.wait(now);
    auto theirs = before ? before(hub, now) : std::nullopt;
    if (!mine) return theirs;
    if (!theirs) return mine;
    return std::optional(std::min(*mine, *theirs));
  };
  const auto due_slot = static_cast<std::size_t>(DueStep::TextSearches);
  plugs.due[due_slot] = [st, before = std::move(plugs.due[due_slot])](Hub& hub, Clock::time_point now) {
    if (before) before(hub, now);
    for (auto& x : st->opens.expired(now)) symbols_reply(hub, x.conn, std::move(x.entry), true);
  };
  // Nobody is left to reply to, so the connection's entries are just dropped.
  plugs.disconnected.push_back([st](Hub&, std::uint64_t conn) { st->opens.left(conn); });
}

}  // namespace brelk::daemon::lsp_hub
