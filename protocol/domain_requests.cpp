/*
 * Binds request names to the body types that read them, one table entry per name. The three
 * functions work alone on the caller's table and share no state. Several names may share one body
 * type, as SpecRef does for rows, detach, pin and unpin.
 */
#include "protocol/domain_requests.hpp"

#include "protocol/pull.hpp"
#include "protocol/spec_requests.hpp"
#include "protocol/task.hpp"

namespace brelk::control {

bool plug_spec(Table& t) {
  bool ok = true;
  // Unlike &&, &= still runs the right side once ok is false, so one refused name doesn't keep
  // later ones from being plugged.
  ok &= t.plug<SessionRef>(Name::SpecsList);
  ok &= t.plug<SpecRef>(Name::SpecRows);
  ok &= t.plug<SpecsLines>(Name::SpecsLines);
  ok &= t.plug<SpecContext>(Name::SpecContext);
  ok &= t.plug<SpecsStoresReq>(Name::SpecsStores);
  ok &= t.plug<BrowseRef>(Name::SpecsStoresStop);
  ok &= t.plug<SessionRef>(Name::SpecsWaits);
  ok &= t.plug<SpecsCli>(Name::SpecsCli);
  ok &= t.plug<SpecChoose>(Name::SpecChoose);
  ok &= t.plug<SpecAttach>(Name::SpecAttach);
  ok &= t.plug<SpecRef>(Name::SpecDetach);
  ok &= t.plug<SpecRef>(Name::SpecPin);
  ok &= t.plug<SpecRef>(Name::SpecUnpin);
  ok &= t.plug<SpecPath>(Name::SpecRead);
  ok &= t.plug<SpecWrite>(Name::SpecWrite);
  ok &= t.plug<SpecPath>(Name::SpecClose);
  return ok;
}

bool plug_task(Table& t) {
  bool ok = true;
  ok &= t.plug<TaskHolds>(Name::TaskHolds);
  ok &= t.plug<TaskRead>(Name::TaskRead);
  ok &= t.plug<TaskLinks>(Name::TaskLinks);
  ok &= t.plug<TaskStart>(Name::TaskStart);
  ok &= t.plug<TaskHand>(Name::TaskHand);
  ok &= t.plug<TaskAssign>(Name::TaskAssign);
  ok &= t.plug<TaskClear>(Name::TaskClear);
  return ok;
}

// A second call on the same table returns false, since its names already have readers.
bool plug_steer(Table& t) {
  bool ok = true;
  ok &= t.plug<pulls::WindowFocus>(Name::WindowFocus);
  ok &= t.plug<pulls::PullAttach>(Name::PullAttach);
  ok &= t.plug<pulls::PullDetach>(Name::PullDetach);
  return ok;
}

}  // namespace brelk::control
