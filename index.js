'use strict';
// The package's entry. In a checkout it loads the add-on built by `bash scripts/build.sh` (build/), made on
// and for this machine; else the release module for this machine from dist/<platform>-<arch>/, where
// `bash scripts/release.sh` leaves it and from where `npm pack` packs it.
//
// Each function is assigned by name below, not with `module.exports = require(found)`: Node.js finds the
// named exports of a CommonJS module for `import { ecdsaSign } from 'libkeldo_executor'` and
// `import * as keldo from ...` by reading this file's text, and it cannot see through a require.
const fs = require('node:fs');
const path = require('node:path');

// The release modules (Node.js's platform and architecture names, the folders of dist/), with the C library
// that the Linux ones are linked against, the target that `bash scripts/release.sh TARGET` builds them for and
// what each needs of the system besides Node.js: README.md's floors (checks/module/check_floors.sh holds the
// Linux modules to its sentence). package.json's "os" and "cpu" name the same platforms to npm.
const releases = [
  { platform: 'linux-x64', libc: 'glibc', target: 'x86_64', needs: 'glibc 2.34 or newer' },
  { platform: 'linux-arm64', libc: 'glibc', target: 'aarch64', needs: 'glibc 2.34 or newer' },
  { platform: 'darwin-arm64', target: 'aarch64-macos', needs: 'macOS 11.0 or later' },
];
const nodeNeeds = 'Node.js 18 or newer (Node-API 8)';

// The C library this Node.js runs on (Linux only): a module linked against glibc does not load on musl, and
// where it does through a compatibility layer it would not be the module that was tested. Read from the files
// mapped into the process; where they tell nothing (no /proc, a static Node.js), from the process report, which
// takes several times as long (10 to 30 ms).
const isMusl = (file) => /\/(ld-musl-|libc\.musl-)[^/]*$/.test(file);
const isGlibc = (file) => /\/libc\.so\.6$/.test(file);
function cLibrary() {
  let mapped = [];
  try {
    mapped = fs.readFileSync('/proc/self/maps', 'latin1').split('\n').map((line) => line.slice(line.indexOf('/')));
  } catch {
    // No memory map to read: the report below.
  }
  if (mapped.some(isMusl)) return 'musl';
  if (mapped.some(isGlibc)) return 'glibc';
  const { report } = process;
  // Without the network section the report makes no reverse lookups of the process's sockets.
  const keep = report.excludeNetwork;
  if (typeof keep === 'boolean') report.excludeNetwork = true;
  try {
    const { header, sharedObjects = [] } = report.getReport();
    if (sharedObjects.some(isMusl)) return 'musl';
    return header.glibcVersionRuntime ? 'glibc' : undefined;
  } finally {
    if (typeof keep === 'boolean') report.excludeNetwork = keep;
  }
}

// What this installed package holds: the release modules present in dist/.
function held() {
  const platforms = releases
    .map((r) => r.platform)
    .filter((p) => fs.existsSync(path.join(__dirname, 'dist', p, 'libkeldo_executor.node')));
  if (platforms.length === 0) return 'no module';
  return `the module${platforms.length > 1 ? 's' : ''} for ${platforms.join(', ')}`;
}

// Whether something is at this path: one that stat cannot reach for want of permission, or that is a loop of
// links, is there all the same, and load() says why it cannot be read (existsSync would call it missing).
function present(file) {
  try {
    fs.statSync(file);
    return true;
  } catch (error) {
    return error.code !== 'ENOENT' && error.code !== 'ENOTDIR';
  }
}

// The module to load: { file, release }, release undefined for the checkout's own build.
function findModule() {
  const built = path.join(__dirname, 'build', 'libkeldo_executor.node');
  if (present(built)) return { file: built };
  const platform = `${process.platform}-${process.arch}`;
  const libc = process.platform === 'linux' ? cLibrary() : undefined;
  const release = releases.find((r) => r.platform === platform && r.libc === libc);
  if (release === undefined) {
    let found = platform;
    if (process.platform === 'linux') found += libc ? ` with ${libc}` : ' without glibc';
    if (releases.some((r) => r.platform === platform)) {
      throw new Error(
        `libkeldo_executor: ${found} is not supported: the Linux modules are linked against glibc (the package ` +
          `holds ${held()}); run it on a glibc-based system or container image (Debian, Ubuntu, Fedora; not Alpine)`,
      );
    }
    // Node.js for Intel Macs, which Apple silicon runs under Rosetta, reports x64.
    const rosetta = platform === 'darwin-x64' ? '; on Apple silicon, run an arm64 Node.js, not one under Rosetta' : '';
    throw new Error(
      `libkeldo_executor: ${found} is not supported: no module is made for it, and the package holds ${held()}` +
        rosetta,
    );
  }
  const file = path.join(__dirname, 'dist', platform, 'libkeldo_executor.node');
  if (present(file)) return { file, release };
  // A checkout has the scripts that build the module; an installed package has none.
  if (fs.existsSync(path.join(__dirname, 'scripts', 'build.sh'))) {
    throw new Error(
      `libkeldo_executor: the native module is not built (looked for ${built} and ${file}). In ${__dirname}, ` +
        'build it with `bash scripts/build.sh`, or the release module with ' +
        `\`bash scripts/release.sh ${release.target}\`.`,
    );
  }
  throw new Error(
    `libkeldo_executor: the package was packed without the module for ${platform}: ${file} is missing ` +
      `(it holds ${held()}); install a package packed with it: in a checkout of libkeldo_executor, ` +
      `\`bash scripts/release.sh ${release.target}\` and then \`npm pack\``,
  );
}

// Why a module file is not whole, or undefined: the size its own headers need against the file's, read from
// the headers alone (a few KiB). The loader maps a file cut short (a copy or download that stopped) without
// looking, and the first touch of a missing page kills the process with SIGBUS, printing nothing; an empty or
// text file it refuses in words that point at glibc. A file whole by its headers, for another machine or
// otherwise unloadable, is left to the loader's words.
function damage(fd, size) {
  const read = (offset, length) => {
    const bytes = Buffer.alloc(length);
    return bytes.subarray(0, fs.readSync(fd, bytes, 0, length, offset));
  };
  if (size === 0) return 'it is empty';
  const head = read(0, 64);
  const needs = (end, what) =>
    end > size ? `it is ${size} bytes, but its ${what} end at byte ${end}: it was cut short` : undefined;
  // ELF, 64-bit little-endian (the Linux modules): the program headers and what they map, and the section
  // header table, which the linker writes last.
  if (head.length >= 4 && head.readUInt32BE(0) === 0x7f454c46) {
    if (head.length < 64) return needs(64, 'ELF header would');
    if (head[4] !== 2 || head[5] !== 1) return undefined;
    const phoff = Number(head.readBigUInt64LE(0x20));
    const shoff = Number(head.readBigUInt64LE(0x28));
    const [phentsize, phnum, shentsize, shnum] = [0x36, 0x38, 0x3a, 0x3c].map((at) => head.readUInt16LE(at));
    const tables = needs(phoff + phnum * phentsize, 'program headers') ??
      needs(shnum ? shoff + shnum * shentsize : 0, 'section headers');
    if (tables || phentsize < 56) return tables;
    const headers = read(phoff, phnum * phentsize);
    for (let at = 0; at < headers.length; at += phentsize) {
      const end = Number(headers.readBigUInt64LE(at + 8) + headers.readBigUInt64LE(at + 32));
      const cut = needs(end, 'segments');
      if (cut) return cut;
    }
    return undefined;
  }
  // Mach-O, 64-bit (the macOS module): its segments' file ranges and its code signature, from the load commands.
  if (head.length >= 4 && head.readUInt32LE(0) === 0xfeedfacf) {
    if (head.length < 32) return needs(32, 'Mach-O header would');
    const [ncmds, sizeofcmds] = [head.readUInt32LE(16), head.readUInt32LE(20)];
    const cut = needs(32 + sizeofcmds, 'load commands');
    if (cut) return cut;
    const commands = read(32, sizeofcmds);
    for (let at = 0, n = 0; n < ncmds && at + 8 <= commands.length; n++) {
      const [cmd, cmdsize] = [commands.readUInt32LE(at), commands.readUInt32LE(at + 4)];
      if (cmdsize < 8) return 'its load commands are malformed';
      let end = 0;
      let what = '';
      if (cmd === 0x19 && at + 56 <= commands.length) { // LC_SEGMENT_64
        end = Number(commands.readBigUInt64LE(at + 40) + commands.readBigUInt64LE(at + 48));
        what = 'segments';
      } else if (cmd === 0x1d && at + 16 <= commands.length) { // LC_CODE_SIGNATURE
        end = commands.readUInt32LE(at + 8) + commands.readUInt32LE(at + 12);
        what = 'code signature would';
      }
      const short = needs(end, what);
      if (short) return short;
      at += cmdsize;
    }
    return undefined;
  }
  const start = JSON.stringify(head.subarray(0, 16).toString('latin1'));
  return `it is neither an ELF nor a Mach-O file (it begins ${start})`;
}

// The system's loader refuses a module whose needs this machine does not meet (an older glibc or macOS, a
// Node.js without its Node-API version), or a file that is no module for it: its words, and what the module needs.
// A file that cannot be read (its permissions, a folder in its place) or is not whole is refused before the
// loader sees it, with what to do: a checkout builds it again, an installed package is installed again.
function load({ file, release }) {
  let remedy = 'reinstall the package';
  if (!release) remedy = 'build it again with `bash scripts/build.sh`';
  else if (fs.existsSync(path.join(__dirname, 'scripts', 'build.sh'))) {
    remedy = `build it again with \`bash scripts/release.sh ${release.target}\`, or reinstall the package`;
  }
  const Remedy = remedy[0].toUpperCase() + remedy.slice(1);
  const directory = `is a directory, not a module file. Remove it and ${remedy}.`;
  let refused;
  let cause;
  let fd;
  try {
    fd = fs.openSync(file, 'r');
    const stats = fs.fstatSync(fd);
    if (stats.isDirectory()) refused = directory;
    else {
      const broken = damage(fd, stats.size);
      if (broken) refused = `is damaged: ${broken}. ${Remedy}.`;
    }
  } catch (error) {
    cause = error;
    const denied = { EACCES: 'permission denied', EPERM: 'operation not permitted' }[error.code];
    if (error.code === 'EISDIR') refused = directory;
    else if (denied) {
      const user = process.getuid ? ` (uid ${process.getuid()})` : '';
      refused = `cannot be read by this user${user}: ${denied} (${error.code}). Let it read the file and search ` +
        `the folders above it, or ${remedy}.`;
    } else refused = `cannot be read: ${error.message}. ${Remedy}.`;
  } finally {
    if (fd !== undefined) fs.closeSync(fd);
  }
  if (refused) throw new Error(`libkeldo_executor: ${file} ${refused}`, { cause });
  try {
    return require(file);
  } catch (error) {
    const needs = release
      ? `The module for ${release.platform} needs ${release.needs} and ${nodeNeeds}.`
      : 'It is this checkout\'s own build: build it again on this machine with `bash scripts/build.sh`.';
    throw new Error(`libkeldo_executor: ${file} does not load: ${error.message}. ${needs}`, { cause: error });
  }
}

const found = findModule();
const addon = load(found);

exports.initKeygen = addon.initKeygen;
exports.createRoom = addon.createRoom;
exports.ecdsaGetExportID = addon.ecdsaGetExportID;
exports.ecdsaKeygen = addon.ecdsaKeygen;
exports.ecdsaSign = addon.ecdsaSign;
exports.ecdsaRefresh = addon.ecdsaRefresh;
exports.ecdsaReshareNewParty = addon.ecdsaReshareNewParty;
exports.ecdsaReshareRemainingParty = addon.ecdsaReshareRemainingParty;
exports.ecdsaDerivePubkey = addon.ecdsaDerivePubkey;
exports.ecdsaGetXpub = addon.ecdsaGetXpub;
exports.ecdsaDerivePubkeyFromXpub = addon.ecdsaDerivePubkeyFromXpub;
exports.ecdsaExportFullPrivateKey = addon.ecdsaExportFullPrivateKey;
exports.ecdsaOfflineExportFullPrivateKey = addon.ecdsaOfflineExportFullPrivateKey;
exports.ecdsaDerivePrivateKeyFromXpriv = addon.ecdsaDerivePrivateKeyFromXpriv;
exports.ecdsaImportPrivateKeyRecipient = addon.ecdsaImportPrivateKeyRecipient;
exports.ecdsaImportPrivateKeyImporter = addon.ecdsaImportPrivateKeyImporter;
exports.ed25519GetExportID = addon.ed25519GetExportID;
exports.ed25519Keygen = addon.ed25519Keygen;
exports.ed25519Sign = addon.ed25519Sign;
exports.ed25519Refresh = addon.ed25519Refresh;
exports.ed25519ReshareNewParty = addon.ed25519ReshareNewParty;
exports.ed25519ReshareRemainingParty = addon.ed25519ReshareRemainingParty;
exports.ed25519DerivePubkey = addon.ed25519DerivePubkey;
exports.ed25519GetSpub = addon.ed25519GetSpub;
exports.ed25519DerivePubkeyFromSpub = addon.ed25519DerivePubkeyFromSpub;
exports.ed25519ExportFullPrivateKey = addon.ed25519ExportFullPrivateKey;
exports.ed25519OfflineExportFullPrivateKey = addon.ed25519OfflineExportFullPrivateKey;
exports.ed25519DerivePrivateKeyFromSpriv = addon.ed25519DerivePrivateKeyFromSpriv;
exports.ed25519ImportPrivateKeyRecipient = addon.ed25519ImportPrivateKeyRecipient;
exports.ed25519ImportPrivateKeyImporter = addon.ed25519ImportPrivateKeyImporter;
exports.exportableEd25519GetExportID = addon.exportableEd25519GetExportID;
exports.exportableEd25519SampleKey = addon.exportableEd25519SampleKey;
exports.exportableEd25519ReceiveKey = addon.exportableEd25519ReceiveKey;
exports.exportableEd25519Sign = addon.exportableEd25519Sign;
exports.exportableEd25519Refresh = addon.exportableEd25519Refresh;
exports.exportableEd25519ReshareNewParty = addon.exportableEd25519ReshareNewParty;
exports.exportableEd25519ReshareRemainingParty = addon.exportableEd25519ReshareRemainingParty;
exports.exportableEd25519GetPubkey = addon.exportableEd25519GetPubkey;
exports.exportableEd25519ExportFullPrivateKey = addon.exportableEd25519ExportFullPrivateKey;
exports.exportableEd25519OfflineExportFullPrivateKey = addon.exportableEd25519OfflineExportFullPrivateKey;
exports.exportableEd25519ImportPrivateKeyRecipient = addon.exportableEd25519ImportPrivateKeyRecipient;
exports.exportableEd25519ImportPrivateKeyImporter = addon.exportableEd25519ImportPrivateKeyImporter;
exports.sr25519GetExportID = addon.sr25519GetExportID;
exports.sr25519Keygen = addon.sr25519Keygen;
exports.sr25519Sign = addon.sr25519Sign;
exports.sr25519Refresh = addon.sr25519Refresh;
exports.sr25519ReshareNewParty = addon.sr25519ReshareNewParty;
exports.sr25519ReshareRemainingParty = addon.sr25519ReshareRemainingParty;
exports.sr25519DerivePubkey = addon.sr25519DerivePubkey;
exports.sr25519GetPubkey = addon.sr25519GetPubkey;
exports.sr25519DerivePubkeyFromPubkey = addon.sr25519DerivePubkeyFromPubkey;
exports.sr25519ExportFullPrivateKey = addon.sr25519ExportFullPrivateKey;
exports.sr25519DerivePrivateKeyFromPrivateKey = addon.sr25519DerivePrivateKeyFromPrivateKey;
exports.sr25519OfflineExportFullPrivateKey = addon.sr25519OfflineExportFullPrivateKey;
exports.sr25519ImportPrivateKeyRecipient = addon.sr25519ImportPrivateKeyRecipient;
exports.sr25519ImportPrivateKeyImporter = addon.sr25519ImportPrivateKeyImporter;
exports.bip340GetExportID = addon.bip340GetExportID;
exports.bip340Keygen = addon.bip340Keygen;
exports.bip340TweakedPubkey = addon.bip340TweakedPubkey;
exports.bip340Sign = addon.bip340Sign;
exports.bip340Refresh = addon.bip340Refresh;
exports.bip340ReshareNewParty = addon.bip340ReshareNewParty;
exports.bip340ReshareRemainingParty = addon.bip340ReshareRemainingParty;
exports.bip340DeriveTweakPubkey = addon.bip340DeriveTweakPubkey;
exports.bip340GetXpub = addon.bip340GetXpub;
exports.bip340DeriveTweakPubkeyFromXpub = addon.bip340DeriveTweakPubkeyFromXpub;
exports.bip340ExportFullPrivateKey = addon.bip340ExportFullPrivateKey;
exports.bip340OfflineExportFullPrivateKey = addon.bip340OfflineExportFullPrivateKey;
exports.bip340DerivePrivateKeyFromXpriv = addon.bip340DerivePrivateKeyFromXpriv;
exports.bip340ImportPrivateKeyRecipient = addon.bip340ImportPrivateKeyRecipient;
exports.bip340ImportPrivateKeyImporter = addon.bip340ImportPrivateKeyImporter;

// A module with other functions than these is not the one this entry describes.
const missing = Object.keys(exports).filter((name) => typeof addon[name] !== 'function');
const extra = Object.keys(addon).filter((name) => !Object.prototype.hasOwnProperty.call(exports, name));
if (missing.length > 0 || extra.length > 0) {
  throw new Error(
    `libkeldo_executor: ${found.file} does not match this package (missing: ${missing.join(', ') || 'none'}; ` +
      `not listed: ${extra.join(', ') || 'none'})`,
  );
}
