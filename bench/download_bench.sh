#!/bin/bash
# Compares the updater's download (HTTPS, SHA-512 during the copy, size and
# digest checks) with `curl -o` followed by `sha512sum`, on one body served
# over HTTPS on loopback by the test service. Prints the throughput of each,
# their ratio and the updater's peak resident memory. A measurement, not a
# test: it passes no judgement.
#
#   bench/download_bench.sh BUILD_DIR [SIZE_BYTES]
#
# BUILD_DIR is a native build that holds bench/download_bench. SIZE_BYTES
# defaults to 1 GiB; the body is written to disk twice (once per tool)
# under a scratch folder that is removed at the end.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
build_dir=${1:?usage: $0 BUILD_DIR [SIZE_BYTES]}
size=${2:-1073741824}
driver=$build_dir/bench/download_bench
[ -x "$driver" ] || { echo "no $driver: build the native preset first" >&2; exit 2; }

scratch=$(mktemp -d /tmp/qx-download-bench.XXXXXX)
env_file=$scratch/env
cleanup() {
  bash "$here/../testing/services.sh" stop "$env_file" || true
  rm -rf "$scratch"
}
trap cleanup EXIT

bash "$here/../testing/services.sh" start "$env_file"
# shellcheck disable=SC1090
. "$env_file"
export SSL_CERT_FILE=$QX_TEST_CA

url="$QX_TEST_URL/bench/package.msi?size=$size"
digest=$(curl -sS --cacert "$QX_TEST_CA" "$QX_TEST_URL/__sha512?size=$size")

mib=$(awk -v b="$size" 'BEGIN { printf "%.1f", b / 1048576 }')
echo "body: $size bytes ($mib MiB) over HTTPS on loopback"

# The updater's download, under /usr/bin/time for a second view of memory.
mkdir -p "$scratch/cache"
XDG_CACHE_HOME=$scratch/cache /usr/bin/time -v -o "$scratch/time.txt" "$driver" "$url" "$size" "$digest" \
  >"$scratch/native.txt"
native_seconds=$(sed -n 's/^seconds=//p' "$scratch/native.txt")
native_rss=$(sed -n 's/^peak_rss_kib=//p' "$scratch/native.txt")
time_rss=$(sed -n 's/^[[:space:]]*Maximum resident set size (kbytes): //p' "$scratch/time.txt")
rm -f "$(sed -n 's/^path=//p' "$scratch/native.txt")"

# curl, then a separate digest pass over the file it wrote.
curl_start=$(date +%s.%N)
curl -sS --cacert "$QX_TEST_CA" -o "$scratch/curl.msi" "$url"
curl_hex=$(sha512sum -b "$scratch/curl.msi" | cut -d' ' -f1)
curl_end=$(date +%s.%N)
rm -f "$scratch/curl.msi"
curl_digest=$(python3 -c 'import base64, sys; print(base64.b64encode(bytes.fromhex(sys.argv[1])).decode())' "$curl_hex")
[ "$curl_digest" = "$digest" ] || { echo "curl's copy has another digest" >&2; exit 1; }

awk -v b="$size" -v n="$native_seconds" -v c_start="$curl_start" -v c_end="$curl_end" \
    -v rss="$native_rss" -v trss="$time_rss" 'BEGIN {
  c = c_end - c_start
  nt = b / 1048576 / n
  ct = b / 1048576 / c
  printf "updater download + SHA-512: %8.3f s  %8.1f MiB/s\n", n, nt
  printf "curl -o + sha512sum:        %8.3f s  %8.1f MiB/s\n", c, ct
  printf "ratio (updater / curl):     %8.2f\n", nt / ct
  printf "updater peak RSS:           %8d KiB (getrusage), %s KiB (/usr/bin/time)\n", rss, trss
}'
