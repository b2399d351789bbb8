# A real HTTPS server for the benchmarks: nginx (Debian package nginx-light)
# on loopback, in the foreground, with its own configuration, pid file and
# logs in a scratch folder, and a certificate for DNS:localhost from a fresh
# test CA (testing/server/certs.py). It offers TLS 1.2, which Wine needs, and
# TLS 1.3. Sourced by the benchmark scripts:
#
#   . bench/nginx.sh
#   bench_nginx_start SCRATCH_DIR ROOT_DIR   # sets BENCH_NGINX_URL (https://localhost:PORT), BENCH_NGINX_CA
#                                            # (ROOT_DIR must be readable by the worker: user nobody under root)
#   ...
#   bench_nginx_stop                         # also safe when nothing was started

bench_nginx_here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
BENCH_NGINX_PID=""

# Installs nginx-light when no nginx is there (the benchmark's one package
# beyond the project's own).
bench_nginx_install() {
  if command -v nginx >/dev/null 2>&1; then return 0; fi
  # shellcheck disable=SC1091
  . "$bench_nginx_here/../scripts/lib.sh"
  qx_install_packages nginx-light
}

bench_nginx_free_port() {
  python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

bench_nginx_start() {
  local dir=$1 root=$2
  bench_nginx_install || { echo "could not install nginx-light" >&2; return 1; }
  mkdir -p "$dir/certs" "$dir/logs" "$dir/temp"
  python3 - "$bench_nginx_here/../testing/server" "$dir/certs" <<'EOF' || return 1
import datetime, sys
sys.path.insert(0, sys.argv[1])
import certs
factory = certs.CertificateFactory(sys.argv[2])
factory.make_ca("test_ca", "Quarix Bench CA")
now = datetime.datetime.now(datetime.timezone.utc)
factory.make_server("localhost", "test_ca", "DNS:localhost", now - datetime.timedelta(days=1),
                    now + datetime.timedelta(days=7))
EOF
  local port
  port=$(bench_nginx_free_port)
  cat >"$dir/nginx.conf" <<EOF
worker_processes 1;
daemon off;
pid $dir/nginx.pid;
error_log $dir/logs/error.log;
events { worker_connections 64; }
http {
  access_log off;
  client_body_temp_path $dir/temp/body;
  proxy_temp_path $dir/temp/proxy;
  fastcgi_temp_path $dir/temp/fastcgi;
  uwsgi_temp_path $dir/temp/uwsgi;
  scgi_temp_path $dir/temp/scgi;
  types { application/octet-stream msi; }
  server {
    listen 127.0.0.1:$port ssl;
    server_name localhost;
    ssl_certificate $dir/certs/localhost.pem;
    ssl_certificate_key $dir/certs/server.key;
    ssl_protocols TLSv1.2 TLSv1.3;
    root $root;
  }
}
EOF
  nginx -p "$dir" -c "$dir/nginx.conf" -e "$dir/logs/error.log" &
  BENCH_NGINX_PID=$!
  BENCH_NGINX_URL=https://localhost:$port
  BENCH_NGINX_CA=$dir/certs/test_ca.pem
  local waited=0
  # Any HTTP answer (the root has no index: 403) means it is serving.
  until curl -sS -o /dev/null --cacert "$BENCH_NGINX_CA" "$BENCH_NGINX_URL/" 2>/dev/null; do
    kill -0 "$BENCH_NGINX_PID" 2>/dev/null || { echo "nginx did not start:" >&2; cat "$dir/logs/error.log" >&2; return 1; }
    waited=$((waited + 1))
    [ "$waited" -lt 100 ] || { echo "nginx did not answer within 10 s" >&2; return 1; }
    sleep 0.1
  done
}

bench_nginx_stop() {
  [ -n "$BENCH_NGINX_PID" ] || return 0
  # The master ends its worker on SIGQUIT (graceful) or SIGTERM (at once).
  kill -TERM "$BENCH_NGINX_PID" 2>/dev/null || true
  wait "$BENCH_NGINX_PID" 2>/dev/null || true
  BENCH_NGINX_PID=""
}
