'use strict';
// The package's entry: the add-on built by `bash scripts/build.sh` (build/), else the release module that
// `bash scripts/release.sh` leaves in dist/<platform>-<arch>/ (Node.js's names: linux-x64, linux-arm64,
// darwin-arm64) for this machine.
const fs = require('node:fs');
const path = require('node:path');

const candidates = [
  path.join(__dirname, 'build', 'libkeldo_executor.node'),
  path.join(__dirname, 'dist', `${process.platform}-${process.arch}`, 'libkeldo_executor.node'),
];
const found = candidates.find((file) => fs.existsSync(file));
if (found === undefined) {
  throw new Error(
    `libkeldo_executor: the native module is not built (looked for ${candidates.join(' and ')}). ` +
      `Build it with \`bash scripts/build.sh\` in ${__dirname}.`,
  );
}
module.exports = require(found);
