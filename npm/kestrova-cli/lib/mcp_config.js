'use strict';
// The tool's MCP server entry, and adding it to an agent's own configuration file: a JSON file with
// an "mcpServers" object (Claude Code, Cursor, Gemini CLI) or Codex's TOML. A file that cannot be
// read as its format is left untouched, and so is an entry of the same name that the user made.

const fs = require('node:fs');
const path = require('node:path');
const { isDeepStrictEqual } = require('node:util');
const { writeFileAtomic } = require('./skills.js');

const SERVER_NAME = 'kestrova';
const SERVER_ENTRY = { command: 'kestrova-cli', args: ['mcp'] };

class ConfigError extends Error {}

// The file's text and permission bits, or null when there is none.
function readExisting(file) {
  try {
    return { text: fs.readFileSync(file, 'utf8'), mode: fs.statSync(file).mode & 0o777 };
  } catch (error) {
    if (error.code === 'ENOENT') return null;
    throw new ConfigError(`cannot read ${file}: ${error.message}`);
  }
}

function isObject(value) {
  return value !== null && typeof value === 'object' && !Array.isArray(value);
}

// JSON: the entry under mcpServers, every other member as it was.
function withJsonEntry(file, text) {
  let config = {};
  if (text !== null && text.trim() !== '') {
    try {
      config = JSON.parse(text);
    } catch (error) {
      throw new ConfigError(`${file} is not valid JSON (${error.message}); add the entry by hand`);
    }
  }
  if (!isObject(config) || (config.mcpServers !== undefined && !isObject(config.mcpServers))) {
    throw new ConfigError(`${file} holds no object of MCP servers where one belongs; add the entry by hand`);
  }
  const existing = config.mcpServers?.[SERVER_NAME];
  if (existing !== undefined) return { outcome: isDeepStrictEqual(existing, SERVER_ENTRY) ? 'present' : 'kept' };
  config.mcpServers = { ...config.mcpServers, [SERVER_NAME]: SERVER_ENTRY };
  return { outcome: 'added', text: `${JSON.stringify(config, null, 2)}\n` };
}

// A TOML key as a dotted path: quotes and the blanks around dots dropped.
function keyPath(key) {
  return key.trim().replace(/\s*\.\s*/g, '.').replace(/["']/g, '');
}

// Every key path Codex's TOML defines, line by line: table headers, and keys under them. A
// multi-line string can only add paths that are not there, which errs on the side of leaving the
// file alone.
function tomlPaths(text) {
  const paths = [];
  let table = '';
  for (const line of text.split('\n')) {
    const header = /^\s*\[\[?\s*([^\]]+?)\s*\]\]?\s*(#.*)?$/.exec(line);
    if (header) {
      table = keyPath(header[1]);
      paths.push(table);
      continue;
    }
    const key = /^\s*([A-Za-z0-9_\-."' ]+?)\s*=/.exec(line);
    if (key) paths.push(table === '' ? keyPath(key[1]) : `${table}.${keyPath(key[1])}`);
  }
  return paths;
}

function tomlTable() {
  return (
    `[mcp_servers.${SERVER_NAME}]\n` +
    `command = ${JSON.stringify(SERVER_ENTRY.command)}\n` +
    `args = [${SERVER_ENTRY.args.map((arg) => JSON.stringify(arg)).join(', ')}]\n`
  );
}

// Codex's TOML: a table of its own appended, unless the file names the server already. Servers
// given as one inline value cannot be extended by a table.
function withTomlEntry(file, text) {
  const current = text ?? '';
  const ours = `mcp_servers.${SERVER_NAME}`;
  const paths = tomlPaths(current);
  if (paths.some((p) => p === ours || p.startsWith(`${ours}.`))) {
    return { outcome: current.includes(tomlTable()) ? 'present' : 'kept' };
  }
  if (paths.includes('mcp_servers') && !/^\s*\[\s*mcp_servers\s*\]/m.test(current)) {
    throw new ConfigError(`${file} gives mcp_servers as one value; add the entry by hand`);
  }
  const separator = current === '' ? '' : current.endsWith('\n') ? '\n' : '\n\n';
  return { outcome: 'added', text: current + separator + tomlTable() };
}

// Adds the server to `config` ({file, format}): 'added', 'present' (the same entry is there) or
// 'kept' (an entry of that name the user made is left as it is). The file is replaced whole, with
// its permission bits (0600 when new).
function addServer(config) {
  const existing = readExisting(config.file);
  const text = existing?.text ?? null;
  const change = config.format === 'toml' ? withTomlEntry(config.file, text) : withJsonEntry(config.file, text);
  if (change.outcome !== 'added') return change.outcome;
  try {
    fs.mkdirSync(path.dirname(config.file), { recursive: true, mode: 0o755 });
    writeFileAtomic(config.file, change.text, existing?.mode ?? 0o600);
  } catch (error) {
    throw new ConfigError(`cannot write ${config.file}: ${error.message}`);
  }
  return 'added';
}

module.exports = { ConfigError, SERVER_ENTRY, SERVER_NAME, addServer };
