/*
 * Turns specs data into what a client is shown: a ticket link, the rows of a task list, and error
 * replies. rows_of_text parses the text once, passes each task through task_to_row, and then adds
 * what depends on the task's place in the list, namely its id, its parent's id and its flags. The
 * functions keep no state between calls, so their order does not matter. A ticket that gives no
 * link is told by an empty optional, not by an error.
 */
#include "daemon/specs/requests.hpp"

#include "daemon/plans/unicode.hpp"

namespace brelk::specs::requests {

namespace {

bool unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
         c == '~' || c == '-';
}

// Works byte by byte, so a character of several bytes becomes several escapes: a space gives
// "%20", and "é" (0xC3 0xA9) gives "%C3%A9".
std::string percent_encoded(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  // The bytes are taken as unsigned so that c >> 4 stays within 0 to 15; a negative char would
  // index outside kHex.
  for (unsigned char c : text) {
    if (unreserved(c)) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    }
  }
  return out;
}

bool ascii_equal_folded(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (fold(a[i]) != fold(b[i])) return false;
  }
  return true;
}

}  // namespace

std::optional<std::string> ticket_url(std::string_view url_template, std::string_view ticket) {
  const std::string_view trimmed = unicode::trim(ticket);
  if (trimmed.empty() || ascii_equal_folded(trimmed, "no ticket yet")) return std::nullopt;
  constexpr std::string_view kSlot = "{id}";
  if (url_template.find(kSlot) == std::string_view::npos) return std::nullopt;
  const std::string encoded = percent_encoded(trimmed);
  std::string out;
  std::size_t at = 0;
  for (;;) {
    const auto hit = url_template.find(kSlot, at);
    if (hit == std::string_view::npos) break;
    out.append(url_template.substr(at, hit - at));
    out += encoded;
    // The search goes on in the template behind the slot, never in the inserted text. For
    // "x/{id}/y" and ticket "A 1", the slot is found at 2, "x/" and "A%201" are appended, at
    // becomes 6, and the tail "/y" follows after the loop.
    at = hit + kSlot.size();
  }
  out.append(url_template.substr(at));
  return out;
}

SpecRow task_to_row(const plans::Task& task, std::string id, std::optional<std::string> parent) {
  SpecRow row;
  row.id = std::move(id);
  row.number = task.number;
  row.title = task.title;
  row.marker = task.marker;
  row.shown = task.shown;
  row.depth = task.depth;
  row.parent = std::move(parent);
  row.line = task.line;
  row.group = task.group;
  row.heading = task.heading;
  row.mark = task.mark;
  row.notes = plans::notes(task);
  row.waits_on = task.waits_on;
  row.ticket = task.ticket;
  row.merged = task.merged;
  row.bullet = task.bullet;
  row.cut = task.cut;
  return row;
}

SpecRows rows_of_text(std::string_view text, bool initiative) {
  const plans::Parsed parsed = plans::parse_with(text, initiative);
  const auto flags = plans::flags_all(parsed);
  SpecRows out;
  out.rows.reserve(parsed.tasks.size());
  for (std::size_t i = 0; i < parsed.tasks.size(); ++i) {
    const auto& task = parsed.tasks[i];
    std::optional<std::string> parent;
    // The parser gives the parent as a 0-based index while ids count from 1, so index 0 becomes
    // "1". An index outside the list leaves the row without a parent.
    if (task.parent && *task.parent < parsed.tasks.size()) parent = std::to_string(*task.parent + 1);
    SpecRow row = task_to_row(task, std::to_string(i + 1), std::move(parent));
    if (i < flags.size()) row.flags = flags[i];
    out.rows.push_back(std::move(row));
  }
  out.total = SpecRows::capped(parsed.total);
  return out;
}

control::Reply write_error_reply(std::uint64_t request, const files::WriteError& error) {
  using control::ErrorCode;
  using K = files::WriteError::Kind;
  switch (error.kind) {
    case K::Changed: return control::Reply::err(request, "the file changed on disk", ErrorCode::conflict);
    case K::Link: return control::Reply::err(request, "the path goes through a link", ErrorCode::link);
    case K::NotFile:
      return control::Reply::err(request, error.detail.value_or("the path is not a regular file"),
                                 ErrorCode::not_allowed);
    case K::FolderMissing: return control::Reply::err(request, "the folder is not there", ErrorCode::not_found);
    case K::Io:
      // A used-up quota is reported like a full disk. Other I/O errors leave the switch and get
      // the general reply below.
      if (error.io.code == ENOSPC || error.io.code == EDQUOT)
        return control::Reply::err(request, "the disk is full", ErrorCode::disk_full);
      break;
  }
  return control::Reply::err(request, "the file did not save");
}

control::Reply not_found(std::uint64_t request, std::string message) {
  return control::Reply::err(request, std::move(message), control::ErrorCode::not_found);
}

}  // namespace brelk::specs::requests
