'use strict';
// A loopback proxy in front of a registry whose handling of package tarballs can be changed while
// it runs, with `PUT /-/tarballs` and a JSON body: "pass" (the start), {"slow": MS} (the tarball
// trickles in over that time), "cut" (half of it, then the connection is dropped) or 500 (an error
// status). Everything else passes unchanged, the Host header with it, so the registry's documents
// point their tarballs at the proxy. Prints its address, then serves until it is stopped.
// Usage: node tests/npm/tarball_proxy.js REGISTRY_URL

const http = require('node:http');

const target = new URL(process.argv[2]);
let tarballs = 'pass';

function changeMode(request, response) {
  let body = '';
  request.on('data', (chunk) => (body += chunk));
  request.on('end', () => {
    tarballs = JSON.parse(body);
    response.end('ok');
  });
}

// The whole answer of the registry, sent as `mode` says.
function sendAltered(answer, response, mode) {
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
}

const server = http.createServer((request, response) => {
  if (request.method === 'PUT' && request.url === '/-/tarballs') return changeMode(request, response);
  const mode = request.method === 'GET' && request.url.endsWith('.tgz') ? tarballs : 'pass';
  if (mode === 500) return void response.writeHead(500, { 'content-type': 'text/plain' }).end('proxy: internal error');
  const upstream = http.request(
    { host: target.hostname, port: target.port, method: request.method, path: request.url, headers: request.headers },
    (answer) => {
      if (mode !== 'pass') return sendAltered(answer, response, mode);
      response.writeHead(answer.statusCode, answer.headers);
      answer.pipe(response);
    },
  );
  upstream.on('error', () => response.destroy());
  request.pipe(upstream);
});

server.listen(0, '127.0.0.1', () => process.stdout.write(`http://127.0.0.1:${server.address().port}/\n`));
process.on('SIGTERM', () => process.exit(0));
