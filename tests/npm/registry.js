'use strict';
// A real npm registry for the packaging tests: Verdaccio on 127.0.0.1 with a free port, its
// storage in a temporary folder, proxying nothing, and a user whose token publishes.

const fs = require('node:fs');
const net = require('node:net');
const path = require('node:path');
const { spawn, spawnSync } = require('node:child_process');

function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.once('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

async function waitUntilUp(url, child, limitMs) {
  const deadline = Date.now() + limitMs;
  while (Date.now() < deadline) {
    if (child.exitCode !== null) throw new Error(`verdaccio ended with status ${child.exitCode}`);
    try {
      if ((await fetch(`${url}-/ping`)).ok) return;
    } catch {
      // not listening yet
    }
    await new Promise((resolve) => setTimeout(resolve, 200));
  }
  throw new Error(`verdaccio did not answer on ${url} within ${limitMs} ms`);
}

// Starts Verdaccio in `folder`; `npmrc` of the result is a user configuration with the token.
async function startRegistry(verdaccio, folder) {
  const port = await freePort();
  const url = `http://127.0.0.1:${port}/`;
  fs.mkdirSync(folder, { recursive: true });
  const config = path.join(folder, 'config.yaml');
  fs.writeFileSync(config, [
    `storage: ${path.join(folder, 'storage')}`,
    'uplinks: {}',
    'auth:',
    '  htpasswd:',
    `    file: ${path.join(folder, 'htpasswd')}`,
    'packages:',
    "  '**':",
    '    access: $all',
    '    publish: $authenticated',
    'log: { type: stdout, format: pretty, level: warn }',
    '',
  ].join('\n'));
  const log = fs.openSync(path.join(folder, 'verdaccio.log'), 'a');
  const child = spawn(verdaccio, ['--config', config, '--listen', `127.0.0.1:${port}`], {
    stdio: ['ignore', log, log],
    env: { ...process.env, NODE_NO_WARNINGS: '1' },
  });
  fs.closeSync(log);
  const stop = () => new Promise((resolve) => {
    if (child.exitCode !== null || child.signalCode !== null) return resolve();
    child.once('exit', () => resolve());
    child.kill('SIGTERM');
  });
  try {
    await waitUntilUp(url, child, 60_000);
    const user = `publisher-${process.pid}-${Date.now()}`;
    const answer = await fetch(`${url}-/user/org.couchdb.user:${user}`, {
      method: 'PUT',
      headers: { 'content-type': 'application/json' },
      body: JSON.stringify({ name: user, password: `pw-${user}` }),
    });
    if (!answer.ok) throw new Error(`verdaccio refused the user: HTTP ${answer.status}`);
    const { token } = await answer.json();
    const npmrc = path.join(folder, 'publisher.npmrc');
    fs.writeFileSync(npmrc, `registry=${url}\n//127.0.0.1:${port}/:_authToken=${token}\n`);
    return { url, port, npmrc, stop };
  } catch (error) {
    await stop();
    throw error;
  }
}

// Publishes a tarball by path (`./` in front, or npm reads it as a GitHub shorthand).
function publish(registry, tarball) {
  const run = spawnSync('npm', ['publish', `./${path.basename(tarball)}`, '--registry', registry.url], {
    cwd: path.dirname(tarball),
    env: { ...process.env, NPM_CONFIG_USERCONFIG: registry.npmrc, npm_config_loglevel: 'error' },
    encoding: 'utf8',
  });
  if (run.status !== 0) throw new Error(`npm publish ${tarball} failed:\n${run.stdout}${run.stderr}`);
}

// A loopback proxy in front of the registry whose handling of package tarballs can be changed
// while it runs: `proxy.tarballs = 'pass'` (the default), `{ slow: ms }` (the tarball trickles in
// over that time), 'cut' (half of it, then the connection is dropped) or 500 (an error status).
// Everything else passes unchanged; the Host header goes along, so the registry's documents
// point their tarballs at the proxy.
async function startProxy(registry) {
  const http = require('node:http');
  const target = new URL(registry.url);
  const proxy = { tarballs: 'pass', tarballRequests: 0 };
  const server = http.createServer((request, response) => {
    const isTarball = request.method === 'GET' && request.url.endsWith('.tgz');
    if (isTarball) proxy.tarballRequests++;
    const mode = isTarball ? proxy.tarballs : 'pass';
    if (mode === 500) {
      response.writeHead(500, { 'content-type': 'text/plain' }).end('proxy: internal error');
      return;
    }
    const upstream = http.request({ host: target.hostname, port: target.port, method: request.method, path: request.url, headers: request.headers }, (answer) => {
      if (mode === 'pass') {
        response.writeHead(answer.statusCode, answer.headers);
        answer.pipe(response);
        return;
      }
      const chunks = [];
      answer.on('data', (chunk) => chunks.push(chunk));
      answer.on('end', () => {
        const body = Buffer.concat(chunks);
        const headers = { ...answer.headers, 'content-length': String(body.length) };
        delete headers['transfer-encoding'];
        response.writeHead(answer.statusCode, headers);
        if (mode === 'cut') {
          response.write(body.subarray(0, body.length >> 1), () => setTimeout(() => response.socket?.destroy(), 50));
          return;
        }
        const pieces = 20;
        const size = Math.ceil(body.length / pieces);
        let sent = 0;
        const next = () => {
          if (response.destroyed) return;
          if (sent >= body.length) return void response.end();
          response.write(body.subarray(sent, sent + size));
          sent += size;
          setTimeout(next, mode.slow / pieces);
        };
        next();
      });
    });
    upstream.on('error', () => response.destroy());
    request.pipe(upstream);
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  proxy.url = `http://127.0.0.1:${server.address().port}/`;
  proxy.stop = () => new Promise((resolve) => {
    server.closeAllConnections();
    server.close(() => resolve());
  });
  return proxy;
}

module.exports = { freePort, publish, startProxy, startRegistry };
