#pragma once
// The reader of the pull-request address that attach_pull_request takes: the pull-request
// library's strict reader (https://<GitHub host>/<owner>/<name>/pull/<number>, at most 512 bytes).
#include "daemon/pulls/url.hpp"

namespace brelk::daemon::tools {

using PullUrl = pulls::PullUrl;
using pulls::url::parse_pull_url;

}  // namespace brelk::daemon::tools
