#pragma once
// Records of worktree starts: the preview ("project.worktree-preview"), the start kind and launch
// line that "project.worktree-start" may carry, the action of "project.resolve-start" and the
// event "project.start-failed" (a StartFailed, its keys beside "ev", none ever left out; the
// window reads a StartFailed without "removed" or "kept" as holding none, and never from an
// array).
//
//   Launch::is_valid()   no line, or a line of 1 to 20000 bytes of UTF-8 text without control
//                        characters (U+0000-U+001F except the line feed, U+007F-U+009F).
//                        A request whose launch is not valid is refused with kLaunchNotValid.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "protocol/ids.hpp"
#include "protocol/record.hpp"

namespace brelk {

enum class StartKind { default_, head };
inline auto describe(StartKind) {
  return record::words<StartKind>("StartKind",
                                  {{StartKind::default_, "default"}, {StartKind::head, "head"}})
      .one_key_object();
}

enum class ResolveStart { remove, keep };
inline auto describe(ResolveStart) {
  return record::words<ResolveStart>("ResolveStart",
                                     {{ResolveStart::remove, "remove"}, {ResolveStart::keep, "keep"}})
      .one_key_object();
}

struct StartChoice {
  StartKind kind = StartKind::default_;
  std::string name;
  std::string id;
  static constexpr std::string_view record_name = "StartChoice";
  static auto fields() {
    using namespace record;
    return std::tuple{field("kind", &StartChoice::kind), field("name", &StartChoice::name),
                      field("id", &StartChoice::id)};
  }
  bool operator==(const StartChoice&) const = default;
};

struct Candidate {
  std::string image;
  std::string name;
  std::string kind;  // free text
  bool checked = false;
  std::optional<std::string> refusal;
  std::vector<StartChoice> start;
  std::optional<StartChoice> start_from;
  bool fallback = false;
  static constexpr std::string_view record_name = "Candidate";
  static auto fields() {
    using namespace record;
    return std::tuple{field("image", &Candidate::image),
                      field("name", &Candidate::name),
                      field("kind", &Candidate::kind),
                      field("checked", &Candidate::checked),
                      field("refusal", &Candidate::refusal, opt_omit),
                      field("start", &Candidate::start, def_omit()),
                      field("start_from", &Candidate::start_from, opt_omit),
                      field("fallback", &Candidate::fallback, def_omit())};
  }
  bool operator==(const Candidate&) const = default;
};

struct StartPreview {
  std::string branch;
  std::optional<std::string> directory;
  std::vector<Candidate> candidates;
  static constexpr std::string_view record_name = "StartPreview";
  static auto fields() {
    using namespace record;
    return std::tuple{field("branch", &StartPreview::branch),
                      field("directory", &StartPreview::directory, opt_omit),
                      field("candidates", &StartPreview::candidates)};
  }
  bool operator==(const StartPreview&) const = default;
};

inline constexpr std::string_view kLaunchNotValid = "the launch line is not valid";
inline constexpr std::size_t kLaunchMaxBytes = 20000;

// The launch line of a start; keys other than "line" are ignored.
struct Launch {
  std::optional<std::string> line;

  bool is_valid() const;

  static constexpr std::string_view record_name = "Launch";
  static auto fields() {
    using namespace record;
    return std::tuple{field("line", &Launch::line, opt_omit)};
  }
  bool operator==(const Launch&) const = default;
};

struct KeptWorktree {
  std::string image;
  std::string reason;
  static constexpr std::string_view record_name = "KeptWorktree";
  static auto fields() {
    using namespace record;
    return std::tuple{field("image", &KeptWorktree::image), field("reason", &KeptWorktree::reason)};
  }
  bool operator==(const KeptWorktree&) const = default;
};

struct StartFailed {
  ProjectId project;
  std::string name;
  std::string image;
  std::string reason;
  std::vector<std::string> removed;
  std::vector<KeptWorktree> kept;
  std::string made_by;
  static constexpr std::string_view record_name = "StartFailed";
  static constexpr bool no_array_form = true;
  static auto fields() {
    using namespace record;
    return std::tuple{field("project", &StartFailed::project), field("name", &StartFailed::name),
                      field("image", &StartFailed::image),     field("reason", &StartFailed::reason),
                      field("removed", &StartFailed::removed, window_def(std::vector<std::string>{})),
                      field("kept", &StartFailed::kept, window_def(std::vector<KeptWorktree>{})),
                      field("made_by", &StartFailed::made_by)};
  }
  bool operator==(const StartFailed&) const = default;
};

}  // namespace brelk
