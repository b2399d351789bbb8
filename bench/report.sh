#!/bin/bash
# The performance report: prints, in one run, the figures that
# docs/performance.md records.
#
#   bench/report.sh NATIVE_BUILD_DIR [WIN64_BUILD_DIR]
#
#   - download-and-verify throughput against nginx on loopback (bench/nginx.sh;
#     a real C HTTPS server, so the server does not bound the figures), all
#     contenders one after the other in each run: the updater's own download
#     (bench/download_bench), `curl -o` + `sha512sum`, curl's transfer alone,
#     and with WIN64_BUILD_DIR under Wine: the updater's download built for
#     Windows (download_bench.exe), a plain single-thread loop of WinHttpReadData
#     + BCryptHashData + WriteFile and WinHTTP's transfer alone
#     (bench/winhttp_loop.exe); then the ratios, and the single-core SHA-512
#     limit (`openssl speed -evp sha512`, 16384-byte blocks);
#   - the reuse of a package already in the cache folder (read and hash, no
#     request) by both builds, against their download of it;
#   - peak resident memory of the download for a 16 MiB and a 1 GiB package;
#   - that the package is written once and never read back (strace);
#   - start-up time of the updater executable until it has asked for the
#     manifest (hyperfine, or a Python loop when hyperfine is missing);
#   - the time of one bypass-list wildcard match with many stars against a
#     long host (bench/wildcard_bench);
#   - the size of the Windows executable, when WIN64_BUILD_DIR holds one.
#
# NATIVE_BUILD_DIR is a native build with bench/download_bench; WIN64_BUILD_DIR
# a win64 build with bench/download_bench.exe, bench/winhttp_loop.exe and
# testing/trust_test_ca.exe (the Windows figures are left out without it).
# The Windows programs run in a Wine prefix of the report's own, which is
# removed at the end. The start-up measurement needs an updater whose prod
# manifest host is the local test service, so a copy is configured and built
# in BENCH_BUILD_DIR (default: NATIVE_BUILD_DIR/../bench-native) with
# UPDATER_PROD_API_HOST=localhost:PORT.
#
# Knobs (environment): RUNS (throughput runs, default 3; the median is
# printed beside each run's figure), LARGE_SIZE (default 1 GiB), SMALL_SIZE
# (16 MiB), STARTUP_RUNS (default 30), JOBS (build parallelism, default 2).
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

# shellcheck disable=SC1091
. "$here/nginx.sh"
wine_bin=""  # the win64 build folder once its Wine prefix is in use
scratch=$(mktemp -d /tmp/qx-report.XXXXXX)
env_file=$scratch/env
cleanup() {
  bench_nginx_stop 2>/dev/null || true
  if [ -n "$wine_bin" ]; then wineserver -k 2>/dev/null || true; fi
  bash "$repo/testing/services.sh" stop "$env_file" || true
  rm -rf "$scratch"
}
trap cleanup EXIT

section() { printf '\n== %s\n' "$1"; }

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
# MiB/s of one core's SHA-512; with -elapsed by wall-clock time, otherwise
# (openssl's default) by the user CPU time the measurement was given.
sha512_speed() {
  openssl speed "$@" -evp sha512 -bytes 16384 -seconds 3 2>/dev/null |
    awk '$1 == "sha512" { sub(/k$/, "", $2); printf "%.1f", $2 * 1000 / 1048576 }'
}
sha_mib=$(sha512_speed)
echo "sha512 limit:               $sha_mib MiB/s (per CPU second; wall-clock figures are in each run below)"

# The throughput runs fetch one file from nginx, a real C HTTPS server, so
# that the server is not what bounds the figures.
mkdir -p "$scratch/www" "$scratch/cache"
# nginx's worker (user nobody when started as root) reads the files.
chmod 755 "$scratch" "$scratch/www"
head -c "$large" /dev/urandom >"$scratch/www/package.msi"
head -c "$small" /dev/urandom >"$scratch/www/small.msi"
large_digest=$(openssl dgst -sha512 -binary "$scratch/www/package.msi" | base64 -w0)
small_digest=$(openssl dgst -sha512 -binary "$scratch/www/small.msi" | base64 -w0)
bench_nginx_start "$scratch/nginx" "$scratch/www"
large_url=$BENCH_NGINX_URL/package.msi
small_url=$BENCH_NGINX_URL/small.msi

# The Windows programs run under a Wine prefix of the benchmark's own that
# trusts the benchmark's CA.
if [ -n "$win64_dir" ] && [ -f "$win64_dir/bench/download_bench.exe" ] && [ -f "$win64_dir/bench/winhttp_loop.exe" ] &&
   [ -f "$win64_dir/testing/trust_test_ca.exe" ]; then
  # shellcheck disable=SC1091
  . "$repo/scripts/lib.sh"
  qx_wine_prefix_start "$scratch/wineprefix"
  wine_bin=$(cd "$win64_dir" && pwd)
  qx_wine_ready
  wine "$wine_bin/testing/trust_test_ca.exe" "$(winepath -w "$BENCH_NGINX_CA")" >/dev/null
  wine_cache=$(winepath -u "$(wine cmd /c echo %LOCALAPPDATA% 2>/dev/null | tr -d '\r')")/quarix-apps-installers
fi

seconds_since() { awk -v s="$1" -v e="$(date +%s.%N)" 'BEGIN { printf "%.3f", e - s }'; }
mibs() { awk -v b="$large" -v s="$1" 'BEGIN { printf "%.1f", b / 1048576 / s }'; }
value() { sed -n "s/^$1=//p" "$2"; }

# One run of every contender, one after the other, so that they share the
# machine's state of the moment; prints "name MiB/s" lines.
run_contenders() {
  local t
  # What one core gave in wall-clock time at this moment of a shared machine.
  echo "sha512_wall $(sha512_speed -elapsed)"
  XDG_CACHE_HOME=$scratch/cache SSL_CERT_FILE=$BENCH_NGINX_CA "$native_dir/bench/download_bench" "$large_url" "$large" \
    "$large_digest" >"$scratch/native.txt"
  # The same package once more, left in the cache folder: reused (read and
  # hashed, no request) rather than downloaded.
  XDG_CACHE_HOME=$scratch/cache SSL_CERT_FILE=$BENCH_NGINX_CA "$native_dir/bench/download_bench" "$large_url" "$large" \
    "$large_digest" >"$scratch/native_reused.txt"
  rm -f "$(value path "$scratch/native.txt")"
  [ "$(value source "$scratch/native_reused.txt")" = "reused from the cache" ] ||
    { echo "the cached package was not reused" >&2; return 1; }
  echo "native_updater $(mibs "$(value seconds "$scratch/native.txt")")"
  echo "native_reused $(mibs "$(value seconds "$scratch/native_reused.txt")")"
  echo "native_rss $(value peak_rss_kib "$scratch/native.txt")"

  t=$(date +%s.%N)
  curl -sS --cacert "$BENCH_NGINX_CA" -o "$scratch/curl.msi" "$large_url"
  sha512sum -b "$scratch/curl.msi" >/dev/null
  echo "curl_sha512sum $(mibs "$(seconds_since "$t")")"
  rm -f "$scratch/curl.msi"

  t=$(date +%s.%N)
  curl -sS --cacert "$BENCH_NGINX_CA" -o /dev/null "$large_url"
  echo "curl_transfer $(mibs "$(seconds_since "$t")")"

  [ -n "$wine_bin" ] || return 0
  wine "$wine_bin/bench/download_bench.exe" "$large_url" "$large" "$large_digest" 2>&1 | tr -d '\r' >"$scratch/exe.txt"
  [ -n "$(value seconds "$scratch/exe.txt")" ] || { cat "$scratch/exe.txt" >&2; return 1; }
  wine "$wine_bin/bench/download_bench.exe" "$large_url" "$large" "$large_digest" 2>&1 | tr -d '\r' \
    >"$scratch/exe_reused.txt"
  rm -f "$wine_cache/package.msi"
  [ "$(value source "$scratch/exe_reused.txt")" = "reused from the cache" ] ||
    { echo "the cached package was not reused under Wine" >&2; return 1; }
  echo "exe_updater $(mibs "$(value seconds "$scratch/exe.txt")")"
  echo "exe_reused $(mibs "$(value seconds "$scratch/exe_reused.txt")")"
  echo "exe_rss $(value peak_rss_kib "$scratch/exe.txt")"

  wine "$wine_bin/bench/winhttp_loop.exe" "$large_url" "$(winepath -w "$scratch/loop.msi")" | tr -d '\r' >"$scratch/loop.txt"
  rm -f "$scratch/loop.msi"
  echo "exe_plain_loop $(mibs "$(value seconds "$scratch/loop.txt")")"

  wine "$wine_bin/bench/winhttp_loop.exe" "$large_url" - | tr -d '\r' >"$scratch/transfer.txt"
  echo "exe_winhttp_transfer $(mibs "$(value seconds "$scratch/transfer.txt")")"
}

section "Download and verify, $(awk -v b="$large" 'BEGIN { printf "%.0f MiB", b / 1048576 }') from nginx over HTTPS on loopback, $runs runs side by side"
: >"$scratch/figures"
for run in $(seq "$runs"); do
  run_contenders | sed "s/^/$run /" >>"$scratch/figures"
  echo "run $run (MiB/s): $(awk -v r="$run" '$1 == r && $2 !~ /_rss$/ { printf "%s %s  ", $2, $3 }' "$scratch/figures")"
done
fig() { awk -v n="$1" '$2 == n { print $3 }' "$scratch/figures" | median; }
runs_of() { awk -v n="$1" '$2 == n { printf "%s%s", sep, $3; sep = ", " }' "$scratch/figures"; }
echo
echo "median of the runs (MiB/s):"
for name in sha512_wall native_updater native_reused curl_sha512sum curl_transfer exe_updater exe_reused exe_plain_loop \
  exe_winhttp_transfer; do
  [ -n "$(fig "$name")" ] || continue
  printf '  %-22s %8s   (runs: %s)\n' "$name" "$(fig "$name")" "$(runs_of "$name")"
done
echo "ratios of the medians:"
awk -v n="$(fig native_updater)" -v c="$(fig curl_sha512sum)" -v t="$(fig curl_transfer)" -v s="$sha_mib" \
    -v sw="$(fig sha512_wall)" -v e="$(fig exe_updater)" -v l="$(fig exe_plain_loop)" \
    -v w="$(fig exe_winhttp_transfer)" -v nr="$(fig native_reused)" -v er="$(fig exe_reused)" 'BEGIN {
  printf "  native reused / native download:      %.2f (per byte: above 1 is faster)\n", nr / n
  printf "  native updater / sha512 limit:        %.2f (per CPU second)\n", n / s
  printf "  native updater / sha512 wall clock:   %.2f\n", n / sw
  printf "  native updater / curl+sha512sum:      %.2f\n", n / c
  printf "  native updater / curl transfer alone: %.2f\n", n / t
  if (e != "") {
    printf "  exe reused / exe download:            %.2f\n", er / e
    printf "  exe updater / plain WinHTTP loop:     %.2f\n", e / l
    printf "  exe updater / WinHTTP transfer alone: %.2f\n", e / w
  }
}'

section "Peak resident memory of the download"
XDG_CACHE_HOME=$scratch/cache SSL_CERT_FILE=$BENCH_NGINX_CA "$native_dir/bench/download_bench" "$small_url" "$small" \
  "$small_digest" >"$scratch/small.txt"
rm -f "$(value path "$scratch/small.txt")"
echo "native, $(awk -v b="$small" 'BEGIN { printf "%5.0f MiB", b / 1048576 }') package: $(value peak_rss_kib "$scratch/small.txt") KiB (getrusage)"
echo "native, $(awk -v b="$large" 'BEGIN { printf "%5.0f MiB", b / 1048576 }') package: $(awk '$2 == "native_rss" { print $3 }' "$scratch/figures" | sort -g | tail -1) KiB (largest of $runs runs)"
if [ -n "$wine_bin" ]; then
  wine "$wine_bin/bench/download_bench.exe" "$small_url" "$small" "$small_digest" 2>&1 | tr -d '\r' >"$scratch/exe_small.txt"
  rm -f "$wine_cache/small.msi"
  echo "exe,    $(awk -v b="$small" 'BEGIN { printf "%5.0f MiB", b / 1048576 }') package: $(value peak_rss_kib "$scratch/exe_small.txt") KiB (peak working set under Wine)"
  echo "exe,    $(awk -v b="$large" 'BEGIN { printf "%5.0f MiB", b / 1048576 }') package: $(awk '$2 == "exe_rss" { print $3 }' "$scratch/figures" | sort -g | tail -1) KiB (largest of $runs runs)"
  wineserver -k 2>/dev/null || true
fi
bench_nginx_stop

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
policy_file=$scratch/policies.json
cmake -S "$repo" -B "$bench_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQX_BUILD_TESTS=OFF \
  -DUPDATER_PROD_API_HOST="$host" -DUPDATER_POLICY_FILE="$policy_file" -DUPDATER_POLICY_FILE_USER_OWNED=ON \
  >"$scratch/configure.log" 2>&1 || { cat "$scratch/configure.log" >&2; exit 1; }
cmake --build "$bench_dir" --target quarix-vdi-updater -j "$jobs" >"$scratch/build.log" 2>&1 ||
  { cat "$scratch/build.log" >&2; exit 1; }
updater=$bench_dir/quarix-vdi-updater
own_version=$(sed -n 's/^UPDATER_PRODUCT_VERSION:STRING=//p' "$bench_dir/CMakeCache.txt")
manifest_path=/api/v3/getDesktopInstallerManifest
# An answer that offers the version the updater already has: the process
# asks, compares and exits, so its whole run ends right after the request.
# (With a size and a digest, so that a site's update source takes the same answer below.)
offer=$(python3 -c 'import json, sys; print(json.dumps({"title": "", "type": "supported", "apps": [{
  "appVersion": sys.argv[1], "msiDownloadUrl": "p.msi", "msiSize": 1, "msiSha512": "AAAA"}]}))' "$own_version")
manifest=$(python3 -c 'import json, sys; print(json.dumps({"status": 200, "body": sys.argv[1]}))' "$offer")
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

section "The update check: the vendor's service against a site's update source (UpdateSource policy)"
# The same answer (nothing newer offered) from the manifest service (POST), from an https file on
# the same test service (GET) and from a file in a folder; the three runs take turns, so the
# machine's noise falls on each alike.
mkdir -p "$scratch/site"
printf '%s' "$offer" >"$scratch/site/offer.json"
curl -sS -o /dev/null "$QX_TEST_PLAIN_URL/__route?path=/site/offer.json" --data-binary "$manifest"
python3 - "$updater" "$startup_runs" "$policy_file" "$QX_TEST_URL/site/offer.json" "$scratch/site/offer.json" <<'EOF'
import json, statistics, subprocess, sys, time
updater, runs, policy_file, url, folder_file = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4], sys.argv[5]
variants = [("vendor's service", {}), ("https source", {"UpdateSource": url}),
            ("folder source", {"UpdateSource": folder_file})]
times = {name: [] for name, _ in variants}
for turn in range(runs + 2):
    for name, policies in variants:
        with open(policy_file, "w") as f:
            json.dump(policies, f)
        start = time.perf_counter()
        out = subprocess.run([updater], check=True, capture_output=True, text=True).stdout
        if turn >= 2:  # two warm-up turns
            times[name].append(time.perf_counter() - start)
        if turn == 0:
            print("%s: %s" % (name, out.strip().splitlines()[-1] if out.strip() else "(no output)"))
base = statistics.median(times[variants[0][0]])
for name, _ in variants:
    t = times[name]
    print("%-16s %d runs: median %.1f ms, mean %.1f ms, min %.1f ms; median / the vendor's %.2f" % (
        name, len(t), statistics.median(t) * 1e3, statistics.mean(t) * 1e3, min(t) * 1e3,
        statistics.median(t) / base))
EOF
rm -f "$policy_file"
echo "GETs of the https source the service recorded: $(curl -sS "$QX_TEST_PLAIN_URL/__requests?path=/site/offer.json" |
  python3 -c 'import json, sys; print(len(json.load(sys.stdin)))')"

section "Bypass wildcard matching"
if [ -x "$native_dir/bench/wildcard_bench" ]; then
  "$native_dir/bench/wildcard_bench"
else
  echo "not built (no $native_dir/bench/wildcard_bench)"
fi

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
