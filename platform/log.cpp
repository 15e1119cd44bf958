#include "platform/log.hpp"

#include <cstdio>
#include <mutex>

namespace brelk::log {

namespace {
std::mutex g_mutex;
}

void line(std::string_view text) {
  std::lock_guard lock(g_mutex);
  std::fprintf(stderr, "%.*s\n", static_cast<int>(text.size()), text.data());
}

}  // namespace brelk::log
