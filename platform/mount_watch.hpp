#pragma once
// Watches of single folders and of the system's mounts, for the sentinel: an inotify instance
// of its own, /proc/self/mountinfo polled for changes, and a wake descriptor to stop a wait.
//
//   FolderWatch::create(mountinfo)  opens the three; `mountinfo` defaults to
//                                   /proc/self/mountinfo (a missing file only loses the
//                                   volume reports).
//   add(path, entries)   watches the folder itself (deleted, moved away, its volume gone) and,
//                        with `entries`, the making, deleting and renaming of its entries.
//                        Gives the watch number. Two paths of one folder share one number, and
//                        a second add replaces what the first asked for. Links are followed,
//                        only folders can be added; a NUL byte fails with EINVAL.
//   remove(wd)           stops a watch; an unknown number is ignored.
//   wait(out)            blocks until something happens and appends the raw events: Gone,
//                        Revoked, Written and Ignored (the kernel dropped the watch) with their
//                        number, Volumes (mounts changed) without. Gives Stop once stop() was
//                        called, else GoOn. EINTR is returned as the error it is.
//   stop()               wakes a wait, which then gives Stop; safe from any thread.
#include <filesystem>
#include <memory>
#include <vector>

#include "platform/fd.hpp"
#include "platform/sys_error.hpp"

namespace brelk::watch {

struct RawEvent {
  enum class Kind { Gone, Revoked, Written, Volumes, Ignored };
  Kind kind = Kind::Gone;
  int wd = -1;
};

class FolderWatch {
 public:
  enum class Woke { GoOn, Stop };

  static SysResult<std::unique_ptr<FolderWatch>> create(
      const std::filesystem::path& mountinfo = "/proc/self/mountinfo");

  SysResult<int> add(const std::filesystem::path& path, bool entries);
  void remove(int wd);
  SysResult<Woke> wait(std::vector<RawEvent>& out);
  void stop();

 private:
  FolderWatch() = default;
  Fd ino_;
  Fd mounts_;
  Fd wake_;
};

}  // namespace brelk::watch
