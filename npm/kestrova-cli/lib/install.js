'use strict';
// The installer: `kestrova-cli install [-y] [--skills-only]`, reached through the launcher or,
// once the binary has taken the launcher's place, through the binary (`node lib/install.js`).
// It installs this same release of the tool globally, then the agent skills.

const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const readline = require('node:readline');
const { spawn } = require('node:child_process');
const { findBinary, unsupportedPlatform } = require('./launcher.js');
const skills = require('./skills.js');
const mcpConfig = require('./mcp_config.js');

const PACKAGE_ROOT = path.join(__dirname, '..');
const USAGE = `Usage: kestrova-cli install [-y] [--skills-only] [--mcp]

Installs this release of kestrova-cli globally with npm, then its agent skills into
~/.agents/skills/kestrova-cli and the skills folder of every agent found in the home folder.

  -y, --yes        answer every question with its default (all agents found, go ahead)
  --skills-only    install only the skills, not the tool
  --mcp            also add the tool's MCP server to the configuration of those agents
  -h, --help       show this help
`;

class InstallError extends Error {}

function parseOptions(args) {
  const options = { yes: false, skillsOnly: false, mcp: false, help: false };
  for (const arg of args) {
    if (arg === '-y' || arg === '--yes') options.yes = true;
    else if (arg === '--skills-only') options.skillsOnly = true;
    else if (arg === '--mcp') options.mcp = true;
    else if (arg === '-h' || arg === '--help') options.help = true;
    else throw new InstallError(`unknown argument ${JSON.stringify(arg)}\n\n${USAGE}`);
  }
  return options;
}

function packageVersion() {
  return JSON.parse(fs.readFileSync(path.join(PACKAGE_ROOT, 'package.json'), 'utf8')).version;
}

function tilde(home, file) {
  return file.startsWith(home + path.sep) ? `~${file.slice(home.length)}` : file;
}

// Answers read line by line from the terminal; lines typed ahead wait for their question, and
// the end of input (Ctrl+D) answers null.
function terminalQuestions() {
  const prompt = readline.createInterface({ input: process.stdin, output: process.stdout });
  const typedAhead = [];
  const waiting = [];
  let closed = false;
  prompt.on('line', (line) => (waiting.length > 0 ? waiting.shift()(line) : typedAhead.push(line)));
  prompt.on('close', () => {
    closed = true;
    for (const answer of waiting.splice(0)) answer(null);
  });
  return {
    ask(question) {
      process.stdout.write(question);
      if (typedAhead.length > 0) return Promise.resolve(typedAhead.shift());
      if (closed) return Promise.resolve(null);
      return new Promise((resolve) => waiting.push(resolve));
    },
    close: () => prompt.close(),
  };
}

// Which agents get the skills besides the cross-agent folder, and whether to go ahead
// (null when the user ended the input instead).
async function ask(plan, home) {
  if (!process.stdin.isTTY) {
    throw new InstallError('no terminal to ask on: run it again with -y to install with the defaults');
  }
  const questions = terminalQuestions();
  try {
    let chosen = plan.agents;
    if (plan.agents.length > 0) {
      process.stdout.write('Agents found on this machine:\n');
      plan.agents.forEach((agent, i) => process.stdout.write(`  ${i + 1}. ${agent.name} (${tilde(home, agent.target)})\n`));
      for (;;) {
        const line = await questions.ask('Install the skills for which of them? Numbers separated by commas, "all" or "none" [all]: ');
        if (line === null) return null;
        const answer = line.trim().toLowerCase();
        if (answer === '' || answer === 'all') break;
        if (answer === 'none') {
          chosen = [];
          break;
        }
        const picks = answer.split(',').map((word) => Number(word.trim()));
        if (picks.every((n) => Number.isInteger(n) && n >= 1 && n <= plan.agents.length)) {
          chosen = plan.agents.filter((_, i) => picks.includes(i + 1));
          break;
        }
        process.stdout.write(`Please answer with numbers from 1 to ${plan.agents.length}, "all" or "none".\n`);
      }
    }
    let what = plan.skillsOnly ? `the skills of kestrova-cli ${plan.version}` : `kestrova-cli ${plan.version} and its skills`;
    if (plan.mcp && chosen.length > 0) what += ', and add its MCP server for those agents';
    const line = await questions.ask(`Install ${what}? [Y/n]: `);
    if (line === null) return null;
    const answer = line.trim().toLowerCase();
    return answer === '' || answer === 'y' || answer === 'yes' ? chosen : null;
  } finally {
    questions.close();
  }
}

// The signals that end a command line program.
const ENDING_SIGNALS = ['SIGINT', 'SIGTERM', 'SIGHUP', 'SIGQUIT'];

// Runs `work` (async) with the ending signals caught rather than ending this process: each one is
// handed to `onSignal`, and the first is returned with work's result once it has finished.
async function withSignalsCaught(onSignal, work) {
  let caught = null;
  const listeners = ENDING_SIGNALS.map((signal) => {
    const listener = () => {
      caught ??= signal;
      onSignal(signal);
    };
    process.on(signal, listener);
    return [signal, listener];
  });
  try {
    const result = await work();
    // Signals that came during synchronous work are dispatched on the next turn of the loop.
    await new Promise((resolve) => setImmediate(resolve));
    return { result, caught };
  } finally {
    for (const [signal, listener] of listeners) process.off(signal, listener);
  }
}

// npx puts its own folders in front of the caller's PATH, the last of them run-script's
// node-gyp-bin: the caller's PATH, the one their shell searches, is what follows that entry.
function callersPath(searchPath = process.env.PATH ?? '') {
  const entries = searchPath.split(path.delimiter);
  const npxEnd = entries.findLastIndex((entry) => entry.endsWith(`${path.sep}node-gyp-bin`));
  return entries.slice(npxEnd + 1).join(path.delimiter);
}

// The tool is installed by this release's own binary (`kestrova-cli __install-tool`): it fetches
// the release completely first, has npm install it from what was fetched with one install at a
// time per npm prefix, puts the binary in the command's place, verifies that the command (and the
// one PATH finds) prints this version, and answers with the command's path. It runs in a session
// of its own, so that a signal reaches it once, from here, and it can have npm roll back.
async function installTool() {
  const found = findBinary();
  if (!found.binary) throw new InstallError(found.problem);
  const child = spawn(found.binary, ['__install-tool'], {
    stdio: ['ignore', 'pipe', 'inherit'],
    env: { ...process.env, PATH: callersPath() },
    detached: true,
  });
  let answer = '';
  child.stdout.setEncoding('utf8').on('data', (chunk) => (answer += chunk));
  const ended = new Promise((resolve) => {
    child.once('error', (error) => resolve({ error }));
    child.once('close', (code, signal) => resolve({ code, signal }));
  });
  const { result, caught } = await withSignalsCaught((signal) => child.kill(signal), () => ended);
  if (result.error) throw new InstallError(`cannot run ${found.binary}: ${result.error.message}`);
  if (result.code !== 0 || caught) {
    const how = caught ? `interrupted (${caught})` : result.signal ? `signal ${result.signal}` : `exit status ${result.code}`;
    throw new InstallError(`the tool was not installed (${how}); the installed tool and skills were left as they were`);
  }
  return JSON.parse(answer).command;
}

// Every skills folder is replaced, then the record written; a signal meanwhile waits until both
// are done, so that the record always tells what is installed.
async function installSkills(home, version, agents) {
  const source = path.join(PACKAGE_ROOT, 'skills', skills.SKILL_NAME);
  const crossAgent = skills.crossAgentFolder(home);
  const targets = [{ name: 'cross-agent', target: crossAgent }, ...agents];
  const write = () => {
    for (const { target } of targets) {
      try {
        skills.replaceFolder(source, target);
      } catch (error) {
        throw new InstallError(`cannot install the skills into ${target}: ${error.message}`);
      }
    }
    try {
      skills.writeSkillsState(home, version, crossAgent);
    } catch (error) {
      throw new InstallError(`cannot write ${skills.stateFile(home)}: ${error.message}`);
    }
  };
  const { caught } = await withSignalsCaught(() => {}, async () => write());
  if (caught) process.kill(process.pid, caught);
  return targets;
}

async function install(args) {
  const options = parseOptions(args);
  if (options.help) {
    process.stdout.write(USAGE);
    return 0;
  }
  const unsupported = unsupportedPlatform();
  if (unsupported) throw new InstallError(`${unsupported}; nothing was installed`);
  const home = os.homedir();
  const version = packageVersion();
  if (!fs.existsSync(path.join(PACKAGE_ROOT, 'skills', skills.SKILL_NAME, 'SKILL.md'))) {
    throw new InstallError(`this package (${PACKAGE_ROOT}) carries no skills`);
  }
  let agents = skills.detectAgents(home);
  if (!options.yes) {
    agents = await ask({ agents, version, skillsOnly: options.skillsOnly, mcp: options.mcp }, home);
    if (agents === null) {
      process.stdout.write('\nNothing was installed.\n');
      return 1;
    }
  }
  const lines = [];
  if (!options.skillsOnly) lines.push(`✓ kestrova-cli ${version} installed: ${await installTool()}`);
  const targets = await installSkills(home, version, agents);
  lines.push(`✓ Skills ${version} installed for:`);
  for (const { name, target } of targets) lines.push(`    ${name}: ${tilde(home, target)}`);
  lines.push(`  recorded in ${tilde(home, skills.stateFile(home))}`);
  let failures = [];
  if (options.mcp) {
    // As with the skills, a signal waits until every file is whole.
    const registered = await withSignalsCaught(() => {}, async () => registerServer(home, agents, lines));
    if (registered.caught) process.kill(process.pid, registered.caught);
    failures = registered.result;
  } else {
    lines.push(`MCP server entry for agent hosts: ${JSON.stringify(mcpConfig.SERVER_ENTRY)}`);
    if (agents.length > 0) lines.push('  kestrova-cli install --mcp adds it for the agents found');
  }
  lines.push('', 'Next step: kestrova-cli init');
  process.stdout.write(`\n${lines.join('\n')}\n`);
  for (const failure of failures) process.stderr.write(`kestrova-cli install: ${failure}\n`);
  return failures.length === 0 ? 0 : 1;
}

// Adds the MCP server to each agent's own configuration; the lines say what happened to each, and
// the reasons of those that could not be changed come back.
function registerServer(home, agents, lines) {
  const failures = [];
  if (agents.length === 0) {
    lines.push('No agent found to add the MCP server to');
    return failures;
  }
  const said = { added: 'added', present: 'already there', kept: `left as it is: an entry named ${mcpConfig.SERVER_NAME} is there` };
  lines.push(`✓ MCP server ${mcpConfig.SERVER_NAME} (${JSON.stringify(mcpConfig.SERVER_ENTRY)}) for:`);
  for (const { name, mcpConfig: config } of agents) {
    try {
      lines.push(`    ${name}: ${tilde(home, config.file)} (${said[mcpConfig.addServer(config)]})`);
    } catch (error) {
      if (!(error instanceof mcpConfig.ConfigError)) throw error;
      lines.push(`    ${name}: ${tilde(home, config.file)} (not changed)`);
      failures.push(error.message);
    }
  }
  return failures;
}

// Runs the installer and sets the exit status: 0 when everything was installed, else 1 with
// the reason on standard error.
function run(args) {
  install(args).then(
    (code) => {
      process.exitCode = code;
    },
    (error) => {
      const message = error instanceof InstallError ? error.message : error.stack || String(error);
      process.stderr.write(`kestrova-cli install: ${message}\n`);
      process.exitCode = 1;
    },
  );
}

module.exports = { run };

if (require.main === module) run(process.argv.slice(2));
