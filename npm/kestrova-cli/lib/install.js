'use strict';
// The installer: `kestrova-cli install [-y] [--skills-only]`, reached through the launcher or,
// once the binary has taken the launcher's place, through the binary (`node lib/install.js`).
// It installs this same release of the tool globally with npm, then the agent skills.

const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const readline = require('node:readline');
const { spawnSync } = require('node:child_process');
const { PACKAGE_NAME } = require('./platforms.js');
const skills = require('./skills.js');

const PACKAGE_ROOT = path.join(__dirname, '..');
const USAGE = `Usage: kestrova-cli install [-y] [--skills-only]

Installs this release of kestrova-cli globally with npm, then its agent skills into
~/.agents/skills/kestrova-cli and the skills folder of every agent found in the home folder.

  -y, --yes        answer every question with its default (all agents found, go ahead)
  --skills-only    install only the skills, not the tool
  -h, --help       show this help
`;

class InstallError extends Error {}

function parseOptions(args) {
  const options = { yes: false, skillsOnly: false, help: false };
  for (const arg of args) {
    if (arg === '-y' || arg === '--yes') options.yes = true;
    else if (arg === '--skills-only') options.skillsOnly = true;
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
    const what = plan.skillsOnly ? `the skills of kestrova-cli ${plan.version}` : `kestrova-cli ${plan.version} and its skills`;
    const line = await questions.ask(`Install ${what}? [Y/n]: `);
    if (line === null) return null;
    const answer = line.trim().toLowerCase();
    return answer === '' || answer === 'y' || answer === 'yes' ? chosen : null;
  } finally {
    questions.close();
  }
}

// `npm install -g` of exactly this release, its output passed through.
function installTool(version) {
  const spec = `${PACKAGE_NAME}@${version}`;
  const run = spawnSync('npm', ['install', '-g', spec], { stdio: 'inherit' });
  const command = `npm install -g ${spec}`;
  if (run.error) throw new InstallError(`cannot run \`${command}\`: ${run.error.message}`);
  if (run.status !== 0) {
    const how = run.signal ? `signal ${run.signal}` : `exit status ${run.status}`;
    throw new InstallError(`\`${command}\` failed (${how}); the installed tool and skills were left as they were`);
  }
  const prefix = spawnSync('npm', ['prefix', '-g'], { encoding: 'utf8', stdio: ['ignore', 'pipe', 'ignore'] });
  const folder = prefix.status === 0 ? prefix.stdout.trim() : '';
  return folder ? path.join(folder, 'bin', 'kestrova-cli') : 'the global npm folder';
}

function installSkills(home, version, agents) {
  const source = path.join(PACKAGE_ROOT, 'skills', skills.SKILL_NAME);
  const crossAgent = skills.crossAgentFolder(home);
  const targets = [{ name: 'cross-agent', target: crossAgent }, ...agents];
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
  return targets;
}

async function install(args) {
  const options = parseOptions(args);
  if (options.help) {
    process.stdout.write(USAGE);
    return 0;
  }
  const home = os.homedir();
  const version = packageVersion();
  if (!fs.existsSync(path.join(PACKAGE_ROOT, 'skills', skills.SKILL_NAME, 'SKILL.md'))) {
    throw new InstallError(`this package (${PACKAGE_ROOT}) carries no skills`);
  }
  let agents = skills.detectAgents(home);
  if (!options.yes) {
    agents = await ask({ agents, version, skillsOnly: options.skillsOnly }, home);
    if (agents === null) {
      process.stdout.write('\nNothing was installed.\n');
      return 1;
    }
  }
  const lines = [];
  if (!options.skillsOnly) lines.push(`✓ kestrova-cli ${version} installed: ${installTool(version)}`);
  const targets = installSkills(home, version, agents);
  lines.push(`✓ Skills ${version} installed for:`);
  for (const { name, target } of targets) lines.push(`    ${name}: ${tilde(home, target)}`);
  lines.push(`  recorded in ${tilde(home, skills.stateFile(home))}`, '', 'Next step: kestrova-cli init');
  process.stdout.write(`\n${lines.join('\n')}\n`);
  return 0;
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
