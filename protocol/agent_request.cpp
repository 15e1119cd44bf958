/*
 * Turns the messages of an agent connection, and the text of a claim_tasks result, into JSON and
 * back. Requests follow the field tables of the record layer, while ToolAnswer builds and checks
 * its JSON by hand.
 */
#include "protocol/agent_request.hpp"

#include "protocol/text.hpp"

namespace brelk {

Result<AgentRequest> AgentRequest::from_body(std::string_view body) {
  return record::from_text<AgentRequest>(body);
}

std::string AgentRequest::to_body() const { return record::to_text(*this); }

Frame AgentRequest::to_frame() const { return Frame{to_body(), Kind::Control}; }

// Wrapped in an AgentRequest so that the "req" tag is written; the call's own table has no such
// key.
std::string ToolCall::to_body() const { return AgentRequest{*this}.to_body(); }

Frame ToolCall::to_frame() const { return Frame{to_body(), Kind::Control}; }

json::Value ToolAnswer::to_value() const {
  if (const auto* f = std::get_if<ToolFailure>(&form)) {
    return json::Value{{"err", text::lossy_utf8(f->text)}};
  }
  const auto& r = std::get<ToolResult>(form);
  json::Value item = json::Value::object();
  item["type"] = "text";
  item["text"] = text::lossy_utf8(r.text);
  json::Value ok = json::Value::object();
  ok["content"] = json::Value::array({std::move(item)});
  ok["isError"] = r.is_error;
  json::Value out = json::Value::object();
  out["ok"] = std::move(ok);
  return out;
}

std::string ToolAnswer::to_body() const { return json::dump(to_value()); }

Frame ToolAnswer::to_frame() const { return Frame{to_body(), Kind::Control}; }

Result<ToolAnswer> ToolAnswer::from_body(std::string_view body) {
  auto parsed = json::parse(body);
  if (!parsed) return std::unexpected(parsed.error());
  const json::Value& v = *parsed;
  if (v.is_object()) {
    // Looked up before "ok", so an object with both keys reads as a failure.
    if (const auto err = v.find("err"); err != v.end()) {
      if (!err->is_string()) return fail("invalid-data", "err is not text");
      return failure(err->get<std::string>());
    }
    if (const auto ok = v.find("ok"); ok != v.end()) {
      const json::Value* text = nullptr;
      if (ok->is_object()) {
        const auto content = ok->find("content");
        // Only the first item is read and its "type" is not checked: two items with the texts "a"
        // and "b" give "a".
        if (content != ok->end() && content->is_array() && !content->empty() &&
            content->front().is_object()) {
          const auto t = content->front().find("text");
          // Points into parsed, which lives until the function returns.
          if (t != content->front().end() && t->is_string()) text = &*t;
        }
      }
      if (text == nullptr) return fail("invalid-data", "the result has no text");
      const auto flag = ok->find("isError");
      // There is no default: a result with a text but without a boolean here is refused.
      if (flag == ok->end() || !flag->is_boolean()) {
        return fail("invalid-data", "the result has no isError");
      }
      return result(text->get<std::string>(), flag->get<bool>());
    }
  }
  return fail("invalid-data", "neither ok nor err");
}

ClaimTasksResult ClaimTasksResult::of(std::string project, std::vector<ClaimResult> results) {
  ClaimTasksResult out;
  // Counted before results is moved from below; ok values of true, false, false give failed = 2.
  for (const ClaimResult& r : results) {
    if (!r.ok) ++out.failed;
  }
  out.project = std::move(project);
  out.results = std::move(results);
  return out;
}

std::string ClaimTasksResult::to_text() const { return record::to_text(*this); }

}  // namespace brelk
