/*
 * Turns events into Control frames and bodies back into events. Writing goes through to_text to
 * event_frame, which applies the size limit; reading goes through the record kit, from text or
 * from a parsed json::Value.
 */
#include "protocol/control_events.hpp"

#include "platform/log.hpp"

namespace brelk::control {

// Adding a variant without raising kEventCount stops the build.
static_assert(std::variant_size_v<decltype(Event::value)> == kEventCount);

std::string_view stop_cause_log(StopCause cause) {
  return cause == StopCause::sigterm ? "Sigterm" : "Request";
}

std::string_view Notice::kind() const { return variants().names[value.index()]; }

// Words and variants are matched by position: ev::Skip has index 3 and gives "skip", so a new
// event takes the same place in both lists.
std::string_view Event::name() const { return variants().names[value.index()]; }

std::string Event::to_text() const { return record::to_text(*this); }

std::optional<Frame> event_frame(std::string_view name, std::string body) {
  if (!fits_frame(body.size())) {
    log::linef("the event {} has {} bytes, over the frame limit of {}, so it is dropped", name,
               body.size(), kMaxBody);
    return std::nullopt;
  }
  return Frame{std::move(body), Kind::Control};
}

std::string git_status_text(ProjectId project, const FolderId& folder,
                            const std::optional<std::string>& repo, std::string_view status_text) {
  std::string text;
  text.reserve(status_text.size() + 128);
  record::TextOut out{text, false};
  // Keys are written by hand and must keep the order of ev::GitStatus::fields().
  text += R"({"ev":"git.status","project":)";
  text += project.text();
  text += R"(,"folder":)";
  record::put_string(out, folder.text());
  // Without a repo the key is left out, not written as null, as opt_omit does in the record.
  if (repo) {
    text += R"(,"repo":)";
    record::put_string(out, *repo);
  }
  text += R"(,"status":)";
  // Appended unquoted and unchecked, so the caller must pass one complete JSON value.
  text += status_text;
  text += '}';
  return text;
}

std::optional<Frame> Event::to_frame() const { return event_frame(name(), to_text()); }

Result<Event> Event::from_value(const json::Value& value, record::Policy policy) {
  return record::from_value<Event>(value, policy);
}

Result<Event> Event::from_text(std::string_view body, record::Policy policy) {
  return record::from_text<Event>(body, policy);
}

Result<Event> Event::from_body(std::string_view body, record::Policy policy) {
  auto value = json::parse(body);
  if (!value) return std::unexpected(value.error());
  return from_value(*value, policy);
}

}  // namespace brelk::control
