#!/bin/sh
# Starts or stops a real squid on loopback that asks for Basic proxy
# credentials, for the proxy-authentication tests, and lets everything through
# on a second port, for the tests of proxies from the user's settings.
#
#   testing/squid.sh start ENVFILE
#       Starts squid and waits until it answers; writes ENVFILE with
#       QX_TEST_AUTH_PROXY (http://127.0.0.1:P, no credentials in it),
#       QX_TEST_AUTH_PROXY_USER and QX_TEST_AUTH_PROXY_PASSWORD, the open
#       port's QX_TEST_OPEN_PROXY and QX_TEST_PROXY_ACCESS_LOG. Its
#       configuration, password file and logs go to ENVFILE.d/ (as root, to a
#       folder of its own under /tmp that squid's user can reach, named in
#       ENVFILE.dir).
#   testing/squid.sh stop ENVFILE
#       Stops the squid started with the same ENVFILE.
set -eu

usage() { echo "usage: $0 start|stop ENVFILE" >&2; exit 2; }
[ $# -eq 2 ] || usage
command=$1
env_file=$2
dir=$env_file.d
pid_file=$env_file.pid
helper=/usr/lib/squid/basic_ncsa_auth
# Characters that need percent-encoding in a URL.
user=qx-tester
password='S3cr3t:p@ss-w0rd'

free_port() {
  python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

start() {
  command -v squid >/dev/null || { echo "squid is not installed" >&2; exit 1; }
  [ -x "$helper" ] || { echo "$helper is missing" >&2; exit 1; }
  rm -f "$env_file"
  # Run as root, squid switches to its own user, which must reach its files:
  # the caller's folder may be closed to other users (mktemp -d makes 0700).
  if [ "$(id -u)" -eq 0 ]; then
    dir=$(mktemp -d /tmp/qx-squid.XXXXXX)
    chmod 755 "$dir"
    echo "$dir" >"$env_file.dir"
  fi
  mkdir -p "$dir"
  port=$(free_port)
  open_port=$(free_port)
  printf '%s:%s\n' "$user" "$(openssl passwd -1 "$password")" >"$dir/passwd"
  cat >"$dir/squid.conf" <<CONF
http_port 127.0.0.1:$port
http_port 127.0.0.1:$open_port name=open
pid_filename $dir/squid.pid
cache_log $dir/cache.log
access_log stdio:$dir/access.log
coredump_dir $dir
cache deny all
netdb_filename none
shutdown_lifetime 1 seconds
auth_param basic program $helper $dir/passwd
auth_param basic realm qx-test
acl open_port myportname open
http_access allow open_port
acl authenticated proxy_auth REQUIRED
http_access allow authenticated
http_access deny all
CONF
  if [ "$(id -u)" -eq 0 ]; then
    echo "cache_effective_user proxy" >>"$dir/squid.conf"
    chown -R proxy "$dir"
  fi
  squid -f "$dir/squid.conf" -N -d0 >"$dir/squid.out" 2>&1 &
  echo $! >"$pid_file"
  waited=0
  # Ready once it asks for credentials.
  until curl -s -o /dev/null -w '%{http_code}' -x "http://127.0.0.1:$port" http://127.0.0.1:9/ 2>/dev/null |
      grep -q 407; do
    if ! kill -0 "$(cat "$pid_file")" 2>/dev/null || [ "$waited" -ge 200 ]; then
      echo "squid did not start; its log ($dir/cache.log):" >&2
      cat "$dir/cache.log" "$dir/squid.out" >&2 2>/dev/null || true
      stop
      exit 1
    fi
    sleep 0.1
    waited=$((waited + 1))
  done
  {
    echo "export QX_TEST_AUTH_PROXY=http://127.0.0.1:$port"
    echo "export QX_TEST_AUTH_PROXY_USER='$user'"
    echo "export QX_TEST_AUTH_PROXY_PASSWORD='$password'"
    echo "export QX_TEST_OPEN_PROXY=http://127.0.0.1:$open_port"
    echo "export QX_TEST_PROXY_ACCESS_LOG=$dir/access.log"
  } >"$env_file"
}

stop() {
  [ -f "$pid_file" ] || return 0
  pid=$(cat "$pid_file")
  if kill "$pid" 2>/dev/null; then
    waited=0
    while kill -0 "$pid" 2>/dev/null && [ "$waited" -lt 50 ]; do
      sleep 0.1
      waited=$((waited + 1))
    done
    kill -9 "$pid" 2>/dev/null || true
  fi
  rm -f "$pid_file"
  if [ -f "$env_file.dir" ]; then
    rm -rf "$(cat "$env_file.dir")"
    rm -f "$env_file.dir"
  fi
}

case $command in
  start) start ;;
  stop) stop ;;
  *) usage ;;
esac
