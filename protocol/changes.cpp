/*
 * Edits its own by-value copy of the changes and returns it.
 */
#include "protocol/changes.hpp"

#include <utility>

namespace brelk::changes {

SessionChanges SessionChanges::with_branch(SessionChanges changes, Branch branch) {
  // get_if yields null for ChangesUnavailable; the branch is then dropped.
  if (auto* ok = std::get_if<ChangesOk>(&changes.value)) ok->branch = std::move(branch);
  return changes;
}

}  // namespace brelk::changes
