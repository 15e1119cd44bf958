// The review thread and comment commands (thread_create, with its path check, is the
// connection's): one request each, a wait of 5 s, and the daemon's answer, or null.
#include "app/commands/asks.hpp"

namespace brelk::app::commands {

using control::Name;
using detail::Answering;
using detail::asking;

// A row spells its command as the router's key, as the request's Name and as the string given to
// asking. Nothing in the rows ties the strings to the type, so a rename must change all of them
// together.
void add_thread_commands(Router& router, const LinkHolder& link, const Waits& waits) {
  // With Answering::null the page gets null on success; rows without a fourth argument, such as
  // comment_create, hand on what the daemon answered.
  router.add("comment_delete", asking<Name::CommentDelete>(link, waits, "comment_delete", Answering::null));
  router.add("comment_edit", asking<Name::CommentEdit>(link, waits, "comment_edit", Answering::null));
  router.add("comment_create", asking<Name::CommentCreate>(link, waits, "comment_create"));
  router.add("thread_assign", asking<Name::ThreadAssign>(link, waits, "thread_assign", Answering::null));
  router.add("thread_delete", asking<Name::ThreadDelete>(link, waits, "thread_delete", Answering::null));
  router.add("thread_common_replies", asking<Name::ThreadCommonReplies>(link, waits, "thread_common_replies"));
  router.add("thread_ungroup", asking<Name::ThreadUngroup>(link, waits, "thread_ungroup", Answering::null));
  router.add("thread_reopen", asking<Name::ThreadReopen>(link, waits, "thread_reopen", Answering::null));
  router.add("thread_resolve", asking<Name::ThreadResolve>(link, waits, "thread_resolve", Answering::null));
  router.add("thread_clear", asking<Name::ThreadClear>(link, waits, "thread_clear"));
  router.add("thread_resolve_all", asking<Name::ThreadResolveAll>(link, waits, "thread_resolve_all"));
  router.add("thread_send", asking<Name::ThreadSend>(link, waits, "thread_send"));
  // The one row with Answering::older, so a change to that mode touches no other command here.
  router.add("thread_list", asking<Name::ThreadList>(link, waits, "thread_list", Answering::older));
}

}  // namespace brelk::app::commands
