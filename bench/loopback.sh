# Sourced (from the top of the tree) by the benchmarks that talk to a loopback server of their
# own: the benchmark tools, a work folder that is removed on exit together with the server, no proxies of the caller's, the server started from
# a program that prints its base URL and serves until its standard input closes, and timing
# under GNU time.
bash scripts/install-deps.sh --bench
work=$(mktemp -d "${TMPDIR:-/tmp}/kestrova-bench-XXXXXX")
server_pid=
cleanup() {
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
# No proxy of the caller's may stand between the clients and the loopback server.
unset http_proxy HTTP_PROXY https_proxy HTTPS_PROXY all_proxy ALL_PROXY

# start_server PROGRAM [ARGS...]: runs the server in the background and sets $base to its URL.
start_server() {
  mkfifo "$work/server-in"
  "$@" <"$work/server-in" >"$work/server-out" &
  server_pid=$!
  exec 3>"$work/server-in"  # the server runs until this closes
  for _ in $(seq 100); do [ -s "$work/server-out" ] && break; sleep 0.05; done
  base=$(head -n1 "$work/server-out")
  [ -n "$base" ] || { echo "$(basename "$0"): the loopback server did not start" >&2; exit 1; }
}

# measure FILE COMMAND...: runs the command under GNU time, its output in $work/measured-out, and
# appends "seconds max-rss-KiB" to FILE.
measure() {
  local out=$1
  shift
  /usr/bin/time -f "%e %M" -o "$work/time" "$@" >"$work/measured-out"
  cat "$work/time" >>"$out"
}
