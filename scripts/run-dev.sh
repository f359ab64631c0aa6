#!/usr/bin/env bash
# What `make run` does once `make dev` has built build-dev/velto-desktop: start the dev service
# on 127.0.0.1:3000, start the program against it, and stop the service when the program ends
# (also on Ctrl-C).
#
#   scripts/run-dev.sh [PROGRAM ARGS...]
#
# VELTO_DEV_SERVICE_ARGS adds options to the service, e.g. "--releases DIR --provision-after 10"
# (see `node tools/dev-service/server.mjs --help`). VELTO_PROGRAM runs another program file and
# VELTO_DEV_PORT another port; the dev build itself always talks to port 3000.
set -euo pipefail
cd "$(dirname "$0")/.."

port=${VELTO_DEV_PORT:-3000}
program=${VELTO_PROGRAM:-build-dev/velto-desktop}
read -r -a service_args <<<"${VELTO_DEV_SERVICE_ARGS:-}"

say() { echo "run: $*"; }
fail() {
  echo "run: $*" >&2
  exit 1
}

[[ -x $program ]] || fail "$program does not exist yet: build it with \`make dev\` (\`make run\` does)."
command -v node >/dev/null || fail "node is missing: run scripts/bootstrap.sh (\`make run\` does)."

# Anything already on the port would take the program's requests: the program asks for
# localhost, which may resolve to ::1 before 127.0.0.1.
for host in 127.0.0.1 ::1; do
  if (exec 3<>"/dev/tcp/$host/$port") 2>/dev/null; then
    fail "port $port is already in use on $host (another dev service?); stop that first."
  fi
done

service_pid=
stop_service() {
  if [[ -n $service_pid ]] && kill -0 "$service_pid" 2>/dev/null; then
    kill -TERM "$service_pid" 2>/dev/null || true
    wait "$service_pid" 2>/dev/null || true
    say "dev service stopped."
  fi
}
trap stop_service EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP

node tools/dev-service/server.mjs --port "$port" "${service_args[@]}" &
service_pid=$!

# Wait until the service answers, or report why it did not start.
answers() {
  if command -v curl >/dev/null; then
    curl -fsS -o /dev/null --max-time 1 "http://127.0.0.1:$port/__admin/health" 2>/dev/null
  else
    (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null
  fi
}
for _ in $(seq 100); do
  answers && break
  if ! kill -0 "$service_pid" 2>/dev/null; then
    service_pid=
    fail "the dev service did not start (see its message above)."
  fi
  sleep 0.1
done
answers || fail "the dev service does not answer on 127.0.0.1:$port."

say "the dev service listens on http://127.0.0.1:$port (admin calls under /__admin/)."
say "starting $program; closing its window stops the dev service too (or press Ctrl-C here)."

status=0
"$program" "$@" || status=$?
exit "$status"
