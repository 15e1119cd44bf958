/*
 * Starts a thread that first gives itself its short system name and then runs the body.
 */
#include "app/link/threads.hpp"

#include <pthread.h>

#include "platform/thread.hpp"

namespace brelk::app::link {

SysResult<std::thread> start_thread(std::string name, std::string os_name, std::move_only_function<void()> body) {
  // The lambda is mutable because calling the moved-in body needs non-const access.
  return thread::spawn(std::move(name), [os = thread::os_name(os_name), body = std::move(body)]() mutable {
    (void)::pthread_setname_np(::pthread_self(), os.c_str());
    body();
  });
}

}  // namespace brelk::app::link
