#pragma once
// A file-event stream over inotify: watches folders recursively or one level deep and hands
// every change to a handler on the stream's own thread, one path per event.
//
//   InotifyStream::create(handler, options)  starts the stream and its thread "brelk-inotify".
//   watch(path, depth)   Recursive: the folder and every folder below it on the same device
//                        (links are never followed); OneLevel: the folder and its entries.
//                        Fails with PathNotFound when the path is missing or no folder, with
//                        Io and the errno otherwise (ENOSPC: the system's watch limit).
//   unwatch(path)        stops a watch that watch() opened; PathNotFound when there is none.
//   ~InotifyStream       stops and joins the thread; the handler is destroyed with it.
//
// Events: a kind, one path (none for a lost-events notice) and a rescan flag. Kinds: IN_CREATE
// Create; IN_DELETE, IN_DELETE_SELF, IN_MOVE_SELF of a root Remove; IN_MOVED_FROM/TO
// ModifyName; IN_MODIFY, IN_CLOSE_WRITE ModifyData; IN_ATTRIB ModifyMetadata. A folder that
// appears below a recursive root (made or moved in) is watched at once and every entry found
// in it is reported as Create, so files made before its watch was added are not lost. A kernel
// queue overflow (IN_Q_OVERFLOW) becomes one Other event with the rescan flag and no path.
//
// Test seam: Options::before_read runs on the stream thread before each read of the queue, so
// a test can stall the reader until the kernel queue overflows.
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/sys_error.hpp"

namespace brelk::watch {

enum class EventKind { Any, Access, Create, ModifyData, ModifyMetadata, ModifyName, ModifyOther, Remove, Other };

struct Event {
  EventKind kind = EventKind::Other;
  std::vector<std::filesystem::path> paths;
  bool rescan = false;
};

struct StreamError {
  enum class Kind { Generic, Io, PathNotFound, WatchNotFound, Other };
  Kind kind = Kind::Generic;
  int code = 0;      // Io: the errno
  std::string text;  // Generic, Other: what happened
  // The debug form of the kind: "Generic", "Io", "PathNotFound", "WatchNotFound", "Other".
  std::string kind_name() const;
};

enum class Depth { Recursive, OneLevel };

using Handler = std::function<void(std::expected<Event, StreamError>)>;

struct StreamOptions {
  std::function<void()> before_read;
};

class InotifyStream {
 public:
  static SysResult<std::unique_ptr<InotifyStream>> create(Handler handler, StreamOptions options = {});
  ~InotifyStream();
  InotifyStream(const InotifyStream&) = delete;
  InotifyStream& operator=(const InotifyStream&) = delete;

  std::expected<void, StreamError> watch(const std::filesystem::path& path, Depth depth);
  std::expected<void, StreamError> unwatch(const std::filesystem::path& path);

  struct State;

 private:
  explicit InotifyStream(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace brelk::watch
