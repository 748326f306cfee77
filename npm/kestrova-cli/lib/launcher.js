'use strict';
// What bin/kestrova-cli hands over when its own quick look finds no single platform binary: the
// binary is looked for with Node's resolver (any layout a package manager makes), and run with
// the arguments unchanged, the standard streams inherited, every signal that ends a command line
// program passed on and its exit status (or its signal) returned. Without a binary it says why:
// a platform no binary is released for, or a platform package npm did not install.

const os = require('node:os');
const path = require('node:path');
const { spawn } = require('node:child_process');
const { PACKAGE_NAME, PLATFORMS, platformPackageName, releasePlatform } = require('./platforms.js');

const FORWARDED_SIGNALS = ['SIGINT', 'SIGTERM', 'SIGHUP', 'SIGQUIT'];

function fail(message) {
  process.stderr.write(`kestrova-cli: ${message}\n`);
  process.exit(1);
}

// Why no binary can run here, when none can: the platform has no release.
function unsupportedPlatform() {
  if (releasePlatform()) return null;
  return `no prebuilt binary for this platform (${process.platform}-${process.arch}); ` +
    `released for: ${Object.keys(PLATFORMS).join(', ')}`;
}

// The binary of this platform's package, or the message that says why there is none.
function findBinary() {
  const unsupported = unsupportedPlatform();
  if (unsupported) return { problem: unsupported };
  const name = platformPackageName(releasePlatform());
  try {
    return { binary: path.join(path.dirname(require.resolve(`${name}/package.json`)), 'bin', 'kestrova-cli') };
  } catch {
    return {
      problem: `the binary for this platform (${process.platform}-${process.arch}) is missing: the package ${name} ` +
        `is not installed (it may have been skipped by npm); reinstall with: npm install -g ${PACKAGE_NAME}`,
    };
  }
}

function runBinary(binary, args) {
  const child = spawn(binary, args, { stdio: 'inherit' });
  const forwarders = FORWARDED_SIGNALS.map((signal) => {
    const forward = () => child.kill(signal);
    process.on(signal, forward);
    return [signal, forward];
  });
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
  const found = findBinary();
  if (!found.binary) fail(found.problem);
  runBinary(found.binary, args);
}

module.exports = { findBinary, unsupportedPlatform };

if (require.main === module) main(process.argv.slice(2));
