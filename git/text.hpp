#pragma once
// Text helpers of the git layer: lossy UTF-8 and the cleaning of names and subjects.
#include <git2.h>

#include <cstddef>
#include <string>
#include <string_view>

namespace brelk::git {

// True when the bytes are valid UTF-8.
bool valid_utf8(std::string_view bytes);

// The bytes as UTF-8, each maximal invalid subsequence replaced by U+FFFD.
std::string lossy(std::string_view bytes);

// Lossy text without control characters (U+0000..U+001F, U+007F..U+009F), at most `max` characters.
std::string text(std::string_view bytes, std::size_t max);

// A branch name for display: lossy, control characters dropped, at most 1024 bytes of whole characters.
std::string clean_name(std::string_view bytes);

// 40 lower-case hexadecimal characters.
std::string hex(const git_oid& id);

// The first seven characters of the hexadecimal form.
std::string short_id(const git_oid& id);

// Parses 40 hexadecimal characters (any case) into an id.
bool parse_oid(std::string_view text, git_oid& out);

}  // namespace brelk::git
