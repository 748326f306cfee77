'use strict';
// Writes the references of the agent skills from a built binary, so that they always match the
// release they ship in: README.md (the shared parts, from the skills' own references/README.md,
// stamped with the version) and DOMAIN/CAPABILITY.md, only what is particular to the capability:
// its flags with types, defaults and allowed values (from --help and --schema), where it runs and
// its local limits, its result members on each side (from --schema --local and --cloud), and the
// example of its row in SKILL.md.
// Usage: node scripts/skill-references.js BINARY SKILL_DIR OUT_DIR
// The binary runs as a user with no configuration (HOME is a new empty folder).

const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { spawnSync } = require('node:child_process');

const [binary, skillDir, out] = process.argv.slice(2);
if (!binary || !skillDir || !out) {
  console.error('usage: node scripts/skill-references.js BINARY SKILL_DIR OUT_DIR');
  process.exit(2);
}

const home = fs.mkdtempSync(path.join(os.tmpdir(), 'kestrova-references-'));
process.on('exit', () => fs.rmSync(home, { recursive: true, force: true }));
const ENV = { HOME: home, PATH: '/usr/bin:/bin', LANG: 'C.UTF-8', KESTROVA_DISABLE_UPDATE_CHECK: '1' };

function cli(args) {
  const run = spawnSync(binary, args, { env: ENV, encoding: 'utf8' });
  if (run.status !== 0) throw new Error(`kestrova-cli ${args.join(' ')}: ${run.stderr}`);
  return run.stdout;
}

// The flags every cloud capability ends with; README.md explains them once.
const COMMON_FLAGS = ['callback-args', 'client-token'];

// "kestrova-cli ... DOMAIN CAPABILITY ..." in the Example column of SKILL.md's table.
function examplesOfSkill() {
  const examples = new Map();
  const skill = fs.readFileSync(path.join(skillDir, 'SKILL.md'), 'utf8');
  for (const row of skill.matchAll(/^\| `([a-z0-9-]+)` \|.*\| `(kestrova-cli [^`]+)` \|$/gm)) examples.set(row[1], row[2]);
  return examples;
}

function text(value) {
  return String(value).replace(/\|/g, '\\|').replace(/\n/g, ' ');
}

function typeOf(schema) {
  const types = [].concat(schema.type ?? 'any');
  const nullable = types.includes('null');
  let type = types.filter((t) => t !== 'null').join(' or ');
  if (schema.items?.type) type += ` of ${schema.items.type}`;
  return nullable ? `${type} or null` : type;
}

function flagRows(help, input) {
  // Help lists the parameters in their order: "  - --flag [type, ...] description".
  const order = [...help.matchAll(/^ {2}- --([a-z0-9-]+) \[/gm)].map((m) => m[1]);
  const required = new Set(input.required ?? []);
  const rows = ['| Flag | Type | Default | Meaning |', '|---|---|---|---|'];
  for (const flag of order.filter((f) => !COMMON_FLAGS.includes(f))) {
    const schema = input.properties[flag.replace(/-/g, '_')];
    const type = typeOf(schema) + (required.has(flag.replace(/-/g, '_')) ? ', required' : '');
    const allowed = schema.enum ? ` One of ${schema.enum.map((v) => `\`${v}\``).join(', ')}.` : '';
    const fallback = schema.default === undefined ? '' : `\`${text(schema.default)}\``;
    rows.push(`| \`--${flag}\` | ${type} | ${fallback} | ${text(schema.description ?? '')}${allowed} |`);
  }
  const common = order.filter((f) => COMMON_FLAGS.includes(f)).map((f) => `\`--${f}\``);
  if (common.length) rows.push('', `Also ${common.join(', ')} (cloud only, README.md).`);
  return rows.join('\n');
}

// The members every cloud document may have; README.md explains them once.
const TASK_MEMBERS = new Set(['task_id', 'request_id', 'success', 'status', 'error']);

// One line per member: "- `name` type, always: description"; an object's members below it.
function memberLines(schema, indent = '', skip = new Set()) {
  const required = new Set(schema.required ?? []);
  const lines = [];
  for (const [name, member] of Object.entries(schema.properties ?? {})) {
    if (name === '_notice' || skip.has(name)) continue;
    const values = member.enum ? ` (${member.enum.map((v) => (v === null ? 'null' : `\`${v}\``)).join(', ')})` : '';
    const presence = required.has(name) ? 'always' : 'sometimes';
    lines.push(`${indent}- \`${name}\` ${typeOf(member)}, ${presence}: ${text(member.description ?? '')}${values}`);
    if (member.properties) lines.push(...memberLines(member, `${indent}  `));
  }
  return lines;
}

function localResult(schema) {
  return ['Local:', '', ...memberLines(schema)].join('\n');
}

// The task reference and the task members are the same for every capability (README.md).
function cloudResult(schema, skip) {
  const open = '- and the members of the service\'s result';
  if (schema.final_result) {
    return [
      'Cloud, a task (README.md); query-task prints when it is `completed`:',
      '',
      ...memberLines(schema.final_result, '', skip),
      open,
    ].join('\n');
  }
  return [`Cloud — ${schema.description}:`, '', ...memberLines(schema, '', skip), open].join('\n');
}

// "本地依赖: ..." and "本地限制: ..." of the help text.
function helpLine(help, label) {
  return help.match(new RegExp(`^${label}: (.+)$`, 'm'))?.[1];
}

function capabilityReference(domain, capability, example) {
  const help = cli([domain, capability, '--help']);
  const local = JSON.parse(cli([domain, capability, '--schema', '--local']));
  const cloud = JSON.parse(cli([domain, capability, '--schema', '--cloud']));
  const [description] = local.description.split('\n\n- Mode: ');
  const mode = helpLine(help, '模式');
  const runs = [`- Runs: ${mode}`];
  const deps = helpLine(help, '本地依赖');
  if (deps) runs.push(`- Local needs: ${deps}`);
  const limits = helpLine(help, '本地限制');
  if (limits) runs.push(`- Local limits: ${limits}`);
  const results = [];
  if (mode.includes('local')) results.push(localResult(local.output_schema));
  // query-task's own result is the task members.
  const skip = capability === 'query-task' ? new Set() : TASK_MEMBERS;
  if (mode !== 'local only') results.push(cloudResult(cloud.output_schema, skip));
  const sections = [
    `# kestrova-cli ${domain} ${capability} — ${helpLine(help, '名称')}`,
    description,
    runs.join('\n'),
    '## Flags',
    flagRows(help, local.input_schema),
    '## Result',
    results.join('\n\n'),
  ];
  if (example) sections.push('## Example', '```sh\n' + example + '\n```');
  return sections.join('\n\n') + '\n';
}

const version = cli(['version']).split('\n')[0].split(' ')[1];
const examples = examplesOfSkill();
fs.rmSync(out, { recursive: true, force: true });
fs.mkdirSync(out, { recursive: true });
const shared = fs.readFileSync(path.join(skillDir, 'references', 'README.md'), 'utf8');
fs.writeFileSync(path.join(out, 'README.md'), shared.replace(/^# (.+)$/m, `# $1 (kestrova-cli ${version})`));

// The full index names every capability as "  查看详情: kestrova-cli DOMAIN CAPABILITY --help".
const listed = [...cli(['--help-full']).matchAll(/^ {2}查看详情: kestrova-cli ([a-z0-9-]+) ([a-z0-9-]+) --help$/gm)];
if (listed.length === 0) throw new Error('no capability found in --help-full');
for (const [, domain, capability] of listed) {
  fs.mkdirSync(path.join(out, domain), { recursive: true });
  fs.writeFileSync(path.join(out, domain, `${capability}.md`), capabilityReference(domain, capability, examples.get(capability)));
}
