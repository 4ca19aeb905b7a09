# Sourced by scripts/demo and the benchmarks: a throwaway nginx serving one
# directory as static files on 127.0.0.1, with its config, logs and pid in a
# directory of the caller's.
#
#   start_static_server ROOT STATE_DIR PROBE_PATH
#       tries random high ports until nginx answers PROBE_PATH (a file under
#       ROOT, e.g. "/channels/dev/linux-x86_64/manifest.json"); sets
#       static_server_port and static_server_pid, or returns 1.
#   stop_static_server
#       stops it (safe to call twice, and from an EXIT trap).

static_server_pid=""
static_server_port=""

stop_static_server() {
  if [ -n "$static_server_pid" ]; then
    kill "$static_server_pid" 2>/dev/null || true
    wait "$static_server_pid" 2>/dev/null || true
    static_server_pid=""
  fi
}

_write_static_server_config() {
  local root=$1 state=$2 port=$3
  cat >"$state/nginx.conf" <<CONF
daemon off;
master_process off;
worker_processes 1;
pid $state/nginx.pid;
error_log $state/error.log;
events { worker_connections 64; }
http {
  access_log off;
  sendfile on;
  default_type application/octet-stream;
  client_body_temp_path $state/body;
  proxy_temp_path $state/proxy;
  fastcgi_temp_path $state/fastcgi;
  uwsgi_temp_path $state/uwsgi;
  scgi_temp_path $state/scgi;
  server {
    listen 127.0.0.1:$port;
    root $root;
  }
}
CONF
}

start_static_server() {
  local root=$1 state=$2 probe=$3 nginx_bin
  nginx_bin=$(command -v nginx || echo /usr/sbin/nginx)
  mkdir -p "$state"
  for _ in $(seq 20); do
    static_server_port=$((20000 + RANDOM % 40000))
    _write_static_server_config "$root" "$state" "$static_server_port"
    "$nginx_bin" -p "$state" -c "$state/nginx.conf" -e "$state/error.log" \
      >>"$state/out.log" 2>&1 </dev/null &
    static_server_pid=$!
    for _ in $(seq 50); do
      kill -0 "$static_server_pid" 2>/dev/null || break
      if curl -fsS -o /dev/null --max-time 2 "http://127.0.0.1:$static_server_port$probe" 2>/dev/null; then
        return 0
      fi
      sleep 0.1
    done
    stop_static_server  # the port was taken, or nginx is slow: try another
  done
  echo "nginx did not start; see $state/error.log" >&2
  return 1
}
