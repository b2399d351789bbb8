#!/usr/bin/env bash
# Runs every fuzz target of a QX_FUZZ build for a while, one after the other,
# each on a scratch copy of its seed corpus (corpus/<name>/), so the
# repository is never written to, and with its dictionary (dict/<name>.dict)
# where there is one.
#
#   fuzz/run_fuzzers.sh BUILD_DIR [SECONDS]     (default 20 seconds a target)
#   fuzz/run_fuzzers.sh build/fuzz 600          a longer run
#
# Prints one line per target and a total; exits non-zero when any target
# crashed, broke an invariant, hung or is missing. The input that did it is
# kept in BUILD_DIR/fuzz-findings/<name>/ and named in the output.
set -uo pipefail

if [ $# -lt 1 ] || [ $# -gt 2 ]; then
  echo "usage: $0 BUILD_DIR [SECONDS]" >&2
  exit 2
fi
BUILD=$(cd "$1" && pwd) || exit 2
SECONDS_EACH=${2:-20}
if ! [[ $SECONDS_EACH =~ ^[1-9][0-9]*$ ]]; then
  echo "SECONDS must be a whole number above 0, not '$SECONDS_EACH'" >&2
  exit 2
fi
HERE=$(cd "$(dirname "$0")" && pwd)
SCRATCH=$(mktemp -d /tmp/qx-fuzz.XXXXXX)
trap 'rm -rf "$SCRATCH"' EXIT

export ASAN_OPTIONS=${ASAN_OPTIONS:-abort_on_error=1:detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

PASSED=0
FAILED=0

# Why a run failed, from its log: the broken invariant or the sanitizer's
# summary, else libFuzzer's own error line.
failure_reason() {
  local log=$1 line
  line=$(grep -m1 -E "^invariant broken: " "$log") ||
    line=$(grep -m1 -E "^SUMMARY: " "$log") ||
    line=$(grep -m1 -E "^==[0-9]+== ?ERROR: " "$log") ||
    line="exit status $2, no error line (see the log)"
  echo "$line"
}

run_target() {
  local name=$1
  local binary=$BUILD/fuzz/${name}_fuzzer
  if [ ! -x "$binary" ]; then
    echo "fuzz $name: FAILED (not built: $binary)"
    FAILED=$((FAILED + 1))
    return
  fi
  local corpus=$SCRATCH/$name/corpus findings=$SCRATCH/$name/findings log=$SCRATCH/$name/log
  mkdir -p "$corpus" "$findings"
  cp -r "$HERE/corpus/$name/." "$corpus/"
  local options=(-max_total_time="$SECONDS_EACH" -timeout=5 -rss_limit_mb=1024 -print_final_stats=1
    -artifact_prefix="$findings/")
  [ -f "$HERE/dict/$name.dict" ] && options+=(-dict="$HERE/dict/$name.dict")
  "$binary" "${options[@]}" "$corpus" >"$log" 2>&1
  local rc=$?
  local runs
  runs=$(grep -oE "^Done [0-9]+ runs" "$log" | grep -oE "[0-9]+")
  if [ "$rc" -eq 0 ] && [ -n "$runs" ]; then
    echo "fuzz $name: ok ($runs runs)"
    PASSED=$((PASSED + 1))
    return
  fi
  local keep=$BUILD/fuzz-findings/$name
  rm -rf "$keep"
  mkdir -p "$keep"
  cp "$log" "$keep/log"
  cp "$findings"/* "$keep/" 2>/dev/null
  local artifacts
  artifacts=$(cd "$keep" && ls | grep -v '^log$' | sed "s|^|$keep/|" | paste -sd ' ')
  echo "fuzz $name: FAILED: $(failure_reason "$log" "$rc")"
  echo "  input: ${artifacts:-none saved}; log: $keep/log"
  echo "  reproduce: $binary ${artifacts%% *}"
  FAILED=$((FAILED + 1))
}

for dir in "$HERE"/corpus/*/; do
  run_target "$(basename "$dir")"
done

echo "fuzz: $PASSED passed, $FAILED failed"
[ "$FAILED" -eq 0 ]
