#include "app/actions/projects.hpp"

#include <fmt/format.h>

#include "app/actions/actions.hpp"
#include "app/bridge/shown.hpp"
#include "platform/utf8.hpp"
#include "protocol/control_project.hpp"
#include "protocol/domain_kit.hpp"
#include "protocol/project.hpp"
#include "protocol/record_impl.hpp"

namespace brelk::app::actions {

ActionResult Projects::open_path(const std::string& path, bool fresh) const {
  const std::string shown_at = shown::shown_path(path, home);
  if (!utf8::valid(path)) return std::unexpected(ActionError{ActionCode::error, shown_at, "the path is not UTF-8"});
  auto reply = link.ask(codec::Request::of(control::Name::ProjectOpen, control::req::ProjectOpen{path, fresh}), kActionAsk);
  if (!reply) return std::unexpected(ActionError{action_code_of(reply.error().code), shown_at, reply.error().reason});
  auto result = record::from_value<OpenResult>(*reply, codec::kWindowPolicy);
  if (!result) {
    return std::unexpected(ActionError{ActionCode::error, shown_at,
                                       fmt::format("the reply of the background process does not read: {}",
                                                   result.error().message)});
  }
  if (std::holds_alternative<Held>(result->value)) held.set(path);
  json::Ordered payload = record::to_ordered(*result);
  shown::add_shown(payload, home);
  return json::sorted(payload);
}

ActionResult Projects::open() const {
  held.set(std::nullopt);
  auto picked = pick_folder(shell, std::nullopt);
  if (!picked) return std::unexpected(ActionError::early(picked.error()));
  if (!*picked) return nullptr;
  return open_path(**picked, false);
}

ActionResult Projects::open_new() const {
  auto path = held.get();
  if (!path) return std::unexpected(ActionError::early(std::string(kNothingHeld)));
  return open_path(*path, true);
}

}  // namespace brelk::app::actions
