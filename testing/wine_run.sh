#!/bin/sh
# Runs a Windows test program under Wine for ctest. A failing program's exit
# status is printed: an exception code (0xc0000005, 0xc00000fd, ...) tells a
# crash from a failed test, whose own output says what failed.
wine "$@"
status=$?
[ "$status" -eq 0 ] || printf 'wine: %s ended with status %d (0x%x)\n' "$1" "$status" "$status" >&2
exit "$status"
