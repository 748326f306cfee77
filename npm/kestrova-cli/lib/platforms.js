'use strict';
// The platforms a binary is released for: one npm package each, selected by npm through its
// `os` and `cpu` (Node's names for both). The one list of them: npm/stage.js derives the main
// package's optional dependencies and README line from it, and scripts/package.sh reads
// `require('./npm/kestrova-cli/lib/platforms.js').PLATFORMS` to know what to build.

const PACKAGE_NAME = '@zentrovale/kestrova-cli';

const PLATFORMS = {
  'darwin-arm64': { os: 'darwin', cpu: 'arm64' },
  'darwin-x64': { os: 'darwin', cpu: 'x64' },
  'linux-arm64': { os: 'linux', cpu: 'arm64' },
  'linux-x64': { os: 'linux', cpu: 'x64' },
};

function platformPackageName(platform) {
  return `${PACKAGE_NAME}-${platform}`;
}

// The release platform of a Node platform/arch pair, or null when there is none.
function releasePlatform(os = process.platform, cpu = process.arch) {
  const key = `${os}-${cpu}`;
  return Object.hasOwn(PLATFORMS, key) ? key : null;
}

module.exports = { PACKAGE_NAME, PLATFORMS, platformPackageName, releasePlatform };
