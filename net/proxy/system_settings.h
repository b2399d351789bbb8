// This platform's own proxy settings: on Windows the user's Internet
// settings and their scripts, asked through WinHTTP. POSIX has no user proxy
// settings beyond the environment, and no script engine: an administrator's
// "system" policy means the environment there, and an auto-config script
// (which only a policy can name on POSIX) counts as failed, so the policy's
// request fails. The decisions around these are portable: route_plan.h and
// script_answers.h.
#pragma once

#include "net/proxy/route_plan.h"

namespace net {

// The user's settings, read once per run; null where the platform has none.
const SystemProxySettings* UserProxySettings();

// Evaluates a detection or script for one URL, blocking for as long as the
// platform takes; null where scripts cannot be evaluated.
PacEvaluator PlatformPacEvaluator();

}  // namespace net
