/*
 * Prepares project requests and adds display paths to their replies. The methods of Work build a
 * request and hand it to ask_within, which sends it and annotates the result, so bad paths and
 * missing choices must be refused before that call. The free functions work out parent folders
 * from settings and the home folder without asking the daemon.
 */
#include "app/actions/work.hpp"

#include <fmt/format.h>

#include "app/codec/shown.hpp"
#include "app/link/helpers.hpp"
#include "platform/utf8.hpp"
#include "protocol/control_brief.hpp"
#include "protocol/control_project.hpp"
#include "protocol/files.hpp"
#include "protocol/text.hpp"

namespace brelk::app::actions {

using codec::ThreadError;
using namespace std::chrono_literals;

std::string idea_parent(const std::optional<std::string>& setting, std::string_view home) {
  // Trailing slashes go so that the appended part does not double them: "/home/u/" becomes
  // "/home/u". The size test stops a lone "/" from becoming empty.
  std::string_view h = home;
  while (h.size() > 1 && h.ends_with('/')) h.remove_suffix(1);
  if (!setting) return std::string(h) + "/Brelk";
  // Only the "~" is replaced: with home "/home/u", "~/Ideas" gives "/home/u/Ideas".
  if (setting->starts_with('~')) return std::string(h) + setting->substr(1);
  return *setting;
}

link::AskResult Work::ask_within(const codec::Request& request, std::chrono::milliseconds limit) const {
  auto reply = link.ask(request, limit);
  if (!reply) return reply;
  // add_shown works on ordered JSON, so the reply is converted through its text and turned back
  // into a plain value afterwards. Failures return earlier, unchanged.
  auto ordered = json::Ordered::parse(json::dump(*reply));
  shown::add_shown(ordered, home);
  return json::sorted(ordered);
}

link::AskResult Work::holders(ProjectId project, const FolderId& folder, std::string_view path) const {
  if (auto checked = files::check_relative(path, files::Empty::refused); !checked) {
    return std::unexpected(
        ThreadError::own(fmt::format("the path {} is refused: {}", text::quoted(path), checked.error().text())));
  }
  return ask_within(codec::Request::of<control::Name::ProjectHolders>(control::req::ProjectHolders{project, folder, std::string(path)}),
                    5s);
}

link::AskResult Work::idea_start(Parent parent, const std::optional<std::string>& chosen,
                                 const std::optional<std::string>& idea_folder, std::string slug,
                                 std::string name) const {
  std::string folder;
  // The two sources do not mix: a panel start without a choice fails instead of falling back to
  // the setting.
  if (parent == Parent::panel) {
    if (!chosen) return std::unexpected(ThreadError::own(std::string(kNoIdeaFolder)));
    folder = utf8::lossy(*chosen);
  } else {
    folder = idea_parent(idea_folder, home);
  }
  return ask_within(codec::Request::of<control::Name::IdeaStart>(control::req::IdeaStart{std::move(folder), std::move(slug), std::move(name)}),
                    10s);
}

std::expected<std::optional<std::string>, ThreadError> worktree_parent(const std::optional<std::string>& setting,
                                                                        const std::optional<std::string>& home) {
  // The unset case comes first, so an unknown home folder matters only when a setting needs it.
  if (!setting) return std::nullopt;
  if (!home) return std::unexpected(ThreadError::own(std::string(kNoHome)));
  return expand_tilde(*setting, *home);
}

}  // namespace brelk::app::actions
