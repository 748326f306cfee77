'use strict';
// The skills teach only what the binary has: every capability, command, flag and error
// type/code that SKILL.md names exists in the built kestrova-cli (its --help-full, --help and
// --schema, and the classification table of the error documents), and every worked example
// parses — local ones really run on clips made with ffmpeg, and their outputs are probed.
// Environment: KESTROVA_CLI (the built binary).

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { spawnSync } = require('node:child_process');

const ROOT = path.join(__dirname, '..', '..');
const CLI = process.env.KESTROVA_CLI;
const SKILL = fs.readFileSync(path.join(ROOT, 'skills', 'kestrova-cli', 'SKILL.md'), 'utf8');

const sandbox = fs.mkdtempSync(path.join(os.tmpdir(), 'kestrova-skills-'));
test.after(() => fs.rmSync(sandbox, { recursive: true, force: true }));
const work = path.join(sandbox, 'work');
for (const dir of ['home', 'tmp', 'work']) fs.mkdirSync(path.join(sandbox, dir));
const ENV = {
  HOME: path.join(sandbox, 'home'),
  TMPDIR: path.join(sandbox, 'tmp'),
  PATH: '/usr/local/bin:/usr/bin:/bin',
  LANG: 'C.UTF-8',
  KESTROVA_DISABLE_UPDATE_CHECK: '1',
};

function cli(args) {
  return spawnSync(CLI, args, { cwd: work, env: ENV, encoding: 'utf8', timeout: 120_000 });
}

// A markdown section by its "## " heading, up to the next one.
function section(title) {
  const start = SKILL.indexOf(`\n## ${title}\n`);
  assert.notEqual(start, -1, `SKILL.md has no section "${title}"`);
  const end = SKILL.indexOf('\n## ', start + 1);
  return SKILL.slice(start, end === -1 ? undefined : end);
}

// Text in backticks and code blocks: where the skills name things of the binary.
function codeTexts(text) {
  const blocks = [...text.matchAll(/```[a-z]*\n([\s\S]*?)```/g)].map((m) => m[1]);
  const inline = [...text.replace(/```[a-z]*\n[\s\S]*?```/g, '').matchAll(/`([^`\n]+)`/g)].map((m) => m[1]);
  return [...blocks, ...inline];
}

// Shell words of one command line: blanks split, single and double quotes group.
function shellWords(line) {
  const words = [];
  let word = null;
  for (let i = 0; i < line.length; i++) {
    const c = line[i];
    if (c === "'" || c === '"') {
      const end = line.indexOf(c, i + 1);
      assert.notEqual(end, -1, `unclosed quote in: ${line}`);
      word = (word ?? '') + line.slice(i + 1, end);
      i = end;
    } else if (c === ' ') {
      if (word !== null) words.push(word);
      word = null;
    } else {
      word = (word ?? '') + c;
    }
  }
  if (word !== null) words.push(word);
  return words;
}

const capabilities = new Map(); // "domain capability" -> its --help
for (const match of cli(['--help-full']).stdout.matchAll(/^  查看详情: kestrova-cli (\S+) (\S+) --help$/gm)) {
  capabilities.set(`${match[1]} ${match[2]}`, cli([match[1], match[2], '--help']).stdout);
}

test('SKILL.md is an Agent Skill: front matter with its name and when to use it', () => {
  const front = SKILL.match(/^---\nname: (.+)\ndescription: (.+)\n---\n/);
  assert.ok(front, 'front matter with name and description');
  assert.equal(front[1], 'kestrova-cli');
  assert.match(front[2], /Use it when/);
});

test('the capability table lists exactly the capabilities of the binary, with their local side', () => {
  assert.equal(capabilities.size, 40);
  // | `name` | what it does | runs | `kestrova-cli [--local] domain name ...` |
  const rows = [...section('Capabilities').matchAll(/^\| `([a-z0-9-]+)` \| [^|]+ \| ([a-z ,]+) \| `kestrova-cli (?:--local )?([a-z]+) \1 [^`]*` \|$/gm)];
  assert.deepEqual(rows.map((row) => `${row[3]} ${row[1]}`).sort(), [...capabilities.keys()].sort());
  for (const [, name, runs, domain] of rows) {
    const mode = capabilities.get(`${domain} ${name}`).match(/^模式: (.+)$/m)[1];
    const local = { 'cloud + local': 'local, cloud', 'local only': 'local only', 'cloud only': 'cloud only' }[mode];
    assert.ok(runs === local || (mode === 'cloud' && runs.startsWith('cloud')), `${name}: ${runs} / ${mode}`);
  }
});

test('every command and flag that the skills name exists in the binary', () => {
  const helps = [cli(['--help']).stdout, ...capabilities.values()];
  const mentioned = new Map(); // command path -> its help
  for (const text of codeTexts(SKILL)) {
    for (const line of text.split('\n')) {
      // `npx @zentrovale/kestrova-cli install ...` is the installer's; its flags are checked below.
      const call = line.match(/(?:^|[\s(])kestrova-cli((?: [a-z][a-z0-9-]*)*)/);
      if (!call) continue;
      let words = call[1].trim().split(' ').filter(Boolean);
      if (words.length === 0) continue;
      // A last word may be the command's argument (`config set mode local-first`).
      const usage = (path) => new RegExp(`^  kestrova-cli ${path.join(' ')}( \\[|$)`, 'm');
      while (words.length > 1 && !usage(words).test(cli([...words, '--help']).stdout)) words = words.slice(0, -1);
      const key = words.join(' ');
      if (!mentioned.has(key)) {
        const help = cli([...words, '--help']);
        assert.equal(help.status, 0, `kestrova-cli ${key}: ${help.stderr}`);
        assert.match(help.stdout, new RegExp(`^  kestrova-cli ${key}( \\[|$)`, 'm'), `kestrova-cli ${key} is no command`);
        mentioned.set(key, help.stdout);
        helps.push(help.stdout);
      }
      // The flags of a call belong to its command.
      const own = new Set(mentioned.get(key).match(/--[a-z][a-z0-9-]*/g));
      for (const flag of line.slice(call.index).match(/(?<![\w-])--[a-z][a-z0-9-]*/g) ?? []) {
        assert.ok(own.has(flag), `kestrova-cli ${key} has no ${flag}`);
      }
    }
  }
  const installer = spawnSync(process.execPath, [path.join(ROOT, 'npm', 'kestrova-cli', 'lib', 'install.js'), '--help'], { encoding: 'utf8' });
  helps.push(installer.stdout);
  const known = new Set(helps.join('\n').match(/--[a-z][a-z0-9-]*/g));
  const named = new Set(codeTexts(SKILL).join('\n').match(/(?<![\w-])--[a-z][a-z0-9-]*/g));
  assert.deepEqual([...named].filter((flag) => !known.has(flag)), []);
});

test('the error table names every error type and code of the documents, and no other', () => {
  const table = fs.readFileSync(path.join(ROOT, 'src', 'output', 'classify.cpp'), 'utf8');
  const labels = new Set(table.match(/"[A-Z][a-z][A-Za-z]*"/g).map((label) => label.slice(1, -1)));
  const named = new Set([...SKILL.matchAll(/`([A-Z][a-z][A-Za-z]*)`/g)].map((m) => m[1]));
  assert.deepEqual([...named].filter((label) => !labels.has(label)), []);
  assert.deepEqual([...labels].filter((label) => !named.has(label)), []);
});

function ffmpeg(args) {
  const run = spawnSync('ffmpeg', ['-v', 'error', '-y', ...args], { cwd: work, encoding: 'utf8' });
  assert.equal(run.status, 0, run.stderr);
}

function probeDuration(file) {
  const run = spawnSync('ffprobe', ['-v', 'error', '-show_entries', 'format=duration', '-of', 'csv=p=0', file], { encoding: 'utf8' });
  assert.equal(run.status, 0, `${file}: ${run.stderr}`);
  return Number(run.stdout.trim());
}

// The inputs the examples name, made here.
function makeExampleInputs() {
  const clip = (name, seconds) => ffmpeg(['-f', 'lavfi', '-i', `testsrc=size=320x240:rate=25:duration=${seconds}`,
    '-f', 'lavfi', '-i', `sine=frequency=330:duration=${seconds}`, '-c:v', 'mpeg4', '-c:a', 'aac', '-shortest', name]);
  clip('clip.mp4', 8);
  clip('part1.mp4', 2);
  clip('part2.mp4', 3);
  ffmpeg(['-f', 'lavfi', '-i', 'color=c=0x00ff00:size=320x240:duration=2', '-c:v', 'mpeg4', 'green.mp4']);
  ffmpeg(['-f', 'lavfi', '-i', 'color=c=red:size=64x32', '-frames:v', '1', 'logo.png']);
  ffmpeg(['-f', 'lavfi', '-i', 'sine=frequency=550:duration=5', '-c:a', 'libmp3lame', 'music.mp3']);
  ffmpeg(['-f', 'lavfi', '-i', 'sine=frequency=220:duration=3', '-c:a', 'libmp3lame', 'voice.mp3']);
}

// A cloud call cannot run here; its flags must parse and match the capability's schema.
function checkAgainstSchema(words) {
  const [domain, name, ...flags] = words;
  const run = cli([domain, name, ...flags, '--schema']);
  assert.equal(run.status, 0, `${words.join(' ')}: ${run.stderr}`);
  const { properties, required = [] } = JSON.parse(run.stdout).input_schema;
  const given = {};
  for (let i = 0; i < flags.length; i++) {
    const key = flags[i].replace(/^--/, '').replace(/-/g, '_');
    const property = properties[key];
    assert.ok(property, `${name} has no parameter ${key}`);
    if (property.type === 'boolean') {
      given[key] = true;
      continue;
    }
    given[key] = flags[++i];
    if (property.enum) assert.ok(property.enum.includes(given[key]), `${key}=${given[key]} is not one of ${property.enum}`);
    if (property.type === 'number' || property.type === 'integer') assert.ok(Number.isFinite(Number(given[key])), `${key} is a number`);
  }
  for (const key of required) assert.ok(key in given, `${name} needs ${key}`);
}

test('every worked example parses, and the local ones run and make real media', () => {
  makeExampleInputs();
  const calls = codeTexts(section('Capabilities')).flatMap((text) => text.split('\n')).filter((line) => line.startsWith('kestrova-cli '));
  assert.ok(calls.length >= 10, `ten worked examples, found ${calls.length}`);
  for (const line of calls) {
    const words = shellWords(line).slice(1);
    if (words[0] !== '--local') {
      checkAgainstSchema(words);
      continue;
    }
    const run = cli(words);
    assert.equal(run.status, 0, `${line}\n${run.stdout}${run.stderr}`);
    const document = JSON.parse(run.stdout);
    assert.equal(document.error, undefined, line);
    const output = document.video_url ?? document.audio_url;
    if (output) {
      assert.ok(probeDuration(output) > 0, `${line}: ${output} has no duration`);
    } else {
      assert.ok(document.format_meta?.duration > 0, `${line}: ${run.stdout}`);
    }
  }
  // The cut of seconds 2 to 6 lasts 4 seconds.
  assert.ok(Math.abs(probeDuration(path.join(ENV.HOME, '.kestrova', 'temp', 'clip_trim-video.mp4')) - 4) < 0.2);
});
