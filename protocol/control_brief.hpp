#pragma once
// Brief and idea requests of ui.sock (plug_brief plugs them). "brief.get" asks for the brief of
// a project; "idea.start" makes a new folder with a git repository inside a parent folder and a
// project on it. Every key of both is required; none may be null.
//
//   check_idea_start(idea)   the checks of "idea.start" before anything is made on disk, in
//                            their order: the name (the project-name rule), the slug, then the
//                            parent. Each failure carries the code "invalid". Whether a folder
//                            of that name already stands in the parent is the making's check.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "protocol/control.hpp"
#include "protocol/ids.hpp"
#include "protocol/record.hpp"

namespace brelk::control {

namespace req {

struct BriefGet {
  ProjectId project;

  static constexpr std::string_view record_name = "BriefGet";
  static auto fields() { return std::tuple{record::field("project", &BriefGet::project)}; }
};

struct IdeaStart {
  std::string parent;  // the folder in which the new folder is made
  std::string slug;    // the new folder's name
  std::string name;    // the new project's name

  static constexpr std::string_view record_name = "IdeaStart";
  static auto fields() {
    using namespace record;
    return std::tuple{field("parent", &IdeaStart::parent), field("slug", &IdeaStart::slug),
                      field("name", &IdeaStart::name)};
  }
};

}  // namespace req

void plug_brief(Table& table);

inline constexpr std::size_t kLongestSlug = 64;       // bytes
inline constexpr std::size_t kLongestParent = 1024;   // bytes

std::optional<ReplyError> check_idea_start(const req::IdeaStart& idea);
// Its two folder checks alone: the new folder's name (1 to 64 bytes of ASCII letters, digits,
// ".", "_" and "-", a letter or a digit first) and the parent folder (absolute, at most 1024
// bytes, no control character, no ".." part). The making of the folder checks them again.
std::optional<ReplyError> check_slug(std::string_view slug);
std::optional<ReplyError> check_parent(std::string_view parent);

// "a folder named <slug> exists in the parent folder" (code "exists"), for the making.
ReplyError idea_folder_exists(std::string_view slug);

}  // namespace brelk::control
