// Run by `npm pack` (package.json's prepack) in a checkout, never on install: refuses a package that would
// load nowhere, that holds a module in another platform's folder or a file that exports no Node.js entry point
// (a header alone said /bin/true was a module), and says which platforms it holds and which it lacks. Writes
// to standard error: `npm pack` prints the tarball's name on standard output.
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

// The symbols a module exports to the dynamic loader, which Node.js looks its entry points up among: from an
// ELF file's dynamic symbol table (defined, global or weak, not hidden), from a Mach-O file's export trie (what
// dlsym reads; names without the leading underscore). Any other file exports nothing.
function exportsOf(file) {
  const bytes = fs.readFileSync(file);
  const names = new Set();
  const cstring = (at) => bytes.toString('latin1', at, Math.max(at, bytes.indexOf(0, at)));
  if (bytes.length >= 64 && bytes.readUInt32BE(0) === 0x7f454c46 && bytes[4] === 2 && bytes[5] === 1) {
    const shoff = Number(bytes.readBigUInt64LE(0x28));
    const [shentsize, shnum] = [bytes.readUInt16LE(0x3a), bytes.readUInt16LE(0x3c)];
    if (shentsize < 64 || shoff + shnum * shentsize > bytes.length) return names;
    const section = (i) => {
      const at = shoff + i * shentsize;
      return { type: bytes.readUInt32LE(at + 4), offset: Number(bytes.readBigUInt64LE(at + 24)),
        size: Number(bytes.readBigUInt64LE(at + 32)), link: bytes.readUInt32LE(at + 40) };
    };
    for (let i = 0; i < shnum; i++) {
      const dynsym = section(i);
      if (dynsym.type !== 11 || dynsym.link >= shnum) continue; // SHT_DYNSYM
      const strings = section(dynsym.link);
      if (dynsym.offset + dynsym.size > bytes.length || strings.offset + strings.size > bytes.length) continue;
      for (let at = dynsym.offset + 24; at + 24 <= dynsym.offset + dynsym.size; at += 24) {
        const [name, binding, visibility] = [bytes.readUInt32LE(at), bytes[at + 4] >> 4, bytes[at + 5] & 3];
        const defined = bytes.readUInt16LE(at + 6) !== 0;
        // STB_GLOBAL or STB_WEAK; STV_HIDDEN and STV_INTERNAL are not exported.
        if (defined && (binding === 1 || binding === 2) && visibility < 2 && name < strings.size) {
          names.add(cstring(strings.offset + name));
        }
      }
    }
    return names;
  }
  if (bytes.length >= 32 && bytes.readUInt32LE(0) === 0xfeedfacf) {
    const [ncmds, sizeofcmds] = [bytes.readUInt32LE(16), bytes.readUInt32LE(20)];
    let trie;
    for (let at = 32, n = 0; n < ncmds && at + 8 <= Math.min(32 + sizeofcmds, bytes.length); n++) {
      const [cmd, cmdsize] = [bytes.readUInt32LE(at), bytes.readUInt32LE(at + 4)];
      if (cmdsize < 8) break;
      // LC_DYLD_EXPORTS_TRIE (dataoff, datasize); LC_DYLD_INFO(_ONLY), whose export_off and export_size close it.
      if (cmd === 0x80000033) trie = [bytes.readUInt32LE(at + 8), bytes.readUInt32LE(at + 12)];
      if (cmd === 0x22 || cmd === 0x80000022) trie = [bytes.readUInt32LE(at + 40), bytes.readUInt32LE(at + 44)];
      at += cmdsize;
    }
    if (!trie || trie[0] + trie[1] > bytes.length) return names;
    const [start, size] = trie;
    const uleb = (cursor) => {
      let value = 0;
      for (let shift = 0; cursor.at < start + size; shift += 7) {
        const byte = bytes[cursor.at++];
        value += (byte & 0x7f) * 2 ** shift;
        if (byte < 0x80) break;
      }
      return value;
    };
    // Each node: its terminal information's size (a symbol ends here when it is not 0), then its edges, each a
    // label and the offset of its child. Visited nodes are not walked again, so a malformed trie ends.
    const seen = new Set();
    const walk = (offset, prefix) => {
      if (offset >= size || seen.has(offset)) return;
      seen.add(offset);
      const cursor = { at: start + offset };
      const terminal = uleb(cursor);
      if (terminal > 0) names.add(prefix.replace(/^_/, ''));
      cursor.at += terminal;
      const edges = bytes[cursor.at++] ?? 0;
      for (let e = 0; e < edges && cursor.at < start + size; e++) {
        const label = cstring(cursor.at);
        cursor.at += label.length + 1;
        walk(uleb(cursor), prefix + label);
      }
    };
    walk(0, '');
  }
  return names;
}
// Node.js loads a module through these; a file without them (a program, a library of another project) is no
// module of ours, whatever its header says.
const entryPoints = ['napi_register_module_v1', 'node_api_module_get_api_version_v1'];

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
  const lacks = entryPoints.filter((name) => !exportsOf(path.join(root, file)).has(name));
  if (found !== form) faults.push(`${file} is ${found}, not the ${form} module that ${platform} loads`);
  else if (lacks.length) faults.push(`${file} is no Node.js module: it does not export ${lacks.join(' or ')}`);
  else held.push(platform);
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
