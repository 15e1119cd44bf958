#pragma once
// When the user last selected each project, for the lists that put the most recent first. The
// times are whole seconds since 1970; they persist in the store's record "recent":
//   {"at":{"<project id>":<time>,...}}   keys in ascending numeric order.
//
//   Recent::order()      project ids, most recent first; equal times by the higher id first.
//   Recent::cap()        while more than 500 entries, the one with the smallest time goes.
//   Recent::body()       the record text.
//   Recent::retain(keep) drops every entry `keep` rejects; the dropped ids.
//   Recent::parse(text)  the record read back: a second "at", a key that is not a project id or
//                        a time that is not a non-negative integer is a failure.
//   recent::restore(read, known)   the map at start, from the record as the store read it (or its
//                        read failure): a failure logs "cannot read the record recent: {}" and
//                        starts empty; entries of unknown projects are dropped with a log line
//                        each; `rewrite` holds the new text when it differs from the one read.
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brelk::daemon::projects {

class Recent {
 public:
  static constexpr std::size_t kLimit = 500;

  std::vector<std::uint64_t> order() const;
  void cap();
  std::string body() const;
  std::vector<std::uint64_t> retain(const std::function<bool(std::uint64_t)>& keep);
  static std::expected<Recent, std::string> parse(std::string_view text);

  void set(std::uint64_t project, std::uint64_t at) { times_[project] = at; }
  std::optional<std::uint64_t> at(std::uint64_t project) const;
  bool holds(std::uint64_t project) const { return times_.contains(project); }
  const std::map<std::uint64_t, std::uint64_t>& times() const { return times_; }

 private:
  std::map<std::uint64_t, std::uint64_t> times_;
};

namespace recent {
struct Restored {
  Recent recent;
  std::optional<std::string> rewrite;
};
Restored restore(const std::expected<std::optional<std::string>, std::string>& read,
                 const std::function<bool(std::uint64_t)>& known);
}  // namespace recent

}  // namespace brelk::daemon::projects
