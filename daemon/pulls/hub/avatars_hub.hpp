#pragma once
// The avatar cache on the hub.
//
//   plug_avatars(plugs)        the restore step Avatars, "avatar.get", the fetch thread's
//                              arrivals as "avatars.changed", the stop with the services.
//   learn_avatars(hub, map)    the pictures a detail read names; "avatars.changed" for the
//                              logins whose picture is new or changed.
#include <map>
#include <string>

#include "daemon/core/hub.hpp"

namespace brelk::daemon::pulls_hub {

void plug_avatars(Plugs& plugs);
void learn_avatars(Hub& hub, const std::map<std::string, std::string>& logins);

}  // namespace brelk::daemon::pulls_hub
