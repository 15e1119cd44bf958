#include "daemon/review/hub/events.hpp"

#include <cerrno>

#include "platform/log.hpp"
#include "protocol/frame.hpp"
#include "protocol/record_impl.hpp"

namespace brelk::daemon::threads {

using control::ErrorCode;

namespace {
std::uint64_t nonneg(std::int64_t v) { return v < 0 ? 0 : static_cast<std::uint64_t>(v); }
Failure no_such_thread() { return Failure::of(ErrorCode::not_found, "the project has no such thread"); }
}  // namespace

Step<Owned> owned_thread(store::TableTx& tx, ProjectId project, std::int64_t id) {
  if (id < 1) return std::unexpected(no_such_thread());
  auto row = store::thread(tx, id);
  if (!row) return std::unexpected(row.error());
  if (!*row || (*row)->project != project.value || (*row)->state == "held") return std::unexpected(no_such_thread());
  auto comments = store::comments_of(tx, id);
  if (!comments) return std::unexpected(comments.error());
  return Owned{std::move(**row), std::move(*comments)};
}

control::Gone Deleted::wire() const {
  control::Gone g;
  for (auto t : threads) g.threads.push_back(nonneg(t));
  for (auto c : comments) g.comments.push_back(nonneg(c));
  return g;
}

namespace events {

std::uint64_t record_limit() {
  // Room for the event's own keys around the one record.
  return kMaxBody - 65'536;
}

std::vector<std::vector<control::Thread>> cut(std::vector<control::Thread> threads, std::uint64_t limit) {
  std::vector<std::vector<control::Thread>> pages;
  std::vector<control::Thread> page;
  std::uint64_t size = 0;
  for (auto& t : threads) {
    std::uint64_t n = 0;
    try {
      n = record::to_text(t).size() + 1;
    } catch (...) {
      n = 0;
    }
    if (n > record_limit()) {
      log::linef("thread {} is too large for a frame and is not sent", t.id);
      continue;
    }
    if (!page.empty() && size + n > limit) {
      pages.push_back(std::move(page));
      page.clear();
      size = 0;
    }
    page.push_back(std::move(t));
    size += n;
  }
  if (!page.empty()) pages.push_back(std::move(page));
  return pages;
}

Step<std::vector<control::ev::ThreadsChanged>> changed(store::TableTx& tx, ProjectId project, std::int64_t since,
                                                       const std::set<std::int64_t>& touched,
                                                       const Deleted& deleted, const Marks& marks) {
  auto epoch = tx.epoch();
  if (!epoch) return std::unexpected(epoch.error());
  auto cursor = tx.cursor(project.value);
  if (!cursor) return std::unexpected(cursor.error());
  auto feed = store::since(tx, project.value, since);
  if (!feed) return std::unexpected(feed.error());

  std::set<std::int64_t> ids = touched;
  for (const auto& t : feed->threads) ids.insert(t.id);
  for (const auto& c : feed->comments) ids.insert(c.thread);
  std::set<std::int64_t> heads;
  for (auto id : ids) {
    auto row = store::thread(tx, id);
    if (!row) return std::unexpected(row.error());
    if (*row && (*row)->merged_into) heads.insert(*(*row)->merged_into);
  }
  ids.insert(heads.begin(), heads.end());
  for (auto d : deleted.threads) ids.erase(d);

  auto merged = merged_reports(tx, project.value);
  if (!merged) return std::unexpected(merged.error());

  std::vector<control::Thread> records;
  for (auto id : ids) {
    auto row = store::thread(tx, id);
    if (!row) return std::unexpected(row.error());
    if (!*row || (*row)->state == "held" || (*row)->project != project.value) continue;
    auto comments = store::comments_of(tx, id);
    if (!comments) return std::unexpected(comments.error());
    std::optional<std::string> delivery;
    if (auto d = marks.delivery.find(id); d != marks.delivery.end()) delivery = d->second;
    auto wire = thread(**row, *comments, delivery);
    if (!wire) return std::unexpected(wire.error());
    wire->origin.writing = marks.threads_writing.contains(id);
    for (auto& c : wire->comments)
      c.origin.sending = marks.comments_sending.contains(static_cast<std::int64_t>(c.id));
    if (auto m = merged->find(id); m != merged->end()) wire->merged = std::move(m->second);
    records.push_back(std::move(*wire));
  }

  auto pages = cut(std::move(records));
  std::vector<control::ev::ThreadsChanged> out;
  control::ev::ThreadsChanged first;
  first.project = project;
  first.epoch = nonneg(*epoch);
  first.cursor = nonneg(*cursor);
  first.gone = deleted.wire();
  if (!pages.empty()) first.threads = std::move(pages.front());
  out.push_back(std::move(first));
  for (std::size_t i = 1; i < pages.size(); ++i) {
    control::ev::ThreadsChanged more;
    more.project = project;
    more.epoch = nonneg(*epoch);
    more.cursor = nonneg(*cursor);
    more.threads = std::move(pages[i]);
    out.push_back(std::move(more));
  }
  return out;
}

}  // namespace events

namespace create {

std::vector<Id> ids(ProjectId project, const FolderId& folder) { return {Id::project(project), Id::of_folder(folder)}; }

Step<std::optional<control::Thread>> known(store::TableTx& tx, ProjectId project, const std::string& token) {
  auto c = store::comment_by_token(tx, token);
  if (!c) return std::unexpected(c.error());
  if (!*c) return std::optional<control::Thread>{};
  auto owned = owned_thread(tx, project, (*c)->thread < 0 ? 0 : (*c)->thread);
  if (!owned) return std::unexpected(owned.error());
  auto wire = thread(owned->thread, owned->comments, std::nullopt);
  if (!wire) return std::unexpected(wire.error());
  return std::optional<control::Thread>(std::move(*wire));
}

Failure unplaced(const Unplaced& why) {
  switch (why.kind) {
    case Unplaced::Kind::Link: return Failure::of(ErrorCode::link, "a part of the path is a link");
    case Unplaced::Kind::Gone:
      return Failure::of(ErrorCode::gone, "the file is gone, is not a text file, or is over 5 MB");
    case Unplaced::Kind::Read: break;
  }
  if (why.errnum) {
    const int e = *why.errnum;
    if (e == ENOENT || e == ENOTDIR || e == ELOOP) return Failure::of(ErrorCode::not_found, why.message);
    if (e == EPERM || e == EACCES) return Failure::of(ErrorCode::not_readable, why.message);
  }
  return Failure::of(ErrorCode::error, why.message);
}

}  // namespace create

}  // namespace brelk::daemon::threads
