/*
 * Turns the JSON text of a control request into a typed Request, and turns a Reply into the text
 * or frame sent back. The path in is take: parse, check for the one early answer, then
 * Request::from_value, which resolves the name and hands the whole object to the body reader found
 * in the Table. The path out is reply_body, which gets its text from Reply::to_text and applies
 * the frame limit. Two constant string arrays, indexed by the enum values, translate names and
 * error codes both ways, so the Table has to be filled before requests are read.
 */
#include "protocol/control.hpp"

#include <fmt/format.h>

namespace brelk::control {

namespace {

// The position of a text is the numeric value of its Name, and a peer may send that number instead
// of the text. Inserting or reordering an entry therefore means the same change in the enum, and
// it changes what the numbers after it mean on the wire.
constexpr std::array<std::string_view, kNameCount> kNames = {
    "layout.get",
    "record.write",
    "notice.close",
    "terminal.list",
    "terminal.open",
    "terminal.attach",
    "terminal.detach",
    "terminal.resize",
    "terminal.new-shell",
    "terminal.close",
    "terminal.clear",
    "terminal.seen",
    "project.list",
    "project.open",
    "project.rename",
    "project.snooze",
    "project.remove",
    "project.attach-folder",
    "project.unlink-folder",
    "project.relink-folder",
    "project.worktree-preview",
    "project.worktree-start",
    "project.open-worktree",
    "project.dismiss-offer",
    "project.resolve-start",
    "project.select",
    "project.watch",
    "project.touch",
    "brief.get",
    "project.holders",
    "project.files",
    "files.list",
    "files.search",
    "files.text_search",
    "terminals.search",
    "lsp.symbols",
    "files.close",
    "file.read",
    "file.read_image",
    "files.write",
    "file.viewed",
    "viewed.list",
    "git.watch",
    "git.diff",
    "git.stage",
    "git.unstage",
    "thread.list",
    "thread.send",
    "thread.resolve_all",
    "thread.clear",
    "idea.start",
    "thread.create",
    "thread.resolve",
    "thread.reopen",
    "thread.ungroup",
    "thread.common_replies",
    "thread.delete",
    "thread.assign",
    "comment.create",
    "comment.edit",
    "comment.delete",
    "install.state",
    "install.add",
    "install.undo",
    "install.record",
    "agent.list",
    "agent.rename",
    "agent.resume",
    "conversation.open",
    "agent.fork",
    "agent.conversation",
    "agent.archive",
    "agent.unarchive",
    "agent.delete",
    "agent.publish",
    "window.focus",
    "pull.detach",
    "pull.attach",
    "pull.list",
    "pull.detail",
    "avatar.get",
    "pull.refresh",
    "pull.comment",
    "specs.list",
    "spec.rows",
    "specs.lines",
    "spec.context",
    "specs.stores",
    "specs.stores.stop",
    "specs.waits",
    "specs.cli",
    "spec.choose",
    "spec.attach",
    "spec.detach",
    "spec.pin",
    "spec.unpin",
    "spec.read",
    "spec.write",
    "spec.close",
    "task.holds",
    "task.read",
    "task.links",
    "task.start",
    "task.hand",
    "task.assign",
    "task.clear",
    "lsp.ensure",
    "lsp.request",
    "lsp.notify",
    "lsp.restart",
    "lsp.status",
    "lsp.diagnostics",
};

// Indexed by ErrorCode, row by row in enum order. The enum's extra value, error, is 40 and so lies
// just past the end; the range checks against kCodeCount are what turn it into "no code".
constexpr std::array<std::string_view, kCodeCount> kCodes = {
    "cannot-save", "not-found",      "not-readable",    "disk-full",         "link",
    "too-long",    "empty",          "gone",            "not-allowed",       "too-large",
    "stale",       "busy",           "bad-path",        "too-many",          "no-git",
    "not-supported", "outside",      "conflict",        "missing",           "does-not-answer",
    "failed",      "held",           "exists",          "invalid",           "unavailable",
    "git",         "folder-missing", "no-default-branch", "no-merge-base",   "making",
    "refused",     "read-only",      "locked",          "scope",             "forbidden",
    "rate-limit",  "offline",        "gh-login",        "gh-missing",        "unknown",
};

// Ties the last enumerator to the count, so growing the enum without the count does not build. The
// order of the texts is not checked here and is kept by hand.
static_assert(static_cast<std::size_t>(Name::LspDiagnostics) + 1 == kNameCount);
static_assert(static_cast<std::size_t>(ErrorCode::unknown) + 1 == kCodeCount);

// A body reader can return false without having recorded anything in r; the fixed text keeps the
// failure message from being blank in that case.
Result<Request> failed(const record::Reader& r) {
  return fail("invalid-data", r.failed() ? r.message() : std::string("the request does not read"));
}

// A usable request number: a non-negative integer under "id".
std::optional<std::uint64_t> usable_id(const json::Value& body) {
  // Strings, fractions and negative numbers give none, as does a missing key: {"id":-1} has no id
  // that a reply could carry back.
  if (!body.is_object()) return std::nullopt;
  const auto it = body.find("id");
  if (it == body.end() || !it->is_number_unsigned()) return std::nullopt;
  return it->get<std::uint64_t>();
}

}  // namespace

std::string_view name_text(Name name) {
  const auto k = static_cast<std::size_t>(name);
  // A value cast from outside the enum's range gives an empty view instead of reading past the
  // array.
  return k < kNameCount ? kNames[k] : std::string_view{};
}

std::optional<Name> name_from_text(std::string_view text) {
  for (std::size_t k = 0; k < kNameCount; ++k) {
    if (kNames[k] == text) return static_cast<Name>(k);
  }
  return std::nullopt;
}

std::optional<Name> name_at(std::uint64_t index) {
  // The check is made on the full 64-bit number, before the cast to the 8-bit enum. Cast first,
  // 299 would wrap to 43 and pass for git.diff.
  if (index >= kNameCount) return std::nullopt;
  return static_cast<Name>(index);
}

const std::array<std::string_view, kNameCount>& name_texts() { return kNames; }

bool Table::plugged(Name name) const { return reader(name) != nullptr; }

Table::ReadBody Table::reader(Name name) const {
  const auto k = static_cast<std::size_t>(name);
  // Null stands both for a name that has no reader yet and for a value out of range; plugged
  // relies on this.
  return k < kNameCount ? readers_[k] : nullptr;
}

Result<Request> Request::from_value(const json::Value& value, const Table& table) {
  record::Reader r;
  if (!value.is_object()) {
    r.invalid_type(value, "struct Request");
    return failed(r);
  }
  Request out;
  const auto id = value.find("id");
  if (id == value.end()) {
    r.missing("id");
    return failed(r);
  }
  {
    // Each Enter lives in its own block, so the "id" step has ended before "req" and the body are
    // read with the same r.
    record::Enter step(r, std::string("id"));
    if (!record::Codec<std::uint64_t>::read(*id, out.id, r)) return failed(r);
  }
  const auto tag = value.find("req");
  if (tag == value.end()) {
    r.missing("req");
    return failed(r);
  }
  {
    record::Enter step(r, std::string("req"));
    // The name may come as text or as index: "git.diff" and 43 select the same request.
    if (tag->is_string()) {
      const auto& text = tag->get_ref<const std::string&>();
      const auto name = name_from_text(text);
      if (!name) {
        r.unknown_variant(text, kNames.data(), kNames.size());
        return failed(r);
      }
      out.req.name = *name;
    } else if (tag->is_number_unsigned()) {
      // The unsigned test has to come before the general integer test, which also holds for
      // unsigned numbers. What reaches the later branch is negative, and it gets the same range
      // message as an index of 112 or more.
      const auto name = name_at(tag->get<std::uint64_t>());
      if (!name) {
        r.invalid_value(*tag, fmt::format("variant index 0 <= i < {}", kNameCount));
        return failed(r);
      }
      out.req.name = *name;
    } else if (tag->is_number_integer()) {
      r.invalid_value(*tag, fmt::format("variant index 0 <= i < {}", kNameCount));
      return failed(r);
    } else {
      r.invalid_type(*tag, "variant identifier");
      return failed(r);
    }
  }
  // The name is known to be valid here, so null means that no family has plugged it. The failure
  // is built directly because r has recorded no error at this point.
  const auto read = table.reader(out.req.name);
  if (read == nullptr) {
    return fail("invalid-data", fmt::format("the request \"{}\" is not supported yet",
                                            name_text(out.req.name)));
  }
  // The body's field table holds neither "id" nor "req" (Table::plug sees to it), so the body
  // reads its keys from the whole object.
  if (!read(value, out.req.body, r)) return failed(r);
  return out;
}

Result<Request> Request::from_body(std::string_view body, const Table& table) {
  auto value = json::parse(body);
  // A parse error is passed on unchanged. The function take parses for itself instead of calling
  // this, since it still needs the parsed value to find an id when reading fails.
  if (!value) return std::unexpected(value.error());
  return from_value(*value, table);
}

// ---- replies --------------------------------------------------------------------------------

std::string_view as_str(ErrorCode code) {
  const auto k = static_cast<std::size_t>(code);
  // ErrorCode::error has index 40, equal to kCodeCount, and so takes the fallback word.
  return k < kCodeCount ? kCodes[k] : std::string_view("error");
}

std::optional<ErrorCode> code_from_word(std::string_view word) {
  for (std::size_t k = 0; k < kCodeCount; ++k) {
    if (kCodes[k] == word) return static_cast<ErrorCode>(k);
  }
  return std::nullopt;
}

ReplyError::ReplyError(std::string m, std::optional<ErrorCode> c) : message(std::move(m)) {
  // An out-of-range code, ErrorCode::error included, is dropped to none. A failure built with
  // error thus compares equal to one built without a code.
  if (c && static_cast<std::size_t>(*c) < kCodeCount) code = c;
}

Reply Reply::ok(std::uint64_t id, json::Value value) {
  Reply out;
  out.id = id;
  // A null value is still a success: it is written as "ok":null, and value() then points to a JSON
  // null rather than being a null pointer.
  out.result = std::move(value);
  return out;
}

Reply Reply::err(std::uint64_t id, std::string message, std::optional<ErrorCode> code) {
  Reply out;
  out.id = id;
  out.result = ReplyError(std::move(message), code);
  return out;
}

const json::Value* Reply::value() const {
  // A null pointer comes back just for an error. For written text the pointer leads into this
  // Reply's own cache, so it must not outlive the Reply.
  if (const auto* v = std::get_if<json::Value>(&result)) return v;
  const auto* written = std::get_if<WrittenValue>(&result);
  if (written == nullptr) return nullptr;
  if (!read_back_) {
    // The text is our own writer's, so it reads; a failure would be a writer fault, kept visible
    // as a discarded value rather than a made-up one.
    auto parsed = json::parse(written->text);
    // Later calls return this cached value without looking at the text again, so result must not
    // be changed once value() has been called on a written reply.
    read_back_ = parsed ? std::move(*parsed) : json::Value(json::Value::value_t::discarded);
  }
  return &*read_back_;
}

bool Reply::operator==(const Reply& other) const {
  // Both sides must agree on success or failure before the dereferences below, since error() is
  // null on a success and value() is null on an error.
  if (id != other.id || is_ok() != other.is_ok()) return false;
  if (!is_ok()) return *error() == *other.error();
  const auto* a = std::get_if<WrittenValue>(&result);
  const auto* b = std::get_if<WrittenValue>(&other.result);
  // Two written values are compared as text, which avoids parsing either. A mixed pair goes
  // through value(), which parses the written side and caches it.
  if (a && b) return a->text == b->text;
  return *value() == *other.value();
}

json::Value Reply::to_value() const {
  json::Value out = json::Value::object();
  out["re"] = id;
  if (const auto* v = value()) {
    out["ok"] = *v;
  } else {
    const auto& e = *error();
    out["err"] = e.message;
    // The constructor already drops such codes, but code is a public field and can be set
    // afterwards, so the range is tested again before writing.
    if (e.code && static_cast<std::size_t>(*e.code) < kCodeCount) {
      out["code"] = std::string(as_str(*e.code));
    }
  }
  return out;
}

std::string Reply::to_text() const {
  const auto* written = std::get_if<WrittenValue>(&result);
  if (written == nullptr) return json::dump(to_value());
  // {"ok":...,"re":N}: the keys of every reply in byte order.
  std::string out = "{\"ok\":";
  // The wrapping takes 13 bytes plus the digits of the id, so 32 spare bytes cover ids of up to 19
  // digits without growing the string. With text [] and id 7 the result is {"ok":[],"re":7}.
  out.reserve(written->text.size() + 32);
  out += written->text;
  out += ",\"re\":";
  out += std::to_string(id);
  out += '}';
  return out;
}

Result<Reply> Reply::from_value(const json::Value& value) {
  const auto re = value.is_object() ? value.find("re") : value.end();
  // Testing for an object first keeps re from being dereferenced when the value is an array, a
  // string or another non-object.
  if (!value.is_object() || re == value.end() || !re->is_number_unsigned()) {
    return fail("invalid-data", "a reply has no request id");
  }
  const std::uint64_t id = re->get<std::uint64_t>();
  const auto ok = value.find("ok");
  const auto err = value.find("err");
  // Exactly one of the two keys must be there. A reply with both falls through to the failure
  // below, as does one with neither or with an "err" that is not a string.
  if (ok != value.end() && err == value.end()) return Reply::ok(id, *ok);
  if (ok != value.end() || err == value.end() || !err->is_string()) {
    return fail("invalid-data", "a reply holds neither ok nor err");
  }
  std::optional<ErrorCode> code;
  const auto c = value.find("code");
  // A code that is not a string or not a known word is ignored, so the reply still arrives with
  // its message.
  if (c != value.end() && c->is_string()) code = code_from_word(c->get_ref<const std::string&>());
  return Reply::err(id, err->get<std::string>(), code);
}

// Just the presence of "re" counts. An object with a malformed "re" is still taken for a reply,
// and Reply::from_value is what rejects it.
bool is_reply(const json::Value& value) { return value.is_object() && value.contains("re"); }

// ---- the frame limit ------------------------------------------------------------------------

std::string reply_body(const Reply& reply) {
  std::string body = reply.to_text();
  // The size counts the whole body, wrapping included, and a body of exactly kMaxBody bytes
  // passes. The substitute keeps the id so that the requester can match it to its request; an
  // error with an overlong message is replaced in the same way.
  if (fits_frame(body.size())) return body;
  return Reply::err(reply.id, std::string(kTooLarge), ErrorCode::too_large).to_text();
}

Frame Reply::to_frame() const { return Frame{reply_body(*this), Kind::Control}; }

// ---- answers the connection gives itself ----------------------------------------------------

std::optional<Reply> undecodable_reply(const json::Value& body) {
  // Without a usable id there is nothing to address an answer to, and the empty result makes take
  // return neither request nor reply.
  const auto id = usable_id(body);
  if (!id) return std::nullopt;
  return Reply::err(*id, std::string(kUnknownRequest));
}

std::optional<Reply> reply_before_reading(const json::Value& body) {
  const auto id = usable_id(body);
  if (!id) return std::nullopt;
  const auto tag = body.find("req");
  if (tag == body.end()) return std::nullopt;
  // Both spellings of the name are matched here because this runs before Request::from_value
  // resolves them. The answer therefore does not depend on whether git.diff has a reader in the
  // table.
  const bool diff =
      (tag->is_string() && tag->get_ref<const std::string&>() == name_text(Name::GitDiff)) ||
      (tag->is_number_unsigned() &&
       tag->get<std::uint64_t>() == static_cast<std::uint64_t>(Name::GitDiff));
  const auto against = body.find("against");
  // The end test stands before the dereference of against. An "against" of any other value, or
  // none at all, leaves the request to be read normally.
  if (!diff || against == body.end() || *against != "base") return std::nullopt;
  return Reply::err(*id, "a diff from the base does not exist any more", ErrorCode::invalid);
}

Intake take(std::string_view body, const Table& table) {
  Intake out;
  auto value = json::parse(body);
  if (!value) {
    // Text that does not parse yields no id, so both request and reply stay empty and the
    // connection is to be closed.
    out.failure = value.error().message;
    return out;
  }
  if (auto early = reply_before_reading(*value)) {
    out.reply = std::move(early);
    // The failure is filled in although the peer gets an answer, so the log shows why no request
    // was handed on.
    out.failure = "a diff against the base is answered before reading";
    return out;
  }
  auto request = Request::from_value(*value, table);
  if (request) {
    out.request = std::move(*request);
    return out;
  }
  out.failure = request.error().message;
  // For {"id":9,"req":"nope"} the reply is {"err":"the daemon does not know this request","re":9},
  // while the detailed reason stays in failure. For {"req":"nope"} there is no reply.
  out.reply = undecodable_reply(*value);
  return out;
}

}  // namespace brelk::control
