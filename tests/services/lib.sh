# Shared parts of the service scripts: a private folder per service and a free port on 127.0.0.1.
set -eu
: "${VESPERA_SERVICES_DIR:?}"
svc_dir="$VESPERA_SERVICES_DIR/$SERVICE"
svc_env="$VESPERA_SERVICES_DIR/$SERVICE.env"

free_port() {
  /usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1]); s.close()'
}

wait_port() { # port seconds
  local i
  for i in $(seq 1 $(( $2 * 10 ))); do
    (exec 3<>/dev/tcp/127.0.0.1/"$1") 2>/dev/null && return 0
    sleep 0.1
  done
  echo "$SERVICE did not open port $1" >&2
  return 1
}

stop_pid() {
  if [ -f "$svc_dir/pid" ]; then
    kill "$(cat "$svc_dir/pid")" 2>/dev/null || true
    for _ in $(seq 1 50); do kill -0 "$(cat "$svc_dir/pid")" 2>/dev/null || break; sleep 0.1; done
    kill -9 "$(cat "$svc_dir/pid")" 2>/dev/null || true
  fi
  rm -rf "$svc_dir" "$svc_env"
}
