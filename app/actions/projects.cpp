/*
 * Runs the window's project actions: choosing a folder, sending the daemon a request about it, and
 * turning the reply into a payload with shown paths or into an ActionError. Opening, linking and
 * relinking go through pick, which clears the held folder before the picker appears; open_path
 * sets it again when the daemon answers Held, and open_new later reads it. Unlinking and removing
 * ask the daemon twice, with the user's confirmation in between. The lookups find and names both
 * read a fresh project list, so they cost a request each time.
 */
#include "app/actions/projects.hpp"

#include <cstdio>
#include <filesystem>

#include <fmt/format.h>

#include "app/actions/actions.hpp"
#include "app/actions/words.hpp"
#include "app/codec/shown.hpp"
#include "platform/utf8.hpp"
#include "protocol/control_folder.hpp"
#include "protocol/control_project.hpp"
#include "protocol/control_terminal.hpp"
#include "protocol/domain_kit.hpp"
#include "protocol/record_impl.hpp"
#include "protocol/text.hpp"

namespace brelk::app::actions {

namespace {

void print(const std::string& line) { std::fputs(line.c_str(), stderr); }

std::string does_not_read(const std::string& message) { return fmt::format(fmt::runtime(kReplyDoesNotRead), message); }

// A result record as the page reads it: a one-key object naming its outcome, with shown paths.
template <class T>
json::Value payload(const T& result, std::string_view home) {
  // The shown paths are added to the record's own form first, and only then is it turned into the
  // value returned, so they are part of the payload.
  json::Ordered out = record::to_ordered(result);
  shown::add_shown(out, home);
  return json::sorted(out);
}

const char* closed(bool was) { return was ? "closed" : "kept"; }

}  // namespace

std::expected<ProjectId, std::string> parse_project(std::string_view text) {
  auto id = ProjectId::from_str(text);
  if (!id) return std::unexpected(fmt::format("the project id {} is not a number", text::quoted(text)));
  return *id;
}

std::expected<FolderId, std::string> parse_folder(std::string_view text) {
  auto id = FolderId::from_str(text);
  if (!id) return std::unexpected(fmt::format("the folder id {} is not 32 hexadecimal characters", text::quoted(text)));
  return *id;
}

// A failed request keeps the protocol code of the link, while a reply that does not read becomes a
// plain error. Callers map the code to the window's words themselves.
std::expected<ProjectList, Found> project_list(const link::Link& link) {
  auto reply = link.ask(codec::Request::of<control::Name::ProjectList>(control::req::ProjectList{}), kActionAsk);
  if (!reply) return std::unexpected(Found{reply.error().code, reply.error().reason});
  auto list = record::from_value<ProjectList>(*reply, codec::kReplyValue);
  if (!list) {
    return std::unexpected(Found{control::ErrorCode::error, "the list of the projects does not read: " + list.error().message});
  }
  return std::move(*list);
}

// Both ids are parsed before the daemon is asked, so a malformed id costs no request and gives a
// plain error, not not_found.
std::expected<Folder, Found> find(const link::Link& link, std::string_view project, std::string_view folder) {
  auto pid = parse_project(project);
  if (!pid) return std::unexpected(Found{control::ErrorCode::error, pid.error()});
  auto fid = parse_folder(folder);
  if (!fid) return std::unexpected(Found{control::ErrorCode::error, fid.error()});
  auto list = project_list(link);
  if (!list) return std::unexpected(list.error());
  for (const auto& p : list->projects) {
    if (p.id != *pid) continue;
    for (const auto& f : p.folders) {
      if (f.id == *fid) return f;
    }
  }
  // An unknown project and a known project without this folder end in the same failure. A folder
  // held only by another project does not count as found.
  return std::unexpected(Found{control::ErrorCode::not_found,
                               fmt::format("the project {} has no folder {}", pid->text(), fid->text())});
}

// Serves the wording of the alert, so failures are not reported: without a list or the project
// both names are empty, and a project that lacks the folder still gives its own name.
std::pair<std::optional<std::string>, std::optional<std::string>> names(const link::Link& link, ProjectId project,
                                                                        const FolderId& folder) {
  auto list = project_list(link);
  if (!list) return {};
  for (const auto& p : list->projects) {
    if (p.id != project) continue;
    std::optional<std::string> folder_name;
    for (const auto& f : p.folders) {
      if (f.id != folder) continue;
      // The last component of "/home/a/src" is "src". For "/" or a path ending in a slash it is
      // empty, and the whole path is used so that the alert still names something.
      const std::string last = std::filesystem::path(f.path).filename().string();
      folder_name = utf8::lossy(last.empty() ? f.path : last);
    }
    return {folder_name, p.name};
  }
  return {};
}

std::expected<std::optional<std::string>, ActionError> Projects::pick(std::optional<std::string> start) const {
  // Cleared before the picker is shown, so a cancelled or failed pick cannot leave an earlier
  // folder for open_new. Linking and relinking clear it too, as they pick through here.
  held.set(std::nullopt);
  auto picked = pick_folder(shell, std::move(start));
  if (!picked) return std::unexpected(ActionError::early(picked.error()));
  return std::move(*picked);
}

// `fresh` is false for a folder just picked and true when open_new asks for a project of its own.
// The shown path is made before the checks because each failure below carries it.
ActionResult Projects::open_path(const std::string& path, bool fresh) const {
  const std::string shown_at = shown::shown_path(path, home);
  if (!utf8::valid(path)) return std::unexpected(ActionError{ActionCode::error, shown_at, std::string(kNotUtf8)});
  auto reply = link.ask(codec::Request::of<control::Name::ProjectOpen>(control::req::ProjectOpen{path, fresh}), kActionAsk);
  if (!reply) return std::unexpected(ActionError{action_code_of(reply.error().code), shown_at, reply.error().reason});
  auto result = record::from_value<OpenResult>(*reply, codec::kReplyValue);
  if (!result) return std::unexpected(ActionError{ActionCode::error, shown_at, does_not_read(result.error().message)});
  // Only a Held outcome stores the path. Any other outcome leaves the slot as it was, which after
  // a pick means empty.
  if (std::holds_alternative<Held>(result->value)) held.set(path);
  return payload(*result, home);
}

ActionResult Projects::open() const {
  auto picked = pick(std::nullopt);
  if (!picked) return std::unexpected(picked.error());
  // The outer result says whether the picker worked, the inner optional whether a folder was
  // chosen. Both must be tested before the double dereference below.
  if (!*picked) return nullptr;
  return open_path(**picked, false);
}

ActionResult Projects::open_new() const {
  // The held folder is read but not taken out, so after a failed request open_new can be tried
  // again without another pick. It stays until the next pick clears it.
  auto path = held.get();
  if (!path) return std::unexpected(ActionError::early(std::string(kNothingHeld)));
  return open_path(*path, true);
}

ActionResult Projects::link_to(std::string_view project) const {
  // The id is checked before the picker opens, so the user is not asked for a folder that could
  // not be linked.
  auto pid = parse_project(project);
  if (!pid) return std::unexpected(ActionError::early(pid.error()));
  auto picked = pick(std::nullopt);
  if (!picked) return std::unexpected(picked.error());
  if (!*picked) return nullptr;
  const std::string& path = **picked;
  const std::string shown_at = shown::shown_path(path, home);
  if (!utf8::valid(path)) return std::unexpected(ActionError{ActionCode::error, shown_at, std::string(kNotUtf8)});
  auto reply = link.ask(codec::Request::of<control::Name::ProjectAttachFolder>(control::req::ProjectAttachFolder{*pid, path}),
                        kActionAsk);
  if (!reply) return std::unexpected(ActionError{action_code_of(reply.error().code), shown_at, reply.error().reason});
  auto result = record::from_value<LinkResult>(*reply, codec::kReplyValue);
  if (!result) return std::unexpected(ActionError{ActionCode::error, shown_at, does_not_read(result.error().message)});
  return payload(*result, home);
}

ActionResult Projects::relink(std::string_view project, std::string_view folder) const {
  // The folder is looked up before the picker opens: this validates both ids, and its state
  // decides where the picker starts.
  auto found = find(link, project, folder);
  if (!found) return std::unexpected(ActionError{action_code_of(found.error().code), "", found.error().reason});
  std::optional<std::string> start;
  // Only a missing folder gives the picker a starting place. For a folder in any other state
  // `start` stays empty.
  if (const auto* missing = std::get_if<folder_state::Missing>(&found->state.value)) start = missing->near;
  auto picked = pick(std::move(start));
  if (!picked) return std::unexpected(picked.error());
  if (!*picked) return nullptr;
  const std::string& path = **picked;
  const std::string shown_at = shown::shown_path(path, home);
  if (!utf8::valid(path)) return std::unexpected(ActionError{ActionCode::error, shown_at, std::string(kNotUtf8)});
  // Dereferenced without a test because find has already parsed the same text and would have
  // returned a failure. This line must stay after that check.
  auto pid = *parse_project(project);
  auto reply = link.ask(codec::Request::of<control::Name::ProjectRelinkFolder>(control::req::ProjectRelinkFolder{pid, found->id, path}),
                        kActionAsk);
  if (!reply) return std::unexpected(ActionError{action_code_of(reply.error().code), shown_at, reply.error().reason});
  auto result = record::from_value<RelinkResult>(*reply, codec::kReplyValue);
  if (!result) return std::unexpected(ActionError{ActionCode::error, shown_at, does_not_read(result.error().message)});
  return payload(*result, home);
}

std::expected<void, std::string> Projects::reveal(std::string_view project, std::string_view folder) const {
  auto found = find(link, project, folder);
  if (!found) return std::unexpected(found.error().reason);
  if (std::holds_alternative<folder_state::Missing>(found->state.value)) {
    return std::unexpected(fmt::format("the folder {} is missing, so the file manager cannot show it",
                                       shown::shown_path(found->path, home)));
  }
  // The call is only handed over here, so an empty success means that the folder was found and not
  // missing, not that the file manager has shown it.
  reveal_later(shell, found->path, RevealOf::folder);
  return {};
}

// The first request goes out unconfirmed. A null reply means it is done, and the answer is
// "closed" without an alert. Otherwise the reply lists what would be lost; declining gives "kept",
// and accepting repeats the request with confirmed set.
ActionResult Projects::unlink(std::string_view project, std::string_view folder, const Confirm& confirm) const {
  auto pid = parse_project(project);
  if (!pid) return std::unexpected(ActionError::early(pid.error()));
  auto fid = parse_folder(folder);
  if (!fid) return std::unexpected(ActionError::early(fid.error()));
  // A daemon failure names the folder concerned, when the list still has it.
  auto failed = [&](const codec::ThreadError& error) {
    // This is a further request, made only after a failure. If it fails as well, the shown path
    // stays empty and the code and reason of the first failure are still the ones reported.
    auto at = find(link, project, folder);
    return ActionError{action_code_of(error.code), at ? shown::shown_path(at->path, home) : "", error.reason};
  };
  auto ask = [&](bool confirmed) {
    return link.ask(codec::Request::of<control::Name::ProjectUnlinkFolder>(control::req::ProjectUnlinkFolder{*pid, *fid, confirmed}),
                    kActionAsk);
  };
  auto reply = ask(false);
  if (!reply) return std::unexpected(failed(reply.error()));
  if (reply->is_null()) return closed(true);
  auto asks = record::from_value<control::Asks>(*reply, codec::kReplyValue);
  if (!asks) return std::unexpected(ActionError{ActionCode::error, "", does_not_read(asks.error().message)});
  std::vector<std::optional<std::string>> commands;
  for (const auto& a : asks->asks) {
    // An ask without a command still adds an empty entry, so the alert gets one entry per ask and
    // its count stays right.
    commands.push_back(a.command ? std::optional<std::string>(a.command->reveal()) : std::nullopt);
  }
  auto [folder_name, project_name] = names(link, *pid, *fid);
  // Nothing has been unlinked at this point, so returning here needs no undo.
  if (!confirm(words::unlink_alert(folder_name, project_name, commands, asks->threads))) return closed(false);
  // Only success or failure matters now: the content of the second reply is not read.
  auto again = ask(true);
  if (!again) return std::unexpected(failed(again.error()));
  return closed(true);
}

// Follows the same two steps as unlink, but the alert also gets the comments, and a failure
// carries no shown path because no single folder is concerned.
ActionResult Projects::remove(std::string_view project, const Confirm& confirm) const {
  auto pid = parse_project(project);
  if (!pid) return std::unexpected(ActionError::early(pid.error()));
  auto ask = [&](bool confirmed) {
    return link.ask(codec::Request::of<control::Name::ProjectRemove>(control::req::ProjectRemove{*pid, confirmed}),
                    kActionAsk);
  };
  auto reply = ask(false);
  if (!reply) return std::unexpected(ActionError{action_code_of(reply.error().code), "", reply.error().reason});
  if (reply->is_null()) return closed(true);
  auto asks = record::from_value<control::RemoveAsks>(*reply, codec::kReplyValue);
  if (!asks) return std::unexpected(ActionError{ActionCode::error, "", does_not_read(asks.error().message)});
  std::optional<std::string> name;
  // The name only serves the alert. When the list cannot be had or no longer holds the project,
  // the name stays empty and the user is still asked.
  if (auto list = project_list(link)) {
    for (const auto& p : list->projects) {
      if (p.id == *pid) name = p.name;
    }
  }
  std::vector<std::optional<std::string>> commands;
  for (const auto& a : asks->asks) {
    commands.push_back(a.command ? std::optional<std::string>(a.command->reveal()) : std::nullopt);
  }
  if (!confirm(words::remove_alert(name, commands, asks->comments, asks->threads))) return closed(false);
  auto again = ask(true);
  if (!again) return std::unexpected(ActionError{action_code_of(again.error().code), "", again.error().reason});
  return closed(true);
}

}  // namespace brelk::app::actions
