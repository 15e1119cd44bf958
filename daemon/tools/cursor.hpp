#pragma once
// Cursors of list_threads: 8 lower-case hexadecimal digits (a tag), a colon and a store revision
// in decimal, such as "3fa91c07:1832". The tag is the first 4 bytes of SHA-256 over the key in
// decimal, ":" and the project id, so a cursor is taken back only in its project and under its
// key. The caller's key is the store's epoch of the view, so a cursor from before the store was
// moved aside and rebuilt no longer reads; filters are not part of it.
//
//   cursor::tag(key, project)               the tag, its bytes in digest order (first byte high)
//   cursor::format(tag, revision)           the text form
//   cursor::parse(text, key, project, max)  the revision, or E11 with the whole text as "value"
//                                           (wrong tag, upper-case digits, a revision that is
//                                           empty, signed, has a leading zero, does not fit 64
//                                           bits or lies past `max`)
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "daemon/tools/tool_error.hpp"
#include "protocol/ids.hpp"

namespace brelk::daemon::tools::cursor {

std::uint32_t tag(std::int64_t key, ProjectId project);
std::string format(std::uint32_t tag, std::int64_t revision);
std::expected<std::int64_t, ToolError> parse(std::string_view text, std::int64_t key,
                                             ProjectId project, std::int64_t max_revision);

}  // namespace brelk::daemon::tools::cursor
