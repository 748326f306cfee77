'use strict';
// The user's whole path through npm against a real registry: two releases published to a local
// Verdaccio behind a loopback proxy that can slow, cut or refuse the tarballs; installed with npx,
// updated with `kestrova-cli update` (interrupted, failing, three at once, shadowed on PATH),
// reinstalled, installed without scripts, into a global folder the user cannot write and from an
// empty cache by many calls at once, and a registry that is down.
// Environment: KESTROVA_NPM_DIST (the packed releases 0.3.0 and 0.3.1), KESTROVA_VERDACCIO.

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const http = require('node:http');
const os = require('node:os');
const path = require('node:path');
const { spawn, spawnSync } = require('node:child_process');
const { freePort, publish, startProxy, startRegistry } = require('./registry.js');

const DIST = process.env.KESTROVA_NPM_DIST;
const VERDACCIO = process.env.KESTROVA_VERDACCIO;
const OLD = '0.3.0';
const NEW = '0.3.1';
const PACKAGE = '@zentrovale/kestrova-cli';

// The user without rights (nobody, when the tests run as root) must reach its own folders: the
// root of the test lies where every folder above it can be passed by everyone.
function traversableByAll(folder) {
  for (let dir = path.resolve(folder); ; dir = path.dirname(dir)) {
    if ((fs.statSync(dir).mode & 0o001) === 0) return false;
    if (dir === path.dirname(dir)) return true;
  }
}
const base = [os.tmpdir(), '/tmp', '/var/tmp'].find((dir) => fs.existsSync(dir) && traversableByAll(dir));
const root = fs.mkdtempSync(path.join(base ?? os.tmpdir(), 'kestrova-npm-e2e-'));
fs.chmodSync(root, 0o755);
let registry;
let proxy;

test.before(async () => {
  assert.ok(DIST && fs.existsSync(DIST), `KESTROVA_NPM_DIST (${DIST}) must hold the packed releases`);
  assert.ok(VERDACCIO && fs.existsSync(VERDACCIO), `KESTROVA_VERDACCIO (${VERDACCIO}): run scripts/install-deps.sh`);
  registry = await startRegistry(VERDACCIO, path.join(root, 'registry'));
  for (const version of [OLD, NEW]) {
    const tarballs = fs.readdirSync(DIST).filter((name) => name.endsWith(`-${version}.tgz`));
    assert.ok(tarballs.length >= 2, `${DIST} has no packages of ${version}`);
    for (const tarball of tarballs) publish(registry, path.join(DIST, tarball));
  }
  proxy = await startProxy(registry);
});

test.after(async () => {
  if (proxy) await proxy.stop();
  if (registry) await registry.stop();
  fs.rmSync(root, { recursive: true, force: true });
});

test.afterEach(async () => {
  if (proxy) await proxy.setTarballs('pass');
});

// A user with a private home (with a Claude Code folder), npm prefix, cache and temp folder.
function newUser(name, extraEnv = {}) {
  const folder = path.join(root, name);
  const user = { home: path.join(folder, 'home'), prefix: path.join(folder, 'prefix'), tmp: path.join(folder, 'tmp') };
  for (const dir of [user.home, user.prefix, user.tmp, path.join(user.home, '.claude')]) fs.mkdirSync(dir, { recursive: true });
  fs.writeFileSync(path.join(folder, 'npmrc'), '');
  user.env = {
    HOME: user.home,
    TMPDIR: user.tmp,
    LANG: 'C.UTF-8',
    PATH: [path.join(user.prefix, 'bin'), path.dirname(process.execPath), '/usr/local/bin', '/usr/bin', '/bin'].join(':'),
    npm_config_registry: proxy.url,
    npm_config_prefix: user.prefix,
    npm_config_cache: path.join(folder, 'npm-cache'),
    NPM_CONFIG_USERCONFIG: path.join(folder, 'npmrc'),
    npm_config_update_notifier: 'false',
    npm_config_fund: 'false',
    npm_config_audit: 'false',
    ...extraEnv,
  };
  user.globalPackage = path.join(user.prefix, 'lib', 'node_modules', PACKAGE);
  user.bin = path.join(user.prefix, 'bin', 'kestrova-cli');
  return user;
}

function run(user, program, args, extraEnv = {}) {
  return spawnSync(program, args, { env: { ...user.env, ...extraEnv }, encoding: 'utf8', timeout: 240_000 });
}

// The same, without waiting: `.child`, and `.ended` (status, signal, output) once it has exited.
function start(user, program, args, { extraEnv = {}, detached = false } = {}) {
  const child = spawn(program, args, { env: { ...user.env, ...extraEnv }, detached, stdio: ['ignore', 'pipe', 'pipe'] });
  let [stdout, stderr] = ['', ''];
  child.stdout.on('data', (chunk) => (stdout += chunk));
  child.stderr.on('data', (chunk) => (stderr += chunk));
  // A program that cannot be started (npm's swap took it away) ends too, with the reason.
  child.on('error', (error) => (stderr += error.message));
  const ended = new Promise((resolve) => child.on('close', (status, signal) => resolve({ status, signal, stdout, stderr })));
  return { child, ended };
}

// Runs `count` calls of `args` at once: their results, each with when it started and ended.
async function atOnce(user, program, args, count) {
  const runs = Array.from({ length: count }, () => {
    const begun = Date.now();
    return start(user, program, args).ended.then((result) => ({ ...result, begun, finished: Date.now() }));
  });
  return Promise.all(runs);
}

function ok(result) {
  assert.equal(result.status, 0, `exit ${result.status} ${result.signal ?? ''}\n${result.stdout}\n${result.stderr}`);
  return result;
}

function json(result) {
  return JSON.parse(ok(result).stdout);
}

function versionOf(user) {
  return ok(run(user, 'kestrova-cli', ['version'])).stdout.split('\n')[0];
}

function stateOf(user) {
  return JSON.parse(fs.readFileSync(path.join(user.home, '.kestrova', 'skills-state.json'), 'utf8'));
}

function skillFolders(user) {
  return [path.join(user.home, '.agents', 'skills', 'kestrova-cli'), path.join(user.home, '.claude', 'skills', 'kestrova-cli')];
}

// Every file under `folder` with its content, for comparing two copies.
function snapshot(folder) {
  if (!fs.existsSync(folder)) return null;
  return Object.fromEntries(fs.readdirSync(folder, { recursive: true }).sort()
    .filter((name) => fs.statSync(path.join(folder, name)).isFile())
    .map((name) => [name, fs.readFileSync(path.join(folder, name), 'utf8')]));
}

function isBinary(file) {
  return fs.readFileSync(file).subarray(0, 4).equals(Buffer.from([0x7f, 0x45, 0x4c, 0x46]));
}

// A one-second clip made with ffmpeg, probed locally: a real capability document.
function capabilityDocument(user) {
  const clip = path.join(user.tmp, 'clip.mp4');
  if (!fs.existsSync(clip)) {
    ok(spawnSync('ffmpeg', ['-v', 'error', '-f', 'lavfi', '-i', 'testsrc=size=64x48:rate=5:duration=1', '-c:v', 'mpeg4', '-y', clip]));
  }
  const document = json(run(user, 'kestrova-cli', ['--local', 'video', 'probe-video-metadata', '--video-url', clip]));
  assert.equal(document.error, undefined, JSON.stringify(document));
  return document;
}

async function waitFor(condition, what, limitMs = 20_000) {
  const deadline = Date.now() + limitMs;
  while (!condition()) {
    if (Date.now() > deadline) assert.fail(`timed out waiting for ${what}`);
    await new Promise((resolve) => setTimeout(resolve, 200));
  }
}

const user = {};

test(`npx ${PACKAGE}@${OLD} install -y installs the tool and the skills`, () => {
  Object.assign(user, newUser('main'));
  const installed = ok(run(user, 'npx', ['-y', `${PACKAGE}@${OLD}`, 'install', '-y']));
  assert.match(installed.stdout, new RegExp(`✓ kestrova-cli ${OLD} installed: ${user.bin}`));
  assert.match(installed.stdout, /Next step: kestrova-cli init/);
  // The installer put the binary in the launcher's place: calls never start sh or node.
  assert.ok(isBinary(fs.realpathSync(user.bin)));
  assert.equal(versionOf(user), `kestrova-cli ${OLD}`);
  for (const folder of skillFolders(user)) {
    assert.deepEqual(snapshot(folder), snapshot(path.join(user.globalPackage, 'skills', 'kestrova-cli')));
  }
  // The reference was written by this release's binary: its flags are the schema's parameters.
  const reference = fs.readFileSync(path.join(skillFolders(user)[0], 'references', 'editing', 'trim-video.md'), 'utf8');
  const schema = run(user, 'kestrova-cli', ['editing', 'trim-video', '--schema', '--cloud'], { KESTROVA_DISABLE_UPDATE_CHECK: '1' });
  for (const [name, property] of Object.entries(JSON.parse(ok(schema).stdout).input_schema.properties)) {
    assert.ok(reference.includes(`\`--${name.replace(/_/g, '-')}\``), name);
    if (!['callback_args', 'client_token'].includes(name)) assert.ok(reference.includes(property.description), name);
  }
  assert.match(fs.readFileSync(path.join(skillFolders(user)[0], 'references', 'README.md'), 'utf8'), new RegExp(`kestrova-cli ${OLD}`));
  assert.equal(stateOf(user).version, OLD);
  assert.equal(stateOf(user).skills_dir, skillFolders(user)[0]);
});

test('the newer release is reported by version --check, update --check and in documents', () => {
  const check = json(run(user, 'kestrova-cli', ['version', '--check']));
  assert.deepEqual([check.current, check.latest, check.has_update], [OLD, NEW, true]);
  const update = json(run(user, 'kestrova-cli', ['update', '--check', '--json']));
  assert.deepEqual([update.action, update.latest, update.has_update], ['check', NEW, true]);
  assert.deepEqual([update.skills_status.current, update.skills_status.target], [OLD, NEW]);
  const notice = capabilityDocument(user)._notice;
  assert.deepEqual([notice?.update?.current, notice?.update?.latest], [OLD, NEW]);
});

// The tool that works after an update that did not finish: its version, which the skills state
// must match, and nothing of a half install beside the package.
function assertWholeInstall(someone, what) {
  const version = versionOf(someone).replace('kestrova-cli ', '');
  assert.ok([OLD, NEW].includes(version), `${what}: ${version}`);
  assert.equal(stateOf(someone).version, version, what);
  assert.deepEqual(fs.readdirSync(path.join(someone.prefix, 'lib', 'node_modules')).sort(), ['.kestrova-cli-install.lock', '@zentrovale'], what);
  assert.deepEqual(fs.readdirSync(path.join(someone.prefix, 'lib', 'node_modules', '@zentrovale')), ['kestrova-cli'], what);
  return version;
}

test('an update stopped by TERM, INT or a hang-up of its process group leaves a working tool', async () => {
  await proxy.setTarballs({ slow: 8000 });
  for (const signal of ['SIGTERM', 'SIGINT', 'SIGHUP']) {
    for (const delay of [500, 1000, 2000]) {
      const what = `${signal} after ${delay} ms`;
      // Its own process group, as a terminal's foreground job has; the hang-up goes to all of it.
      const update = start(user, 'kestrova-cli', ['update'], { detached: true });
      await new Promise((resolve) => setTimeout(resolve, delay));
      process.kill(signal === 'SIGHUP' ? -update.child.pid : update.child.pid, signal);
      const ended = await update.ended;
      assert.notEqual(ended.status, 0, `${what}: ${ended.stdout}`);
      // Stopped before the install began (still checking the registry), it simply ended.
      if (ended.signal !== signal) assert.match(ended.stderr, new RegExp(`interrupted \\(${signal}\\)`), what);
      assert.equal(assertWholeInstall(user, what), OLD, what);
    }
  }
});

test('a tarball cut halfway or refused leaves the old install working, and the update fails', async () => {
  for (const tarballs of ['cut', 500]) {
    await proxy.setTarballs(tarballs);
    const failed = run(user, 'kestrova-cli', ['update', '--json'], { npm_config_fetch_retries: '0' });
    assert.equal(failed.status, 1, `${tarballs}: ${failed.stdout}${failed.stderr}`);
    const answer = JSON.parse(failed.stdout);
    assert.deepEqual([answer.action, answer.install_status], ['install', 'failed'], tarballs);
    assert.match(answer.error, /npm install -g --prefix .*\.kestrova-cli-stage @zentrovale\/kestrova-cli@0\.3\.1` failed/);
    assert.equal(assertWholeInstall(user, tarballs), OLD, tarballs);
  }
});

// Agents are told to update by every document, so updates come at once, and calls go on meanwhile.
test(`three updates at once install ${NEW} and its skills; calls meanwhile fail only during npm's swap`, async (t) => {
  // A file only the old copy has must not survive the update.
  const stale = path.join(skillFolders(user)[0], 'references', `only-in-${OLD}.md`);
  fs.writeFileSync(stale, 'old');
  let calling = true;
  const calls = [];
  const caller = (async () => {
    while (calling) {
      const begun = Date.now();
      const result = await start(user, 'kestrova-cli', ['--version']).ended;
      calls.push({ ...result, begun, finished: Date.now() });
    }
  })();
  const updates = await atOnce(user, 'kestrova-cli', ['update', '--json'], 3);
  calling = false;
  await caller;

  for (const update of updates) {
    assert.equal(update.status, 0, update.stderr);
    const answer = JSON.parse(update.stdout);
    assert.deepEqual([answer.install_status, answer.skills_action], ['ok', 'installed'], update.stdout);
  }
  assert.equal(versionOf(user), `kestrova-cli ${NEW}`);
  assert.ok(isBinary(fs.realpathSync(user.bin)));
  assert.equal(assertWholeInstall(user, 'three updates'), NEW);
  const shipped = snapshot(path.join(user.globalPackage, 'skills', 'kestrova-cli'));
  assert.match(shipped['references/README.md'], new RegExp(`kestrova-cli ${NEW}`));
  for (const folder of skillFolders(user)) assert.deepEqual(snapshot(folder), shipped);

  // Every call that succeeded printed one of the two versions. The others started while npm swapped
  // the package folder (the command is missing for a moment), or, far rarer, in the instant the
  // binary was renamed over the launcher that sh was about to read: nothing else may fail them.
  for (const call of calls.filter((c) => c.status === 0)) assert.match(call.stdout, /^kestrova-cli version 0\.3\.[01]\n$/);
  const failed = calls.filter((call) => call.status !== 0);
  const missing = failed.filter((call) => /ENOENT/.test(call.stderr));
  for (const call of failed.filter((c) => !missing.includes(c))) assert.match(call.stderr, /^\S*kestrova-cli: \d+: /, call.stderr);
  const span = (list) => (list.length ? Math.max(...list.map((c) => c.finished)) - Math.min(...list.map((c) => c.begun)) : 0);
  t.diagnostic(`calls during three updates: ${calls.length} in ${span(updates)} ms; failed: ${missing.length} while ` +
    `npm swapped the package, within ${span(missing)} ms, and ${failed.length - missing.length} while the binary took ` +
    'the launcher\'s place');

  // The running version changed, so a refresh runs in the background; once it has answered,
  // nothing is announced.
  const cache = path.join(user.home, '.kestrova', 'update-check.json');
  await waitFor(() => {
    const entry = fs.existsSync(cache) ? JSON.parse(fs.readFileSync(cache, 'utf8')) : {};
    return entry.current === NEW && entry.status === 'ready';
  }, 'the refresh of the new version');
  assert.equal(capabilityDocument(user)._notice, undefined);
  assert.equal(json(run(user, 'kestrova-cli', ['version', '--check'])).has_update, false);
});

test('install --skills-only restores deleted skills without reinstalling the tool', () => {
  const binary = fs.statSync(fs.realpathSync(user.bin));
  for (const folder of skillFolders(user)) fs.rmSync(folder, { recursive: true });
  const restored = ok(run(user, 'npx', [PACKAGE, 'install', '--skills-only', '-y']));
  assert.doesNotMatch(restored.stdout, /✓ kestrova-cli .* installed/);
  const shipped = snapshot(path.join(user.globalPackage, 'skills', 'kestrova-cli'));
  for (const folder of skillFolders(user)) assert.deepEqual(snapshot(folder), shipped);
  const after = fs.statSync(fs.realpathSync(user.bin));
  assert.deepEqual([after.ino, after.mtimeMs], [binary.ino, binary.mtimeMs]);
  assert.equal(stateOf(user).version, NEW);
});

test('an older kestrova-cli earlier on PATH: the update says which one shadows it and fails', () => {
  const shadowed = newUser('shadowed');
  ok(run(shadowed, 'npx', ['-y', `${PACKAGE}@${OLD}`, 'install', '-y']));
  const other = path.join(root, 'shadowed', 'other-prefix');
  ok(run(shadowed, 'npm', ['install', '-g', '--prefix', other, `${PACKAGE}@${OLD}`]));
  const before = fs.readFileSync(path.join(shadowed.home, '.kestrova', 'skills-state.json'), 'utf8');
  const onPath = { PATH: `${path.join(other, 'bin')}:${shadowed.env.PATH}` };

  const shadow = new RegExp(`${path.join(other, 'bin', 'kestrova-cli')} comes first on PATH and shadows ${shadowed.bin}, which was installed as ${NEW} \\("kestrova-cli version ${OLD}"\\)`);
  // The installer looks at the PATH of its caller, not at the one npx made for it.
  const installed = run(shadowed, 'npx', ['-y', `${PACKAGE}@${NEW}`, 'install', '-y'], onPath);
  assert.equal(installed.status, 1, installed.stdout);
  assert.match(installed.stderr, shadow);
  const failed = run(shadowed, 'kestrova-cli', ['update'], onPath);
  assert.equal(failed.status, 1, failed.stdout);
  assert.doesNotMatch(failed.stdout, /Successfully/);
  assert.match(failed.stderr, shadow);
  // npm's prefix has the new release; the skills state was not moved.
  assert.equal(versionOf(shadowed), `kestrova-cli ${NEW}`);
  assert.equal(fs.readFileSync(path.join(shadowed.home, '.kestrova', 'skills-state.json'), 'utf8'), before);
});

test('20 calls at once right after a plain npm install -g all work, and the launcher stays as it is', async () => {
  const plain = newUser('plain');
  ok(run(plain, 'npm', ['install', '-g', `${PACKAGE}@${NEW}`]));
  const launcher = fs.readFileSync(fs.realpathSync(plain.bin));
  assert.match(launcher.toString('utf8', 0, 10), /^#!\/bin\/sh/);
  for (const call of await atOnce(plain, 'kestrova-cli', ['--version'], 20)) {
    assert.equal(call.status, 0, call.stderr);
    assert.equal(call.stdout, `kestrova-cli version ${NEW}\n`);
  }
  assert.deepEqual(fs.readFileSync(fs.realpathSync(plain.bin)), launcher);
  assert.deepEqual(fs.readdirSync(path.dirname(fs.realpathSync(plain.bin))), ['kestrova-cli']);
});

// npm 11 locks its cache, so npx calls from an empty cache no longer race inside npm itself.
test('8 npx calls at once from an empty npm cache all work', async () => {
  const cold = newUser('cold');
  for (const call of await atOnce(cold, 'npx', ['-y', `${PACKAGE}@${NEW}`, '--version'], 8)) {
    assert.equal(call.status, 0, call.stderr);
    assert.equal(call.stdout, `kestrova-cli version ${NEW}\n`);
  }
});

test('the install works with install scripts turned off', () => {
  const other = newUser('no-scripts', { npm_config_ignore_scripts: 'true' });
  ok(run(other, 'npx', ['-y', `${PACKAGE}@${NEW}`, 'install', '-y']));
  assert.equal(versionOf(other), `kestrova-cli ${NEW}`);
  assert.equal(stateOf(other).version, NEW);
});

// A fake cloud service whose task never ends: `query-task --poll-complete` runs until stopped.
async function endlessTaskService() {
  const requests = [];
  const server = http.createServer((request, response) => {
    requests.push(request.url);
    response.setHeader('content-type', 'application/json');
    response.end(JSON.stringify({ task_id: 'task-1', status: 'processing' }));
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return { url: `http://127.0.0.1:${server.address().port}`, requests, close: () => server.close() };
}

test('a global folder the user cannot write: the launcher stays and passes status and signals through', async (t) => {
  const locked = newUser('locked');
  ok(run(locked, 'npm', ['install', '-g', `${PACKAGE}@${NEW}`]));
  // As root the user becomes nobody, who owns only the home and temp folders; otherwise the
  // package folder loses its write bits.
  let asUser = (program, args) => [program, args];
  if (process.getuid() === 0) {
    for (const dir of [locked.home, locked.tmp]) spawnSync('chown', ['-R', 'nobody', dir]);
    fs.chmodSync(path.dirname(locked.home), 0o755);
    asUser = (program, args) => ['setpriv', ['--reuid=nobody', '--regid=nogroup', '--clear-groups', program, ...args]];
  } else {
    spawnSync('chmod', ['-R', 'a-w', locked.globalPackage]);
    t.after(() => spawnSync('chmod', ['-R', 'u+w', locked.globalPackage]));
  }
  const runLocked = (args, env = {}) => run(locked, ...asUser('kestrova-cli', args), env);

  for (let call = 0; call < 2; call++) {
    const shown = runLocked(['version']);
    assert.equal(shown.status, 0, shown.stderr);
    assert.match(shown.stdout, new RegExp(`^kestrova-cli ${NEW}\n`));
  }
  assert.ok(!isBinary(fs.realpathSync(locked.bin)), 'the launcher must stay where it cannot be replaced');
  assert.deepEqual(fs.readdirSync(path.dirname(fs.realpathSync(locked.bin))), ['kestrova-cli']);

  const refused = runLocked(['editing', 'no-such-capability']);
  assert.equal(refused.status, 1);
  assert.match(refused.stderr, /unknown command "no-such-capability"/);

  const service = await endlessTaskService();
  try {
    const [program, args] = asUser('kestrova-cli', ['shared', 'query-task', '--task-id', 'task-1', '--poll-complete', '--poll-interval-seconds', '0.2']);
    const child = spawn(program, args, {
      env: { ...locked.env, KESTROVA_API_KEY: 'test-key', KESTROVA_ENDPOINT: service.url },
      stdio: 'ignore',
    });
    const ended = new Promise((resolve) => child.once('exit', (code, signal) => resolve({ code, signal })));
    await waitFor(() => service.requests.length >= 2, 'the binary polling the task');
    child.kill('SIGTERM');
    // The binary ends an interrupted cloud call with its failure document and status 1.
    assert.deepEqual(await ended, { code: 1, signal: null });
    // The binary itself was stopped: no poll comes after.
    const seen = service.requests.length;
    await new Promise((resolve) => setTimeout(resolve, 800));
    assert.equal(service.requests.length, seen);
  } finally {
    service.close();
  }
});

// The release in place needs no registry to be installed again; another one fails clearly, and
// so does npx, which asks the registry first.
test('a registry that is down: installs that need it fail clearly and leave the install as it was', async () => {
  const elsewhere = path.join(root, 'main', `prefix-${OLD}`);
  ok(run(user, 'npm', ['install', '-g', '--prefix', elsewhere, `${PACKAGE}@${OLD}`]));
  const installed = () => ({
    version: versionOf(user),
    state: fs.readFileSync(path.join(user.home, '.kestrova', 'skills-state.json'), 'utf8'),
    skills: skillFolders(user).map(snapshot),
    binary: fs.statSync(fs.realpathSync(user.bin)).ino,
  });
  const down = { npm_config_registry: `http://127.0.0.1:${await freePort()}/`, npm_config_fetch_retries: '0' };
  const binary = fs.statSync(fs.realpathSync(user.bin)).ino;
  const again = run(user, 'kestrova-cli', ['install', '-y'], down);
  assert.equal(again.status, 0, again.stderr);
  assert.match(again.stdout, new RegExp(`✓ kestrova-cli ${NEW} installed: ${user.bin}`));
  assert.equal(fs.statSync(fs.realpathSync(user.bin)).ino, binary);

  const before = installed();
  const cases = [
    [path.join(elsewhere, 'bin', 'kestrova-cli'), ['install', '-y'], /kestrova-cli install: the tool was not installed \(exit status 1\); the installed tool and skills were left as they were\n$/],
    ['npx', [PACKAGE, 'install', '-y'], /npm error code ECONNREFUSED/],
  ];
  for (const [program, args, message] of cases) {
    const failed = run(user, program, args, down);
    assert.equal(failed.status, 1, `${program}: ${failed.stdout}${failed.stderr}`);
    assert.match(failed.stderr, message);
  }
  assert.deepEqual(installed(), before);
});
