'use strict';
// The package's entry: the add-on built by `bash scripts/build.sh` (build/), else the release module that
// `bash scripts/release.sh` leaves in dist/ for this machine's architecture.
const fs = require('node:fs');
const path = require('node:path');

const arch = { x64: 'x86_64', arm64: 'aarch64' }[process.arch] ?? process.arch;
const candidates = [
  path.join(__dirname, 'build', 'libkeldo_executor.node'),
  path.join(__dirname, 'dist', `linux-${arch}`, 'libkeldo_executor.node'),
];
const found = candidates.find((file) => fs.existsSync(file));
if (found === undefined) {
  throw new Error(
    `libkeldo_executor: the native module is not built (looked for ${candidates.join(' and ')}). ` +
      `Build it with \`bash scripts/build.sh\` in ${__dirname}.`,
  );
}
module.exports = require(found);
