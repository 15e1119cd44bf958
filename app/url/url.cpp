#include "app/url/url.hpp"

#include <webkit2/webkit2.h>


#include "protocol/json.hpp"

namespace brelk::app::url {

namespace {

// The one function of the parser: it takes its input as an argument and only reads it.
constexpr const char* kParseBody = R"(try {
  const u = new URL(text);
  const query = [];
  for (const pair of u.searchParams) query.push([pair[0], pair[1]]);
  return JSON.stringify({href: u.href, scheme: u.protocol.slice(0, -1), username: u.username,
                         password: u.password, query: query});
} catch (e) {
  return JSON.stringify({error: String(e && e.message !== undefined ? e.message : e)});
})";
constexpr const char* kWorld = "brelk-url";

Parsing read_answer(const std::string& json) {
  auto value = json::parse(json);
  if (!value || !value->is_object()) return std::unexpected(std::string(kDoesNotParse) + "the parser gave no answer");
  if (auto e = value->find("error"); e != value->end() && e->is_string()) {
    return std::unexpected(std::string(kDoesNotParse) + e->get<std::string>());
  }
  Parsed out;
  out.href = value->value("href", "");
  out.scheme = value->value("scheme", "");
  out.username = value->value("username", "");
  out.password = value->value("password", "");
  if (auto q = value->find("query"); q != value->end() && q->is_array()) {
    for (const auto& pair : *q) out.query.emplace_back(pair[0].get<std::string>(), pair[1].get<std::string>());
  }
  return out;
}

struct Call {
  std::function<void(Parsing)> done;
};

void on_parsed(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Call> call(static_cast<Call*>(data));
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
  if (!value) {
    std::string message = error && error->message ? error->message : "the parser did not run";
    if (error) g_error_free(error);
    call->done(std::unexpected(std::string(kDoesNotParse) + message));
    return;
  }
  std::string json;
  if (jsc_value_is_string(value)) {
    char* text = jsc_value_to_string(value);
    json = text ? text : "";
    g_free(text);
  }
  g_object_unref(value);
  call->done(read_answer(json));
}

}  // namespace

struct Parser::Impl {
  WebKitWebView* view = nullptr;
};

Parser::Parser() : impl_(std::make_unique<Impl>()) {
  impl_->view = WEBKIT_WEB_VIEW(g_object_ref_sink(webkit_web_view_new()));
  webkit_web_view_load_html(impl_->view, "<!doctype html><title></title>", "about:blank");
}

Parser::~Parser() {
  if (impl_->view) g_object_unref(impl_->view);
}

void Parser::parse(std::string text, std::function<void(Parsing)> done) {
  // A JSON text is valid UTF-8 without NUL, so the page never sends anything else.
  if (text.find('\0') != std::string::npos || !g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) {
    done(std::unexpected(std::string(kDoesNotParse) + "the text is not UTF-8"));
    return;
  }
  GVariantDict args;
  g_variant_dict_init(&args, nullptr);
  g_variant_dict_insert_value(&args, "text", g_variant_new_string(text.c_str()));
  // WebKit reads the arguments during the call and never takes a floating reference: the call
  // holds its own and lets it go after, or every parse would keep its text.
  GVariant* held = g_variant_ref_sink(g_variant_dict_end(&args));
  webkit_web_view_call_async_javascript_function(impl_->view, kParseBody, -1, held, kWorld, nullptr, nullptr,
                                                 on_parsed, new Call{std::move(done)});
  g_variant_unref(held);
}

}  // namespace brelk::app::url
