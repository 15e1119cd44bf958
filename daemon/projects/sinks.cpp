#include "daemon/projects/sinks.hpp"

#include "daemon/tools/answer.hpp"

namespace brelk::daemon::projects {

std::uint64_t Sinks::add(ToolSink sink) {
  const std::uint64_t number = kFirstSink + made++;
  sinks.insert_or_assign(number, std::move(sink));
  return number;
}

std::optional<ToolSink> Sinks::take_for_reply(std::uint64_t number) {
  auto it = sinks.find(number);
  if (it == sinks.end()) return std::nullopt;
  ToolSink s = std::move(it->second);
  sinks.erase(it);
  return s;
}

std::vector<ParkedAnswer> Sinks::take_parked(SinkClock::time_point now,
                                             const std::function<bool(const FolderId&)>& still_reading) {
  std::vector<ParkedAnswer> due;
  std::vector<ParkedAnswer> kept;
  for (auto& p : parked) {
    if (now >= p.sink.deadline || !still_reading(p.folder)) {
      due.push_back(std::move(p));
    } else {
      kept.push_back(std::move(p));
    }
  }
  parked = std::move(kept);
  return due;
}

std::vector<ToolSink> Sinks::expired(SinkClock::time_point now) {
  std::vector<ToolSink> out;
  for (auto it = sinks.begin(); it != sinks.end();) {
    if (it->second.deadline <= now) {
      out.push_back(std::move(it->second));
      it = sinks.erase(it);
    } else {
      ++it;
    }
  }
  return out;
}

std::optional<SinkClock::duration> Sinks::wait(SinkClock::time_point now) const {
  std::optional<SinkClock::time_point> first;
  for (const auto& [n, s] : sinks) {
    if (!first || s.deadline < *first) first = s.deadline;
  }
  for (const auto& p : parked) {
    if (!first || p.sink.deadline < *first) first = p.sink.deadline;
  }
  if (!first) return std::nullopt;
  return *first > now ? *first - now : SinkClock::duration::zero();
}

std::string repository_name(std::string path) {
  while (!path.empty() && path.back() == '/') path.pop_back();
  if (path.size() > 4 && path.ends_with("/.git")) path.resize(path.size() - 5);
  auto slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

ToolAnswer attach_folder_answer(const std::string& project, const Folder& folder, bool unchanged) {
  std::optional<std::string> repository;
  std::optional<std::string> branch;
  bool no_git = false;
  if (const auto* b = std::get_if<folder_state::Branch>(&folder.state.value)) {
    repository = b->repository;
    branch = b->name;
  } else if (const auto* d = std::get_if<folder_state::Detached>(&folder.state.value)) {
    repository = d->repository;
  } else if (std::holds_alternative<folder_state::NoGit>(folder.state.value)) {
    no_git = true;
  }
  tools::Obj f;
  if (repository) f.str("repository", repository_name(*repository));
  f.str("path", folder.path);
  if (branch) f.str("branch", *branch);
  if (no_git) f.add("no_git", tools::J::boolean(true));
  if (unchanged) f.add("unchanged", tools::J::boolean(true));
  tools::Envelope env;
  env.project = project;
  env.body.add("folder", tools::J::object(std::move(f)));
  return ToolAnswer::result(env.text(), false);
}

tools::ToolError folder_error(std::optional<control::ErrorCode> code, const std::string& path,
                              const std::string& text) {
  using control::ErrorCode;
  if (code == ErrorCode::not_found || code == ErrorCode::invalid) return tools::ToolError("E37").text("path", path);
  if (code == ErrorCode::not_readable) return tools::ToolError("E45").text("path", path);
  if (code == ErrorCode::refused) return tools::ToolError("E47").text("path", path);
  return tools::ToolError("E5").text("reason", text);
}

ToolAnswer error_answer(const tools::ToolError& e) { return ToolAnswer::result(e.render(), true); }

}  // namespace brelk::daemon::projects
