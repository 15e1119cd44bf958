#pragma once
// The frame the daemon writes to a harness's message socket: two JSON lines, each ended by a line
// feed: {"type":"auth","token":T} and {"type":"user","session":S,"message":{"role":"user",
// "content":M}} ("session" only when the channel names one). Written in declared order.
#include <optional>
#include <string>
#include <tuple>

#include "protocol/record.hpp"

namespace brelk::channel {

struct Auth {
  std::string type = "auth";
  std::string token;
  static constexpr std::string_view record_name = "ChannelAuth";
  static auto fields() {
    using namespace record;
    return std::tuple{field("type", &Auth::type), field("token", &Auth::token)};
  }
};

struct Content {
  std::string role = "user";
  std::string content;
  static constexpr std::string_view record_name = "ChannelContent";
  static auto fields() {
    using namespace record;
    return std::tuple{field("role", &Content::role), field("content", &Content::content)};
  }
};

struct User {
  std::string type = "user";
  std::optional<std::string> session;
  Content message;
  static constexpr std::string_view record_name = "ChannelUser";
  static auto fields() {
    using namespace record;
    return std::tuple{field("type", &User::type), field("session", &User::session, opt_omit),
                      field("message", &User::message)};
  }
};

}  // namespace brelk::channel
