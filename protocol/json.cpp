#include "protocol/json.hpp"

namespace brelk::json {

namespace {
struct TooDeep {};
}  // namespace

Result<Value> parse(std::string_view text) {
  try {
    Value v = Value::parse(
        text.begin(), text.end(),
        [](int depth, nlohmann::json::parse_event_t event, Value&) {
          if (depth > kMaxDepth && (event == nlohmann::json::parse_event_t::object_start ||
                                    event == nlohmann::json::parse_event_t::array_start)) {
            throw TooDeep{};
          }
          return true;
        });
    return v;
  } catch (const TooDeep&) {
    return fail("invalid-data", "recursion limit exceeded");
  } catch (const nlohmann::json::exception& e) {
    return fail("invalid-data", e.what());
  }
}

std::string dump(const Value& v) { return v.dump(-1, ' ', false, Value::error_handler_t::replace); }

std::string dump(const Ordered& v) {
  return v.dump(-1, ' ', false, Ordered::error_handler_t::replace);
}

}  // namespace brelk::json
