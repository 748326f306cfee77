'use strict';
// The main package's own side, run as a user would with a private HOME: the installer's skills (on
// a copy of the package that carries a small skills folder), the binary handing `install` to it,
// and the sh launcher with stand-in platform binaries.

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { spawn, spawnSync } = require('node:child_process');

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

// --mcp adds the server to each agent's own configuration and keeps everything else there: other
// servers and settings, an entry of the same name the user made, and files it cannot read as
// their format (which make the install fail, naming them). Without --mcp only the entry is shown.
test('--mcp registers the server with the agents found, and never damages their configuration', (t) => {
  const { root, home } = sandbox(t);
  for (const folder of ['.claude', '.codex', '.cursor', '.gemini']) fs.mkdirSync(path.join(home, folder));
  const claude = path.join(home, '.claude.json');
  fs.writeFileSync(claude, JSON.stringify({ theme: 'dark', mcpServers: { other: { command: 'x' } } }), { mode: 0o600 });
  const codex = path.join(home, '.codex', 'config.toml');
  const codexBefore = 'model = "o4"\n\n[mcp_servers.other]\ncommand = "x"\nargs = ["a", "b"]';
  fs.writeFileSync(codex, codexBefore);
  const cursor = path.join(home, '.cursor', 'mcp.json');
  const cursorBefore = JSON.stringify({ mcpServers: { kestrova: { command: '/opt/kestrova-cli', args: ['mcp', '--local'] } } });
  fs.writeFileSync(cursor, cursorBefore);
  const gemini = path.join(home, '.gemini', 'settings.json');
  fs.writeFileSync(gemini, '{ "theme": "x", // a comment\n}');
  const pkg = packageWith(root, '0.3.0', { 'SKILL.md': 'v0.3.0\n' });

  const shown = install(pkg, home, ['--skills-only', '-y']);
  assert.equal(shown.status, 0, shown.stderr);
  assert.match(shown.stdout, /MCP server entry for agent hosts: \{"command":"kestrova-cli","args":\["mcp"\]\}/);
  assert.equal(fs.readFileSync(codex, 'utf8'), codexBefore);

  const run = install(pkg, home, ['--skills-only', '-y', '--mcp']);
  assert.equal(run.status, 1);
  assert.match(run.stderr, /settings\.json is not valid JSON .*; add the entry by hand/);
  const entry = { command: 'kestrova-cli', args: ['mcp'] };
  assert.deepEqual(JSON.parse(fs.readFileSync(claude, 'utf8')), { theme: 'dark', mcpServers: { other: { command: 'x' }, kestrova: entry } });
  assert.equal(fs.statSync(claude).mode & 0o777, 0o600);
  assert.equal(
    fs.readFileSync(codex, 'utf8'),
    `${codexBefore}\n\n[mcp_servers.kestrova]\ncommand = "kestrova-cli"\nargs = ["mcp"]\n`,
  );
  assert.equal(fs.readFileSync(cursor, 'utf8'), cursorBefore);
  assert.equal(fs.readFileSync(gemini, 'utf8'), '{ "theme": "x", // a comment\n}');
  assert.match(run.stdout, /Claude Code: ~\/\.claude\.json \(added\)/);
  assert.match(run.stdout, /Cursor: ~\/\.cursor\/mcp\.json \(left as it is: an entry named kestrova is there\)/);
  assert.match(run.stdout, /Gemini CLI: ~\/\.gemini\/settings\.json \(not changed\)/);

  // Again: nothing changes, and the entries are known as the tool's own.
  fs.writeFileSync(gemini, '{}');
  const again = install(pkg, home, ['--skills-only', '-y', '--mcp']);
  assert.equal(again.status, 0, again.stderr);
  assert.match(again.stdout, /Claude Code: ~\/\.claude\.json \(already there\)/);
  assert.match(again.stdout, /Codex: ~\/\.codex\/config\.toml \(already there\)/);
  assert.match(again.stdout, /Gemini CLI: ~\/\.gemini\/settings\.json \(added\)/);
  assert.deepEqual(JSON.parse(fs.readFileSync(gemini, 'utf8')), { mcpServers: { kestrova: entry } });
  for (const folder of [home, path.join(home, '.codex'), path.join(home, '.gemini')]) {
    assert.deepEqual(fs.readdirSync(folder).filter((name) => name.endsWith('.tmp')), []);
  }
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

// A stand-in platform binary: it reports its process id, its arguments and what is in the bin
// folder next to it, and exits with the status its first argument names.
const FAKE_BINARY = '#!/bin/sh\necho "pid $$ args $*"\nexit "${1:-0}"\n';

// A main package at `pkg` with the platform packages `platforms` (name -> binary script) nested
// in it or hoisted next to it.
function launcherLayout(pkg, platforms, { hoisted = false } = {}) {
  fs.cpSync(PACKAGE_SOURCE, pkg, { recursive: true });
  const scope = hoisted ? path.dirname(pkg) : path.join(pkg, 'node_modules', '@zentrovale');
  for (const [platform, script] of Object.entries(platforms)) {
    const binary = path.join(scope, `kestrova-cli-${platform}`, 'bin', 'kestrova-cli');
    fs.mkdirSync(path.dirname(binary), { recursive: true });
    fs.writeFileSync(path.join(scope, `kestrova-cli-${platform}`, 'package.json'), JSON.stringify({ name: `@zentrovale/kestrova-cli-${platform}`, version: '0.3.0' }));
    fs.writeFileSync(binary, script, { mode: 0o755 });
  }
  return path.join(pkg, 'bin', 'kestrova-cli');
}

const HERE = `${process.platform}-${process.arch}`;

// The command is a sh launcher that becomes the platform binary (exec: the same process, so the
// caller's signals, streams and status are the binary's own), found where npm nests it and where
// it hoists it, reached through npm's links or any other; the launcher file never changes.
test('the launcher execs the platform binary through every link layout, and is never rewritten', (t) => {
  const { root, home } = sandbox(t);
  const global = path.join(root, 'prefix');
  const globalLauncher = launcherLayout(path.join(global, 'lib', 'node_modules', '@zentrovale', 'kestrova-cli'), { [HERE]: FAKE_BINARY });
  const project = path.join(root, 'project', 'node_modules');
  const projectLauncher = launcherLayout(path.join(project, '@zentrovale', 'kestrova-cli'), { [HERE]: FAKE_BINARY }, { hoisted: true });
  const link = (target, file) => {
    fs.mkdirSync(path.dirname(file), { recursive: true });
    fs.symlinkSync(path.relative(path.dirname(file), target), file);
    return file;
  };
  const original = fs.readFileSync(globalLauncher);
  const layouts = {
    'npm global link': link(globalLauncher, path.join(global, 'bin', 'kestrova-cli')),
    'npm project link': link(projectLauncher, path.join(project, '.bin', 'kestrova-cli')),
    'a link of the user, to a link': link(path.join(global, 'bin', 'kestrova-cli'), path.join(root, 'mine', 'kc')),
    'the file itself': globalLauncher,
  };
  for (const [layout, command] of Object.entries(layouts)) {
    const run = spawnSync('sh', ['-c', `echo "shell $$"; exec "$0" "$@"`, command, '7', 'two words'], {
      env: { PATH: '/usr/bin:/bin', HOME: home },
      encoding: 'utf8',
    });
    assert.equal(run.status, 7, `${layout}: ${run.stderr}`);
    const [shell, binary] = run.stdout.trim().split('\n');
    assert.equal(binary, `pid ${shell.split(' ')[1]} args 7 two words`, layout);
  }
  assert.deepEqual(fs.readFileSync(globalLauncher), original);
  assert.deepEqual(fs.readdirSync(path.dirname(globalLauncher)), ['kestrova-cli']);

  // `install` goes to the installer, without any platform binary.
  const help = spawnSync(layouts['npm global link'], ['install', '--help'], { env: { PATH: process.env.PATH, HOME: home }, encoding: 'utf8' });
  assert.equal(help.status, 0, help.stderr);
  assert.match(help.stdout, /^Usage: kestrova-cli install/);
});

// Where the launcher's own look finds no single binary, Node decides: by its platform among several
// packages, and with a message that names what is missing.
test('the launcher hands unclear cases to Node, which picks the platform or says what is missing', (t) => {
  const { root, home } = sandbox(t);
  const otherArch = path.join(root, 'other-arch.js');
  fs.writeFileSync(otherArch, "Object.defineProperty(process, 'arch', { value: 'ppc64' });\n");
  const foreign = HERE === 'linux-x64' ? 'linux-arm64' : 'linux-x64';
  const cases = [
    { name: 'several', platforms: { [HERE]: FAKE_BINARY, [foreign]: '#!/bin/sh\necho wrong platform\n' }, status: 0, stdout: /^pid \d+ args 0\n$/ },
    { name: 'missing', platforms: {}, status: 1, stderr: new RegExp(`the binary for this platform \\(${HERE}\\) is missing: the package @zentrovale/kestrova-cli-${HERE} is not installed`) },
    { name: 'unreleased', platforms: {}, nodeOptions: `--require ${otherArch}`, status: 1, stderr: new RegExp(`no prebuilt binary for this platform \\(${process.platform}-ppc64\\); released for: darwin-arm64, darwin-x64, linux-arm64, linux-x64`) },
  ];
  for (const c of cases) {
    const launcher = launcherLayout(path.join(root, c.name, 'node_modules', '@zentrovale', 'kestrova-cli'), c.platforms);
    const run = spawnSync(launcher, ['0'], {
      env: { PATH: process.env.PATH, HOME: home, ...(c.nodeOptions ? { NODE_OPTIONS: c.nodeOptions } : {}) },
      encoding: 'utf8',
    });
    assert.equal(run.status, c.status, `${c.name}: ${run.stderr}`);
    if (c.stdout) assert.match(run.stdout, c.stdout, c.name);
    if (c.stderr) {
      assert.equal(run.stdout, '', c.name);
      assert.match(run.stderr, c.stderr, c.name);
    }
  }
});

// On a platform no binary is released for, the installer stops before it installs anything.
test('the installer refuses a platform without a release, naming the released ones', (t) => {
  const { root, home } = sandbox(t);
  const pkg = packageWith(root, '0.3.0', { 'SKILL.md': 'x' });
  const windows = path.join(root, 'windows.js');
  fs.writeFileSync(windows, "Object.defineProperty(process, 'platform', { value: 'win32' });\n");
  for (const args of [['-y'], ['--skills-only', '-y']]) {
    const run = install(pkg, home, args, { env: { PATH: process.env.PATH, HOME: home, NODE_OPTIONS: `--require ${windows}` } });
    assert.equal(run.status, 1, run.stdout);
    assert.match(run.stderr, new RegExp(`^kestrova-cli install: no prebuilt binary for this platform \\(win32-${process.arch}\\); released for: darwin-arm64, darwin-x64, linux-arm64, linux-x64; nothing was installed\\n$`));
  }
  assert.deepEqual(fs.readdirSync(home), []);
});

// Agents install at once: every install succeeds and the folders end complete, with nothing of
// ours left beside them.
test('concurrent skills installs all succeed', async (t) => {
  const { root, home } = sandbox(t);
  fs.mkdirSync(path.join(home, '.claude'));
  const files = Object.fromEntries(Array.from({ length: 30 }, (_, i) => [`references/r${i}.md`, `reference ${i}\n`]));
  const pkg = packageWith(root, '0.3.0', { 'SKILL.md': 'skill\n', ...files });
  const once = () => new Promise((resolve) => {
    const child = spawn(process.execPath, [path.join(pkg, 'lib', 'install.js'), '--skills-only', '-y'], {
      env: { PATH: process.env.PATH, HOME: home },
      stdio: ['ignore', 'ignore', 'pipe'],
    });
    let stderr = '';
    child.stderr.on('data', (chunk) => (stderr += chunk));
    child.on('close', (status) => resolve({ status, stderr }));
  });
  for (let round = 0; round < 5; round++) {
    const runs = await Promise.all(Array.from({ length: 8 }, once));
    for (const run of runs) assert.equal(run.status, 0, run.stderr);
  }
  for (const folder of ['.agents', '.claude']) {
    const skills = path.join(home, folder, 'skills');
    assert.deepEqual(fs.readdirSync(skills), ['kestrova-cli']);
    assert.deepEqual(listing(path.join(skills, 'kestrova-cli')), ['SKILL.md', ...Object.keys(files)].sort());
  }
  assert.equal(JSON.parse(fs.readFileSync(path.join(home, '.kestrova', 'skills-state.json'), 'utf8')).version, '0.3.0');
  assert.deepEqual(fs.readdirSync(path.join(home, '.kestrova')), ['skills-state.json']);
});
