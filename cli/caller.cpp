/*
 * Collects what is known about one tool call from the process environment and the request's
 * params. tool_call() takes the arguments and leaves the rest to caller(), which gets the folder
 * from start() and the variables from env. Params that are not an object still give a call, with
 * empty arguments and no meta.
 */
#include "cli/caller.hpp"

#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>

#include "cli/env.hpp"
#include "platform/utf8.hpp"

namespace brelk::mcp {

namespace {

std::string current_folder() {
  // With a null buffer getcwd allocates the result by malloc, so it is released by free; a failure
  // gives an empty string.
  std::unique_ptr<char, decltype(&std::free)> cwd(::getcwd(nullptr, 0), &std::free);
  return cwd ? std::string(cwd.get()) : std::string();
}

bool same_folder(const std::string& a, const std::string& b) {
  struct stat sa {};
  struct stat sb {};
  if (::stat(a.c_str(), &sa) != 0 || ::stat(b.c_str(), &sb) != 0) return false;
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

std::optional<std::string> canonical(const std::string& path) {
  if (path.empty()) return std::nullopt;
  std::unique_ptr<char, decltype(&std::free)> real(::realpath(path.c_str(), nullptr), &std::free);
  if (!real) return std::nullopt;
  return std::string(real.get());
}

}  // namespace

std::pair<StartWire, StartFrom> start() {
  std::string given;
  StartFrom from = StartFrom::cwd;
  if (auto project = env::text("CLAUDE_PROJECT_DIR")) {
    given = std::move(*project);
    from = StartFrom::project_dir;
  } else {
    given = current_folder();
    const char* pwd = std::getenv("PWD");
    // PWD is inherited text that a later chdir leaves stale, so it counts only while it leads to
    // the directory getcwd found.
    if (pwd != nullptr && *pwd != '\0' && !given.empty() && same_folder(pwd, given)) given = pwd;
  }
  // Resolved from the raw bytes: after utf8::lossy a replaced byte would name a different path.
  const auto real = canonical(given);
  StartWire wire;
  wire.given = utf8::lossy(given);
  wire.real = real ? utf8::lossy(*real) : wire.given;
  return {std::move(wire), from};
}

Caller caller(const Named& named, const json::Value& params) {
  Caller c;
  c.terminal = env::text("BRELK_TERMINAL_ID");
  std::tie(c.start, c.from) = start();
  c.harness = named.harness;
  if (params.is_object()) {
    if (const auto meta = params.find("_meta"); meta != params.end() && meta->is_object()) {
      // A larger _meta is dropped whole, and the call goes on without it.
      if (json::dump(*meta).size() <= kMaxMeta) c.meta = *meta;
    }
  }
  c.env = env::forwarded(named.env, env::kAllNames);
  return c;
}

ToolCall tool_call(std::string name, const json::Value& params, const Named& named) {
  ToolCall call;
  call.tool = std::move(name);
  call.arguments = json::Value::object();
  if (params.is_object()) {
    if (const auto args = params.find("arguments"); args != params.end() && !args->is_null()) {
      call.arguments = *args;
    }
  }
  call.caller = caller(named, params);
  return call;
}

}  // namespace brelk::mcp
