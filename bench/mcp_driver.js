'use strict';
// The timings of bench/mcp.sh: `kestrova-cli mcp` driven over its standard streams as a host
// drives it, against the same trims run as commands. Arguments: the binary, the clip, the output
// folder, the number of calls per connection, the number of rounds (the best round counts).
const { spawn, spawnSync } = require('node:child_process');
const path = require('node:path');

const [cli, clip, out, callsText, roundsText] = process.argv.slice(2);
const calls = Number(callsText);
const rounds = Number(roundsText);
const trim = { video_url: clip, start_time: 1, end_time: 9 };
const now = () => Number(process.hrtime.bigint()) / 1e6;

// One connection: start, handshake, `lists` tools/list, `count` trims one after another, end.
async function connection(lists, count) {
  const started = now();
  const server = spawn(cli, ['mcp', '--local'], { stdio: ['pipe', 'pipe', 'inherit'] });
  const waiting = new Map();
  let buffer = '';
  server.stdout.on('data', (chunk) => {
    buffer += chunk;
    for (let end; (end = buffer.indexOf('\n')) >= 0; buffer = buffer.slice(end + 1)) {
      const message = JSON.parse(buffer.slice(0, end));
      if (message.id !== undefined && waiting.has(message.id)) waiting.get(message.id)(message);
    }
  });
  let next = 0;
  const request = (method, params) => new Promise((resolve) => {
    const id = next++;
    waiting.set(id, resolve);
    server.stdin.write(`${JSON.stringify({ jsonrpc: '2.0', id, method, params })}\n`);
  });
  await request('initialize', { protocolVersion: '2025-11-25', capabilities: {}, clientInfo: { name: 'bench', version: '1' } });
  const listTimes = [];
  for (let i = 0; i < lists; i++) {
    const at = now();
    const answer = await request('tools/list', {});
    if (answer.result.tools.length !== 40) throw new Error('tools/list: not 40 tools');
    listTimes.push(now() - at);
  }
  for (let i = 0; i < count; i++) {
    const answer = await request('tools/call', { name: 'editing_trim_video',
      arguments: { ...trim, output_path: path.join(out, 'mcp.mp4') } });
    if (answer.result.isError) throw new Error(answer.result.content[0].text);
  }
  const exited = new Promise((resolve) => server.on('exit', resolve));
  server.stdin.end();
  await exited;
  return { total: now() - started, listTimes };
}

function commandLine(count) {
  const started = now();
  for (let i = 0; i < count; i++) {
    const run = spawnSync(cli, ['--local', 'editing', 'trim-video', '--video-url', clip, '--start-time', '1',
      '--end-time', '9', '--output-path', path.join(out, 'cli.mp4')], { stdio: ['ignore', 'ignore', 'inherit'] });
    if (run.status !== 0) throw new Error('trim-video failed');
  }
  return now() - started;
}

(async () => {
  let cliBest = Infinity;
  let mcpBest = Infinity;
  for (let round = 0; round < rounds; round++) {
    cliBest = Math.min(cliBest, commandLine(calls));
    mcpBest = Math.min(mcpBest, (await connection(0, calls)).total);
  }
  const { listTimes } = await connection(20, 0);
  const listMean = listTimes.reduce((a, b) => a + b, 0) / listTimes.length;
  const ratio = mcpBest / cliBest;
  console.log(`${'measure'.padEnd(44)} ${'time'.padStart(10)} ${'ratio'.padStart(7)}`);
  console.log(`${'tools/list (mean of 20 on one connection)'.padEnd(44)} ${listMean.toFixed(2).padStart(8)}ms`);
  console.log(`${`${calls} trims as commands`.padEnd(44)} ${cliBest.toFixed(0).padStart(8)}ms ${'1.00x'.padStart(7)}`);
  console.log(`${`${calls} trims through tools/call, with start-up`.padEnd(44)} ${mcpBest.toFixed(0).padStart(8)}ms `
    + `${`${ratio.toFixed(2)}x`.padStart(7)}${ratio > 1.1 ? '  over 1.1x' : ''}`);
})().catch((error) => {
  console.error(`mcp.sh: ${error.message}`);
  process.exit(1);
});
