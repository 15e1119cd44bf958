/*
 * Watches folders through one inotify descriptor and turns the kernel's records into events for a
 * handler. Callers add and remove roots with watch and unwatch, while a thread of its own runs the
 * poll, read, translate and deliver loop. Both sides change the same two tables, the requested
 * roots and the nodes behind each watch descriptor, under one mutex. Translation changes the
 * tables too, because folders that appear or move away below a recursive root gain or lose
 * watches. The handler is called after the mutex is released, and destruction waits for the
 * thread, so the stream must be destroyed from outside the handler.
 */
#include "platform/inotify_stream.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "platform/fd.hpp"
#include "platform/log.hpp"
#include "platform/thread.hpp"

namespace brelk::watch {
namespace fs = std::filesystem;

std::string StreamError::kind_name() const {
  switch (kind) {
    case Kind::Generic: return "Generic";
    case Kind::Io: return "Io";
    case Kind::PathNotFound: return "PathNotFound";
    case Kind::WatchNotFound: return "WatchNotFound";
    case Kind::Other: return "Other";
  }
  return "Other";
}

namespace {

// IN_ONLYDIR and IN_DONT_FOLLOW make the kernel itself refuse a path that turned into a file or
// link after it was checked. IN_EXCL_UNLINK silences files that are unlinked but still held open.
constexpr std::uint32_t kMask = IN_ATTRIB | IN_MODIFY | IN_CLOSE_WRITE | IN_CREATE | IN_DELETE | IN_MOVED_FROM |
                                IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_DONT_FOLLOW | IN_ONLYDIR |
                                IN_EXCL_UNLINK;

// Whether `path` is `root` or lies below it, compared component by component.
bool at_or_below(const fs::path& path, const fs::path& root) {
  // Comparing components instead of characters keeps /a/bc from counting as below /a/b: "bc"
  // differs from "b".
  auto p = path.begin();
  for (auto r = root.begin(); r != root.end(); ++r, ++p) {
    if (r->empty()) continue;  // a trailing separator
    if (p == path.end() || *p != *r) return false;
  }
  return true;
}

StreamError from_errno(int code) {
  // A missing path carries code 0; other failures, such as ENOSPC at the watch limit, keep their
  // errno in an Io error.
  if (code == ENOENT || code == ENOTDIR) return {StreamError::Kind::PathNotFound, 0, {}};
  return {StreamError::Kind::Io, code, {}};
}

}  // namespace

// A node exists as long as at least one root needs it, so overlapping roots share a watch. The
// helpers that touch `roots` or `nodes` expect the caller to hold `m`.
struct InotifyStream::State {
  struct Root {
    Depth depth = Depth::OneLevel;
    // The device of the root folder; recursion stops where a folder lies on another one, such as a
    // mount point.
    dev_t dev = 0;
  };
  struct Node {
    fs::path path;
    std::set<fs::path> roots;
  };

  Fd ino;
  // An eventfd that the destructor writes to end the otherwise unlimited poll.
  Fd wake;
  Handler handler;
  StreamOptions options;
  std::mutex m;
  std::map<fs::path, Root> roots;
  std::map<int, Node> nodes;
  std::thread thread;

  // Adds (or joins) the watch of one folder for `root`. Errors are errno values.
  int add_dir(const fs::path& dir, const fs::path& root) {
    // For a folder already watched the kernel returns the same descriptor. With roots /a
    // (recursive) and /a/b, the node of /a/b therefore ends up holding both roots.
    int wd = ::inotify_add_watch(ino.get(), dir.c_str(), kMask);
    if (wd < 0) return errno;
    auto& node = nodes[wd];
    // The first path stays, so a later root joining the node does not change the path its events
    // report.
    if (node.path.empty()) node.path = dir;
    node.roots.insert(root);
    return 0;
  }

  void drop_root_from(int wd, const fs::path& root) {
    auto it = nodes.find(wd);
    if (it == nodes.end()) return;
    it->second.roots.erase(root);
    // The kernel answers the removal with IN_IGNORED, which translate then drops because the node
    // is already gone.
    if (it->second.roots.empty()) {
      ::inotify_rm_watch(ino.get(), wd);
      nodes.erase(it);
    }
  }

  // Drops the membership of `root` in every node at or below `top`.
  void drop_below(const fs::path& top, const fs::path& root) {
    // Collected first, because drop_root_from may erase from `nodes` and would invalidate the
    // iterator of this loop.
    std::vector<int> hit;
    for (auto& [wd, node] : nodes)
      if (node.roots.count(root) && at_or_below(node.path, top)) hit.push_back(wd);
    for (int wd : hit) drop_root_from(wd, root);
  }

  // Watches every folder below `dir` for `root`, not following links nor leaving `dev`. Each
  // entry found goes to `found` when given. Returns ENOSPC (the limit) as the only error;
  // folders that vanish meanwhile are skipped.
  int add_tree(const fs::path& dir, const fs::path& root, dev_t dev, std::vector<Event>* found) {
    // `dir` itself is not watched here; callers run add_dir on it first.
    std::vector<fs::path> todo{dir};
    while (!todo.empty()) {
      fs::path cur = std::move(todo.back());
      todo.pop_back();
      DIR* d = ::opendir(cur.c_str());
      if (!d) continue;
      while (dirent* e = ::readdir(d)) {
        std::string_view name = e->d_name;
        if (name == "." || name == "..") continue;
        fs::path child = cur / std::string(name);
        if (found) found->push_back(Event{EventKind::Create, {child}, false});
        struct stat st{};
        if (::fstatat(dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (!S_ISDIR(st.st_mode) || st.st_dev != dev) continue;
        int err = add_dir(child, root);
        if (err == ENOSPC) {
          ::closedir(d);
          return ENOSPC;
        }
        // The child is listed after its watch exists, so an entry made in between shows up in the
        // listing, as an event, or both.
        if (err == 0) todo.push_back(child);
      }
      ::closedir(d);
    }
    return 0;
  }

  void remove_root(const fs::path& root) {
    std::vector<int> hit;
    for (auto& [wd, node] : nodes)
      if (node.roots.count(root)) hit.push_back(wd);
    for (int wd : hit) drop_root_from(wd, root);
    roots.erase(root);
  }

  // Turns one kernel event into events for the handler, adjusting watches on the way.
  void translate(const inotify_event& ev, std::vector<Event>& out) {
    // An overflow record belongs to no watch, so it must be handled before the lookup, which would
    // discard it.
    if (ev.mask & IN_Q_OVERFLOW) {
      out.push_back(Event{EventKind::Other, {}, true});
      return;
    }
    auto it = nodes.find(ev.wd);
    // Records queued before a watch was removed can still arrive and are dropped.
    if (it == nodes.end()) return;
    // The kernel ended this watch itself, for instance after the folder was deleted.
    if (ev.mask & IN_IGNORED) {
      nodes.erase(it);
      return;
    }
    Node& node = it->second;
    // A record about the watched folder itself has no name, so its own path is used.
    fs::path full = ev.len && ev.name[0] ? node.path / std::string(ev.name) : node.path;
    if (ev.mask & (IN_DELETE_SELF | IN_MOVE_SELF)) {
      // Only a root reports its own loss. When /a/b goes below root /a, the record from the watch
      // on /a already reports it.
      if (node.roots.count(node.path)) out.push_back(Event{EventKind::Remove, {node.path}, false});
      if (ev.mask & IN_MOVE_SELF) {
        // The kernel follows the moved folder; its events would carry a stale path.
        ::inotify_rm_watch(ino.get(), ev.wd);
        nodes.erase(it);
      }
      return;
    }
    // One-level roots do not grow: with /a recursive and /a/b one level, a new /a/b/c is watched
    // for /a alone.
    std::vector<fs::path> recursive;
    for (auto& r : node.roots) {
      auto rit = roots.find(r);
      if (rit != roots.end() && rit->second.depth == Depth::Recursive) recursive.push_back(r);
    }
    if (ev.mask & IN_CREATE) {
      out.push_back(Event{EventKind::Create, {full}, false});
    } else if (ev.mask & IN_MOVED_TO) {
      out.push_back(Event{EventKind::ModifyName, {full}, false});
    } else if (ev.mask & IN_MOVED_FROM) {
      out.push_back(Event{EventKind::ModifyName, {full}, false});
      // The nodes below hold the old path. If the folder lands in a watched tree, its IN_MOVED_TO
      // adds it again under the new one.
      if (ev.mask & IN_ISDIR)
        for (auto& r : recursive) drop_below(full, r);
      return;
    } else if (ev.mask & IN_DELETE) {
      out.push_back(Event{EventKind::Remove, {full}, false});
      return;
    } else if (ev.mask & (IN_MODIFY | IN_CLOSE_WRITE)) {
      out.push_back(Event{EventKind::ModifyData, {full}, false});
      return;
    } else if (ev.mask & IN_ATTRIB) {
      out.push_back(Event{EventKind::ModifyMetadata, {full}, false});
      return;
    } else {
      return;
    }
    // A folder made or moved in below a recursive root: watch it and report what it holds.
    if (!(ev.mask & IN_ISDIR) || recursive.empty()) return;
    std::vector<Event> found;
    for (auto& r : recursive) {
      dev_t dev = roots[r].dev;
      struct stat st{};
      if (::lstat(full.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_dev != dev) continue;
      int err = add_dir(full, r);
      // The listing is collected until one root has filled `found`; later roots add their watches
      // without reporting the same entries twice.
      if (err == 0) err = add_tree(full, r, dev, found.empty() ? &found : nullptr);
      if (err == ENOSPC) {
        // Part of the tree goes unwatched: the owner must read it again.
        out.push_back(Event{EventKind::Other, {full}, true});
        return;
      }
    }
    for (auto& e : found) out.push_back(std::move(e));
  }

  // Runs without `m`, so the handler may call watch or unwatch. Failures are caught per event so
  // that the remaining ones are still delivered.
  void deliver(std::vector<Event>& events) {
    for (auto& e : events) {
      try {
        handler(std::move(e));
      } catch (const std::exception& ex) {
        log::linef("watcher: the event handler failed: {}", ex.what());
      } catch (...) {
        log::line("watcher: the event handler failed");
      }
    }
  }

  void run() {
    alignas(inotify_event) char buf[64 * 1024];
    for (;;) {
      pollfd fds[2] = {{ino.get(), POLLIN, 0}, {wake.get(), POLLIN, 0}};
      int n = ::poll(fds, 2, -1);
      if (n < 0) {
        if (errno == EINTR) continue;
        int code = errno;
        try {
          // The handler gets this error once, then the thread ends and no more events follow.
          handler(std::unexpected(StreamError{StreamError::Kind::Io, code, {}}));
        } catch (...) {
        }
        return;
      }
      // Checked before the inotify descriptor, so a stop wins over records still waiting.
      if (fds[1].revents) return;
      if (!(fds[0].revents & POLLIN)) continue;
      if (options.before_read) options.before_read();
      ssize_t got = ::read(ino.get(), buf, sizeof buf);
      if (got < 0) {
        if (errno == EINTR || errno == EAGAIN) continue;
        int code = errno;
        std::vector<Event> none;
        try {
          handler(std::unexpected(StreamError{StreamError::Kind::Io, code, {}}));
        } catch (...) {
        }
        return;
      }
      std::vector<Event> out;
      {
        std::lock_guard lock(m);
        // Records vary in length. For "a.txt" the kernel pads the name to 16 bytes, so with the
        // 16-byte header the next record starts 32 bytes on.
        for (ssize_t off = 0; off + static_cast<ssize_t>(sizeof(inotify_event)) <= got;) {
          inotify_event ev;
          std::memcpy(&ev, buf + off, sizeof ev);
          const char* name = buf + off + sizeof(inotify_event);
          // Copy the header and name into an aligned event for translate.
          std::vector<char> whole(sizeof(inotify_event) + ev.len + 1, 0);
          std::memcpy(whole.data(), &ev, sizeof ev);
          std::memcpy(whole.data() + sizeof ev, name, ev.len);
          translate(*reinterpret_cast<const inotify_event*>(whole.data()), out);
          off += static_cast<ssize_t>(sizeof(inotify_event) + ev.len);
        }
      }
      deliver(out);
    }
  }
};

InotifyStream::InotifyStream(std::unique_ptr<State> state) : state_(std::move(state)) {}

SysResult<std::unique_ptr<InotifyStream>> InotifyStream::create(Handler handler, StreamOptions options) {
  auto state = std::make_unique<State>();
  state->ino.reset(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
  if (!state->ino) return last_error();
  state->wake.reset(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
  if (!state->wake) return last_error();
  state->handler = std::move(handler);
  state->options = std::move(options);
  // The thread keeps a plain pointer, which stays valid because moving the unique_ptr leaves State
  // at its address. Descriptors, handler and options are set before the spawn, since run reads
  // them without the lock.
  State* raw = state.get();
  auto t = thread::spawn("brelk-inotify", [raw] { raw->run(); });
  if (!t) return std::unexpected(t.error());
  state->thread = std::move(*t);
  return std::unique_ptr<InotifyStream>(new InotifyStream(std::move(state)));
}

InotifyStream::~InotifyStream() {
  std::uint64_t one = 1;
  [[maybe_unused]] auto w = ::write(state_->wake.get(), &one, sizeof one);
  // A handler call in progress finishes before State is destroyed.
  if (state_->thread.joinable()) state_->thread.join();
}

std::expected<void, StreamError> InotifyStream::watch(const fs::path& path, Depth depth) {
  std::lock_guard lock(state_->m);
  auto& s = *state_;
  if (auto it = s.roots.find(path); it != s.roots.end()) {
    // Asking again with the same depth changes nothing; another depth drops the root and builds it
    // anew, and a failure then leaves the path unwatched.
    if (it->second.depth == depth) return {};
    s.remove_root(path);
  }
  struct stat st{};
  // lstat does not follow a final link, so a link to a folder is refused as PathNotFound.
  if (::lstat(path.c_str(), &st) != 0) return std::unexpected(from_errno(errno));
  if (!S_ISDIR(st.st_mode)) return std::unexpected(StreamError{StreamError::Kind::PathNotFound, 0, {}});
  s.roots[path] = State::Root{depth, st.st_dev};
  int err = s.add_dir(path, path);
  // What the tree already holds is watched but not reported.
  if (err == 0 && depth == Depth::Recursive) err = s.add_tree(path, path, st.st_dev, nullptr);
  if (err != 0) {
    // Hitting the watch limit halfway undoes the watches added so far, except those other roots
    // share.
    s.remove_root(path);
    return std::unexpected(from_errno(err));
  }
  return {};
}

std::expected<void, StreamError> InotifyStream::unwatch(const fs::path& path) {
  std::lock_guard lock(state_->m);
  if (!state_->roots.count(path)) return std::unexpected(StreamError{StreamError::Kind::WatchNotFound, 0, {}});
  state_->remove_root(path);
  return {};
}

}  // namespace brelk::watch
