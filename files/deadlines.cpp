/*
 * Tracks each job from push until its answer arrives, in two maps: open_ for jobs still awaited
 * and late_ for those given up. expired moves overdue jobs across and returns them, while arrived
 * can still recognise a later answer as late. Since arrived removes the entry, a second answer for
 * the same job is unknown.
 */
#include "files/deadlines.hpp"

namespace brelk::filesvc {

std::string_view name(Kind kind) {
  switch (kind) {
    case Kind::FilesList: return "files.list";
    case Kind::FileRead: return "file.read";
    case Kind::GitDiff: return "git.diff";
    case Kind::GitStage: return "git.stage";
    case Kind::GitUnstage: return "git.unstage";
    case Kind::FilesWrite: return "files.write";
    case Kind::FileViewed: return "file.viewed";
    case Kind::ViewedList: return "viewed.list";
    case Kind::ViewedCheck: return "viewed.check";
    case Kind::ThreadCreate: return "thread.create";
    case Kind::CreateThreads: return "create_threads";
    case Kind::AnchorCheck: return "check";
    case Kind::PullPlace: return "pull request placing";
  }
  return "job";
}

std::pair<std::uint64_t, Instant> Deadlines::push(std::uint64_t conn, std::uint64_t id, Kind kind, FolderId folder,
                                                  std::string path, Instant from) {
  const std::uint64_t job = ++last_;
  const Instant deadline = from + kDeadline;
  open_.insert_or_assign(job, Open{conn, id, kind, std::move(folder), std::move(path), deadline, {}});
  return {job, deadline};
}

void Deadlines::set_started(std::uint64_t job, Started started) {
  if (auto it = open_.find(job); it != open_.end()) it->second.started = std::move(started);
}

std::optional<std::chrono::steady_clock::duration> Deadlines::wait(Instant now) const {
  std::optional<std::chrono::steady_clock::duration> best;
  for (const auto& [job, open] : open_) {
    if (open.is_started()) continue;
    // An overdue job gives zero rather than a negative wait.
    auto left = open.deadline > now ? open.deadline - now : std::chrono::steady_clock::duration::zero();
    if (!best || left < *best) best = left;
  }
  return best;
}

std::pair<Arrival, std::optional<Open>> Deadlines::arrived(std::uint64_t job) {
  if (auto it = open_.find(job); it != open_.end()) {
    Open o = std::move(it->second);
    open_.erase(it);
    return {Arrival::OnTime, std::move(o)};
  }
  if (auto it = late_.find(job); it != late_.end()) {
    Open o = std::move(it->second);
    late_.erase(it);
    return {Arrival::Late, std::move(o)};
  }
  return {Arrival::Unknown, std::nullopt};
}

std::vector<Open> Deadlines::expired(Instant now) {
  // A job pushed at 0 s is due at 4 s and forgotten from 40 s on; an answer after that is unknown.
  std::erase_if(late_, [&](const auto& kv) { return kv.second.deadline + kForget <= now; });
  std::vector<std::uint64_t> due;
  // The deadline is tested before the claim because a claim cannot be undone: taking the flag
  // early would stop a job that still has time. Jobs are only collected here, since extracting
  // them would break the iteration.
  for (const auto& [job, open] : open_)
    if (open.deadline <= now && (open.started ? claim(open.started) : true)) due.push_back(job);
  std::vector<Open> out;
  for (auto job : due) {
    auto node = open_.extract(job);
    // late_ gets a copy first; moving into the result before that would leave it an emptied entry.
    late_.insert_or_assign(job, node.mapped());
    out.push_back(std::move(node.mapped()));
  }
  return out;
}

}  // namespace brelk::filesvc
