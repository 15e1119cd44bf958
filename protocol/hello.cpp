/*
 * Builds and reads the JSON bodies of the handshake: a hello, or the refusal sent in its place.
 * Outgoing data runs from the recorded build texts through BuildId into Hello, then into a body
 * and a frame. Incoming bodies are parsed, and the needed keys are checked for presence and type,
 * numbers also for range, before they are stored. Reading stops at the first key that does not fit
 * and returns a failure, and no state is kept between calls.
 */
#include "protocol/hello.hpp"

#include <unistd.h>

#include <limits>

#include "protocol/build.hpp"
#include "protocol/json.hpp"

namespace brelk {

namespace {

// The result is a view into the caller's bytes, so it must not outlive them. Text of blanks alone
// gives an empty view.
std::string_view trim(std::string_view s) {
  constexpr std::string_view kBlanks = " \t\n\r\f\v";
  const auto first = s.find_first_not_of(kBlanks);
  if (first == std::string_view::npos) return {};
  const auto last = s.find_last_not_of(kBlanks);
  return s.substr(first, last - first + 1);
}

std::optional<std::uint64_t> decimal_u64(std::string_view s) {
  if (s.empty()) return std::nullopt;
  std::uint64_t value = 0;
  constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
  for (const char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Tested before multiplying, because unsigned overflow would wrap unnoticed. After
    // 1844674407370955161 a digit 5 still fits and gives the maximum, while a digit 6 lowers the
    // limit to 1844674407370955160 and is refused.
    if (value > (kMax - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

// A JSON integer that is not negative and fits in `max`.
std::optional<std::uint64_t> unsigned_at_most(const json::Value& v, std::uint64_t max) {
  std::uint64_t n = 0;
  // The unsigned test comes first because the integer test is also true for unsigned values, and
  // those above the int64 maximum cannot be read as signed. A number such as 1.0 matches neither
  // branch.
  if (v.is_number_unsigned()) {
    n = v.get<std::uint64_t>();
  } else if (v.is_number_integer()) {
    const auto s = v.get<std::int64_t>();
    if (s < 0) return std::nullopt;
    n = static_cast<std::uint64_t>(s);
  } else {
    return std::nullopt;
  }
  if (n > max) return std::nullopt;
  return n;
}

// Null means either "not an object" or "no such key"; a key that holds JSON null still gives a
// pointer. The pointer goes into `object` and lives no longer than it.
const json::Value* member(const json::Value& object, const char* key) {
  if (!object.is_object()) return nullptr;
  const auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

std::unexpected<Failure> invalid(std::string message) {
  return fail(std::string(io::kInvalidData), std::move(message));
}

}  // namespace

// Blanks go before the sign does, so " +12 " gives 12 but "+ 12" gives dev. Only an absent commit
// becomes "unknown"; a blank one stays empty.
BuildId BuildId::from_parts(std::optional<std::string_view> commit,
                            std::optional<std::string_view> time) {
  if (!time) return dev();
  std::string_view t = trim(*time);
  if (!t.empty() && t.front() == '+') t.remove_prefix(1);
  const auto seconds = decimal_u64(t);
  if (!seconds) return dev();
  return of(commit ? std::string(trim(*commit)) : std::string("unknown"), *seconds);
}

BuildId BuildId::current() {
  const std::string_view commit = build::commit_text();
  const std::string_view time = build::time_text();
  // The build records empty texts when it knows no commit or time.
  return from_parts(commit.empty() ? std::nullopt : std::optional(commit),
                    time.empty() ? std::nullopt : std::optional(time));
}

std::string BuildId::text() const {
  if (!release) return "dev";
  return release->commit + " " + std::to_string(release->time);
}

Hello Hello::current() {
  return Hello{kProtocolVersion, BuildId::current(), static_cast<std::uint32_t>(::getpid())};
}

std::string Hello::to_body() const {
  json::Ordered out = json::Ordered::object();
  out["protocol"] = protocol;
  if (build.release) {
    json::Ordered b = json::Ordered::object();
    b["commit"] = build.release->commit;
    b["time"] = build.release->time;
    out["build"] = std::move(b);
  } else {
    out["build"] = "dev";
  }
  out["pid"] = pid;
  return json::dump(out);
}

Frame Hello::to_frame() const { return Frame{to_body(), Kind::Hello}; }

// Any version that fits in 32 bits reads successfully; it is not compared with kProtocolVersion
// here.
Result<Hello> Hello::from_body(std::string_view body) {
  auto parsed = json::parse(body);
  if (!parsed) return std::unexpected(parsed.error());
  const json::Value& v = *parsed;
  constexpr std::uint64_t kU32 = std::numeric_limits<std::uint32_t>::max();

  Hello hello;
  const json::Value* protocol = member(v, "protocol");
  const auto version = protocol ? unsigned_at_most(*protocol, kU32) : std::nullopt;
  if (!version) return invalid("a hello has no protocol version");
  hello.protocol = static_cast<std::uint32_t>(*version);

  const json::Value* build = member(v, "build");
  if (build && build->is_string() && build->get_ref<const std::string&>() == "dev") {
    hello.build = BuildId::dev();
  } else {
    // A string other than "dev" also lands here: member() gives null for a non-object, so the body
    // is refused for lack of a build id.
    const json::Value* commit = build ? member(*build, "commit") : nullptr;
    const json::Value* time = build ? member(*build, "time") : nullptr;
    const auto seconds = time ? unsigned_at_most(*time, std::numeric_limits<std::uint64_t>::max())
                              : std::nullopt;
    if (!commit || !commit->is_string() || !seconds) return invalid("a hello has no build id");
    hello.build = BuildId::of(commit->get<std::string>(), *seconds);
  }

  const json::Value* pid = member(v, "pid");
  const auto number = pid ? unsigned_at_most(*pid, kU32) : std::nullopt;
  if (!number) return invalid("a hello has no process id");
  hello.pid = static_cast<std::uint32_t>(*number);
  return hello;
}

namespace hello {

Frame Refusal::to_frame() const {
  json::Ordered out = json::Ordered::object();
  out["daemon"] = daemon;
  return Frame{json::dump(out), Kind::Refusal};
}

Result<Refusal> Refusal::from_body(std::string_view body) {
  auto parsed = json::parse(body);
  if (!parsed) return std::unexpected(parsed.error());
  const json::Value* daemon = member(*parsed, "daemon");
  if (!daemon || !daemon->is_string()) return invalid("a refusal names no daemon");
  return Refusal{daemon->get<std::string>()};
}

}  // namespace hello
}  // namespace brelk
