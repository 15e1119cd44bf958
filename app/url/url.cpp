#include "app/url/url.hpp"

#include <jsc/jsc.h>

#include <algorithm>
#include <array>

#include "protocol/json.hpp"

namespace brelk::app::url {

namespace {

// The one script of the context: it takes its input as a value and only reads it.
constexpr const char* kParseScript = R"((function (text) {
  try {
    const u = new URL(text);
    const query = [];
    for (const pair of u.searchParams) query.push([pair[0], pair[1]]);
    return {href: u.href, scheme: u.protocol.slice(0, -1), username: u.username,
            password: u.password, query: query};
  } catch (e) {
    return {error: String(e && e.message !== undefined ? e.message : e)};
  }
}))";

std::string taken(char* text) {
  std::string out = text ? text : "";
  g_free(text);
  return out;
}

}  // namespace

struct Parser::Impl {
  JSCContext* context = nullptr;
  JSCValue* function = nullptr;
};

Parser::Parser() : impl_(std::make_unique<Impl>()) {
  impl_->context = jsc_context_new();
  impl_->function = jsc_context_evaluate(impl_->context, kParseScript, -1);
}

Parser::~Parser() {
  if (impl_->function) g_object_unref(impl_->function);
  if (impl_->context) g_object_unref(impl_->context);
}

Parsing Parser::parse(std::string_view text) const {
  JSCContext* context = impl_->context;
  if (!impl_->function || !jsc_value_is_function(impl_->function)) {
    return std::unexpected(std::string(kDoesNotParse) + "the parser did not start");
  }
  GBytes* bytes = g_bytes_new(text.data(), text.size());
  JSCValue* input = jsc_value_new_string_from_bytes(context, bytes);
  g_bytes_unref(bytes);
  JSCValue* result = jsc_value_function_call(impl_->function, JSC_TYPE_VALUE, input, G_TYPE_NONE);
  g_object_unref(input);
  if (JSCException* exception = jsc_context_get_exception(context)) {
    std::string message = jsc_exception_get_message(exception) ? jsc_exception_get_message(exception) : "";
    jsc_context_clear_exception(context);
    if (result) g_object_unref(result);
    return std::unexpected(std::string(kDoesNotParse) + message);
  }
  std::string json = result ? taken(jsc_value_to_json(result, 0)) : "";
  if (result) g_object_unref(result);
  auto value = json::parse(json);
  if (!value || !value->is_object()) return std::unexpected(std::string(kDoesNotParse) + "the parser gave no answer");
  if (auto e = value->find("error"); e != value->end()) return std::unexpected(std::string(kDoesNotParse) + e->get<std::string>());
  Parsed out;
  out.href = value->value("href", "");
  out.scheme = value->value("scheme", "");
  out.username = value->value("username", "");
  out.password = value->value("password", "");
  for (const auto& pair : (*value)["query"]) out.query.emplace_back(pair[0].get<std::string>(), pair[1].get<std::string>());
  return out;
}

Parsing checked(const Parse& parse, std::string_view text, const std::vector<std::string_view>& schemes) {
  auto parsed = parse(text);
  if (!parsed) return parsed;
  if (std::find(schemes.begin(), schemes.end(), parsed->scheme) == schemes.end()) {
    return std::unexpected(std::string(kNotThisKind));
  }
  return parsed;
}

std::expected<void, std::string> open(const Parse& parse, const Opener& opener, std::string_view text) {
  auto parsed = checked(parse, text, {"http", "https"});
  if (!parsed) return std::unexpected(parsed.error());
  return opener(parsed->href);
}

std::expected<void, std::string> open_terminal(const Parse& parse, const Opener& opener, std::string_view text) {
  if (text.size() > kLongestTerminalText) return std::unexpected(std::string(kTooLong));
  auto parsed = checked(parse, text, {"http", "https", "mailto"});
  if (!parsed) return std::unexpected(parsed.error());
  if (parsed->href.size() > kLongestTerminalLink) return std::unexpected(std::string(kTooLong));
  if (!parsed->username.empty() || !parsed->password.empty()) return std::unexpected(std::string(kUserInfo));
  if (parsed->scheme == "mailto") {
    constexpr std::array<std::string_view, 5> allowed{"to", "cc", "bcc", "body", "subject"};
    for (const auto& [key, value] : parsed->query) {
      std::string lower = key;
      for (char& c : lower) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      }
      if (std::find(allowed.begin(), allowed.end(), lower) == allowed.end()) {
        return std::unexpected(std::string(kMailKey));
      }
    }
  }
  return opener(parsed->href);
}

}  // namespace brelk::app::url
