/*
 * Holds the error that digest failures wrap and one process-wide atomic fault, which the guard
 * sets and the platform code reads through Active.
 */
#include "installer_utils/sha512.h"

#include <atomic>

namespace installer_utils {

const base::Error errDigestUnavailable = base::NewError("sha512: digest unavailable");

namespace {

// -1: no fault.
std::atomic<int> active_fault{-1};

}  // namespace

ScopedSha512FaultForTesting::ScopedSha512FaultForTesting(Fault fault) { active_fault = static_cast<int>(fault); }

// Resets to no fault instead of restoring an earlier one, so guards must not overlap.
ScopedSha512FaultForTesting::~ScopedSha512FaultForTesting() { active_fault = -1; }

bool ScopedSha512FaultForTesting::Active(Fault fault) { return active_fault == static_cast<int>(fault); }

}  // namespace installer_utils
