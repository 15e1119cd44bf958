/*
 * Holds agents' attach calls while the hub works on them, and decides what each call is told. A
 * call enters the map of sinks under a number, leaves it by that number when the attach replies,
 * and may then wait in `parked` until its folder has been read. One deadline travels with the sink
 * through both places, so wait() has to look at both. The free functions turn an outcome into a
 * tool answer or a tool error, and attach_refusal() compares real paths to decide whether an
 * attach may happen at all.
 */
#include "daemon/projects/sinks.hpp"

#include <cstdlib>

#include "daemon/tools/answer.hpp"

namespace brelk::daemon::projects {

std::uint64_t Sinks::add(ToolSink sink) {
  // The count does not go down when a sink is taken out, so a late reply finds nothing instead of
  // another call's sink.
  const std::uint64_t number = kFirstSink + made++;
  sinks.insert_or_assign(number, std::move(sink));
  return number;
}

std::optional<ToolSink> Sinks::take_for_reply(std::uint64_t number) {
  auto it = sinks.find(number);
  if (it == sinks.end()) return std::nullopt;
  ToolSink s = std::move(it->second);
  // The sink leaves the map as it is handed over, so expired() cannot answer the same call a
  // second time.
  sinks.erase(it);
  return s;
}

std::vector<ParkedAnswer> Sinks::take_parked(SinkClock::time_point now,
                                             const std::function<bool(const FolderId&)>& still_reading) {
  std::vector<ParkedAnswer> due;
  std::vector<ParkedAnswer> kept;
  for (auto& p : parked) {
    // A deadline equal to `now` counts as passed, as in expired(), and the folder is then not
    // asked about.
    if (now >= p.sink.deadline || !still_reading(p.folder)) {
      due.push_back(std::move(p));
    } else {
      kept.push_back(std::move(p));
    }
  }
  // The answers were moved out of `parked` in the loop, so the list must be replaced before it is
  // read again.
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
  // Sinks are ordered by number and not by deadline, so both lists are searched in full.
  std::optional<SinkClock::time_point> first;
  for (const auto& [n, s] : sinks) {
    if (!first || s.deadline < *first) first = s.deadline;
  }
  for (const auto& p : parked) {
    if (!first || p.sink.deadline < *first) first = p.sink.deadline;
  }
  if (!first) return std::nullopt;
  // A deadline already passed gives zero and not a negative time.
  return *first > now ? *first - now : SinkClock::duration::zero();
}

std::string repository_name(std::string path) {
  while (!path.empty() && path.back() == '/') path.pop_back();
  // "/w/app/.git" loses five bytes and gives "app"; "/w/app.git" keeps its ending, since the slash
  // is part of what is cut.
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

// An absent code equals none of these and falls through to E5, which carries the text but not the
// path.
tools::ToolError folder_error(std::optional<control::ErrorCode> code, const std::string& path,
                              const std::string& text) {
  using control::ErrorCode;
  if (code == ErrorCode::not_found || code == ErrorCode::invalid) return tools::ToolError("E37").text("path", path);
  if (code == ErrorCode::not_readable) return tools::ToolError("E45").text("path", path);
  if (code == ErrorCode::refused) return tools::ToolError("E47").text("path", path);
  if (code == kAttachRefused) return tools::ToolError("E56").text("path", path).text("reason", text);
  if (code == kAttachPrivate) return tools::ToolError("E58").text("path", path).text("reason", text);
  return tools::ToolError("E5").text("reason", text);
}

ToolAnswer error_answer(const tools::ToolError& e) { return ToolAnswer::result(e.render(), true); }

namespace {

std::string real_or_given(const std::string& path) {
  // With a null buffer realpath() allocates the result, which is freed here once it is copied.
  char* real = ::realpath(path.c_str(), nullptr);
  if (!real) return path;
  std::string out(real);
  std::free(real);
  return out;
}

// `inner` is `outer` or lies below it (both real paths without trailing "/").
bool within(const std::string& inner, const std::string& outer) {
  // The root already ends in the slash that the general test looks for after `outer`. That slash
  // keeps "/w/app2" from counting as within "/w/app".
  if (outer == "/") return true;
  return inner == outer || (inner.size() > outer.size() && inner.starts_with(outer) && inner[outer.size()] == '/');
}

bool above(const std::string& path, const std::string& inner) { return path != inner && within(inner, path); }

}  // namespace

std::optional<std::string> private_folder(const std::string& home, const std::string& path) {
  // The trees of the system's programs, settings and devices, and of its running state.
  static constexpr std::string_view kSystem[] = {"/bin",   "/boot",   "/dev",  "/etc",  "/lib", "/lib32", "/lib64",
                                                 "/libx32", "/proc", "/run", "/sbin", "/sys", "/usr",   "/var"};
  for (const auto tree : kSystem) {
    if (within(path, std::string(tree))) return "a system folder";
  }
  if (home.empty() || home == "/" || !above(home, path)) return std::nullopt;
  // Each part below the home folder: a name that starts with "." is a hidden folder, where
  // programs keep their settings and keys.
  for (std::size_t at = home.size() + 1; at < path.size();) {
    // With the home "/home/u" and the path "/home/u/a/.b", `at` is 8 ("a") and then 10 ("."),
    // which refuses it. A dot inside a name does not count.
    if (path[at] == '.') return "a hidden folder of your home folder";
    const auto next = path.find('/', at);
    if (next == std::string::npos) break;
    at = next + 1;
  }
  return std::nullopt;
}

std::optional<AttachRefusal> attach_refusal(const AttachLimits& limits, const std::string& path) {
  std::vector<std::string> own, others;
  for (const auto& f : limits.own) own.push_back(real_or_given(f));
  for (const auto& f : limits.others) others.push_back(real_or_given(f));
  // A folder of the caller's own project, or one in it, gives the agent nothing new.
  for (const auto& f : own) {
    // Comes before all refusals, so a project that has the home folder as its own may also attach
    // a hidden folder in it.
    if (within(path, f)) return std::nullopt;
  }
  auto refused = [](std::string_view reason) { return AttachRefusal{kAttachRefused, std::string(reason)}; };
  if (path == "/") return refused("the root folder");
  // An empty path stays empty and is skipped below: within() would take every absolute path as
  // lying below it.
  const std::string home = limits.home.empty() ? std::string() : real_or_given(limits.home);
  const std::string data = limits.data.empty() ? std::string() : real_or_given(limits.data);
  if (!home.empty() && path == home) return refused("the home folder");
  if (!data.empty() && path == data) return refused("Brelk's data folder");
  if (!data.empty() && within(path, data)) return refused("in Brelk's data folder");
  if (!home.empty() && above(path, home)) return refused("above the home folder");
  if (!data.empty() && above(path, data)) return refused("above Brelk's data folder");
  for (const auto& list : {&own, &others}) {
    for (const auto& f : *list) {
      if (above(path, f)) return refused("above a folder of a project");
    }
  }
  for (const auto& f : others) {
    if (path == f) return refused("a folder of another project");
    if (within(path, f)) return refused("in a folder of another project");
  }
  // Comes last, so a hidden folder of another project is refused as that project's and not as
  // private.
  if (auto why = private_folder(home, path)) return AttachRefusal{kAttachPrivate, std::move(*why)};
  return std::nullopt;
}

}  // namespace brelk::daemon::projects
