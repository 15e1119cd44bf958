#pragma once
// The merge_threads tool: an agent folds threads that report the same problem into one primary
// thread. Each group is decided alone and in order inside the call's one transaction, so a later
// group sees what an earlier one wrote; a refused group writes nothing and the others go on.
//
//   merge::name(tx, scope, ref)          the thread a reference names with the facts the checks
//                                        use, or I11 when the call may not see it
//   merge::merge_threads(tx, scope, groups)   the answer text and the threads that changed;
//                                        a store failure ends the whole call
#include <cstdint>
#include <expected>
#include <set>
#include <string>
#include <variant>

#include "daemon/core/tool_scope.hpp"
#include "daemon/tools/checked.hpp"
#include "daemon/tools/tool_error.hpp"
#include "store/tables_threads.hpp"

namespace brelk::daemon::threads::merge {

enum class Class { open, fixed, resolved };

struct Named {
  store::ThreadRow row;
  std::size_t children = 0;
  bool github = false;
  bool ungrouped = false;
  bool pull = false;
  bool held = false;
  bool one_agent_comment = false;
  Class state = Class::open;
};

struct Merged {
  std::string text;
  std::set<std::int64_t> changed;
};

std::expected<std::variant<Named, tools::ToolError>, store::TableWrite> name(store::TableTx& tx, const OwnedScope& scope,
                                                                             const tools::Ref& ref);
std::expected<Merged, store::TableWrite> merge_threads(store::TableTx& tx, const OwnedScope& scope,
                                                       const tools::MergeThreads& call);

}  // namespace brelk::daemon::threads::merge
