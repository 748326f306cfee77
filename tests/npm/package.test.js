'use strict';
// The Node side of the main package, run as a user would with a private HOME: the installer's
// skills (on a copy of the package that carries a small skills folder), the binary handing
// `install` to it, and the launcher where it has no binary.

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { spawnSync } = require('node:child_process');

const PACKAGE_SOURCE = path.join(__dirname, '..', '..', 'npm', 'kestrova-cli');

function sandbox(t) {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), 'kestrova-installer-'));
  t.after(() => fs.rmSync(root, { recursive: true, force: true }));
  const home = path.join(root, 'home');
  fs.mkdirSync(home);
  return { root, home };
}

// A main package of `version` whose skills are `files` (relative name -> content).
function packageWith(root, version, files) {
  const pkg = path.join(root, `pkg-${version}`);
  fs.cpSync(PACKAGE_SOURCE, pkg, { recursive: true });
  const manifest = JSON.parse(fs.readFileSync(path.join(pkg, 'package.json'), 'utf8'));
  fs.writeFileSync(path.join(pkg, 'package.json'), JSON.stringify({ ...manifest, version }));
  for (const [name, content] of Object.entries(files)) {
    const file = path.join(pkg, 'skills', 'kestrova-cli', name);
    fs.mkdirSync(path.dirname(file), { recursive: true });
    fs.writeFileSync(file, content);
  }
  return pkg;
}

function install(pkg, home, args, options = {}) {
  return spawnSync(process.execPath, [path.join(pkg, 'lib', 'install.js'), ...args], {
    env: { PATH: process.env.PATH, HOME: home, TZ: 'Asia/Shanghai' },
    encoding: 'utf8',
    input: '',
    ...options,
  });
}

// Every file under `folder`, as sorted relative names.
function listing(folder) {
  return fs.readdirSync(folder, { recursive: true }).filter((name) => fs.statSync(path.join(folder, name)).isFile()).sort();
}

test('skills go to the cross-agent folder and to the agents found, with the state record', (t) => {
  const { root, home } = sandbox(t);
  fs.mkdirSync(path.join(home, '.claude'));
  fs.mkdirSync(path.join(home, '.gemini', 'skills'), { recursive: true });
  const pkg = packageWith(root, '0.3.0', { 'SKILL.md': 'v0.3.0\n', 'references/README.md': 'index\n' });

  const run = install(pkg, home, ['--skills-only', '-y']);
  assert.equal(run.status, 0, run.stderr);
  for (const folder of ['.agents', '.claude', '.gemini']) {
    assert.deepEqual(listing(path.join(home, folder, 'skills', 'kestrova-cli')), ['SKILL.md', 'references/README.md']);
  }
  for (const absent of ['.codex', '.cursor']) assert.equal(fs.existsSync(path.join(home, absent)), false);
  assert.match(run.stdout, /Next step: kestrova-cli init/);

  const stateFile = path.join(home, '.kestrova', 'skills-state.json');
  const text = fs.readFileSync(stateFile, 'utf8');
  assert.deepEqual(Object.keys(JSON.parse(text)), ['package_name', 'version', 'skills_dir', 'installed_at']);
  const state = JSON.parse(text);
  assert.equal(state.package_name, '@zentrovale/kestrova-cli');
  assert.equal(state.version, '0.3.0');
  assert.equal(state.skills_dir, path.join(home, '.agents', 'skills', 'kestrova-cli'));
  // Local time with its offset, as RFC 3339 has it.
  assert.match(state.installed_at, /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{1,3})?\+08:00$/);
  assert.ok(Math.abs(Date.parse(state.installed_at) - Date.now()) < 60_000);
  assert.ok(text.startsWith('{\n  "package_name"') && !text.endsWith('\n'));
  assert.equal(fs.statSync(stateFile).mode & 0o777, 0o600);
  assert.equal(fs.statSync(path.join(home, '.kestrova')).mode & 0o777, 0o755);
});

test('a reinstall replaces the skills whole and leaves the users files beside them alone', (t) => {
  const { root, home } = sandbox(t);
  fs.mkdirSync(path.join(home, '.claude', 'skills', 'my-skill'), { recursive: true });
  fs.writeFileSync(path.join(home, '.claude', 'skills', 'my-skill', 'SKILL.md'), 'mine');
  fs.mkdirSync(path.join(home, '.agents', 'skills'), { recursive: true });
  fs.writeFileSync(path.join(home, '.agents', 'skills', 'notes.txt'), 'mine too');
  const old = packageWith(root, '0.3.0', { 'SKILL.md': 'old\n', 'references/gone.md': 'x', 'references/kept.md': 'old' });
  assert.equal(install(old, home, ['--skills-only', '-y']).status, 0);
  // A file the user dropped into our folder belongs to that copy and goes with it.
  fs.writeFileSync(path.join(home, '.claude', 'skills', 'kestrova-cli', 'stray.md'), 'x');

  const next = packageWith(root, '0.3.1', { 'SKILL.md': 'new\n', 'references/kept.md': 'new' });
  const run = install(next, home, ['--skills-only', '-y']);
  assert.equal(run.status, 0, run.stderr);
  for (const folder of ['.agents', '.claude']) {
    const skills = path.join(home, folder, 'skills');
    assert.deepEqual(listing(path.join(skills, 'kestrova-cli')), ['SKILL.md', 'references/kept.md']);
    assert.equal(fs.readFileSync(path.join(skills, 'kestrova-cli', 'references', 'kept.md'), 'utf8'), 'new');
  }
  // Nothing of ours is left beside the folders, and the users' files are as they were.
  assert.deepEqual(fs.readdirSync(path.join(home, '.claude', 'skills')).sort(), ['kestrova-cli', 'my-skill']);
  assert.deepEqual(fs.readdirSync(path.join(home, '.agents', 'skills')).sort(), ['kestrova-cli', 'notes.txt']);
  assert.equal(fs.readFileSync(path.join(home, '.claude', 'skills', 'my-skill', 'SKILL.md'), 'utf8'), 'mine');
  assert.equal(JSON.parse(fs.readFileSync(path.join(home, '.kestrova', 'skills-state.json'), 'utf8')).version, '0.3.1');
  assert.deepEqual(fs.readdirSync(path.join(home, '.kestrova')), ['skills-state.json']);
});

test('questions need a terminal; bad arguments are refused; neither changes anything', (t) => {
  const { root, home } = sandbox(t);
  const pkg = packageWith(root, '0.3.0', { 'SKILL.md': 'x' });
  const cases = [
    { args: ['--skills-only'], message: /no terminal to ask on: run it again with -y/ },
    { args: [], message: /no terminal to ask on/ },
    { args: ['-y', '--force'], message: /unknown argument "--force"[\s\S]*Usage: kestrova-cli install/ },
  ];
  for (const { args, message } of cases) {
    const run = install(pkg, home, args);
    assert.equal(run.status, 1, `${args}: ${run.stdout}`);
    assert.match(run.stderr, message);
    assert.match(run.stderr, /^kestrova-cli install: /);
  }
  assert.deepEqual(fs.readdirSync(home), []);
  const help = install(pkg, home, ['--help']);
  assert.equal(help.status, 0);
  assert.match(help.stdout, /^Usage: kestrova-cli install \[-y\] \[--skills-only\]/);
});

// On a terminal (script(1) gives it one): the agents to install for, then the confirmation.
test('on a terminal it asks which agents and whether to go ahead', (t) => {
  const { root, home } = sandbox(t);
  for (const agent of ['.claude', '.codex', '.cursor']) fs.mkdirSync(path.join(home, agent));
  const pkg = packageWith(root, '0.3.0', { 'SKILL.md': 'x' });
  const onTerminal = (answers) => {
    const command = `${process.execPath} ${path.join(pkg, 'lib', 'install.js')} --skills-only`;
    return spawnSync('script', ['-qec', command, '/dev/null'], {
      env: { PATH: process.env.PATH, HOME: home, TERM: 'dumb' },
      encoding: 'utf8',
      input: answers,
    });
  };

  const declined = onTerminal('all\nn\n');
  assert.equal(declined.status, 1, declined.stdout);
  assert.match(declined.stdout, /1\. Claude Code[\s\S]*2\. Codex[\s\S]*3\. Cursor/);
  assert.match(declined.stdout, /Nothing was installed\./);
  assert.equal(fs.existsSync(path.join(home, '.agents')), false);

  const chosen = onTerminal('7\n1,3\n\n');
  assert.equal(chosen.status, 0, chosen.stdout);
  assert.match(chosen.stdout, /Please answer with numbers from 1 to 3/);
  for (const [agent, installed] of [['.agents', true], ['.claude', true], ['.codex', false], ['.cursor', true]]) {
    assert.equal(fs.existsSync(path.join(home, agent, 'skills', 'kestrova-cli', 'SKILL.md')), installed, agent);
  }
});

// The binary answers `install` by running the installer of the package it was installed from,
// wherever npm put it; a binary from a source build has none and says so.
test('the binary hands install to its package installer, and refuses outside a package', (t) => {
  const binary = process.env.KESTROVA_CLI;
  assert.ok(binary, 'KESTROVA_CLI names the built binary');
  const { root, home } = sandbox(t);
  const place = (file) => {
    fs.mkdirSync(path.dirname(file), { recursive: true });
    try {
      fs.linkSync(binary, file);
    } catch {
      fs.copyFileSync(binary, file);
    }
    return file;
  };
  const mainPackage = (folder) => fs.cpSync(PACKAGE_SOURCE, folder, { recursive: true });
  const platform = path.join('node_modules', '@zentrovale', 'kestrova-cli-linux-x64', 'bin', 'kestrova-cli');

  mainPackage(path.join(root, 'global'));
  mainPackage(path.join(root, 'hoisted', 'node_modules', '@zentrovale', 'kestrova-cli'));
  const layouts = {
    'in place of the launcher': place(path.join(root, 'global', 'bin', 'kestrova-cli')),
    'nested platform package': place(path.join(root, 'global', platform)),
    'hoisted platform package': place(path.join(root, 'hoisted', platform)),
  };
  for (const [layout, file] of Object.entries(layouts)) {
    const run = spawnSync(file, ['install', '--help'], { env: { PATH: process.env.PATH, HOME: home }, encoding: 'utf8' });
    assert.equal(run.status, 0, `${layout}: ${run.stderr}`);
    assert.match(run.stdout, /^Usage: kestrova-cli install/, layout);
  }

  const source = spawnSync(place(path.join(root, 'src-build', 'kestrova-cli')), ['install', '-y'], { env: { PATH: process.env.PATH, HOME: home }, encoding: 'utf8' });
  assert.equal(source.status, 1);
  assert.equal(source.stdout, '');
  assert.match(source.stderr, /^kestrova-cli install: this kestrova-cli \(.*\) was not installed from npm; install the released tool with: npx @zentrovale\/kestrova-cli install -y\n$/);
  assert.deepEqual(fs.readdirSync(home), []);
});

test('the launcher names the platform it has no binary for, and exits 1', (t) => {
  const { root, home } = sandbox(t);
  const pkg = path.join(root, 'node_modules', '@zentrovale', 'kestrova-cli');
  fs.cpSync(PACKAGE_SOURCE, pkg, { recursive: true });
  // Node reports another processor to the launcher alone.
  const otherArch = path.join(root, 'other-arch.js');
  fs.writeFileSync(otherArch, "Object.defineProperty(process, 'arch', { value: 'ppc64' });\n");
  const here = `${process.platform}-${process.arch}`;
  const cases = [
    { preload: [], message: new RegExp(`the binary for this platform \\(${here}\\) is missing: the package @zentrovale/kestrova-cli-${here} is not installed`) },
    { preload: ['--require', otherArch], message: new RegExp(`no prebuilt binary for this platform \\(${process.platform}-ppc64\\); released for: darwin-arm64, darwin-x64, linux-arm64, linux-x64`) },
  ];
  for (const { preload, message } of cases) {
    const run = spawnSync(process.execPath, [...preload, path.join(pkg, 'bin', 'kestrova-cli'), 'version'], {
      env: { PATH: process.env.PATH, HOME: home },
      encoding: 'utf8',
    });
    assert.equal(run.status, 1);
    assert.equal(run.stdout, '');
    assert.match(run.stderr, message);
  }
  // It stays the launcher.
  assert.match(fs.readFileSync(path.join(pkg, 'bin', 'kestrova-cli'), 'utf8'), /^#!\/usr\/bin\/env node/);
});
