# Sourced by the package tests: the tally of their named checks, the dev service serving a
# release folder, and the version of a build folder that one of them relinks under another
# version for a while.

passed=0 failed=0
pass() { passed=$((passed + 1)); echo "  ok   $1"; }
fail() { failed=$((failed + 1)); echo "  FAIL $1"; }
# check NAME CONDITION...: the condition's outcome, tallied under NAME; false when it failed.
check() {
  local name=$1
  shift
  if "$@"; then pass "$name"; else fail "$name"; return 1; fi
}
# end_checks WHAT: the tally's line; true when nothing failed.
end_checks() {
  echo "$1: $passed passed, $failed failed"
  ((failed == 0))
}

# configured_version BUILD: the version BUILD is configured with.
configured_version() { sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$1/CMakeCache.txt"; }
# restore_version BUILD VERSION JOBS, from the repository root: BUILD back at its own VERSION
# (the program relinked) when it was left configured with another.
restore_version() {
  local build=$1 version=$2 jobs=$3
  [ "$(configured_version "$build")" != "$version" ] || return 0
  cmake -S . -B "$build" -UVELTO_VERSION >/dev/null
  cmake --build "$build" -j "$jobs" --target velto-desktop >/dev/null
}

# serve FOLDER PORT: the dev service (of the caller's $repo) offering FOLDER on PORT, once it
# answers; its pid joins the caller's services.
serve() {
  node "$repo/tools/dev-service/server.mjs" --port "$2" --releases "$1" --quiet >/dev/null &
  services+=($!)
  local tries
  for tries in $(seq 100); do
    curl -sf "http://127.0.0.1:$2/__admin/health" >/dev/null && return 0
    sleep 0.1
  done
  echo "the dev service did not start on port $2" >&2
  return 1
}
