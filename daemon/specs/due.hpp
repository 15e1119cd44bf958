#pragma once
// When a spec link is read again after paths under its spec changed, and which changed paths
// concern a spec.
//
// Change notices come in bursts (an editor saves several files, git rewrites its index, an
// agent writes a change folder). A link's mark folds a burst into one reread: it is ready 250 ms
// after the latest change, but never later than 1 s after the first one; and a link is reread at
// most 4 times within one second (the fourth newest reread plus 1 s). Every time comes from the
// caller, so the rules run on a fake clock as they do on the hub's.
//
//   Due::mark(link, now)         notes a change: a new mark (first = last = now), or a later last.
//   Due::mark_now(link, now)     a mark that is ready at once (first 1 s and last 250 ms ago).
//   Due::restore_mark(link, m)   puts a taken mark back, unless the link was marked meanwhile.
//   Due::take_mark / forget      remove the mark (forget drops the history too).
//   Due::wait(now)               none without marks; else the time until the first is ready.
//   Due::take_ready(now)         the links whose marks are ready; their history records now.
//
//   changes_top(path)            "openspec" or "openspec-initiative" when the path lies in that
//                                tree's changes/ folder.
//   is_index_path(path)          the last component is "index" or "index.lock" (git's index).
//   held_paths(spec)             the spec path, its ancestors nearest first, then the archive
//                                folder of its tree: what a folder reader reports while held.
//   is_due(spec, changed)        whether a change of `changed` means the spec is read again.
// Paths here are relative to one folder root, with '/' between components.
#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace brelk::specs {

using DueClock = std::chrono::steady_clock;

struct Mark {
  DueClock::time_point first{};
  DueClock::time_point last{};
  bool operator==(const Mark&) const = default;
};

class Due {
 public:
  static constexpr std::chrono::milliseconds kQuiet{250};
  static constexpr std::chrono::milliseconds kLongest{1000};
  static constexpr std::chrono::milliseconds kWindow{1000};
  static constexpr std::size_t kPerWindow = 4;

  void mark(std::int64_t link, DueClock::time_point now);
  void mark_now(std::int64_t link, DueClock::time_point now);
  void restore_mark(std::int64_t link, Mark mark);
  std::optional<Mark> take_mark(std::int64_t link);
  void forget(std::int64_t link);
  DueClock::time_point ready_at(std::int64_t link, const Mark& mark) const;
  std::optional<DueClock::duration> wait(DueClock::time_point now) const;
  std::vector<std::int64_t> take_ready(DueClock::time_point now);

  bool marked(std::int64_t link) const { return marks_.contains(link); }
  bool empty() const { return marks_.empty(); }

 private:
  std::unordered_map<std::int64_t, Mark> marks_;
  std::unordered_map<std::int64_t, std::deque<DueClock::time_point>> history_;
};

std::optional<std::string_view> changes_top(std::string_view path);
bool is_index_path(std::string_view path);
std::vector<std::string> held_paths(std::string_view spec);
bool is_due(std::string_view spec, std::string_view changed);

}  // namespace brelk::specs
