// The window's reads and writes of specs: the heads of a project, the rows of one spec, rows
// of a given text, a plan file's content, a plan file saved, and the open copies the window
// holds.
//
// Reads of spec folders run on the plan pool in the link's lane; the hub waits at most 2 s for
// the reads of "specs.list" and "spec.rows" and for a file read, 10 s (the settings'
// "spec_deadline_ms" otherwise) for a write.
//
// A write's base is the request's stamp, else the open copy the window read; when there is a
// base and the file on disk differs from it just before the atomic write, the write is refused
// ("the file changed on disk") and the file stays as it was. The same path checks as a read
// apply: inside the plan's folder, no link on the way.
#include <fcntl.h>
#include <sys/stat.h>

#include "daemon/specs/hub/spec_hub.hpp"
#include "daemon/specs/context.hpp"
#include "daemon/specs/links.hpp"
#include "daemon/specs/requests.hpp"
#include "daemon/specs/spec_writes.hpp"
#include "files/file_reads.hpp"
#include "files/writes.hpp"
#include "platform/log.hpp"
#include "protocol/json.hpp"
#include "store/record.hpp"

namespace brelk::daemon::specs_hub {

namespace fs = std::filesystem;
using control::ErrorCode;
using control::Reply;

namespace {

constexpr auto kReadLimit = std::chrono::seconds(2);
// The refusal in write_request spells this number out, so the two change together.
constexpr std::size_t kWriteBytes = 5'000'000;

// The form kept in open_documents; stamp_of_version reads it back. An mtime of 1700 and a size of
// 42 give "1700:42".
std::string version_text(const Stamp& s) { return s.mtime + ":" + std::to_string(s.size); }

void link_tickets(Hub& hub, std::vector<SpecRow>& rows) {
  const auto address = tracker_address(hub);
  if (!address) return;
  for (auto& row : rows)
    if (row.ticket) row.ticket->url = specs::requests::ticket_url(*address, row.ticket->text);
}

// Waits for the reads of `links` (at most `limit`), then runs `done`.
void join_reads(Hub& hub, const std::vector<store::SpecLink>& links, const std::vector<Checkout>& checkouts,
                std::move_only_function<void(Hub&)> done) {
  auto& st = state_of(hub);
  Join join;
  for (const auto& link : links)
    if (spec_submit_read(hub, link, checkouts)) join.waits.emplace(link.id, st.generation);
  join.deadline = hub.now() + kReadLimit;
  join.done = std::move(done);
  st.joins.push_back(std::move(join));
  // Gives the joins a turn now, without a clock time, instead of leaving the new one to the next
  // specs_poll.
  specs_joins_run(hub, std::nullopt);
}

struct FileRead {
  enum class Kind { Content, Missing, Link, Failed };
  // Failed is the starting value, so each early return in read_spec_file after the open reports a
  // failure without setting it.
  Kind kind = Kind::Failed;
  files::FileContent content;
  std::optional<Stamp> stamp;
};

// Opens the file without following any link on the way and reads it.
FileRead read_spec_file(const fs::path& folder, const specs::links::Segments& segments) {
  fs::path target = folder;
  for (const auto& s : segments) target /= s;
  FileRead out;
  auto fd = files::open_no_links(target, false);
  if (!fd) {
    // ELOOP and ENOTDIR both count as a link on the way, ENOENT as a missing file, and other
    // errors, such as a refused permission, as a failure.
    out.kind = fd.error().code == ELOOP || fd.error().code == ENOTDIR ? FileRead::Kind::Link
               : fd.error().code == ENOENT                             ? FileRead::Kind::Missing
                                                                       : FileRead::Kind::Failed;
    return out;
  }
  struct stat st {};
  // Asks the open descriptor rather than the path, so the file checked is the one read below. A
  // folder, pipe or device stays Failed.
  if (::fstat(fd->get(), &st) != 0 || !S_ISREG(st.st_mode)) return out;
  auto content = filesvc::content(fd->get());
  if (!content) return out;
  out.kind = FileRead::Kind::Content;
  out.content = std::move(content->content);
  // The stamp comes from the fstat made before the content was read. If the file changes during
  // the read, the older stamp is kept, and a save based on it meets a differing file instead of
  // silently replacing the newer text.
  out.stamp = filesvc::to_stamp(files::stamp_of(st));
  if (auto* text = std::get_if<files::ContentText>(&out.content.value)) text->stamp = out.stamp;
  return out;
}

std::optional<std::int64_t> project_row(Hub& hub, std::int64_t project) {
  if (!spec_project(hub, project)) return std::nullopt;
  return project;
}

}  // namespace

// Works from the rows alone and does not look at the disk, so a path that comes back need not
// exist.
std::optional<fs::path> spec_ended_folder(Hub& hub, std::int64_t project, const store::SpecLink& link) {
  fs::path path;
  if (link.folder) {
    auto row = spec_tx<std::optional<store::FolderRow>>(hub, false, [&](store::TableTx& tx) {
      return store::folder(tx, *link.folder);
    });
    // The folder must belong to the asking project; a failed store read also ends as none.
    if (!row || !*row || (*row)->project != project) return std::nullopt;
    path = fs::path((*row)->path) / link.path;
  } else {
    path = link.path;
  }
  path = path.lexically_normal();
  // A trailing slash survives lexically_normal and leaves an empty file name: "changes/add-x/"
  // becomes "changes/add-x" here, so that the name used below is "add-x".
  if (!path.has_filename() && path.has_parent_path()) path = path.parent_path();
  if (path.filename().empty()) return std::nullopt;
  // A plain link's path names the list file itself, so its folder is the parent. The text is
  // compared as well, so that another text which format_of might map to plain does not take this
  // branch.
  if (format_of(link.format) == SpecFormat::plain && link.format == "plain") return path.parent_path();
  // With the end name N, "changes/add-x" becomes "changes/archive/N-add-x". An end state that does
  // not parse, or is of another kind, leaves the path as it was.
  if (auto end = link.end_state ? SpecEnd::parse(*link.end_state) : std::nullopt; end && end->kind == SpecEnd::Kind::archived)
    return path.parent_path() / "archive" / (end->name + "-" + path.filename().native());
  return path;
}

Clock::duration spec_deadline(Hub& hub) {
  auto* store = hub.store();
  if (store) {
    auto body = store->read(store::Record::of(store::Record::Kind::Settings));
    if (body && *body) {
      auto v = json::parse(**body);
      // Only an unsigned JSON integer counts; a negative number, a fraction or a string falls
      // through to the 10 s at the end.
      if (v && v->is_object() && v->contains("spec_deadline_ms") && v->at("spec_deadline_ms").is_number_unsigned()) {
        const auto ms = v->at("spec_deadline_ms").get<std::uint64_t>();
        // Accepts 1 to 600,000 ms, so ten minutes is the longest deadline. 0 or 600,001 gives the
        // default rather than the nearest limit.
        if (ms > 0 && ms <= 600'000) return std::chrono::milliseconds(ms);
      }
    }
  }
  return std::chrono::seconds(10);
}

void list_request(Hub& hub, std::uint64_t conn, std::uint64_t id, std::int64_t project) {
  if (!project_row(hub, project)) return hub.send_to(conn, Reply::err(id, "no such session", ErrorCode::not_found));
  auto& st = state_of(hub);
  std::vector<store::SpecLink> unread;
  // Only open links without a cached read are waited for; a cached one is shown as it was last
  // read, and an ended one needs no read.
  for (const auto& link : spec_flight_links(hub, project))
    if (!st.cache.contains(link.id) && !link.end_state) unread.push_back(link);
  // The heads are built when the join ends, not now, so they include the reads that came back
  // within the limit. The callback takes ids only, because it can run after this call has
  // returned.
  join_reads(hub, unread, spec_checkouts(hub, project), [conn, id, project](Hub& h) {
    h.send_to(conn, Reply::ok_record(id, spec_heads(h, project)));
  });
}

void rows_request(Hub& hub, std::uint64_t conn, std::uint64_t id, std::int64_t project, std::string_view spec) {
  auto link = spec_held(hub, project, spec);
  if (!link) return hub.send_to(conn, Reply::err(id, "no such spec", ErrorCode::not_found));
  // Holds its own copy of the link, since it runs either at once or after the join, when the local
  // one is gone.
  auto reply = [conn, id, link = *link](Hub& h) {
    auto rows = spec_rows(h, link.id);
    // No rows after the join means that the read did not come back in time or gave none, and the
    // window hears that the folder does not answer.
    if (!rows) return h.send_to(conn, Reply::err(id, "the folder of the spec does not answer", ErrorCode::does_not_answer));
    SpecRows out{std::move(rows->first), rows->second};
    link_tickets(h, out.rows);
    spec_row_pointers(h, link, out.rows);
    h.send_to(conn, Reply::ok_record(id, out));
  };
  // A cached read is answered at once, without a new read of the folder.
  if (state_of(hub).cache.contains(link->id)) return reply(hub);
  join_reads(hub, {*link}, spec_checkouts(hub, project), std::move(reply));
}

Reply lines_request(Hub& hub, std::uint64_t id, std::int64_t project, std::string_view text, bool initiative) {
  if (!project_row(hub, project)) return Reply::err(id, "no such session", ErrorCode::not_found);
  // The size is checked before the text is parsed, because this parse runs on the hub thread.
  if (text.size() > plans::kMaxFileBytes) return Reply::err(id, "tasks.md is too large", ErrorCode::too_large);
  auto rows = specs::requests::rows_of_text(text, initiative);
  link_tickets(hub, rows.rows);
  return Reply::ok_record(id, rows);
}

Reply close_request(Hub& hub, std::uint64_t id, std::string_view spec, const std::string& path) {
  // With the copy forgotten, a later write without a stamp has no base from here. An id that does
  // not parse, or a copy not held, is answered with success too, so closing twice does no harm.
  if (auto link = parse_spec_id(spec)) state_of(hub).open_documents.erase({*link, path});
  return Reply::ok(id, nullptr);
}

namespace {

// The checks shared by reads and writes: the held link, its folder and the path's segments.
struct Checked {
  store::SpecLink link;
  fs::path folder;
  specs::links::Segments segments;
  bool document = false;
};

// With `linked` set, a path that the plan does not list as a document is let through; the hold,
// the folder and the shape of the path are checked either way.
std::expected<Checked, Reply> check_file(Hub& hub, std::uint64_t id, std::int64_t project, std::string_view spec,
                                         const std::string& path, bool linked) {
  auto link = spec_held(hub, project, spec);
  if (!link) return std::unexpected(Reply::err(id, "no session holds this spec", ErrorCode::not_allowed));
  // An ended spec is read no more: its files lie where its row says it ended.
  const bool ended = link->end_state && SpecEnd::parse(*link->end_state).has_value();
  auto folder = ended ? spec_ended_folder(hub, project, *link) : spec_folder(hub, *link);
  if (!folder) return std::unexpected(Reply::err(id, "the document is not there", ErrorCode::not_found));
  auto segments = specs::links::shape_ok(path) ? specs::links::check_link_path(path) : std::nullopt;
  // An empty list of segments would name the plan's folder itself, so it is refused like a bad
  // path.
  if (!segments || segments->empty()) return std::unexpected(Reply::err(id, "the path is not allowed", ErrorCode::bad_path));
  // The path is put together again from its checked segments, so the comparison below is made with
  // the same form that is later opened.
  std::string joined;
  for (const auto& s : *segments) joined += (joined.empty() ? "" : "/") + s;
  // An ended spec passes without a list of documents, so every path of allowed shape below its
  // folder is accepted.
  bool document = ended;
  // For a live spec the documents are known only from its cached read. Before the first read no
  // path counts as a document, and only a linked request gets past the check below.
  if (auto it = state_of(hub).cache.find(link->id); it != state_of(hub).cache.end()) {
    const auto& read = it->second.cached.read;
    for (const auto& d : read.documents) document = document || d.path == joined;
    // A plain list lists no documents: its one file is the list itself, beside which its folder lies.
    if (format_of(link->format) == SpecFormat::plain)
      if (const auto* live = std::get_if<specs::place::Live>(&read.place))
        document = document || live->path.filename() == fs::path(joined);
  }
  if (!document && !linked) return std::unexpected(Reply::err(id, "the document is not there", ErrorCode::not_found));
  return Checked{*link, *folder, std::move(*segments), document};
}

}  // namespace

void read_request(Hub& hub, std::uint64_t conn, std::uint64_t id, const SpecPath& req) {
  // A file reached from a plan's text (`via`) is read strictly: no link may stand on its way.
  const bool strict = req.via.has_value();
  auto checked = check_file(hub, id, req.project.value, req.spec, req.path, strict);
  if (!checked) return hub.send_to(conn, checked.error());
  const std::int64_t link = checked->link.id;
  // The same joined form as `rel` in write_request; both are keys of open_documents, so they must
  // stay alike for a write to find the copy read here.
  std::string key;
  for (const auto& s : checked->segments) key += (key.empty() ? "" : "/") + s;
  spec_offload_within<FileRead>(
      hub, kReadLimit, lane_of_link(checked->link),
      [folder = checked->folder, segments = checked->segments] { return read_spec_file(folder, segments); },
      [conn, id, link, key, strict](Hub& h, std::optional<FileRead> r) {
        // None means that the limit passed or the pool refused the work; in the second case this
        // runs before read_request returns.
        if (!r) return h.send_to(conn, Reply::err(id, "the folder of the spec does not answer", ErrorCode::does_not_answer));
        switch (r->kind) {
          case FileRead::Kind::Missing: return h.send_to(conn, Reply::err(id, "the file is not there", ErrorCode::not_found));
          case FileRead::Kind::Link:
            return h.send_to(conn, strict ? Reply::err(id, "the path is not allowed", ErrorCode::not_allowed)
                                          : Reply::err(id, "the path goes through a link", ErrorCode::link));
          case FileRead::Kind::Failed:
            return h.send_to(conn, Reply::err(id, "Brelk cannot read the file", ErrorCode::not_allowed));
          case FileRead::Kind::Content: break;
        }
        // Remembers the version handed to the window, as the base for a save that brings no stamp.
        // Only a successful read gets this far, so a failed one leaves the earlier version in
        // place.
        if (r->stamp) state_of(h).open_documents.insert_or_assign({link, key}, version_text(*r->stamp));
        h.send_to(conn, Reply::ok_record(id, r->content));
      });
}

// The reverse of version_text: "1700:42" gives the mtime "1700" and the size 42. No colon, nothing
// before it, or a size with anything but digits gives none.
std::optional<Stamp> stamp_of_version(std::string_view version) {
  // Splits at the last colon, since the size written after it holds only digits.
  const auto colon = version.rfind(':');
  if (colon == std::string_view::npos || colon == 0) return std::nullopt;
  Stamp s;
  s.mtime = std::string(version.substr(0, colon));
  const auto size = version.substr(colon + 1);
  if (size.empty() || !std::all_of(size.begin(), size.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  s.size = std::stoull(std::string(size));
  return s;
}

void write_request(Hub& hub, std::uint64_t conn, std::uint64_t id, const SpecWrite& req) {
  auto& st = state_of(hub);
  // Passes false for `linked`: a file reached only through a link in a plan's text can be read but
  // not written.
  auto checked = check_file(hub, id, req.project.value, req.spec, req.path, false);
  if (!checked) return hub.send_to(conn, checked.error());
  if (req.text.size() > kWriteBytes)
    return hub.send_to(conn, Reply::err(id, "the text is over 5,000,000 bytes", ErrorCode::too_large));
  std::string rel;
  for (const auto& s : checked->segments) rel += (rel.empty() ? "" : "/") + s;
  // The request's own stamp wins over the remembered copy. With neither, or with a remembered
  // version that does not parse, the base stays empty and the job takes the stamp it finds on
  // disk.
  std::optional<Stamp> base = req.stamp;
  if (!base)
    if (auto open = st.open_documents.find({checked->link.id, rel}); open != st.open_documents.end())
      base = stamp_of_version(open->second);
  // Made on first use here or in clean_spec_journal. The job holds a shared pointer to it, so the
  // journal lives as long as a save is using it.
  if (!st.journal) st.journal = std::make_shared<filesvc::pending::Writes>(hub.data_dir() / kSpecJournal);
  struct Written {
    // The outer optional is empty when no write was tried; the inner value holds the new stamp or
    // the reason why the write failed.
    std::optional<std::expected<FileStamp, files::WriteError>> result;
    bool missing = false;
    bool link = false;
  };
  const std::int64_t project = req.project.value;
  const std::int64_t link = checked->link.id;
  const std::string saving = (checked->folder / rel).native();
  // Must come before the offload: when the pool refuses the work, the continuation runs at once
  // and calls save_ended, which has to follow the beginning.
  if (st.seams.save_began) st.seams.save_began(hub, saving);
  spec_offload_within<Written>(
      hub, spec_deadline(hub), lane_of_link(checked->link),
      [folder = checked->folder, rel, text = req.text, base, journal = st.journal]() {
        Written w;
        // A save replaces an existing file and creates none: an empty stamp means missing, and so
        // does an error other than ELOOP or ENOTDIR, which count as a link.
        auto now = files::stamp_path(folder, rel);
        if (!now) {
          w.link = now.error().code == ELOOP || now.error().code == ENOTDIR;
          w.missing = !w.link;
          return w;
        }
        if (!*now) {
          w.missing = true;
          return w;
        }
        // Without a base the write goes against what is on disk now.
        std::optional<FileStamp> expected = base ? filesvc::to_file_stamp(*base) : *now;
        // A base that cannot be turned into a file stamp can match no file, so the save is refused
        // as changed instead of going ahead without a check.
        if (!expected) {
          w.result = std::unexpected(files::WriteError::of(files::WriteError::Kind::Changed));
          return w;
        }
        specs::writes::SpecObserver observer(*journal, folder);
        // Hands the expected stamp on to the write, so the comparison is made there and not only
        // against the earlier look at the file. The observer ties this save to the journal.
        w.result = files::write_atomic(folder, rel, text, expected, observer);
        return w;
      },
      [conn, id, project, link, rel, saving](Hub& h, std::optional<Written> w) {
        std::optional<Stamp> left;
        // Set only when a write was made and succeeded; each other outcome, the deadline included,
        // hands save_ended no stamp.
        if (w && !w->link && !w->missing && w->result && *w->result) left = filesvc::to_stamp(**w->result);
        // Called ahead of the early returns below, so that each save_began gets its end whatever
        // the outcome.
        if (auto& ended = state_of(h).seams.save_ended) ended(h, saving, left);
        // The deadline does not stop work already running on the pool. Its result is dropped,
        // because the slot is taken, but the text may still reach the disk after this reply.
        if (!w) return h.send_to(conn, Reply::err(id, "the folder of the spec does not answer", ErrorCode::does_not_answer));
        if (w->link) return h.send_to(conn, Reply::err(id, "the path goes through a link", ErrorCode::link));
        if (w->missing || !w->result) return h.send_to(conn, Reply::err(id, "the file is not there", ErrorCode::not_found));
        if (!*w->result) return h.send_to(conn, specs::requests::write_error_reply(id, w->result->error()));
        const Stamp stamp = filesvc::to_stamp(**w->result);
        // Comes before the reply, so the new version is already the remembered base when the
        // window hears of success and saves again.
        spec_written(h, project, link, rel, stamp);
        h.send_to(conn, Reply::ok_record(id, files::WriteReply{stamp}));
      });
}

void spec_written(Hub& hub, std::int64_t project, std::int64_t link, const std::string& path, const Stamp& stamp) {
  auto& st = state_of(hub);
  // Without this, the window's next save without a stamp would be measured against the version
  // before its own write, and refused.
  st.open_documents.insert_or_assign({link, path}, version_text(stamp));
  auto row = spec_tx<std::optional<store::SpecLink>>(hub, false, [&](store::TableTx& tx) { return store::spec_link(tx, link); });
  // The cached read still shows the text before the save, so a new read is asked for. Nobody waits
  // for it, and it is left out when the link's row is gone or the store cannot be read.
  if (row && *row) (void)spec_submit_read(hub, **row, spec_checkouts(hub, project));
}

void clean_spec_journal(Hub& hub) {
  auto& st = state_of(hub);
  if (!st.journal) st.journal = std::make_shared<filesvc::pending::Writes>(hub.data_dir() / kSpecJournal);
  specs::PoolJob job = [journal = st.journal]() -> std::optional<specs::Deferred> {
    // Spec saves are journaled without a folder id, so a line that asks for one gets an error
    // instead of a path.
    auto lines = filesvc::writes::clean(*journal, [](const FolderId&) -> std::expected<fs::path, std::string> {
      return std::unexpected(std::string("spec saves name no folder"));
    });
    // The cleaning runs on the pool; its lines are logged back on the hub.
    return specs::Deferred([lines = std::move(lines)](Hub&) {
      for (const auto& l : lines) brelk::log::line(l);
    });
  };
  (void)pool_submit(hub, Lane::request(), std::move(job));
}

}  // namespace brelk::daemon::specs_hub

namespace brelk::daemon::specs_hub {

// The context of a file: below the named folder's checkout, else below the named plan's home.
void context_request(Hub& hub, std::uint64_t conn, std::uint64_t id, const SpecContext& req) {
  const std::int64_t project = req.project.value;
  if (!spec_project(hub, project)) return hub.send_to(conn, Reply::err(id, "no such session", ErrorCode::not_found));
  // Checked before the path is joined to a base, so that an empty path or one that is not relative
  // does not get that far.
  if (!files::check_relative(req.path, files::Empty::refused))
    return hub.send_to(conn, Reply::err(id, "the path is not allowed", ErrorCode::bad_path));
  std::optional<fs::path> base;
  Lane lane = Lane::request();
  const auto checkouts = spec_checkouts(hub, project);
  // A named folder takes precedence: when it is not among the checkouts the request fails, even if
  // a spec was named as well.
  if (req.folder) {
    for (const auto& c : checkouts)
      if (c.folder == *req.folder) base = c.path;
    if (base) lane = Lane::keyed(req.folder->text());
  } else if (req.spec) {
    if (auto link = spec_held(hub, project, *req.spec)) {
      // The base is the root of the spec's home, not the spec's own folder, so the path is read
      // relative to that root.
      if (auto target = spec_target(*link, checkouts)) base = specs::read::root_of(target->format, target->path);
      lane = lane_of_link(*link);
    }
  }
  if (!base) return hub.send_to(conn, Reply::err(id, "the folder is not there", ErrorCode::not_found));
  spec_offload_within<SpecContextReply>(
      hub, spec_deadline(hub), std::move(lane),
      [base = *base, path = req.path] { return specs::context::context_of_file(base / path, base, base); },
      [conn, id](Hub& h, std::optional<SpecContextReply> r) {
        // As with the other offloads, none stands for a passed deadline or a refused job, and the
        // window gets the same answer for both.
        if (!r) return h.send_to(conn, Reply::err(id, "the folder of the spec does not answer", ErrorCode::does_not_answer));
        h.send_to(conn, Reply::ok_record(id, *r));
      });
}

}  // namespace brelk::daemon::specs_hub
