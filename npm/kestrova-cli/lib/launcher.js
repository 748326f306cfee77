'use strict';
// The `kestrova-cli` command until the binary has taken its place: `install` is answered here
// by the installer; everything else runs the platform package's binary with the arguments
// unchanged, the standard streams inherited, SIGINT and SIGTERM passed on and its exit status
// (or its signal) returned. Once the binary has started, it is copied over this launcher's
// own file, so that later calls start the binary directly and cost what it costs.

const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { spawn } = require('node:child_process');
const { PLATFORMS, platformPackageName, releasePlatform } = require('./platforms.js');

const LAUNCHER = path.join(__dirname, '..', 'bin', 'kestrova-cli');
const FORWARDED_SIGNALS = ['SIGINT', 'SIGTERM'];

function fail(message) {
  process.stderr.write(`kestrova-cli: ${message}\n`);
  process.exit(1);
}

// The binary of this platform's package, or the message that says why there is none.
function findBinary() {
  const here = `${process.platform}-${process.arch}`;
  const platform = releasePlatform();
  if (!platform) {
    return { problem: `no prebuilt binary for this platform (${here}); released for: ${Object.keys(PLATFORMS).join(', ')}` };
  }
  const name = platformPackageName(platform);
  let manifest;
  try {
    manifest = require.resolve(`${name}/package.json`);
  } catch {
    return {
      problem: `the binary for this platform (${here}) is missing: the package ${name} is not installed ` +
        `(it may have been skipped by npm); reinstall with: npm install -g @zentrovale/kestrova-cli`,
    };
  }
  return { binary: path.join(path.dirname(manifest), 'bin', 'kestrova-cli') };
}

// Copies the binary beside this launcher's real file and renames it over it: atomic, so a
// concurrent call runs either the launcher or the binary. Only inside an installed package
// (a source checkout keeps its launcher); where the folder cannot be written the launcher
// simply stays.
function takeLauncherPlace(binary) {
  let target;
  try {
    target = fs.realpathSync(LAUNCHER);
  } catch {
    return;
  }
  if (!target.split(path.sep).includes('node_modules')) return;
  const temporary = path.join(path.dirname(target), `.kestrova-cli.${process.pid}.${Date.now()}.tmp`);
  try {
    fs.copyFileSync(binary, temporary, fs.constants.COPYFILE_EXCL);
    fs.chmodSync(temporary, 0o755);
    fs.renameSync(temporary, target);
  } catch {
    fs.rmSync(temporary, { force: true });
  }
}

function runBinary(binary, args) {
  const child = spawn(binary, args, { stdio: 'inherit' });
  const forwarders = FORWARDED_SIGNALS.map((signal) => {
    const forward = () => child.kill(signal);
    process.on(signal, forward);
    return [signal, forward];
  });
  // Replaced only once the binary has really started on this machine.
  child.once('spawn', () => takeLauncherPlace(binary));
  child.once('error', (error) => fail(`cannot start ${binary}: ${error.message}`));
  child.once('exit', (code, signal) => {
    for (const [name, forward] of forwarders) process.off(name, forward);
    if (signal) {
      // Ended by a signal: end the same way, so that the caller sees what the binary saw.
      // A signal this process ignores (SIGPIPE) still ends it with the status a shell reports.
      process.kill(process.pid, signal);
      setTimeout(() => process.exit(128 + os.constants.signals[signal]), 100);
      return;
    }
    process.exit(code);
  });
}

function main(args) {
  if (args[0] === 'install') {
    require('./install.js').run(args.slice(1));
    return;
  }
  const found = findBinary();
  if (!found.binary) fail(found.problem);
  runBinary(found.binary, args);
}

module.exports = { main };
