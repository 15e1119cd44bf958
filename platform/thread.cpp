/*
 * Gives threads a logical name and keeps exceptions from leaving a thread's function, where they
 * would end the process through std::terminate. spawn sets the name before the body runs, so a
 * panic in the body is logged from a named thread.
 */
#include "platform/thread.hpp"

#include <pthread.h>

#include <exception>
#include <system_error>

#include "platform/log.hpp"
#include "platform/utf8.hpp"

namespace brelk::thread {

namespace {
thread_local std::string t_name;
}

// Linux takes at most 16 bytes, the ending zero included, and refuses a longer name.
std::string os_name(std::string_view name) { return std::string(utf8::cut(name, 15)); }

void set_current_name(std::string name) {
  (void)::pthread_setname_np(::pthread_self(), os_name(name).c_str());
  // Moved last, since os_name above still reads name.
  t_name = std::move(name);
}

std::string_view current_name() { return t_name; }

bool run_guarded(const std::function<void()>& body, bool quiet) {
  try {
    body();
    return true;
  } catch (const std::exception& e) {
    if (quiet) {
      log::Quiet hush;
      log::panic({});
    } else {
      log::panic(e.what());
    }
  } catch (...) {
    if (quiet) {
      log::Quiet hush;
      log::panic({});
    } else {
      log::panic("an exception of an unknown type");
    }
  }
  return false;
}

SysResult<std::thread> spawn(std::string name, std::move_only_function<void()> body) {
  try {
    return std::thread([name = std::move(name), body = std::move(body)]() mutable {
      set_current_name(std::move(name));
      try {
        body();
      } catch (const std::exception& e) {
        log::panic(e.what());
      } catch (...) {
        log::panic("an exception of an unknown type");
      }
    });
  } catch (const std::system_error& e) {
    // A code of 0 becomes EAGAIN, so the failure carries a nonzero errno value.
    return sys_fail(e.code().value() ? e.code().value() : EAGAIN, e.what());
  } catch (const std::exception& e) {
    return sys_fail(ENOMEM, e.what());
  }
}

}  // namespace brelk::thread
