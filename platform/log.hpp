#pragma once
// The daemon log. Entries may come from any thread. Until a file is opened, entries go to stderr.
#include <filesystem>
#include <string_view>

namespace brelk::log {

// One entry; the time stamp is added by the log.
void line(std::string_view text);

}  // namespace brelk::log
