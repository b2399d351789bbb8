#!/bin/sh
# Starts or stops the test service for one test run.
#
#   testing/services.sh start ENVFILE [FILES_DIR]
#       Starts the service in the background and waits until it has written
#       ENVFILE (shell export lines; `. ENVFILE` to use them). Certificates
#       go to ENVFILE.d/, the service's output to ENVFILE.log.
#   testing/services.sh stop ENVFILE
#       Stops the service started with the same ENVFILE.
set -eu

here=$(cd "$(dirname "$0")" && pwd)
usage() { echo "usage: $0 start|stop ENVFILE [FILES_DIR]" >&2; exit 2; }
[ $# -ge 2 ] || usage
command=$1
env_file=$2
pid_file=$env_file.pid

start() {
  files=${1:-}
  if [ -f "$pid_file" ] && kill -0 "$(cat "$pid_file")" 2>/dev/null; then
    echo "test service already running (pid $(cat "$pid_file")); stop it first" >&2
    exit 1
  fi
  rm -f "$env_file"
  mkdir -p "$env_file.d"
  set -- --env-file "$env_file" --workdir "$env_file.d"
  [ -z "$files" ] || set -- "$@" --files "$files"
  python3 "$here/server/test_service.py" "$@" >"$env_file.log" 2>&1 &
  echo $! >"$pid_file"
  waited=0
  while [ ! -f "$env_file" ]; do
    if ! kill -0 "$(cat "$pid_file")" 2>/dev/null; then
      echo "test service failed to start; its output ($env_file.log):" >&2
      cat "$env_file.log" >&2
      rm -f "$pid_file"
      exit 1
    fi
    if [ "$waited" -ge 200 ]; then
      echo "test service did not start within 20 s; its output ($env_file.log):" >&2
      cat "$env_file.log" >&2
      stop
      exit 1
    fi
    sleep 0.1
    waited=$((waited + 1))
  done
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
  rm -f "$pid_file" "$env_file"
}

case $command in
  start) start "${3:-}" ;;
  stop) stop ;;
  *) usage ;;
esac
