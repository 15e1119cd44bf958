#pragma once
// boot::boot_time()    the machine's boot time in whole seconds since the epoch (the btime
//                      line of /proc/stat, which stays the same for the whole uptime).
// boot::btime_in(text) that value read from the text of /proc/stat.
#include <cstdint>
#include <string_view>

#include "platform/sys_error.hpp"

namespace brelk::boot {

SysResult<std::uint64_t> boot_time();
SysResult<std::uint64_t> btime_in(std::string_view text);

}  // namespace brelk::boot
