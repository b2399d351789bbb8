// The platform's policy store, read once at start-up:
//  - Windows: the values under SOFTWARE\Policies\Quarix\VDIPluginUpdater in
//    HKEY_LOCAL_MACHINE, then HKEY_CURRENT_USER (64-bit view). Only
//    administrators can write these keys.
//  - POSIX: a JSON object in a file whose path is fixed at build time, used
//    only when it is a regular file owned by root (or, in a test build, by
//    the running user) that nobody else may write, in folders that are
//    root's in the same way.
#pragma once

#include <cstdint>
#include <string>

#include "policy/policy.h"

namespace policy {

// The policies of this machine and user, with notes on what was ignored.
Policies LoadPolicies();

// Seed material that differs per machine and per run: the machine's
// identity, the process, the clock and the system's random source.
std::uint64_t DelaySeed();

#ifndef _WIN32
namespace internal {
// Reads the policy file at `path`. It is used only when it is a regular file
// (not a link) owned by root or by `trusted_owner`, and not writable by its
// group (unless that is root's) or by others; and when every folder on its
// path, links resolved, is owned and writable in the same way, or sticky.
// An absent file is no policy without a note; any other refusal is no
// policy with a note saying why.
Policies ReadPolicyFile(const std::string& path, unsigned trusted_owner);
}  // namespace internal
#endif

}  // namespace policy
