/*
 * Sorts a stored sync state into a thread's origin fields, and binds the thread and comment
 * request names to their body types.
 */
#include "protocol/control_thread.hpp"

namespace brelk::control {

void ThreadOrigin::set_sync_state(const std::optional<std::string>& stored) {
  // Resetting both first drops any earlier state, so at most one of the two is set on return.
  read_only = false;
  sync_error.reset();
  if (!stored) return;
  if (*stored == "read-only" || *stored == "read-only-resolved") {
    read_only = true;
  } else {
    // A present but empty text also lands here and is kept as an empty sync_error.
    sync_error = *stored;
  }
}

void plug_thread(Table& table) {
  table.plug<req::ThreadList>(Name::ThreadList);
  table.plug<req::ThreadSend>(Name::ThreadSend);
  table.plug<req::ThreadResolveAll>(Name::ThreadResolveAll);
  table.plug<req::ThreadClear>(Name::ThreadClear);
  table.plug<req::ThreadCreate>(Name::ThreadCreate);
  // Four names share OnThread, so the body type alone cannot tell a resolve from a delete.
  table.plug<req::OnThread>(Name::ThreadResolve);
  table.plug<req::OnThread>(Name::ThreadReopen);
  table.plug<req::OnThread>(Name::ThreadUngroup);
  table.plug<req::ThreadCommonReplies>(Name::ThreadCommonReplies);
  table.plug<req::OnThread>(Name::ThreadDelete);
  table.plug<req::ThreadAssign>(Name::ThreadAssign);
  table.plug<req::CommentCreate>(Name::CommentCreate);
  table.plug<req::CommentEdit>(Name::CommentEdit);
  table.plug<req::CommentDelete>(Name::CommentDelete);
}

}  // namespace brelk::control
