#!/usr/bin/env bash
# What a call of the npm-installed command costs: `kestrova-cli --version` against the bare binary
# of the same package, in one hyperfine run. After the installer (`npx ... install -y`, which puts
# the binary in the command's place) the target is at most 1.3x; after a plain `npm install -g`
# (the command stays the sh launcher, which execs the binary) at most 2x. The releases are
# published to a private Verdaccio on 127.0.0.1 for the installer to fetch.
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
registry_pid=
cleanup() {
  if [ -n "$registry_pid" ]; then kill "$registry_pid" 2>/dev/null && wait "$registry_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

# The registry, with the two packages of this release published, until this script ends.
node -e '
  const { startRegistry, publish } = require(process.argv[1]);
  (async () => {
    const registry = await startRegistry(process.argv[2], process.argv[3]);
    for (const tarball of process.argv.slice(5)) publish(registry, tarball);
    require("node:fs").writeFileSync(process.argv[4], registry.url);
    process.on("SIGTERM", () => registry.stop().then(() => process.exit(0)));
  })().catch((error) => { console.error(error.message); process.exit(1); });
' "$root/tests/npm/registry.js" "$root/.tools/verdaccio-6.8.0/node_modules/.bin/verdaccio" "$work/registry" \
  "$work/registry.url" "$platform_tgz" "$main_tgz" &
registry_pid=$!
for _ in $(seq 600); do
  [ -s "$work/registry.url" ] && break
  kill -0 "$registry_pid" 2>/dev/null || { echo "bench/launcher.sh: the registry did not start" >&2; exit 1; }
  sleep 0.1
done
[ -s "$work/registry.url" ] || { echo "bench/launcher.sh: the registry did not start in time" >&2; exit 1; }

export HOME=$work/home KESTROVA_DISABLE_UPDATE_CHECK=1 npm_config_update_notifier=false npm_config_fund=false \
  npm_config_audit=false npm_config_registry=$(cat "$work/registry.url") npm_config_cache=$work/npm-cache \
  NPM_CONFIG_USERCONFIG=$work/npmrc
mkdir -p "$HOME"
: >"$NPM_CONFIG_USERCONFIG"
package=@zentrovale/kestrova-cli@$version
npm_config_prefix=$work/installed npx -y "$package" install -y >/dev/null 2>&1
npm install -g --prefix "$work/plain" --loglevel=error "$package" >/dev/null
tar -xzf "$platform_tgz" -C "$work" package/bin/kestrova-cli
bare=$work/package/bin/kestrova-cli
installed=$work/installed/bin/kestrova-cli
plain=$work/plain/bin/kestrova-cli
head -c 2 "$(readlink -f "$plain")" | grep -q '#!' || { echo "bench/launcher.sh: $plain is not the launcher" >&2; exit 1; }
head -c 2 "$(readlink -f "$installed")" | grep -q '#!' && { echo "bench/launcher.sh: the installer left the launcher in $installed" >&2; exit 1; }

hyperfine --shell=none --warmup 20 --min-runs 300 --style basic --export-json "$work/results.json" \
  --command-name bare "$bare --version" \
  --command-name installer "$installed --version" \
  --command-name plain-npm-install "$plain --version" \
  >/dev/null

python3 - "$work/results.json" <<'PY'
import json, sys
results = json.load(open(sys.argv[1]))["results"]
baseline = results[0]["mean"]
targets = {"installer": 1.3, "plain-npm-install": 2.0}
print(f"{'command':<18} {'mean':>10} {'ratio':>7}  target")
for r in results:
    ratio = r["mean"] / baseline
    target = targets.get(r["command"])
    mark = "" if not target else f"  {target}x" + ("  OVER" if ratio > target else "")
    print(f"{r['command']:<18} {r['mean'] * 1e3:>8.3f}ms {ratio:>6.2f}x{mark}")
PY
