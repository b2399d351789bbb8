#!/usr/bin/env bash
# Checks of the release command (scripts/release), with real builds and a real osslsigncode:
#  - two release builds, from two copies of the sources in two folders, the second with another
#    SOURCE_DATE_EPOCH, time zone, locale and umask, give the same executable byte for byte;
#  - signed with a throwaway test CA and code-signing certificate made here, and time-stamped by a
#    local RFC 3161 server, the executable verifies against that CA, not against another one, and
#    not after one byte is changed; removing the signature gives back the unsigned build; the
#    password shows up in no output;
#  - with --wine, the signed executable runs the end-to-end "no update" case under Wine.
#
#   tests/release/release_test.sh WORKDIR [--wine]
#
# The builds are made for the test service's host when QX_TEST_URL is set (as the end-to-end run
# needs); --wine also needs WINEPREFIX, trusting the test service's CA. Ends with
# "release: N passed, N failed".
set -uo pipefail
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
WORK=${1:?usage: $0 WORKDIR [--wine]}
WINE_RUN=0
[ "${2:-}" = "--wine" ] && WINE_RUN=1
mkdir -p "$WORK"
WORK=$(cd "$WORK" && pwd)

PASSED=0
FAILED=0
check() {
  local name=$1
  shift
  if "$@"; then
    PASSED=$((PASSED + 1))
    echo "PASS $name"
  else
    FAILED=$((FAILED + 1))
    echo "FAIL $name"
  fi
}
finish() {
  echo "release: $PASSED passed, $FAILED failed"
  [ "$FAILED" -eq 0 ] && [ "$PASSED" -gt 0 ]
  exit
}
same_bytes() {
  cmp "$1" "$2" >/dev/null && return 0
  echo "  $1 and $2 differ ($(cmp -l "$1" "$2" 2>/dev/null | wc -l) bytes; first: offset, octal values):"
  cmp -l "$1" "$2" 2>&1 | head -5 | sed 's/^/    /'
  return 1
}

# A throwaway CA and code-signing certificate; the key's password is random and stays in variables.
KEYS=$WORK/keys
mkdir -p "$KEYS"
PASSWORD=$(openssl rand -hex 24)
make_keys() (
  cd "$KEYS" || exit 1
  openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 2 -subj "/CN=Quarix Release Test CA" \
    -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign &&
  openssl req -x509 -newkey rsa:2048 -nodes -keyout other-ca.key -out other-ca.pem -days 2 \
    -subj "/CN=Quarix Release Test CA" -addext basicConstraints=critical,CA:TRUE &&
  openssl req -newkey rsa:2048 -nodes -keyout signer.key -out signer.csr -subj "/CN=Quarix Release Test Signer" &&
  printf 'basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\nextendedKeyUsage=codeSigning\n' >signer.ext &&
  openssl x509 -req -in signer.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 -extfile signer.ext \
    -out signer.pem &&
  openssl pkcs12 -export -inkey signer.key -in signer.pem -certfile ca.pem -out signer.p12 \
    -passout fd:3 3< <(printf '%s\n' "$PASSWORD") &&
  rm -f ca.key other-ca.key signer.key
) >"$WORK/keys.log" 2>&1
check "test CA and code-signing certificate made" make_keys || { cat "$WORK/keys.log"; finish; }

# A local RFC 3161 time-stamp server with its own CA.
TSA_PID=""
trap '[ -z "$TSA_PID" ] || kill "$TSA_PID" 2>/dev/null' EXIT
start_tsa() {
  python3 "$ROOT/tests/release/tsa_server.py" "$WORK/tsa" >"$WORK/tsa.url" 2>"$WORK/tsa.log" &
  TSA_PID=$!
  local waited=0
  while [ ! -s "$WORK/tsa.url" ]; do
    kill -0 "$TSA_PID" 2>/dev/null && [ $waited -lt 100 ] || { cat "$WORK/tsa.log"; return 1; }
    sleep 0.1
    waited=$((waited + 1))
  done
  TSA_URL=$(head -n 1 "$WORK/tsa.url")
}
check "time-stamp server started" start_tsa || finish

OPTIONS=()
[ -z "${QX_TEST_URL:-}" ] || OPTIONS+=(-DUPDATER_PROD_API_HOST="${QX_TEST_URL#https://}")

# A wrong password is refused before anything is built.
wrong_password_refused() {
  QX_SIGN_PASSWORD=wrong-$PASSWORD "$ROOT/scripts/release" --pkcs12 "$KEYS/signer.p12" \
    --build-dir "$WORK/never" --out "$WORK/never.exe" >"$WORK/wrong.log" 2>&1 && return 1
  grep -q "cannot open the PKCS#12 file" "$WORK/wrong.log" && [ ! -e "$WORK/never.exe" ] &&
    [ ! -e "$WORK/never/CMakeCache.txt" ] || { cat "$WORK/wrong.log"; return 1; }
}
check "a wrong password is refused before building" wrong_password_refused

# Build A: this checkout, signed (password from the environment) and time-stamped.
build_a() {
  QX_SIGN_PKCS12=$KEYS/signer.p12 QX_SIGN_PASSWORD=$PASSWORD "$ROOT/scripts/release" --timestamp-url "$TSA_URL" \
    --build-dir "$WORK/a" --out "$WORK/a-dist/quarix-vdi-updater.exe" "${OPTIONS[@]}" >"$WORK/a.log" 2>&1 ||
    { cat "$WORK/a.log"; return 1; }
  grep -q "^release: signed executable: .*time-stamped by $TSA_URL" "$WORK/a.log" || { cat "$WORK/a.log"; return 1; }
}
check "release build A (signed, time-stamped)" build_a

# Build B: a copy of the sources elsewhere, another time stamp, time zone, locale and umask, no certificate.
other_locale() {
  local l
  for l in de_AT.utf8 pt_PT.utf8 C.utf8; do
    locale -a 2>/dev/null | grep -qix "$l" && { echo "$l"; return; }
  done
  echo C
}
build_b() {
  rm -rf "$WORK/src-b"
  mkdir -p "$WORK/src-b"
  (cd "$ROOT" && git ls-files -z --cached --others --exclude-standard | tar -c --null -T -) |
    tar -x -C "$WORK/src-b" || return 1
  (umask 027
   export SOURCE_DATE_EPOCH=$(( ${SOURCE_DATE_EPOCH:-1700000000} + 86400 * 400 ))
   export TZ=Pacific/Kiritimati LC_ALL=$(other_locale) LANG=$(other_locale)
   unset QX_SIGN_PKCS12 QX_SIGN_PASSWORD QX_SIGN_TIMESTAMP_URL
   "$WORK/src-b/scripts/release" --build-dir "$WORK/b" --out "$WORK/b-dist/quarix-vdi-updater.exe" \
     "${OPTIONS[@]}") >"$WORK/b.log" 2>&1 || { cat "$WORK/b.log"; return 1; }
  grep -q "is NOT signed" "$WORK/b.log" && same_bytes "$WORK/b/quarix-vdi-updater.exe" "$WORK/b-dist/quarix-vdi-updater.exe" ||
    { cat "$WORK/b.log"; return 1; }
}
check "release build B (other sources folder, build folder, time, locale; unsigned and says so)" build_b

UNSIGNED_A=$WORK/a/quarix-vdi-updater.exe
UNSIGNED_B=$WORK/b/quarix-vdi-updater.exe
SIGNED=$WORK/a-dist/quarix-vdi-updater.exe
[ -f "$UNSIGNED_A" ] && [ -f "$UNSIGNED_B" ] && [ -f "$SIGNED" ] || finish

check "the two unsigned builds are identical byte for byte" same_bytes "$UNSIGNED_A" "$UNSIGNED_B"

no_password_in_output() { ! grep -rqF "$PASSWORD" "$WORK"/*.log "$WORK"/a/release-*.log; }
check "the password appears in no output" no_password_in_output

verifies() {
  osslsigncode verify -CAfile "$2" -TSA-CAfile "$WORK/tsa/tsa-ca.pem" -in "$1" >"$WORK/verify.log" 2>&1
}
signed_verifies() {
  verifies "$SIGNED" "$KEYS/ca.pem" && grep -q "^Signature verification: ok" "$WORK/verify.log" &&
    grep -q "Subject: /CN=Quarix Release Test Signer" "$WORK/verify.log" &&
    grep -q "Message digest algorithm  : SHA256" "$WORK/verify.log" || { cat "$WORK/verify.log"; return 1; }
}
check "the signed executable verifies against the test CA (SHA-256)" signed_verifies
time_stamped() {
  verifies "$SIGNED" "$KEYS/ca.pem" && grep -q "^Timestamp Server Signature verification: ok" "$WORK/verify.log" &&
    [ -s "$WORK/tsa/requests.log" ] || { cat "$WORK/verify.log"; return 1; }
}
check "the signature carries a time stamp from the time-stamp server" time_stamped
check "the signed executable does not verify against another CA" eval '! verifies "$SIGNED" "$KEYS/other-ca.pem"'
check "the unsigned executable does not verify" eval '! verifies "$UNSIGNED_A" "$KEYS/ca.pem"'

tampered_fails() {
  cp "$SIGNED" "$WORK/tampered.exe"
  python3 - "$WORK/tampered.exe" <<'EOF' || return 1
import sys
path = sys.argv[1]
data = bytearray(open(path, "rb").read())
data[len(data) // 2] ^= 0x01   # one bit of one byte in the middle of the code
open(path, "wb").write(data)
EOF
  ! cmp -s "$SIGNED" "$WORK/tampered.exe" && ! verifies "$WORK/tampered.exe" "$KEYS/ca.pem"
}
check "a copy with one byte changed does not verify" tampered_fails

signature_removed_is_unsigned_build() {
  osslsigncode remove-signature -in "$SIGNED" -out "$WORK/removed.exe" >/dev/null 2>&1 &&
    ! cmp -s "$SIGNED" "$WORK/removed.exe" && same_bytes "$WORK/removed.exe" "$UNSIGNED_B"
}
check "removing the signature gives back the unsigned build" signature_removed_is_unsigned_build

if [ "$WINE_RUN" -eq 1 ]; then
  wine_no_update_run() {
    python3 "$ROOT/tests/e2e/e2e_test.py" --exe "$SIGNED" --wine -k test_not_newer_prints_lines_and_exits_0 \
      >"$WORK/wine.log" 2>&1
    local rc=$?
    cat "$WORK/wine.log"
    [ "$rc" -eq 0 ] && grep -q "^e2e: 1 passed, 0 failed" "$WORK/wine.log"
  }
  check "the signed executable runs under Wine (end-to-end, no update)" wine_no_update_run
fi
finish
