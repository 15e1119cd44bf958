/*
 * Turns an error number into text to show and into a failure whose kind callers can compare.
 */
#include "platform/sys_error.hpp"

#include <cstring>

namespace brelk {

std::string SysError::message() const {
  // A text given with the error wins over the system's description, and to_failure shows it too.
  if (!text.empty()) return text;
  char buffer[256];
  // GNU strerror_r returns the text (which may or may not be the buffer).
  const char* described = strerror_r(code, buffer, sizeof buffer);
  return described ? std::string(described) : std::string("error ") + std::to_string(code);
}

Failure SysError::to_failure() const {
  // Codes without a case below keep this general kind; the message still tells them apart.
  const char* kind = "io";
  switch (code) {
    case ENOENT: kind = "not-found"; break;
    case EEXIST: kind = "already-exists"; break;
    case EACCES:
    case EPERM: kind = "permission-denied"; break;
    case ENOSPC:
    case EDQUOT: kind = "disk-full"; break;
    case EINVAL: kind = "invalid"; break;
    case ELOOP: kind = "link"; break;
    case ENOTDIR: kind = "not-a-directory"; break;
    default: break;
  }
  return Failure{kind, message()};
}

}  // namespace brelk
