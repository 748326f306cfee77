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

// The tarball proxy (tarball_proxy.js) in front of `registry`, in a process of its own so that it
// serves while a test waits for a command: `url`, `setTarballs(mode)` and `stop()`.
async function startProxy(registry) {
  const child = spawn(process.execPath, [path.join(__dirname, 'tarball_proxy.js'), registry.url], { stdio: ['ignore', 'pipe', 'inherit'] });
  const url = await new Promise((resolve, reject) => {
    let out = '';
    child.stdout.on('data', (chunk) => {
      out += chunk;
      if (out.includes('\n')) resolve(out.trim());
    });
    child.once('exit', (code) => reject(new Error(`the tarball proxy ended with status ${code}`)));
  });
  return {
    url,
    async setTarballs(mode) {
      const answer = await fetch(`${url}-/tarballs`, { method: 'PUT', body: JSON.stringify(mode) });
      if (!answer.ok) throw new Error(`the tarball proxy refused ${JSON.stringify(mode)}: HTTP ${answer.status}`);
    },
    stop: () => new Promise((resolve) => {
      if (child.exitCode !== null) return resolve();
      child.once('exit', () => resolve());
      child.kill('SIGTERM');
    }),
  };
}

module.exports = { freePort, publish, startProxy, startRegistry };
