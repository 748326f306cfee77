#!/usr/bin/env bash
# Foreground cost of the update check. A release build runs capability calls (a schema, a local
# call that fails) and `config show` with the check on while the registry is down or stalling,
# side by side with the same calls with the check off, in one hyperfine run; a second run has
# every call find no cache, so that each claims the refresh and starts the detached process.
# Prints each mean as a multiple of its check-off twin (target: at most 1.1x), then the figures
# of bench/startup.sh for the release build.
# Usage: bench/update-check.sh [path/to/kestrova-cli-versioned]
set -euo pipefail
cd "$(dirname "$0")/.."
cli=${1:-build/kestrova-cli-versioned}
bash scripts/install-deps.sh --bench
[ -x "$cli" ] || { echo "update-check.sh: $cli not built" >&2; exit 1; }
cli=$(cd "$(dirname "$cli")" && pwd)/$(basename "$cli")

work=$(mktemp -d "${TMPDIR:-/tmp}/kestrova-bench-XXXXXX")
stalling_pid=
trap '[ -n "$stalling_pid" ] && kill "$stalling_pid"; rm -rf "$work"' EXIT
unset KESTROVA_API_KEY KESTROVA_ENDPOINT KESTROVA_OUTPUT_PATH CI NPM_CONFIG_REGISTRY

# A registry that takes connections and never answers, and a port where nothing listens.
python3 -u -c '
import socket
server = socket.socket()
server.bind(("127.0.0.1", 0))
server.listen(1024)
print(server.getsockname()[1])
held = []
while True:
    held.append(server.accept()[0])
' >"$work/stalling.port" &
stalling_pid=$!
while [ ! -s "$work/stalling.port" ]; do sleep 0.05; done
stalling=$(cat "$work/stalling.port")
down=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')

# One home per setting, so that each keeps its own cache; `env` starts every command alike.
mkdir -p "$work/off" "$work/down" "$work/stalling" "$work/claiming"
off="env HOME=$work/off KESTROVA_DISABLE_UPDATE_CHECK=1 npm_config_registry=http://127.0.0.1:$down"
on() { echo "env HOME=$work/$1 KESTROVA_DISABLE_UPDATE_CHECK=0 npm_config_registry=http://127.0.0.1:$2"; }
calls=(
  "schema|editing trim-video --schema"
  "local-call|--local editing trim-video --video-url $work/missing.mp4 --start-time 1 --end-time 5"
  "config-show|config show"
)

# name, environment, arguments for every call under the given settings.
commands() {
  local setting
  for call in "${calls[@]}"; do
    for setting in "$@"; do
      echo "${setting%%=*}/${call%%|*}"
      echo "${setting#*=} $cli ${call#*|}"
    done
  done
}

run_hyperfine() {
  local json=$1 prepare=$2
  shift 2
  local args=()
  while read -r name && read -r command; do args+=(--command-name "$name" "$command"); done < <(commands "$@")
  # The local call fails by design (no such clip): its failure is what is measured.
  hyperfine --shell=none --ignore-failure --warmup 20 --min-runs 150 --style basic --prepare "$prepare" \
    --export-json "$json" "${args[@]}" >/dev/null
}

# Steady state: after the first call the cache holds a fresh "checking" or "error" entry.
run_hyperfine "$work/steady.json" true "off=$off" "down=$(on down "$down")" "stalling=$(on stalling "$stalling")"
# No cache before each call: every call claims the refresh and starts it.
run_hyperfine "$work/claiming.json" "rm -f $work/claiming/.kestrova/update-check.json" \
  "off=$off" "claiming=$(on claiming "$down")"

python3 - "$work/steady.json" "$work/claiming.json" <<'PY'
import json, sys
print(f"{'command':<24} {'mean':>10} {'ratio':>7}")
for path in sys.argv[1:]:
    results = {r["command"]: r["mean"] for r in json.load(open(path))["results"]}
    for name, mean in results.items():
        setting, call = name.split("/", 1)
        if setting == "off":
            continue
        ratio = mean / results["off/" + call]
        mark = "" if ratio <= 1.1 else "  over 1.1x"
        print(f"{name:<24} {mean * 1e3:>8.3f}ms {ratio:>6.2f}x{mark}")
PY

echo
bash bench/startup.sh "$cli"
