#pragma once
// Stored thread and comment rows as the records that cross the wire, and the reports of the
// threads merged into others.
//
//   threads::comment(row)              the wire comment ("sending" false)
//   threads::thread(row, comments, delivery)   the wire thread ("writing" false, "merged" empty),
//                                      or the first unknown stored word met
//   merged_reports(tx, project)        per group head, the reports of the threads merged into it
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "daemon/review/hub/failure.hpp"
#include "protocol/control_thread.hpp"
#include "store/tables_threads.hpp"

namespace brelk::daemon::threads {

Res<control::Comment> comment(const store::CommentRow& row);
Res<control::Thread> thread(const store::ThreadRow& row, const std::vector<store::CommentRow>& comments,
                            const std::optional<std::string>& delivery);

using MergedMap = std::map<std::int64_t, std::vector<control::MergedReport>>;
store::TableResult<MergedMap> merged_reports(store::TableTx& tx, std::int64_t project);

}  // namespace brelk::daemon::threads
