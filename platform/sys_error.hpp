#pragma once
// Operating-system errors as values.
//
//   SysError            an error number, optionally with a text of our own that replaces the
//                       system's description (e.g. EINVAL "the path holds a NUL byte").
//   SysResult<T>        std::expected<T, SysError>.
//   sys_fail(errnum)    the error of an error number, with the system's description.
//   sys_fail(errnum, t) the same with our own text.
//   last_error()        the error of the current errno.
//   SysError::message() the text to show: our own text, else strerror.
//   SysError::to_failure() a brelk::Failure whose kind names the error ("not-found", ...).
#include <cerrno>
#include <expected>
#include <string>
#include <utility>

#include "platform/failure.hpp"

namespace brelk {

struct SysError {
  int code = 0;       // errno value
  std::string text;   // empty: the system's description of `code`

  std::string message() const;
  Failure to_failure() const;
  bool operator==(const SysError&) const = default;
};

template <class T>
using SysResult = std::expected<T, SysError>;

inline std::unexpected<SysError> sys_fail(int code, std::string text = {}) {
  return std::unexpected(SysError{code, std::move(text)});
}

inline std::unexpected<SysError> last_error() { return sys_fail(errno); }

}  // namespace brelk
