#pragma once
// backup::exclude_from_backup(path)  marks a path as not worth backing up. Linux has no
//                                    system-wide flag for it, so it succeeds without effect;
//                                    a path that is not UTF-8 fails with EINVAL "the path is
//                                    not UTF-8", as it would where the flag exists.
#include <filesystem>

#include "platform/sys_error.hpp"

namespace brelk::backup {

SysResult<void> exclude_from_backup(const std::filesystem::path& path);

}  // namespace brelk::backup
