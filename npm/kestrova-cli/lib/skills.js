'use strict';
// Where the agent skills go, how a skills folder is replaced, and the record the tool reads
// back (~/.kestrova/skills-state.json).

const crypto = require('node:crypto');
const fs = require('node:fs');
const path = require('node:path');
const { PACKAGE_NAME } = require('./platforms.js');

const SKILL_NAME = 'kestrova-cli';

// Agents whose own skills folder is filled when the agent's folder exists in the home folder, each
// with the file in which it documents keeping its user-wide MCP servers (relative to the home
// folder) and that file's format.
const AGENTS = [
  { name: 'Claude Code', folder: '.claude', mcpConfig: { file: '.claude.json', format: 'json' } },
  { name: 'Codex', folder: '.codex', mcpConfig: { file: '.codex/config.toml', format: 'toml' } },
  { name: 'Cursor', folder: '.cursor', mcpConfig: { file: '.cursor/mcp.json', format: 'json' } },
  { name: 'Gemini CLI', folder: '.gemini', mcpConfig: { file: '.gemini/settings.json', format: 'json' } },
];

// The folder read by several agents: always installed.
function crossAgentFolder(home) {
  return path.join(home, '.agents', 'skills', SKILL_NAME);
}

function isFolder(file) {
  try {
    return fs.statSync(file).isDirectory();
  } catch {
    return false;
  }
}

// The agents found in `home`, each with the skills folder it gets and its MCP configuration file.
function detectAgents(home) {
  return AGENTS.filter((agent) => isFolder(path.join(home, agent.folder))).map((agent) => ({
    name: agent.name,
    target: path.join(home, agent.folder, 'skills', SKILL_NAME),
    mcpConfig: { file: path.join(home, agent.mcpConfig.file), format: agent.mcpConfig.format },
  }));
}

// The name of a sibling of `target` that only this call uses.
function privateSibling(target, kind) {
  const tag = `${process.pid}-${crypto.randomBytes(4).toString('hex')}`;
  return path.join(path.dirname(target), `.${path.basename(target)}.${kind}-${tag}`);
}

// Every file under `folder` (links not followed) with its bytes, or null when it is not a folder.
function treeOf(folder) {
  try {
    if (!fs.lstatSync(folder).isDirectory()) return null;
    const files = {};
    for (const name of fs.readdirSync(folder, { recursive: true }).sort()) {
      const file = path.join(folder, name);
      const stat = fs.lstatSync(file);
      files[name] = stat.isFile() ? fs.readFileSync(file).toString('base64') : stat.isDirectory() ? '/' : 'other';
    }
    return files;
  } catch {
    return null;
  }
}

function sameTree(a, b) {
  const [left, right] = [treeOf(a), treeOf(b)];
  return left !== null && JSON.stringify(left) === JSON.stringify(right);
}

const FOLDER_TAKEN = new Set(['ENOTEMPTY', 'EEXIST']);

// Puts the copy this call moved aside last back into an empty place after a failed rename.
function restore(retired, target) {
  if (retired.length === 0) return;
  try {
    fs.renameSync(retired.at(-1), target);
    retired.pop();
  } catch {
    // Taken by another install meanwhile, which is as good.
  }
}

// Replaces `target` by a copy of `source` as a whole: the copy is staged beside it under a name of
// its own and renamed into place, so no file of an earlier copy stays and a failed copy leaves the
// old one. Installs running at once all succeed: the old folder is moved aside before the rename,
// and a target that another install filled in the meantime with this same copy is a success (of
// two different copies, the last to arrive stays). Only `target` and names of our own beside it
// are ever touched.
function replaceFolder(source, target) {
  fs.mkdirSync(path.dirname(target), { recursive: true, mode: 0o755 });
  const staged = privateSibling(target, 'new');
  const retired = [];
  try {
    fs.cpSync(source, staged, { recursive: true, errorOnExist: true, force: false });
    fs.chmodSync(staged, 0o755);
    for (let attempt = 0; ; attempt++) {
      try {
        fs.renameSync(staged, target);
        return;
      } catch (error) {
        if (!FOLDER_TAKEN.has(error.code)) {
          restore(retired, target);
          throw error;
        }
        if (sameTree(source, target)) return;
        if (attempt === 10) throw error;
      }
      const aside = privateSibling(target, 'old');
      try {
        fs.renameSync(target, aside);
        retired.push(aside);
      } catch (error) {
        // Moved aside by another install already: the place is free for the next attempt.
        if (error.code !== 'ENOENT') throw error;
      }
    }
  } finally {
    for (const folder of [staged, ...retired]) fs.rmSync(folder, { recursive: true, force: true });
  }
}

// RFC 3339 in the local time zone with its offset ("Z" for UTC), milliseconds without
// trailing zeros: 2026-12-21T10:50:07.12+01:00.
function rfc3339(date) {
  const pad = (n, width = 2) => String(n).padStart(width, '0');
  let text = `${date.getFullYear()}-${pad(date.getMonth() + 1)}-${pad(date.getDate())}` +
    `T${pad(date.getHours())}:${pad(date.getMinutes())}:${pad(date.getSeconds())}`;
  const millis = date.getMilliseconds();
  if (millis !== 0) text += `.${pad(millis, 3).replace(/0+$/, '')}`;
  const offset = -date.getTimezoneOffset();
  if (offset === 0) return `${text}Z`;
  const magnitude = Math.abs(offset);
  return `${text}${offset < 0 ? '-' : '+'}${pad(Math.floor(magnitude / 60))}:${pad(magnitude % 60)}`;
}

// The files under ~/.kestrova are written as the tool writes them: two-space indentation,
// <, > and & escaped, no line feed at the end.
function kestrovaJson(value) {
  return JSON.stringify(value, null, 2)
    .replace(/</g, '\\u003c')
    .replace(/>/g, '\\u003e')
    .replace(/&/g, '\\u0026')
    .replace(/\u2028/g, '\\u2028')
    .replace(/\u2029/g, '\\u2029');
}

// Written to a temporary file in the same folder (0600), flushed, and renamed over `file`.
function writeFileAtomic(file, text, mode) {
  const temporary = path.join(path.dirname(file), `.${path.basename(file)}.${process.pid}-${crypto.randomBytes(4).toString('hex')}.tmp`);
  try {
    const fd = fs.openSync(temporary, 'wx', 0o600);
    try {
      fs.writeFileSync(fd, text);
      fs.fsyncSync(fd);
    } finally {
      fs.closeSync(fd);
    }
    fs.chmodSync(temporary, mode);
    fs.renameSync(temporary, file);
  } finally {
    fs.rmSync(temporary, { force: true });
  }
}

function stateFile(home) {
  return path.join(home, '.kestrova', 'skills-state.json');
}

function writeSkillsState(home, version, skillsDir, now = new Date()) {
  fs.mkdirSync(path.join(home, '.kestrova'), { recursive: true, mode: 0o755 });
  const record = { package_name: PACKAGE_NAME, version, skills_dir: skillsDir, installed_at: rfc3339(now) };
  writeFileAtomic(stateFile(home), kestrovaJson(record), 0o600);
}

module.exports = {
  SKILL_NAME,
  crossAgentFolder,
  detectAgents,
  replaceFolder,
  rfc3339,
  stateFile,
  writeFileAtomic,
  writeSkillsState,
};
