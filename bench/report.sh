#!/bin/bash
# The performance report: prints, in one run, the figures that
# docs/performance.md records.
#
#   bench/report.sh NATIVE_BUILD_DIR [WIN64_BUILD_DIR]
#
#   - download-and-verify throughput of the updater's own download against
#     `curl -o` + `sha512sum` (bench/download_bench.sh) and against the
#     single-core SHA-512 limit (`openssl speed -evp sha512`, 16384-byte blocks);
#   - peak resident memory of the download for a 16 MiB and a 1 GiB package;
#   - that the package is written once and never read back (strace);
#   - start-up time of the updater executable until it has asked for the
#     manifest (hyperfine, or a Python loop when hyperfine is missing);
#   - the size of the Windows executable, when WIN64_BUILD_DIR holds one.
#
# NATIVE_BUILD_DIR is a native build with bench/download_bench. The start-up
# measurement needs an updater whose prod manifest host is the local test
# service, so a copy is configured and built in BENCH_BUILD_DIR (default:
# NATIVE_BUILD_DIR/../bench-native) with UPDATER_PROD_API_HOST=localhost:PORT.
#
# Knobs (environment): RUNS (throughput runs of the large body, default 3;
# the median is printed), LARGE_SIZE (default 1 GiB), SMALL_SIZE (16 MiB),
# STARTUP_RUNS (default 30), JOBS (build parallelism, default 2).
# A measurement, not a test: it passes no judgement on the figures.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/.." && pwd)
native_dir=$(cd "${1:?usage: $0 NATIVE_BUILD_DIR [WIN64_BUILD_DIR]}" && pwd)
win64_dir=${2:-}
bench_dir=${BENCH_BUILD_DIR:-$native_dir/../bench-native}
runs=${RUNS:-3}
large=${LARGE_SIZE:-1073741824}
small=${SMALL_SIZE:-16777216}
startup_runs=${STARTUP_RUNS:-30}
jobs=${JOBS:-2}

[ -x "$native_dir/bench/download_bench" ] || { echo "no $native_dir/bench/download_bench: build it first" >&2; exit 2; }

scratch=$(mktemp -d /tmp/qx-report.XXXXXX)
env_file=$scratch/env
cleanup() {
  bash "$repo/testing/services.sh" stop "$env_file" || true
  rm -rf "$scratch"
}
trap cleanup EXIT

section() { printf '\n== %s\n' "$1"; }
field() { sed -n "s/^$1 *//p" "$2"; }  # the value after a label in download_bench.sh's output

# The middle value of the numbers on standard input.
median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

section "Machine"
echo "date:     $(date -u '+%Y-%m-%d %H:%M UTC')"
echo "cpu:      $(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -1)"
echo "nproc:    $(nproc)"
echo "memory:   $(awk '/^MemTotal/ { printf "%.1f GiB", $2 / 1048576 }' /proc/meminfo)"
echo "kernel:   $(uname -r)"
echo "openssl:  $(openssl version)"
echo "curl:     $(curl --version | head -1 | cut -d' ' -f1-2)"
echo "load:     $(cut -d' ' -f1-3 /proc/loadavg) (1, 5, 15 min) at start"

section "SHA-512, one core (openssl speed -evp sha512, 16384-byte blocks)"
sha_k=$(openssl speed -evp sha512 -bytes 16384 -seconds 3 2>/dev/null | awk '$1 == "sha512" { sub(/k$/, "", $2); print $2 }')
sha_mib=$(awk -v k="$sha_k" 'BEGIN { printf "%.1f", k * 1000 / 1048576 }')
echo "sha512 limit:               $sha_mib MiB/s"

section "Download and verify, $(awk -v b="$large" 'BEGIN { printf "%.0f MiB", b / 1048576 }') over HTTPS on loopback, median of $runs"
: >"$scratch/native_mibs"
: >"$scratch/curl_mibs"
: >"$scratch/large_rss"
for run in $(seq "$runs"); do
  bash "$here/download_bench.sh" "$native_dir" "$large" >"$scratch/large_$run.txt"
  awk '/^updater download/ { print $(NF - 1) }' "$scratch/large_$run.txt" >>"$scratch/native_mibs"
  awk '/^curl -o/ { print $(NF - 1) }' "$scratch/large_$run.txt" >>"$scratch/curl_mibs"
  awk '/^updater peak RSS/ { print $4 }' "$scratch/large_$run.txt" >>"$scratch/large_rss"
  echo "run $run: updater $(tail -1 "$scratch/native_mibs") MiB/s, curl+sha512sum $(tail -1 "$scratch/curl_mibs") MiB/s"
done
native_mibs=$(median <"$scratch/native_mibs")
curl_mibs=$(median <"$scratch/curl_mibs")
echo "updater download + SHA-512: $native_mibs MiB/s"
echo "curl -o + sha512sum:        $curl_mibs MiB/s"
awk -v n="$native_mibs" -v c="$curl_mibs" -v s="$sha_mib" 'BEGIN {
  printf "updater / curl+sha512sum:   %.2f\n", n / c
  printf "updater / sha512 limit:     %.2f\n", n / s
}'

section "Peak resident memory of the download (getrusage)"
bash "$here/download_bench.sh" "$native_dir" "$small" >"$scratch/small.txt"
echo "$(awk -v b="$small" 'BEGIN { printf "%5.0f MiB", b / 1048576 }') package: $(awk '/^updater peak RSS/ { print $4 }' "$scratch/small.txt") KiB"
echo "$(awk -v b="$large" 'BEGIN { printf "%5.0f MiB", b / 1048576 }') package: $(sort -g "$scratch/large_rss" | tail -1) KiB (largest of $runs runs)"

bash "$repo/testing/services.sh" start "$env_file"
# shellcheck disable=SC1090
. "$env_file"
export SSL_CERT_FILE=$QX_TEST_CA

section "Reads of the package file ($(awk -v b="$small" 'BEGIN { printf "%.0f MiB", b / 1048576 }'), strace)"
if command -v strace >/dev/null; then
  url="$QX_TEST_URL/bench/package.msi?size=$small"
  digest=$(curl -sS --cacert "$QX_TEST_CA" "$QX_TEST_URL/__sha512?size=$small")
  mkdir -p "$scratch/trace-cache"
  XDG_CACHE_HOME=$scratch/trace-cache strace -f -qq -e trace=openat -o "$scratch/opens.txt" \
    "$native_dir/bench/download_bench" "$url" "$small" "$digest" >/dev/null
  grep 'package\.msi' "$scratch/opens.txt" | sed 's/^[0-9]* *//; s/ = .*//' | sed 's/^/opened: /'
  echo "opens of the package for reading: $(grep 'package\.msi' "$scratch/opens.txt" | grep -c -E 'O_RDONLY|O_RDWR' || true)"
else
  echo "strace not installed: not measured"
fi

section "Start-up until the manifest request (updater built for localhost)"
host=${QX_TEST_URL#https://}
cmake -S "$repo" -B "$bench_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQX_BUILD_TESTS=OFF \
  -DUPDATER_PROD_API_HOST="$host" >"$scratch/configure.log" 2>&1 || { cat "$scratch/configure.log" >&2; exit 1; }
cmake --build "$bench_dir" --target quarix-vdi-updater -j "$jobs" >"$scratch/build.log" 2>&1 ||
  { cat "$scratch/build.log" >&2; exit 1; }
updater=$bench_dir/quarix-vdi-updater
own_version=$(sed -n 's/^UPDATER_PRODUCT_VERSION:STRING=//p' "$bench_dir/CMakeCache.txt")
manifest_path=/api/v3/getDesktopInstallerManifest
# An answer that offers the version the updater already has: the process
# asks, compares and exits, so its whole run ends right after the request.
manifest=$(python3 -c 'import json, sys; print(json.dumps({"status": 200, "body": json.dumps({"title": "",
  "type": "supported", "apps": [{"appVersion": sys.argv[1], "msiDownloadUrl": sys.argv[2] + "/p.msi",
  "msiSize": 1, "msiSha512": ""}]})}))' "$own_version" "$QX_TEST_URL")
curl -sS -o /dev/null "$QX_TEST_PLAIN_URL/__route?path=$manifest_path" --data-binary "$manifest"
export XDG_CACHE_HOME=$scratch/startup-cache
"$updater" >"$scratch/startup-first.txt"  # must succeed, and shows what each run prints
sed 's/^/  /' "$scratch/startup-first.txt"
if command -v hyperfine >/dev/null; then
  hyperfine --style basic --warmup 3 --runs "$startup_runs" --export-json "$scratch/startup.json" "$updater" \
    >/dev/null
  python3 - "$scratch/startup.json" <<'EOF'
import json, sys
r = json.load(open(sys.argv[1]))["results"][0]
print("hyperfine, %d runs: mean %.1f ms, stddev %.1f ms, median %.1f ms, min %.1f ms" % (
    len(r["times"]), r["mean"] * 1e3, r["stddev"] * 1e3, r["median"] * 1e3, r["min"] * 1e3))
EOF
else
  python3 - "$updater" "$startup_runs" <<'EOF'
import statistics, subprocess, sys, time
times = []
for _ in range(int(sys.argv[2])):
    start = time.perf_counter()
    subprocess.run([sys.argv[1]], check=True, stdout=subprocess.DEVNULL)
    times.append(time.perf_counter() - start)
print("python loop, %d runs (hyperfine not installed): mean %.1f ms, median %.1f ms, min %.1f ms" % (
    len(times), statistics.mean(times) * 1e3, statistics.median(times) * 1e3, min(times) * 1e3))
EOF
fi
asked=$(curl -sS "$QX_TEST_PLAIN_URL/__requests?path=$manifest_path" | python3 -c 'import json, sys; print(len(json.load(sys.stdin)))')
echo "manifest requests the service recorded: $asked"

section "Executable sizes"
native=$native_dir/quarix-vdi-updater
if [ -f "$native" ]; then
  strip -o "$scratch/stripped" "$native"
  echo "native: $(stat -c %s "$native") bytes, $(stat -c %s "$scratch/stripped") stripped ($native)"
else
  echo "native: not built (no $native)"
fi
if [ -n "$win64_dir" ] && [ -f "$win64_dir/quarix-vdi-updater.exe" ]; then
  exe=$win64_dir/quarix-vdi-updater.exe
  echo "win64:  $(stat -c %s "$exe") bytes ($exe; $(x86_64-w64-mingw32-objdump -p "$exe" | grep -c 'DLL Name') DLLs imported)"
else
  echo "win64:  not built (no quarix-vdi-updater.exe in '${win64_dir:-<not given>}')"
fi
