/*
 * Reports neither user proxy settings nor a script evaluator, by null.
 */
#include "net/proxy/system_settings.h"

namespace net {

const SystemProxySettings* UserProxySettings() { return nullptr; }

PacEvaluator PlatformPacEvaluator() { return nullptr; }

}  // namespace net
