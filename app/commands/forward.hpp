#pragma once
// The pieces of the forwarding commands: their arguments read again by key with the readers of
// the command table (the router has already refused any that do not read), and one ask of the
// daemon whose failure is a ThreadError {"code","reason"}.
//
//   Args a(call.args)        a.need<T>(key), a.maybe<T>(key) (missing or null: none); the
//                            first key that does not read is kept in a.fault().
//   thread_failed(error)     the error as the command's failure value.
//   forward(holder, request, limit)   the daemon's answer unchanged, or its failure.
//   guarded(body)            a body whose exception answers code "error" with "the task failed:
//                            <what>", the same words the router gives a text-shaped command.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "app/codec/codec.hpp"
#include "app/codec/requests.hpp"
#include "app/commands/forwarded.hpp"
#include "protocol/record_impl.hpp"

namespace brelk::app::commands::detail {

class Args {
 public:
  explicit Args(const json::Value& args) : args_(args), reader_(codec::kUiArgument) {}

  template <class T, class C = record::Codec<T>>
  T need(std::string_view key, C codec = {}) {
    T out{};
    if (fault_) return out;
    const json::Value* v = find(key);
    if (!v) {
      fault_ = "missing required key " + std::string(key);
    } else if (!codec.read(*v, out, reader_)) {
      note(key);
    }
    return out;
  }

  template <class T, class C = record::Codec<T>>
  std::optional<T> maybe(std::string_view key, C codec = {}) {
    if (fault_) return std::nullopt;
    const json::Value* v = find(key);
    if (!v || v->is_null()) return std::nullopt;
    T out{};
    if (!codec.read(*v, out, reader_)) {
      note(key);
      return std::nullopt;
    }
    return out;
  }

  const std::optional<std::string>& fault() const { return fault_; }

 private:
  const json::Value* find(std::string_view key) const {
    if (!args_.is_object()) return nullptr;
    auto it = args_.find(std::string(key));
    return it == args_.end() ? nullptr : &*it;
  }
  void note(std::string_view key) {
    fault_ = "`" + std::string(key) + "`: " + (reader_.failed() ? reader_.message() : std::string("the value does not read"));
  }

  const json::Value& args_;
  record::Reader reader_;
  std::optional<std::string> fault_;
};

inline Answer thread_failed(const codec::ThreadError& error) {
  return std::unexpected(*json::parse(error.to_json()));
}

// The arguments that the table let through but that do not read here: a table row and its
// body disagree.
inline Answer unread_args(const std::string& fault) {
  return thread_failed(codec::ThreadError::own("the arguments do not read: " + fault));
}

inline Answer forward(const LinkHolder& holder, const codec::Request& request, std::chrono::milliseconds limit) {
  if (!*holder) return thread_failed(codec::ThreadError::own(std::string(link::kNoConnection)));
  auto reply = (**holder).ask(request, limit);
  if (!reply) return thread_failed(reply.error());
  return std::move(*reply);
}

template <class F>
Body guarded(F body) {
  return Body{[body = std::move(body)](const Invocation& call) -> Answer {
    try {
      return body(call);
    } catch (const std::exception& e) {
      return thread_failed(codec::ThreadError::own(std::string("the task failed: ") + e.what()));
    } catch (...) {
      return thread_failed(codec::ThreadError::own("the task failed: an unknown exception"));
    }
  }};
}

}  // namespace brelk::app::commands::detail
