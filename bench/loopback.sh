# Sourced by the benchmarks that transfer through the loopback server of bench/http_driver.cpp,
# run in a process of its own so that each client's memory is measured alone. Sourcing it makes
# the benchmark's private folder `work`, removed with the server when the benchmark exits.

work=$(mktemp -d "${TMPDIR:-/tmp}/kestrova-bench-XXXXXX")
server_pid=
cleanup() {
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# start_loopback_server DRIVER WORK: serves from WORK until the benchmark exits; sets
# `server_pid` (for the caller's clean-up) and `base`, the server's URL.
start_loopback_server() {
  local driver=$1 work=$2
  mkfifo "$work/server-in"
  "$driver" serve <"$work/server-in" >"$work/server-out" &
  server_pid=$!
  exec 3>"$work/server-in"  # the server runs until this closes
  for _ in $(seq 100); do [ -s "$work/server-out" ] && break; sleep 0.05; done
  base=$(head -n1 "$work/server-out")
  [ -n "$base" ] || { echo "$(basename "$0"): the loopback server did not start" >&2; exit 1; }
}

# measure OUT COMMAND...: runs COMMAND under GNU time and appends "seconds max-rss-KiB" to OUT.
measure() {
  local out=$1
  shift
  /usr/bin/time -f "%e %M" -o "$work/time" "$@" >/dev/null
  cat "$work/time" >>"$out"
}
