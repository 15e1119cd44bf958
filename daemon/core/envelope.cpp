/*
 * Turns the JSON of a control frame into a named request, and builds the reply and event frames
 * that go back. `decode_request` checks only the id and the name and leaves the other fields to
 * whoever reads that request. The id comes back as `re` in the reply, which ties the two together.
 * Both kinds of reply pass through `reply_frame`, which keeps them within `kMaxBody`; an event
 * over that limit is dropped, as no caller waits for it. Nothing here keeps state between calls.
 */
#include "daemon/core/envelope.hpp"

#include <array>

#include <fmt/format.h>

#include "platform/log.hpp"

namespace brelk::daemon {

namespace {
// The order is part of the protocol, because a request may give its name as an index: 0 is
// `layout.get` and 4 is `terminal.open`. Inserting or moving a name changes what later indexes
// mean. The size must match the list, since unfilled places would be empty names, and it is
// repeated in the error text of `decode_request`.
constexpr std::array<std::string_view, 112> kNames = {
    "layout.get", "record.write", "notice.close", "terminal.list", "terminal.open",
    "terminal.attach", "terminal.detach", "terminal.resize", "terminal.new-shell",
    "terminal.close", "terminal.clear", "terminal.seen", "project.list", "project.open",
    "project.rename", "project.snooze", "project.remove", "project.attach-folder",
    "project.unlink-folder", "project.relink-folder", "project.worktree-preview",
    "project.worktree-start", "project.open-worktree", "project.dismiss-offer",
    "project.resolve-start", "project.select", "project.watch", "project.touch", "brief.get",
    "project.holders", "project.files", "files.list", "files.search", "files.text_search",
    "terminals.search", "lsp.symbols", "files.close", "file.read", "file.read_image",
    "files.write", "file.viewed", "viewed.list", "git.watch", "git.diff", "git.stage",
    "git.unstage", "thread.list", "thread.send", "thread.resolve_all", "thread.clear",
    "idea.start", "thread.create", "thread.resolve", "thread.reopen", "thread.ungroup",
    "thread.common_replies", "thread.delete", "thread.assign", "comment.create", "comment.edit",
    "comment.delete", "install.state", "install.add", "install.undo", "install.record",
    "agent.list", "agent.rename", "agent.resume", "conversation.open", "agent.fork",
    "agent.conversation", "agent.archive", "agent.unarchive", "agent.delete", "agent.publish",
    "window.focus", "pull.detach", "pull.attach", "pull.list", "pull.detail", "avatar.get",
    "pull.refresh", "pull.comment", "specs.list", "spec.rows", "specs.lines", "spec.context",
    "specs.stores", "specs.stores.stop", "specs.waits", "specs.cli", "spec.choose",
    "spec.attach", "spec.detach", "spec.pin", "spec.unpin", "spec.read", "spec.write",
    "spec.close", "task.holds", "task.read", "task.links", "task.start", "task.hand",
    "task.assign", "task.clear", "lsp.ensure", "lsp.request", "lsp.notify", "lsp.restart",
    "lsp.status", "lsp.diagnostics",
};

std::string dump(const json::Value& v) {
  // Bytes that are not valid UTF-8 are replaced; the strict handler would throw on them.
  return v.dump(-1, ' ', false, json::Value::error_handler_t::replace);
}

Frame reply_frame(std::uint64_t id, json::Value value) {
  std::string body = dump(value);
  // Measured on the finished text, as escaping can make it longer than the value. An oversized
  // reply becomes a short error under the same id, so the caller still gets an answer. A body of
  // exactly `kMaxBody` bytes passes.
  if (body.size() > kMaxBody) {
    json::Value err = json::Value::object();
    err["re"] = id;
    err["err"] = "the reply is too large";
    err["code"] = "too-large";
    body = dump(err);
  }
  return Frame{std::move(body), Kind::Control};
}
}  // namespace

std::span<const std::string_view> request_names() { return kNames; }

Result<WireRequest> decode_request(const json::Value& value) {
  if (!value.is_object()) return fail("invalid-data", "invalid type: expected struct Request");
  auto id = value.find("id");
  if (id == value.end()) return fail("invalid-data", "missing field `id`");
  // The parser stores a whole number from 0 up as unsigned, so 7 passes, while -1, 7.0 and "7" are
  // refused.
  if (!id->is_number_unsigned()) {
    return fail("invalid-data", "invalid type: `id` is not an unsigned 64-bit integer");
  }
  auto req = value.find("req");
  if (req == value.end()) return fail("invalid-data", "missing field `req`");
  WireRequest out;
  out.id = id->get<std::uint64_t>();
  if (req->is_string()) {
    const auto& name = req->get_ref<const std::string&>();
    bool known = false;
    for (auto n : kNames) known = known || n == name;
    if (!known) return fail("invalid-data", fmt::format("unknown variant `{}`", name));
    out.name = name;
  } else if (req->is_number_unsigned()) {
    auto index = req->get<std::uint64_t>();
    // Checked before the lookup, which has no bounds check of its own; 111 is the last valid
    // index.
    if (index >= kNames.size()) {
      return fail("invalid-data", fmt::format("invalid value: integer `{}`, expected variant "
                                              "index 0 <= i < 112",
                                              index));
    }
    out.name = kNames[index];
  } else {
    return fail("invalid-data", "invalid type: expected variant identifier");
  }
  // The whole object is copied, `id` and `req` included, so errors in the request's own fields do
  // not show here.
  out.body = value;
  return out;
}

Frame reply_ok(std::uint64_t id, json::Value value) {
  json::Value reply = json::Value::object();
  reply["re"] = id;
  // The key is set even for a null value, so success shows by the presence of `ok`: id 7 with null
  // gives `re` 7 and `ok` null.
  reply["ok"] = std::move(value);
  return reply_frame(id, std::move(reply));
}

Frame reply_err(std::uint64_t id, std::string_view message, std::optional<std::string_view> code) {
  json::Value reply = json::Value::object();
  reply["re"] = id;
  reply["err"] = std::string(message);
  // Without a code the key is left out, not set to null.
  if (code) reply["code"] = std::string(*code);
  return reply_frame(id, std::move(reply));
}

// Takes text that is already serialised. The caller must be ready for nothing to come back.
std::optional<Frame> event_frame(std::string body) {
  if (body.size() > kMaxBody) {
    log::linef("an event of {} bytes passes the frame limit, so the daemon drops it",
               body.size());
    return std::nullopt;
  }
  return Frame{std::move(body), Kind::Control};
}

}  // namespace brelk::daemon
