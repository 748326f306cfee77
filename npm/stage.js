#!/usr/bin/env node
'use strict';
// Lays out the packages of one release, ready for `npm pack`:
//   node npm/stage.js --version X.Y.Z --out DIR --skills DIR --references DIR [--binary PLATFORM=FILE]...
// DIR/kestrova-cli is the main package (launcher, installer, the skills with their generated
// references) with the version stamped into it, and its optional dependencies and the platforms
// its README names taken from lib/platforms.js, the one list of platforms; DIR/kestrova-cli-PLATFORM
// is one platform package per given binary.

const fs = require('node:fs');
const path = require('node:path');
const { PACKAGE_NAME, PLATFORMS, platformPackageName } = require('./kestrova-cli/lib/platforms.js');

const MAIN_SOURCE = path.join(__dirname, 'kestrova-cli');

function parseArgs(argv) {
  const args = { binaries: {} };
  for (let i = 0; i < argv.length; i += 2) {
    const [flag, value] = [argv[i], argv[i + 1]];
    if (value === undefined) throw new Error(`${flag} needs a value`);
    if (flag === '--binary') {
      const [platform, file] = value.split(/=(.*)/s);
      if (!Object.hasOwn(PLATFORMS, platform)) throw new Error(`unknown platform ${platform}`);
      args.binaries[platform] = file;
    } else if (['--version', '--out', '--skills', '--references'].includes(flag)) {
      args[flag.slice(2)] = value;
    } else {
      throw new Error(`unknown argument ${flag}`);
    }
  }
  for (const required of ['version', 'out', 'skills', 'references']) {
    if (!args[required]) throw new Error(`--${required} is required`);
  }
  return args;
}

function writeJson(file, value) {
  fs.writeFileSync(file, `${JSON.stringify(value, null, 2)}\n`);
}

function stageMain({ version, out, skills, references }) {
  const target = path.join(out, 'kestrova-cli');
  fs.cpSync(MAIN_SOURCE, target, { recursive: true });
  const manifest = JSON.parse(fs.readFileSync(path.join(MAIN_SOURCE, 'package.json'), 'utf8'));
  manifest.version = version;
  manifest.optionalDependencies = Object.fromEntries(
    Object.keys(PLATFORMS).map((platform) => [platformPackageName(platform), version]),
  );
  writeJson(path.join(target, 'package.json'), manifest);
  const released = Object.keys(PLATFORMS).map((platform) => `\`${platform}\``).join(', ');
  fs.appendFileSync(path.join(target, 'README.md'), `\nReleased for: ${released}.\n`);
  const skillTarget = path.join(target, 'skills', 'kestrova-cli');
  fs.cpSync(skills, skillTarget, { recursive: true });
  fs.cpSync(references, path.join(skillTarget, 'references'), { recursive: true });
  return target;
}

function stagePlatform({ version, out }, platform, binary) {
  const target = path.join(out, `kestrova-cli-${platform}`);
  fs.mkdirSync(path.join(target, 'bin'), { recursive: true });
  fs.copyFileSync(binary, path.join(target, 'bin', 'kestrova-cli'));
  fs.chmodSync(path.join(target, 'bin', 'kestrova-cli'), 0o755);
  const { os, cpu } = PLATFORMS[platform];
  writeJson(path.join(target, 'package.json'), {
    name: platformPackageName(platform),
    version,
    description: `The ${platform} binary of ${PACKAGE_NAME}`,
    license: 'UNLICENSED',
    os: [os],
    cpu: [cpu],
    files: ['bin/'],
    preferUnplugged: true,
  });
  fs.writeFileSync(path.join(target, 'README.md'),
    `# ${platformPackageName(platform)}\n\nThe prebuilt ${platform} binary of \`${PACKAGE_NAME}\`, installed by it. ` +
    `Install \`${PACKAGE_NAME}\` instead of this package.\n`);
  return target;
}

function main() {
  const args = parseArgs(process.argv.slice(2));
  fs.rmSync(args.out, { recursive: true, force: true });
  fs.mkdirSync(args.out, { recursive: true });
  const staged = [stageMain(args)];
  for (const [platform, binary] of Object.entries(args.binaries)) staged.push(stagePlatform(args, platform, binary));
  process.stdout.write(`${staged.join('\n')}\n`);
}

try {
  main();
} catch (error) {
  process.stderr.write(`stage: ${error.message}\n`);
  process.exit(1);
}
