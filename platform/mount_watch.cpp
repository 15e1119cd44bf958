/*
 * Blocks one thread on three descriptors and turns what they report into RawEvents: an inotify
 * queue for folders, the mount table for volumes and an eventfd for stopping. create opens them,
 * add and remove change what the queue reports, and wait collects. The caller has to keep the
 * numbers that add gives, since an event names its folder by nothing else.
 */
#include "platform/mount_watch.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/fs.hpp"

namespace brelk::watch {

namespace {

// IN_ONLYDIR is no event but a condition: adding anything other than a folder fails with ENOTDIR.
constexpr std::uint32_t kSelf = IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
constexpr std::uint32_t kEntries = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO;

// Reads the mount table to its end, so that the next change wakes poll again.
void drain_mounts(int fd) {
  char buf[4096];
  ::lseek(fd, 0, SEEK_SET);
  while (::read(fd, buf, sizeof buf) > 0) {
  }
}

}  // namespace

SysResult<std::unique_ptr<FolderWatch>> FolderWatch::create(const std::filesystem::path& mountinfo) {
  std::unique_ptr<FolderWatch> w(new FolderWatch());
  w->ino_.reset(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
  if (!w->ino_) return last_error();
  w->wake_.reset(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
  if (!w->wake_) return last_error();
  w->mounts_.reset(::open(mountinfo.c_str(), O_RDONLY | O_CLOEXEC));
  if (w->mounts_) drain_mounts(w->mounts_.get());
  return w;
}

SysResult<int> FolderWatch::add(const std::filesystem::path& path, bool entries) {
  // c_str() would stop at a NUL and the watch would land on a shorter, different path.
  if (auto ok = files::check_no_nul(path.native()); !ok) return std::unexpected(ok.error());
  int wd = ::inotify_add_watch(ino_.get(), path.c_str(), kSelf | (entries ? kEntries : 0));
  if (wd < 0) return last_error();
  return wd;
}

// The kernel confirms the removal in the queue, so a later wait still reports Ignored for this
// number.
void FolderWatch::remove(int wd) { ::inotify_rm_watch(ino_.get(), wd); }

void FolderWatch::stop() {
  // The eventfd keeps the count until it is read, so a stop() made before wait() begins is not
  // lost.
  std::uint64_t one = 1;
  [[maybe_unused]] auto n = ::write(wake_.get(), &one, sizeof one);
}

SysResult<FolderWatch::Woke> FolderWatch::wait(std::vector<RawEvent>& out) {
  // A change of the mount table shows as POLLPRI and POLLERR, not as POLLIN. Without a mount table
  // the third entry is left out of the poll.
  pollfd fds[3] = {{ino_.get(), POLLIN, 0}, {wake_.get(), POLLIN, 0}, {mounts_.get(), POLLPRI, 0}};
  int count = mounts_ ? 3 : 2;
  if (::poll(fds, count, -1) < 0) return last_error();
  // Stop comes first: folder events that are ready at the same moment stay in the queue, unread.
  if (fds[1].revents) {
    std::uint64_t v;
    while (::read(wake_.get(), &v, sizeof v) > 0) {
    }
    return Woke::Stop;
  }
  if (count == 3 && (fds[2].revents & (POLLPRI | POLLERR))) {
    drain_mounts(mounts_.get());
    out.push_back(RawEvent{RawEvent::Kind::Volumes, -1});
  }
  if (fds[0].revents & POLLIN) {
    alignas(inotify_event) char buf[16 * 1024];
    for (;;) {
      ssize_t got = ::read(ino_.get(), buf, sizeof buf);
      if (got < 0) {
        // The descriptor does not block, so EAGAIN is the normal end: the queue is empty.
        if (errno == EAGAIN) break;
        if (errno == EINTR) continue;
        return last_error();
      }
      for (ssize_t off = 0; off + static_cast<ssize_t>(sizeof(inotify_event)) <= got;) {
        inotify_event ev;
        std::memcpy(&ev, buf + off, sizeof ev);
        // A record is the fixed header plus ev.len bytes of name. The name is skipped, since a
        // RawEvent carries only the watch number.
        off += static_cast<ssize_t>(sizeof(inotify_event) + ev.len);
        if (ev.mask & IN_Q_OVERFLOW) continue;
        RawEvent::Kind kind;
        if (ev.mask & IN_UNMOUNT) kind = RawEvent::Kind::Revoked;
        else if (ev.mask & (IN_DELETE_SELF | IN_MOVE_SELF)) kind = RawEvent::Kind::Gone;
        else if (ev.mask & IN_IGNORED) kind = RawEvent::Kind::Ignored;
        else if (ev.mask & kEntries) kind = RawEvent::Kind::Written;
        else continue;
        out.push_back(RawEvent{kind, ev.wd});
      }
    }
  }
  return Woke::GoOn;
}

}  // namespace brelk::watch
