#!/usr/bin/env bash
# What the npm install costs per call: the globally installed `kestrova-cli --version` against the
# bare binary of the same package (target: at most 1.3x from the second call on, once the binary
# has taken the launcher's place), and, for the record, the Node launcher when it has to stay
# (a global folder the user cannot write). One hyperfine run.
# Usage: bench/launcher.sh [DIST_DIR]   (packed by `make package VERSION=...`; default dist/)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dist=$(cd "${1:-$root/dist}" && pwd)
bash "$root/scripts/install-deps.sh" --bench

platform=$(node -p 'require(process.argv[1]).releasePlatform()' "$root/npm/kestrova-cli/lib/platforms.js")
platform_tgz=$(ls -t "$dist"/zentrovale-kestrova-cli-"$platform"-*.tgz | head -n1)
version=${platform_tgz##*-}
version=${version%.tgz}
main_tgz="$dist/zentrovale-kestrova-cli-$version.tgz"
[ -f "$main_tgz" ] || { echo "bench/launcher.sh: $main_tgz is missing" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/kestrova-bench-XXXXXX")
chmod 755 "$work"
trap 'rm -rf "$work"' EXIT
export HOME=$work/home KESTROVA_DISABLE_UPDATE_CHECK=1 npm_config_update_notifier=false
mkdir -p "$HOME"

# Two global installs from the packed files (the platform package beside the main one, as npm
# would resolve it): one where the launcher takes its place, one it cannot write.
install_global() {
  npm install -g --prefix "$1" --omit=optional --no-audit --no-fund --loglevel=error "$platform_tgz" "$main_tgz" >/dev/null
}
install_global "$work/global"
install_global "$work/locked"
tar -xzf "$platform_tgz" -C "$work" package/bin/kestrova-cli
bare=$work/package/bin/kestrova-cli
global=$work/global/bin/kestrova-cli
"$global" --version >/dev/null  # the first call puts the binary in place
launcher=(env PATH="$PATH" "$work/locked/bin/kestrova-cli")
if [ "$(id -u)" -eq 0 ]; then
  launcher=(setpriv --reuid=nobody --regid=nogroup --clear-groups "${launcher[@]}")
else
  chmod -R a-w "$work/locked/lib/node_modules"
  trap 'chmod -R u+w "$work/locked/lib/node_modules"; rm -rf "$work"' EXIT
fi
"${launcher[@]}" --version >/dev/null

hyperfine --shell=none --warmup 10 --min-runs 100 --style basic --export-json "$work/results.json" \
  --command-name bare "$bare --version" \
  --command-name global "$global --version" \
  --command-name launcher-only "${launcher[*]} --version" \
  >/dev/null

python3 - "$work/results.json" <<'PY'
import json, sys
results = json.load(open(sys.argv[1]))["results"]
baseline = results[0]["mean"]
targets = {"global": 1.3}
print(f"{'command':<14} {'mean':>10} {'ratio':>7}")
for r in results:
    ratio = r["mean"] / baseline
    target = targets.get(r["command"])
    mark = f"  over {target}x" if target and ratio > target else ""
    print(f"{r['command']:<14} {r['mean'] * 1e3:>8.3f}ms {ratio:>6.2f}x{mark}")
PY
