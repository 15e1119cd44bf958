/*
 * Binds the brief and idea requests to their records and checks the texts of an idea before it
 * touches the disk. The checks look at the text alone; an empty optional means it passed, a filled
 * one holds the error to send back.
 */
#include "protocol/control_brief.hpp"

#include "protocol/control_project.hpp"

namespace brelk::control {

namespace {

// Compares ASCII ranges directly, so the locale plays no part and bytes of 0x80 and over fail
// whether char is signed or not.
bool ascii_alnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

ReplyError invalid(std::string text) { return ReplyError(std::move(text), ErrorCode::invalid); }

}  // namespace

void plug_brief(Table& table) {
  table.plug<req::BriefGet>(Name::BriefGet);
  table.plug<req::IdeaStart>(Name::IdeaStart);
}

std::optional<ReplyError> check_idea_start(const req::IdeaStart& idea) {
  // A filled optional is true here, so the first failure ends the chain.
  if (auto name = check_project_name(idea.name)) return name;
  if (auto slug = check_slug(idea.slug)) return slug;
  return check_parent(idea.parent);
}

std::optional<ReplyError> check_slug(std::string_view slug) {
  // The empty case must leave before front() below, which is undefined on an empty view.
  if (slug.empty() || slug.size() > kLongestSlug) {
    return invalid("the folder name has 1 to 64 bytes");
  }
  if (!ascii_alnum(slug.front())) return invalid("the folder name starts with a letter or a digit");
  for (const char c : slug) {
    // With "/" refused here and a leading dot refused above, a slug is one path component and
    // cannot be "..".
    if (!ascii_alnum(c) && c != '.' && c != '_' && c != '-') {
      return invalid("the folder name holds a letter, a digit, a dot, an underscore or a hyphen only");
    }
  }
  return std::nullopt;
}

std::optional<ReplyError> check_parent(std::string_view parent) {
  if (parent.size() > kLongestParent) return invalid("the parent folder is over 1024 bytes");
  if (holds_control(parent)) return invalid("the parent folder holds a control character");
  if (!parent.starts_with('/')) return invalid("the parent folder is not an absolute path");
  std::size_t start = 0;
  // Walks the parts between slashes: "/a/.." gives "", "a", then "..", which is refused, while
  // "/a..b" passes. After a trailing slash start equals size(), where substr still gives an empty
  // part.
  while (start <= parent.size()) {
    const auto end = parent.find('/', start);
    const auto part = parent.substr(start, end == std::string_view::npos ? parent.npos : end - start);
    if (part == "..") return invalid("the parent folder holds a dot part");
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return std::nullopt;
}

ReplyError idea_folder_exists(std::string_view slug) {
  return ReplyError("a folder named " + std::string(slug) + " exists in the parent folder",
                    ErrorCode::exists);
}

}  // namespace brelk::control
