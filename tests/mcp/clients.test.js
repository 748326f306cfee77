'use strict';
// `kestrova-cli mcp` as the official clients see it: the TypeScript SDK's client (the handshake
// era) lists the tools and calls them on clips made with ffmpeg — results validated by the SDK
// against each tool's outputSchema, outputs probed with ffprobe —, follows progress, aborts a long
// call; the Inspector's command line lists the same tools in the newest era. Standard output
// carries only protocol lines, and the server ends soon after its standard input.
// Environment: KESTROVA_CLI (the built binary), KESTROVA_MCP_SDK (the folder the pinned SDK is
// installed in) and KESTROVA_MCP_INSPECTOR (the pinned Inspector's command), both installed by
// scripts/install-mcp-clients.sh.

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { createRequire } = require('node:module');
const { spawn, spawnSync } = require('node:child_process');

const CLI = process.env.KESTROVA_CLI;
const clientRequire = createRequire(path.join(process.env.KESTROVA_MCP_SDK, 'package.json'));
const { Client } = clientRequire('@modelcontextprotocol/sdk/client/index.js');
const { StdioClientTransport } = clientRequire('@modelcontextprotocol/sdk/client/stdio.js');
const INSPECTOR = process.env.KESTROVA_MCP_INSPECTOR;

const sandbox = fs.mkdtempSync(path.join(os.tmpdir(), 'kestrova-mcp-'));
test.after(() => fs.rmSync(sandbox, { recursive: true, force: true }));
for (const dir of ['home', 'tmp', 'media', 'out', 'inspector']) fs.mkdirSync(path.join(sandbox, dir));
const HOME = path.join(sandbox, 'home');
// The transport passes no environment of its own: the server sees exactly this one.
const ENV = {
  HOME,
  TMPDIR: path.join(sandbox, 'tmp'),
  PATH: '/usr/local/bin:/usr/bin:/bin',
  LANG: 'C.UTF-8',
  KESTROVA_DISABLE_UPDATE_CHECK: '1',
  KESTROVA_OUTPUT_PATH: path.join(sandbox, 'out'),
};

function run(program, args) {
  const result = spawnSync(program, args, { env: ENV, encoding: 'utf8', timeout: 300_000 });
  assert.equal(result.status, 0, `${program} ${args.join(' ')}: ${result.stderr}`);
  return result.stdout;
}

// A clip of the test pattern with a tone, made by ffmpeg.
function makeClip(name, seconds, size) {
  const file = path.join(sandbox, 'media', name);
  run('ffmpeg', ['-hide_banner', '-loglevel', 'error', '-f', 'lavfi', '-i', `testsrc2=size=${size}:rate=30:duration=${seconds}`,
    '-f', 'lavfi', '-i', `sine=frequency=440:duration=${seconds}`, '-c:v', 'mpeg4', '-q:v', '5', '-c:a', 'aac',
    '-shortest', file]);
  return file;
}

function probe(file) {
  return JSON.parse(run('ffprobe', ['-v', 'error', '-show_entries', 'format=duration:stream=codec_type,width,height',
    '-of', 'json', file]));
}

// The ffmpeg processes that run for this sandbox (found by the HOME in their environment).
function ffmpegsOfSandbox() {
  const found = [];
  for (const pid of fs.readdirSync('/proc').filter((name) => /^\d+$/.test(name))) {
    try {
      if (fs.readFileSync(`/proc/${pid}/comm`, 'utf8').trim() !== 'ffmpeg') continue;
      if (fs.readFileSync(`/proc/${pid}/environ`, 'utf8').split('\0').includes(`HOME=${HOME}`)) found.push(pid);
    } catch {
      // gone meanwhile
    }
  }
  return found;
}

async function connect(args = ['mcp', '--local']) {
  const client = new Client({ name: 'kestrova-tests', version: '1.0.0' });
  const transport = new StdioClientTransport({ command: CLI, args, env: ENV, stderr: 'ignore' });
  await client.connect(transport);
  return client;
}

// The keywords a schema uses at any depth (the names under `properties` are names, not keywords).
function keywordsOf(schema, found = new Set()) {
  if (Array.isArray(schema)) {
    for (const item of schema) keywordsOf(item, found);
  } else if (schema !== null && typeof schema === 'object') {
    for (const [key, value] of Object.entries(schema)) {
      if (key === 'properties') {
        for (const property of Object.values(value)) keywordsOf(property, found);
      } else {
        found.add(key);
        keywordsOf(value, found);
      }
    }
  }
  return found;
}

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

let shortClip;
let longClip;
test.before(() => {
  shortClip = makeClip('short clip.mp4', 3, '320x240');
  // Long enough that flipping it takes seconds even on many cores.
  longClip = makeClip('long.mp4', 30, '1280x720');
});

test('the SDK client lists forty tools with valid names and flat object schemas', async () => {
  const client = await connect(['mcp']);
  try {
    assert.equal(client.getServerVersion().name, 'kestrova-cli');
    const { tools } = await client.listTools();
    assert.equal(tools.length, 40);
    for (const tool of tools) {
      assert.match(tool.name, /^[a-zA-Z0-9_-]{1,40}$/);
      for (const schema of [tool.inputSchema, tool.outputSchema]) {
        assert.equal(schema.type, 'object', tool.name);
        for (const keyword of ['oneOf', 'anyOf', 'allOf']) assert.equal(schema[keyword], undefined, tool.name);
        for (const keyword of ['$ref', 'format']) assert.ok(!keywordsOf(schema).has(keyword), `${tool.name}: ${keyword}`);
      }
    }
    const trim = tools.find((tool) => tool.name === 'editing_trim_video');
    assert.equal(trim.title, '视频裁剪');
    assert.deepEqual(trim.inputSchema.required, ['video_url']);
    assert.equal(trim.inputSchema.properties.start_time.default, 0);
    const transitions = tools.find((tool) => tool.name === 'editing_concat_video').inputSchema.properties.transitions;
    assert.equal(transitions.items.enum.length, 12);
    assert.equal(transitions.enum, undefined);
    assert.equal(tools.find((tool) => tool.name === 'shared_query_task').annotations.readOnlyHint, true);

    const domains = await connect(['mcp', '--domains', 'shared,audio']);
    try {
      const names = (await domains.listTools()).tools.map((tool) => tool.name);
      assert.deepEqual(names, ['audio_probe_audio_metadata', 'audio_separate_voice', 'shared_fetch_file',
        'shared_query_task']);
    } finally {
      await domains.close();
    }
  } finally {
    await client.close();
  }
});

test('a local trim returns the document the SDK validates, and the output file is what it says', async () => {
  const client = await connect();
  try {
    await client.listTools();  // the client validates results against the schemas it has listed
    const result = await client.callTool({ name: 'editing_trim_video',
      arguments: { video_url: shortClip, start_time: 0.5, end_time: 2 } });
    assert.equal(result.isError, false);
    const document = result.structuredContent;
    assert.equal(document.video_url, path.join(sandbox, 'out', 'short clip_trim-video.mp4'));
    assert.deepEqual(JSON.parse(result.content[0].text), document);
    const link = result.content.find((block) => block.type === 'resource_link');
    assert.equal(link.uri, `file://${path.join(sandbox, 'out', 'short%20clip_trim-video.mp4')}`);
    const facts = probe(document.video_url);
    assert.ok(Math.abs(Number(facts.format.duration) - 1.5) < 0.2, facts.format.duration);
    assert.deepEqual(facts.streams.map((stream) => stream.codec_type).sort(), ['audio', 'video']);
  } finally {
    await client.close();
  }
  // Without a fixed mode the schema covers every document a call can give: here the fallback to
  // the local side for want of an API key, whose warning the result carries too.
  const decided = await connect(['mcp']);
  try {
    await decided.listTools();
    const result = await decided.callTool({ name: 'editing_trim_video',
      arguments: { video_url: shortClip, end_time: 1, output_path: path.join(sandbox, 'out', 'decided.mp4') } });
    assert.equal(result.isError, false);
    assert.equal(result.structuredContent.video_url, path.join(sandbox, 'out', 'decided.mp4'));
    assert.match(result.content.at(-1).text, /^Warning: 云端凭据未配置，降级到本地执行/);
  } finally {
    await decided.close();
  }
});

test('refusals: an unknown tool is a protocol error, bad arguments and inputs are tool errors', async () => {
  const client = await connect();
  try {
    await assert.rejects(client.callTool({ name: 'editing_no_such_tool', arguments: {} }),
      (error) => error.code === -32602);
    const cases = [
      [{}, /required flag\(s\) --video-url not set/],
      [{ video_url: path.join(sandbox, 'media', 'missing.mp4') }, /local 执行失败\(trim-video\/generated\)/],
      [{ video_url: shortClip, end_time: 'soon' }, /invalid argument "soon" for "--end-time" flag/],
    ];
    for (const [args, message] of cases) {
      const result = await client.callTool({ name: 'editing_trim_video', arguments: args });
      assert.equal(result.isError, true, JSON.stringify(args));
      assert.match(result.content[0].text, message);
    }
  } finally {
    await client.close();
  }
});

test('a long flip reports progress before its result', async () => {
  const client = await connect();
  try {
    const progress = [];
    const result = await client.callTool(
      { name: 'editing_flip_video', arguments: { video_url: longClip, is_flip_horizontal: true } }, undefined,
      { onprogress: (update) => progress.push(update), resetTimeoutOnProgress: true, timeout: 120_000 });
    assert.equal(result.isError, false, JSON.stringify(result.content));
    assert.ok(progress.length >= 1, 'no progress notification');
    for (let i = 1; i < progress.length; i++) assert.ok(progress[i].progress > progress[i - 1].progress);
    const facts = probe(result.structuredContent.video_url);
    assert.ok(Math.abs(Number(facts.format.duration) - 30) < 0.5, facts.format.duration);
  } finally {
    await client.close();
  }
});

test('an aborted call ends its ffmpeg within 3 seconds, and the server goes on', async () => {
  const client = await connect();
  try {
    const controller = new AbortController();
    const call = client.callTool(
      { name: 'editing_flip_video', arguments: { video_url: longClip, is_flip_vertical: true,
        output_path: path.join(sandbox, 'out', 'aborted.mp4') } }, undefined, { signal: controller.signal });
    await sleep(1000);
    assert.ok(ffmpegsOfSandbox().length > 0, 'the flip is not running');
    controller.abort();
    await assert.rejects(call, (error) => /abort/i.test(String(error)));
    // The call ends as an interrupted one does: its ffmpeg, its output and its temporary folder gone.
    const leftovers = () => [...ffmpegsOfSandbox(), ...fs.readdirSync(ENV.TMPDIR), ...fs.readdirSync(path.join(sandbox, 'out'))
      .filter((name) => name === 'aborted.mp4')];
    const start = Date.now();
    while (leftovers().length > 0 && Date.now() - start < 3000) await sleep(50);
    assert.deepEqual(leftovers(), []);
    assert.deepEqual(await client.ping(), {});
    assert.equal((await client.listTools()).tools.length, 40);
  } finally {
    await client.close();
  }
});

test('the Inspector lists the same tools in the newest era and when it probes', async () => {
  const client = await connect(['mcp']);
  let expected;
  try {
    expected = (await client.listTools()).tools.map((tool) => tool.name);
  } finally {
    await client.close();
  }
  for (const era of ['modern', 'auto']) {
    const listed = spawnSync(INSPECTOR, ['--cli', '--protocol-era', era, '--format', 'json', '--method', 'tools/list',
      '-e', `HOME=${HOME}`, '-e', 'KESTROVA_DISABLE_UPDATE_CHECK=1', CLI, 'mcp'],
    { env: { ...ENV, HOME: path.join(sandbox, 'inspector') }, encoding: 'utf8', timeout: 120_000 });
    assert.equal(listed.status, 0, `${era}: ${listed.stderr}${listed.stdout}`);
    const names = JSON.parse(listed.stdout).result.tools.map((tool) => tool.name);
    assert.deepEqual(names, expected, era);
  }
});

// The server as a host runs it: every line of standard output is a JSON-RPC message, and once
// standard input closes the server ends within 2 seconds, a running call cancelled.
test('standard output carries only protocol lines, and the server ends soon after its input', async () => {
  const server = spawn(CLI, ['mcp', '--local'], { env: ENV, stdio: ['pipe', 'pipe', 'pipe'] });
  let stdout = '';
  server.stdout.on('data', (chunk) => { stdout += chunk; });
  server.stderr.resume();
  const ended = new Promise((resolve) => server.on('exit', (code, signal) => resolve({ code, signal, at: Date.now() })));
  const send = (message) => server.stdin.write(`${JSON.stringify({ jsonrpc: '2.0', ...message })}\n`);
  send({ id: 1, method: 'initialize', params: { protocolVersion: '2025-11-25', capabilities: {},
    clientInfo: { name: 't', version: '1' } } });
  send({ method: 'notifications/initialized' });
  send({ id: 2, method: 'tools/call', params: { name: 'editing_trim_video',
    arguments: { video_url: shortClip, end_time: 1 }, _meta: { progressToken: 'p' } } });
  send({ id: 3, method: 'tools/call', params: { name: 'editing_flip_video',
    arguments: { video_url: longClip, is_flip_vertical: true } } });
  const deadline = Date.now() + 60_000;
  while (!stdout.includes('"id":2') && Date.now() < deadline) await sleep(50);
  await sleep(500);
  const closedAt = Date.now();
  server.stdin.end();
  const { code, at } = await ended;
  assert.equal(code, 0);
  assert.ok(at - closedAt < 2000, `ended ${at - closedAt} ms after its input`);
  const lines = stdout.split('\n').filter((line) => line !== '');
  for (const line of lines) assert.equal(JSON.parse(line).jsonrpc, '2.0', line);
  const ids = lines.map((line) => JSON.parse(line).id).filter((id) => id !== undefined);
  assert.deepEqual(ids, [1, 2]);  // the flip was cancelled, and a cancelled call is not answered
  assert.deepEqual(ffmpegsOfSandbox(), []);
});

// A signal ends the server as it ends a command: every running call stopped, its ffmpeg ended.
test('SIGTERM ends the server and its calls within seconds', async () => {
  const server = spawn(CLI, ['mcp', '--local'], { env: ENV, stdio: ['pipe', 'pipe', 'pipe'] });
  let stderr = '';
  server.stderr.on('data', (chunk) => { stderr += chunk; });
  server.stdout.resume();
  const ended = new Promise((resolve) => server.on('exit', (code) => resolve({ code, at: Date.now() })));
  server.stdin.write(`${JSON.stringify({ jsonrpc: '2.0', id: 1, method: 'tools/call', params: {
    name: 'editing_flip_video', arguments: { video_url: longClip, is_flip_vertical: true },
    _meta: { 'io.modelcontextprotocol/protocolVersion': '2026-07-28',
      'io.modelcontextprotocol/clientCapabilities': {} } } })}\n`);
  const deadline = Date.now() + 30_000;
  while (ffmpegsOfSandbox().length === 0 && Date.now() < deadline) await sleep(50);
  assert.ok(ffmpegsOfSandbox().length > 0, 'the flip did not start');
  const signalledAt = Date.now();
  server.kill('SIGTERM');
  const { code, at } = await ended;
  assert.equal(code, 1);
  assert.match(stderr, /interrupted \(SIGTERM\)/);
  assert.ok(at - signalledAt < 3000, `ended ${at - signalledAt} ms after the signal`);
  assert.deepEqual(ffmpegsOfSandbox(), []);
  assert.deepEqual(fs.readdirSync(ENV.TMPDIR), []);
});

// A host that stops reading (its end of the pipe full) cannot keep the server from ending.
test('a client that no longer reads cannot hold the server once its input ends', async () => {
  const server = spawn(CLI, ['mcp'], { env: ENV, stdio: ['pipe', 'pipe', 'ignore'] });
  server.stdout.pause();
  const ended = new Promise((resolve) => server.on('exit', (code) => resolve({ code, at: Date.now() })));
  server.stdin.write(`${JSON.stringify({ jsonrpc: '2.0', id: 0, method: 'initialize', params: {
    protocolVersion: '2025-11-25', capabilities: {}, clientInfo: { name: 't', version: '1' } } })}\n`);
  for (let id = 1; id <= 100; id++) {
    server.stdin.write(`${JSON.stringify({ jsonrpc: '2.0', id, method: 'tools/list' })}\n`);
  }
  const closedAt = Date.now();
  server.stdin.end();
  const { code, at } = await ended;
  assert.equal(code, 0);
  assert.ok(at - closedAt < 5000, `ended ${at - closedAt} ms after its input`);
});
