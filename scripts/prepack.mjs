// Run by `npm pack` (package.json's prepack) in a checkout, never on install: refuses a package that would
// load nowhere or that holds a module in another platform's folder, and says which platforms it holds and
// which it lacks. Writes to standard error: `npm pack` prints the tarball's name on standard output.
import fs from 'node:fs';
import path from 'node:path';

const root = path.resolve(path.dirname(new URL(import.meta.url).pathname), '..');

// The platforms index.js loads a module for (the folders of dist/), with the target of scripts/release.sh
// that builds each and the form its module has.
const releases = [
  { platform: 'linux-x64', target: 'x86_64', form: 'ELF x86-64' },
  { platform: 'linux-arm64', target: 'aarch64', form: 'ELF aarch64' },
  { platform: 'darwin-arm64', target: 'aarch64-macos', form: 'Mach-O arm64' },
];

// What a file's header says it is: enough to tell one platform's module from another's.
function formOf(file) {
  const header = Buffer.alloc(20);
  const fd = fs.openSync(file, 'r');
  try {
    fs.readSync(fd, header, 0, header.length, 0);
  } finally {
    fs.closeSync(fd);
  }
  if (header.readUInt32BE(0) === 0x7f454c46) {
    const machine = header.readUInt16LE(18);
    return { 0x3e: 'ELF x86-64', 0xb7: 'ELF aarch64' }[machine] ?? `ELF for machine ${machine}`;
  }
  if (header.readUInt32LE(0) === 0xfeedfacf) {
    const cpu = header.readUInt32LE(4);
    return cpu === 0x0100000c ? 'Mach-O arm64' : `Mach-O for CPU type 0x${cpu.toString(16)}`;
  }
  return 'neither ELF nor Mach-O';
}

const modulePath = (platform) => path.join('dist', platform, 'libkeldo_executor.node');
const faults = [];
const held = [];
const lacking = [];
for (const { platform, target, form } of releases) {
  const file = modulePath(platform);
  if (!fs.existsSync(path.join(root, file))) {
    lacking.push(`${platform} (${file}: \`bash scripts/release.sh ${target}\`)`);
    continue;
  }
  const found = formOf(path.join(root, file));
  if (found === form) held.push(platform);
  else faults.push(`${file} is ${found}, not the ${form} module that ${platform} loads`);
}
// package.json packs dist/*/libkeldo_executor.node: a module in any other folder would be packed for nothing.
const folders = fs.existsSync(path.join(root, 'dist')) ? fs.readdirSync(path.join(root, 'dist')) : [];
for (const folder of folders.sort()) {
  if (!releases.some((r) => r.platform === folder) && fs.existsSync(path.join(root, modulePath(folder)))) {
    faults.push(`${modulePath(folder)} is for no platform that index.js loads`);
  }
}

if (held.length === 0 && faults.length === 0) {
  faults.push(`dist/ holds no module, so the package would load nowhere; missing: ${lacking.join(', ')}`);
}
if (faults.length > 0) {
  for (const fault of faults) console.error(`prepack: ${fault}`);
  process.exit(1);
}
console.error(
  `prepack: packing the modules for ${held.join(', ')}` +
    (lacking.length > 0 ? `; without ${lacking.join(', ')}` : ''),
);
