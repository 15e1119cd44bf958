#pragma once
// Small pieces of the answers to spec requests.
//
//   ticket_url(template, ticket)  the template with every "{id}" replaced by the trimmed ticket,
//                        percent-encoded outside A-Z a-z 0-9 . _ ~ - (so a ticket from a task
//                        list cannot change the URL's scheme, path or query); none for an empty
//                        ticket, "no ticket yet" in any ASCII case, or a template without "{id}".
//   rows_of_text(text, initiative)  the rows the window shows of a task list: ids are 1-based
//                        positions, parents the ids of the enclosing rows, flags per row.
//   task_to_row(task, id, parent)   one row without flags, pointer or next mark.
//   write_error_reply(request, error)  the error reply of a failed spec write.
//   not_found(request, message)     the error reply "not-found" with that message.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "daemon/plans/tasks.hpp"
#include "platform/atomic_write.hpp"
#include "protocol/control.hpp"
#include "protocol/spec_rows.hpp"

namespace brelk::specs::requests {

std::optional<std::string> ticket_url(std::string_view url_template, std::string_view ticket);
SpecRows rows_of_text(std::string_view text, bool initiative);
SpecRow task_to_row(const plans::Task& task, std::string id, std::optional<std::string> parent);
control::Reply write_error_reply(std::uint64_t request, const files::WriteError& error);
control::Reply not_found(std::uint64_t request, std::string message);

}  // namespace brelk::specs::requests
