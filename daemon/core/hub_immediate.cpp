// The requests the hub answers itself, at once: the window's layout, its named records and the
// closing of a notice.
#include "daemon/core/hub.hpp"
#include "harness/registry.hpp"
#include "platform/log.hpp"
#include "protocol/control_layout.hpp"
#include "protocol/text.hpp"

namespace brelk::daemon {

namespace {

using K = store::Record::Kind;

// Handed to each of the four listings in layout() as the callback for a name that yields no
// project id.
void log_unreadable(std::string_view name) {
  log::linef("the record {} has no project id, so the store ignores it", text::quoted(name));
}

}  // namespace

// Each case fills its reply before returning, so nothing here waits for another thread's answer.
// The connection is not used: on the routes of Plugs::core() the caller takes the returned reply
// and sends it to conn itself.
control::Reply Hub::request(std::uint64_t conn, control::Request request) {
  (void)conn;
  const auto id = request.id;
  switch (request.req.name) {
    case control::Name::LayoutGet: {
      auto bodies = layout();
      if (!bodies) return control::Reply::err(id, bodies.error().message);
      return control::Reply::ok_record(id, *bodies);
    }
    case control::Name::RecordWrite: {
      const auto* write = request.req.get<control::req::RecordWrite>();
      // A null payload is answered as an unknown request, so the lines below may dereference
      // write.
      if (!write) return control::Reply::err(id, std::string(control::kUnknownRequest));
      // Without a knows_project hook this gives false for every project id, so the check sees each
      // project as unknown.
      auto knows = [&](ProjectId p) {
        return plugs_.knows_project && plugs_.knows_project(*this, p);
      };
      // The check runs before a name is resolved or the store is touched. A refusal carries a code
      // beside its message, which the other errors of this case do not.
      if (auto refused = control::check_record_write(*write, knows)) {
        return control::Reply::err(id, refused->message, refused->code);
      }
      auto record = store::Record::from_name(write->name);
      std::optional<store::Record> drop;
      if (write->drop) drop = store::Record::from_name(*write->drop);
      // An absent drop is fine; a drop that is given but names no record is refused. Both names
      // are settled before the write, so a bad one leaves the store as it was.
      if (!record || (write->drop && !drop)) {
        return control::Reply::err(id, "the daemon has no record " + text::quoted(write->name));
      }
      auto written = write_record(*record, write->body, drop);
      if (!written) return control::Reply::err(id, written.error().text());
      // True means that the store holds the write for a later try, which retry_writes() makes from
      // the hub's loop. The window gets an ok reply either way, and only the word tells it that
      // the change is not yet saved.
      return control::Reply::ok(id, *written ? "waiting" : "saved");
    }
    case control::Name::NoticeClose: {
      const auto* close = request.req.get<control::req::NoticeClose>();
      if (!close) return control::Reply::err(id, std::string(control::kUnknownRequest));
      auto closed = close_notice(close->notice);
      if (!closed) return control::Reply::err(id, closed.error());
      // Closing a notice that is already gone is a success too, so a second click or a second
      // window gets no error.
      return control::Reply::ok(id, nullptr);
    }
    default:
      return control::Reply::err(id, "the hub decides this request elsewhere");
  }
}

// Collects what the window needs into one reply. The first listing or read that fails ends the
// whole call with its error, so a half-filled layout is never sent as a success. Without a store
// the answer is a default-built LayoutBodies, not an error.
Result<control::LayoutBodies> Hub::layout() {
  control::LayoutBodies out;
  if (!store_) return out;
  auto fail = [](const store::StoreError& e) { return std::unexpected(e.failure()); };
  using Map = std::optional<std::map<std::string, std::string>>;
  // Turns a listing into a map keyed by the project id as decimal text: project 7 with body B
  // becomes {"7": B}. An empty listing gives no map at all, which the caller can tell apart from
  // an empty map.
  auto as_map = [](store::Store::Listed listed) -> Map {
    if (listed.empty()) return std::nullopt;
    std::map<std::string, std::string> m;
    for (auto& [project, body] : listed) m[std::to_string(project)] = std::move(body);
    return m;
  };
  auto panes = store_->list_panes_with(log_unreadable);
  if (!panes) return fail(panes.error());
  // Always a map, empty without pane layouts: the window reads a missing map as a daemon that
  // keeps no pane layouts at all (an older build), and would offer no terminals.
  out.panes = as_map(std::move(*panes)).value_or(std::map<std::string, std::string>{});
  // Unlike the panes, the stages, recents and stacks stay absent when the store lists none.
  auto stages = store_->list_stages_with(log_unreadable);
  if (!stages) return fail(stages.error());
  out.stages = as_map(std::move(*stages));
  auto recents = store_->list_recent_items_with(log_unreadable);
  if (!recents) return fail(recents.error());
  out.recents = as_map(std::move(*recents));
  auto stacks = store_->list_stacks_with(log_unreadable);
  if (!stacks) return fail(stacks.error());
  out.stacks = as_map(std::move(*stacks));

  // Pairs each single record with the field that receives its body, through a pointer to member.
  // One loop then reads them all with the same error handling, and another record of this sort
  // needs a row here besides its field.
  const std::pair<K, std::optional<std::string> control::LayoutBodies::*> records[] = {
      {K::Layout, &control::LayoutBodies::layout},
      {K::OpenItems, &control::LayoutBodies::open_items},
      {K::Window, &control::LayoutBodies::window},
      {K::Appearance, &control::LayoutBodies::appearance},
      {K::View, &control::LayoutBodies::view},
      {K::Settings, &control::LayoutBodies::settings},
      {K::Keymaps, &control::LayoutBodies::keymaps},
      {K::Recent, &control::LayoutBodies::recent},
      {K::Walkthrough, &control::LayoutBodies::walkthrough},
  };
  for (const auto& [kind, member] : records) {
    auto body = store_->read(store::Record::of(kind));
    if (!body) return fail(body.error());
    out.*member = std::move(*body);
  }
  // The harness rows come from the registry built into the program and not from the store, so they
  // do not depend on what was saved.
  for (const auto* h : harness::registry::all()) {
    const auto& about = h->about();
    out.harnesses.push_back(
        control::HarnessRow{about.key, about.display_name, about.short_name, about.icon});
  }
  return out;
}

// Returns false when the record is saved and true when the store holds it for a retry; an error
// means that it was refused or failed. The three refusals come first, so a refused write never
// reaches the store or the settings hook.
std::expected<bool, CommitError> Hub::write_record(const store::Record& record, std::string body,
                                                   std::optional<store::Record> drop) {
  // Work asked for after the stop began is refused; the stop's own save of what the hub owns
  // (finish_stop, before the store closes) must pass.
  if (stopping_ && !finishing_) return std::unexpected(CommitError::stopping());
  if (store_broken_) return std::unexpected(cannot_save());
  if (!store_) return std::unexpected(CommitError::closed());
  note_write();
  store::WriteResult result;
  // The write and the removal travel in one apply() call and share one result, so the caller has a
  // single outcome to report for both.
  if (drop) {
    std::vector<store::Apply> items;
    items.push_back(store::Apply::write(record, std::move(body)));
    items.push_back(store::Apply::remove(*drop));
    result = store_->apply(std::move(items));
  } else {
    result = store_->write(record, std::move(body));
  }
  // Runs for failed results as well, and before the error is turned into an answer.
  after_commit(result);
  if (!result) {
    // A Move error gets the same answer as a store already marked broken; other errors keep the
    // store's own text.
    if (result.error().kind == store::StoreError::Kind::Move) {
      return std::unexpected(cannot_save());
    }
    return std::unexpected(CommitError::of(result.error()));
  }
  // The hook also runs when the settings are merely held, since that counts as success here. A
  // write paired with a drop does not call it.
  if (!drop && record.kind == K::Settings && plugs_.settings_written) {
    plugs_.settings_written(*this);
  }
  return result->kind == store::Outcome::Kind::Held;
}

std::expected<void, std::string> Hub::close_notice(std::string_view id) {
  if (id != control::kClosableNotice) {
    return std::unexpected("the notice " + text::quoted(id) + " has no \u2715");
  }
  // The size tells whether something was erased, so the windows get an event only when the list
  // really changed.
  const auto before = notices_.size();
  std::erase_if(notices_, [&](const Notice& n) { return n.kind() == id; });
  if (notices_.size() != before) broadcast_quiet(notices_event());
  return {};
}

}  // namespace brelk::daemon
