// The package's entry (package.json "main"): it loads the module that scripts/build.sh leaves in build/, else the
// one scripts/release.sh leaves in dist/<platform>-<arch>/; on a machine the package has no module for, or
// where the module is missing, it fails with a message that names the machine and what the package holds.
// Each case runs index.js from a folder of its own, so the checkout's own build/ does not count. The pack
// step (scripts/prepack.mjs) runs under `npm pack` here; the packed package, installed by npm, is
// scripts/check_package.sh's.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { createRequire } from 'node:module';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { addonPath } from './bindings_support.mjs';
import { plainEnv } from './child_env.mjs';
import { elfModule, machOModule } from './fixtures/module_images.mjs';

const root = path.resolve(path.dirname(new URL(import.meta.url).pathname), '..', '..');
const require = createRequire(import.meta.url);

// A child Node.js, settled with its output. Not util's promisified execFile: under emulation execFile is replaced
// by a wrapper (scripts/cross/emulated_children.cjs) that lacks the promisified form's { stdout, stderr }.
function runNode(args, options) {
  return new Promise((resolve, reject) => {
    execFile(process.execPath, args, { ...options, env: plainEnv(options.env) }, (error, stdout, stderr) =>
      error ? reject(Object.assign(error, { stdout, stderr })) : resolve({ stdout, stderr }),
    );
  });
}

function packageCopy() {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'keldo-package-'));
  fs.copyFileSync(path.join(root, 'index.js'), path.join(dir, 'index.js'));
  fs.copyFileSync(path.join(root, 'package.json'), path.join(dir, 'package.json'));
  return dir;
}

test('package.json names index.js as the entry, its platforms, and nothing to run on install', () => {
  const pkg = JSON.parse(fs.readFileSync(path.join(root, 'package.json'), 'utf8'));
  assert.equal(pkg.main, 'index.js');
  assert.deepEqual(pkg.exports['.'], { types: './index.d.ts', default: './index.js' });
  // node-addon-api and node-api-headers serve the build only.
  assert.equal(pkg.dependencies, undefined);
  // npm refuses any other system or processor; darwin-x64 and musl, which these cannot exclude, index.js
  // refuses. No "libc": npm 11 refuses a package with one on every system but Linux, macOS included.
  assert.deepEqual(
    { os: pkg.os, cpu: pkg.cpu, libc: pkg.libc },
    { os: ['linux', 'darwin'], cpu: ['x64', 'arm64'], libc: undefined },
  );
  // The pack step runs in a checkout only: an installed package ships no scripts/ to run.
  assert.deepEqual(pkg.scripts, { prepack: 'node scripts/prepack.mjs' });
  assert.ok(!pkg.files.some((file) => file.startsWith('scripts')));
});

// The entry hands on the module's own functions, each under its name.
function assertSameFunctions(exported) {
  const addon = require(addonPath);
  assert.deepEqual(Object.keys(exported).sort(), Object.keys(addon).sort());
  assert.equal(Object.keys(exported).length, 71);
  for (const name of Object.keys(addon)) assert.equal(exported[name], addon[name], name);
}

test('the entry loads the built module with its 71 functions', (t) => {
  const dir = packageCopy();
  t.after(() => fs.rmSync(dir, { recursive: true, force: true }));
  fs.mkdirSync(path.join(dir, 'build'));
  fs.symlinkSync(addonPath, path.join(dir, 'build', 'libkeldo_executor.node'));
  assertSameFunctions(require(dir));
});

// Node.js reads a CommonJS module's named exports from its text (its CommonJS lexer) for an ES module that
// imports it: `module.exports = require(...)` would leave an importer only the default.
test('an ES module imports the package by name: named, namespace and default imports', async (t) => {
  const app = fs.mkdtempSync(path.join(os.tmpdir(), 'keldo-esm-'));
  t.after(() => fs.rmSync(app, { recursive: true, force: true }));
  const dir = path.join(app, 'node_modules', 'libkeldo_executor');
  fs.mkdirSync(path.join(dir, 'build'), { recursive: true });
  for (const file of ['index.js', 'index.d.ts', 'package.json']) fs.copyFileSync(path.join(root, file), path.join(dir, file));
  fs.symlinkSync(addonPath, path.join(dir, 'build', 'libkeldo_executor.node'));
  fs.writeFileSync(
    path.join(app, 'app.mjs'),
    `import keldo from 'libkeldo_executor';
import * as namespace from 'libkeldo_executor';
import { initKeygen, ecdsaSign } from 'libkeldo_executor';
const names = Object.keys(namespace).filter((name) => name !== 'default');
const same = names.every((name) => namespace[name] === keldo[name]);
const { pubkey } = await initKeygen();
console.log(JSON.stringify({ names: names.length, same, sign: typeof ecdsaSign, pubkey }));
`,
  );
  const { stdout } = await runNode(['app.mjs'], { cwd: app });
  const out = JSON.parse(stdout);
  assert.deepEqual({ ...out, pubkey: undefined }, { names: 71, same: true, sign: 'function', pubkey: undefined });
  assert.match(out.pubkey, /^[1-9A-HJ-NP-Za-km-z]{32,44}$/);
});

test('without build/ the entry loads the release module of this platform and architecture', (t) => {
  const dir = packageCopy();
  t.after(() => fs.rmSync(dir, { recursive: true, force: true }));
  const dist = path.join(dir, 'dist', `${process.platform}-${process.arch}`);
  fs.mkdirSync(dist, { recursive: true });
  fs.symlinkSync(addonPath, path.join(dist, 'libkeldo_executor.node'));
  const excludeNetwork = process.report.excludeNetwork;
  assertSameFunctions(require(dir));
  // The entry asked the process report for the C library, without its network section, and put that back.
  assert.equal(process.report.excludeNetwork, excludeNetwork);
});

// index.js required in a child Node.js that sees another machine (fixtures/fake_platform.cjs), from a package
// folder laid out as installed (no scripts/) or as a checkout (scripts/build.sh), with modules in dist/ for
// the platforms listed: empty files, which the entry never reaches in the cases that refuse. On Linux the C
// library shows in the process's memory map, or with `maps: 'none'` only in the process report, which takes
// several times as long and is asked only when the map tells nothing. Each refusal names what the package holds
// (its dist/ folders, not every platform there could be) and what to do.
const glibcOnly = 'run it on a glibc-based system or container image (Debian, Ubuntu, Fedora; not Alpine)';
const requireCases = [
  {
    machine: 'freebsd-x64',
    dist: ['linux-x64'],
    want: () =>
      'freebsd-x64 is not supported: no module is made for it, and the package holds the module for linux-x64',
  },
  {
    machine: 'darwin-x64',
    dist: ['darwin-arm64'],
    want: () =>
      'darwin-x64 is not supported: no module is made for it, and the package holds the module for darwin-arm64; ' +
      'on Apple silicon, run an arm64 Node.js, not one under Rosetta',
  },
  {
    machine: 'linux-ia32',
    libc: 'glibc',
    dist: ['linux-x64', 'linux-arm64'],
    want: () =>
      'linux-ia32 with glibc is not supported: no module is made for it, and the package holds the modules for ' +
      'linux-x64, linux-arm64',
  },
  // A module linked against glibc is not loaded on musl, though it is there; nor in a checkout.
  {
    machine: 'linux-x64',
    libc: 'musl',
    dist: ['linux-x64'],
    want: () =>
      'linux-x64 with musl is not supported: the Linux modules are linked against glibc (the package holds the ' +
      `module for linux-x64); ${glibcOnly}`,
  },
  {
    machine: 'linux-x64',
    libc: 'musl',
    maps: 'none',
    dist: ['linux-x64', 'darwin-arm64'],
    want: () =>
      'linux-x64 with musl is not supported: the Linux modules are linked against glibc (the package holds the ' +
      `modules for linux-x64, darwin-arm64); ${glibcOnly}`,
  },
  {
    machine: 'linux-arm64',
    libc: 'other',
    checkout: true,
    dist: [],
    want: () =>
      'linux-arm64 without glibc is not supported: the Linux modules are linked against glibc (the package holds ' +
      `no module); ${glibcOnly}`,
  },
  // Installed from a tarball packed without this machine's module: how to pack one with it, and no word of
  // the scripts that build it, which an installed package does not ship.
  {
    machine: 'linux-arm64',
    libc: 'glibc',
    maps: 'none',
    dist: ['linux-x64', 'darwin-arm64'],
    want: (dir) =>
      `the package was packed without the module for linux-arm64: ${dir}/dist/linux-arm64/libkeldo_executor.node ` +
      'is missing (it holds the modules for linux-x64, darwin-arm64); install a package packed with it: in a ' +
      'checkout of libkeldo_executor, `bash scripts/release.sh aarch64` and then `npm pack`',
  },
  {
    machine: 'darwin-arm64',
    dist: [],
    want: (dir) =>
      `the package was packed without the module for darwin-arm64: ${dir}/dist/darwin-arm64/libkeldo_executor.node ` +
      'is missing (it holds no module); install a package packed with it: in a checkout of libkeldo_executor, ' +
      '`bash scripts/release.sh aarch64-macos` and then `npm pack`',
  },
  // In a checkout, how to build it.
  {
    machine: 'linux-x64',
    libc: 'glibc',
    checkout: true,
    dist: ['linux-arm64'],
    want: (dir) =>
      `the native module is not built (looked for ${dir}/build/libkeldo_executor.node and ` +
      `${dir}/dist/linux-x64/libkeldo_executor.node). In ${dir}, build it with \`bash scripts/build.sh\`, ` +
      'or the release module with `bash scripts/release.sh x86_64`.',
  },
  {
    machine: 'darwin-arm64',
    checkout: true,
    dist: [],
    want: (dir) =>
      `the native module is not built (looked for ${dir}/build/libkeldo_executor.node and ` +
      `${dir}/dist/darwin-arm64/libkeldo_executor.node). In ${dir}, build it with \`bash scripts/build.sh\`, ` +
      'or the release module with `bash scripts/release.sh aarch64-macos`.',
  },
];

// `module` is what each dist/ file holds; `build: 'module'` links build/ to the built module, `build: 'broken'`
// leaves the bytes of `module` there instead.
async function requireAs({ machine, libc, maps, checkout = false, dist, module = '', build }) {
  const dir = packageCopy();
  try {
    if (checkout) {
      fs.mkdirSync(path.join(dir, 'scripts'));
      fs.writeFileSync(path.join(dir, 'scripts', 'build.sh'), '');
    }
    for (const platform of dist) {
      fs.mkdirSync(path.join(dir, 'dist', platform), { recursive: true });
      fs.writeFileSync(path.join(dir, 'dist', platform, 'libkeldo_executor.node'), module);
    }
    if (build) fs.mkdirSync(path.join(dir, 'build'));
    if (build === 'module') fs.symlinkSync(addonPath, path.join(dir, 'build', 'libkeldo_executor.node'));
    if (build === 'broken') fs.writeFileSync(path.join(dir, 'build', 'libkeldo_executor.node'), module);
    const load = `const reports = () => globalThis.keldoFakeReports;
try {
  console.log(JSON.stringify({ functions: Object.keys(require(process.argv[1])).length, reports: reports() }));
} catch (e) {
  const cause = e.cause && { message: e.cause.message, code: e.cause.code };
  console.log(JSON.stringify({ message: e.message, reports: reports(), cause }));
}`;
    const env = { ...process.env, KELDO_FAKE_PLATFORM: machine };
    delete env.KELDO_FAKE_LIBC;
    delete env.KELDO_FAKE_MAPS;
    if (libc !== undefined) env.KELDO_FAKE_LIBC = libc;
    if (maps !== undefined) env.KELDO_FAKE_MAPS = maps;
    const fake = path.join(root, 'test', 'js', 'fixtures', 'fake_platform.cjs');
    const { stdout } = await runNode(['--require', fake, '-e', load, dir], { env });
    return { dir, result: JSON.parse(stdout) };
  } catch (e) {
    fs.rmSync(dir, { recursive: true, force: true });
    throw e;
  }
}

// The faked machines run index.js's own JavaScript, the same on every machine: the x86-64 stages run them, and
// under the Arm stage's emulator each of the ten children would cost seconds of both cores.
const EMULATED = Boolean(process.env.KELDO_TEST_EMULATOR);

test('on a machine the package has no module for, the entry names it and what the package holds', {
  skip: EMULATED && 'faked machines run the same JavaScript everywhere: checked in the x86-64 stages',
}, async () => {
  // One child each, started together.
  const results = await Promise.all(requireCases.map((c) => requireAs(c)));
  try {
    assert.deepEqual(
      results.map(({ result }) => result),
      results.map(({ dir }, i) => {
        const { machine, libc, maps, want } = requireCases[i];
        const reports = machine.startsWith('linux-') && (maps === 'none' || libc === 'other') ? 1 : 0;
        return { message: `libkeldo_executor: ${want(dir)}`, reports };
      }),
    );
  } finally {
    for (const { dir } of results) fs.rmSync(dir, { recursive: true, force: true });
  }
});

test("a checkout's own build is loaded whatever the machine looks like: it was built on it", async () => {
  const musl = { machine: 'linux-x64', libc: 'musl', checkout: true, dist: [], build: 'module' };
  const { dir, result } = await requireAs(musl);
  fs.rmSync(dir, { recursive: true, force: true });
  assert.deepEqual(result, { functions: 71, reports: 0 });
});

// A module that the system's loader refuses (here a file whole by its headers that is no module for this
// machine: an ELF file for 32-bit Arm, a Mach-O file on Linux) fails the require with the loader's own words,
// what that module needs of the machine (the glibc floor as README.md's floors sentence states it) and the
// loader's error as the cause. A file that is not whole (empty, text, cut short) index.js refuses itself
// (damaged_module.test.mjs).
const readme = fs.readFileSync(path.join(root, 'README.md'), 'utf8').replace(/\s+/g, ' ');
const glibcFloor = readme.match(/On Linux, the modules need (glibc [0-9.]+ or newer) \(`GLIBC_[0-9.]+`\)/)?.[1];
const elfForArm32 = elfModule(0x28, []);
const loadCases = [
  {
    machine: 'linux-x64',
    libc: 'glibc',
    dist: ['linux-x64'],
    failed: 'dist/linux-x64',
    needs: `The module for linux-x64 needs ${glibcFloor} and Node.js 18 or newer (Node-API 8).`,
  },
  {
    machine: 'linux-arm64',
    libc: 'glibc',
    dist: ['linux-arm64'],
    module: elfForArm32,
    failed: 'dist/linux-arm64',
    needs: `The module for linux-arm64 needs ${glibcFloor} and Node.js 18 or newer (Node-API 8).`,
  },
  {
    machine: 'darwin-arm64',
    dist: ['darwin-arm64'],
    failed: 'dist/darwin-arm64',
    needs: 'The module for darwin-arm64 needs macOS 11.0 or later and Node.js 18 or newer (Node-API 8).',
  },
  {
    machine: 'linux-x64',
    libc: 'glibc',
    checkout: true,
    dist: [],
    build: 'broken',
    module: elfForArm32,
    failed: 'build',
    needs: "It is this checkout's own build: build it again on this machine with `bash scripts/build.sh`.",
  },
];

test('a module the system cannot load fails with the system\'s words, what it needs, and the cause', {
  skip: EMULATED && 'faked machines run the same JavaScript everywhere: checked in the x86-64 stages',
}, async () => {
  assert.ok(glibcFloor, 'README.md states "On Linux, the modules need glibc X or newer (`GLIBC_X`)"');
  const whole = (c) => ({ module: c.machine.startsWith('darwin-') ? machOModule([]) : elfForArm32, ...c });
  const results = await Promise.all(loadCases.map((c) => requireAs(whole(c))));
  try {
    results.forEach(({ dir, result }, i) => {
      const { failed, needs } = loadCases[i];
      const file = `${dir}/${failed}/libkeldo_executor.node`;
      // The loader's words name the file and what is wrong with it.
      assert.equal(result.cause?.code, 'ERR_DLOPEN_FAILED', JSON.stringify(result));
      assert.match(result.cause.message, new RegExp(`^${file.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')}: .+`));
      assert.equal(result.message, `libkeldo_executor: ${file} does not load: ${result.cause.message}. ${needs}`);
    });
  } finally {
    for (const { dir } of results) fs.rmSync(dir, { recursive: true, force: true });
  }
});

// `npm pack` in a folder laid out as a checkout (the packed files and the pack step) with these dist/ files,
// each what the pack step reads of a module: the header that tells one platform's module from another's, and
// the Node.js entry points the module exports.
const entryPoints = ['napi_register_module_v1', 'node_api_module_get_api_version_v1'];
const x64 = elfModule(0x3e, entryPoints);
const aarch64 = elfModule(0xb7, entryPoints);
const machO = machOModule(entryPoints);

function runPack(dist) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'keldo-pack-'));
  for (const file of ['package.json', 'index.js', 'index.d.ts', 'README.md', 'scripts/prepack.mjs']) {
    fs.mkdirSync(path.dirname(path.join(dir, file)), { recursive: true });
    fs.copyFileSync(path.join(root, file), path.join(dir, file));
  }
  for (const [platform, bytes] of Object.entries(dist)) {
    fs.mkdirSync(path.join(dir, 'dist', platform), { recursive: true });
    fs.writeFileSync(path.join(dir, 'dist', platform, 'libkeldo_executor.node'), bytes);
  }
  // npm runs on this machine's own Node.js, not one the tests run under emulation.
  const env = { ...process.env };
  delete env.NODE_OPTIONS;
  // The pack step's own stderr, as every npm shows it with --foreground-scripts: npm 9 (Debian 12's) otherwise
  // keeps it, showing a refusal only as its own "npm ERR! " lines, not at all with --silent, and a notice never.
  return new Promise((resolve) => {
    const args = ['pack', '--foreground-scripts', '--silent', '--offline'];
    execFile('npm', args, { cwd: dir, env: plainEnv(env) }, (error, stdout, stderr) => {
      const tarball = stdout.trim() && path.join(dir, stdout.trim());
      resolve({ dir, failed: error !== null, stderr, tarball });
    });
  });
}

const lines = (text) => text.split('\n').filter((line) => line.startsWith('prepack: '));

test('npm pack refuses a package without a module, and says which modules are missing', async (t) => {
  const { dir, failed, stderr } = await runPack({});
  t.after(() => fs.rmSync(dir, { recursive: true, force: true }));
  assert.ok(failed);
  assert.deepEqual(lines(stderr), [
    'prepack: dist/ holds no module, so the package would load nowhere; missing: ' +
      'linux-x64 (dist/linux-x64/libkeldo_executor.node: `bash scripts/release.sh x86_64`), ' +
      'linux-arm64 (dist/linux-arm64/libkeldo_executor.node: `bash scripts/release.sh aarch64`), ' +
      'darwin-arm64 (dist/darwin-arm64/libkeldo_executor.node: `bash scripts/release.sh aarch64-macos`)',
  ]);
  assert.deepEqual(fs.readdirSync(dir).filter((file) => file.endsWith('.tgz')), []);
});

test('npm pack refuses a module in another platform\'s folder, or in a folder index.js never reads', async (t) => {
  const dist = { 'linux-x64': x64, 'linux-arm64': x64, 'darwin-arm64': aarch64, 'linux-ia32': x64 };
  const { dir, failed, stderr } = await runPack(dist);
  t.after(() => fs.rmSync(dir, { recursive: true, force: true }));
  assert.ok(failed);
  assert.deepEqual(lines(stderr), [
    'prepack: dist/linux-arm64/libkeldo_executor.node is ELF x86-64, not the ELF aarch64 module that linux-arm64 loads',
    'prepack: dist/darwin-arm64/libkeldo_executor.node is ELF aarch64, not the Mach-O arm64 module that darwin-arm64 loads',
    'prepack: dist/linux-ia32/libkeldo_executor.node is for no platform that index.js loads',
  ]);
});

// A file with a module's header that exports no entry point (a program, /bin/true; one whose entry points are
// hidden; a Mach-O library of something else) is no module: a header alone let /bin/true be packed.
test('npm pack refuses a file that does not export the Node.js entry points', async (t) => {
  const x64Program = process.platform === 'linux' && process.arch === 'x64' && fs.existsSync('/bin/true');
  const program = x64Program ? fs.readFileSync('/bin/true') : null;
  const dist = {
    'linux-x64': program ?? elfModule(0x3e, ['main']),
    'linux-arm64': elfModule(0xb7, [entryPoints[1]], [entryPoints[0]]),
    'darwin-arm64': machOModule(['other_library_init']),
  };
  const { dir, failed, stderr } = await runPack(dist);
  t.after(() => fs.rmSync(dir, { recursive: true, force: true }));
  assert.ok(failed);
  const lacks = (platform, names) =>
    `prepack: dist/${platform}/libkeldo_executor.node is no Node.js module: it does not export ${names.join(' or ')}`;
  assert.deepEqual(lines(stderr), [
    lacks('linux-x64', entryPoints),
    lacks('linux-arm64', [entryPoints[0]]),
    lacks('darwin-arm64', entryPoints),
  ]);
});

test('npm pack packs what dist/ holds and names the platforms it lacks', async (t) => {
  const { dir, failed, stderr, tarball } = await runPack({ 'linux-x64': x64, 'darwin-arm64': machO });
  t.after(() => fs.rmSync(dir, { recursive: true, force: true }));
  assert.ok(!failed, stderr);
  assert.deepEqual(lines(stderr), [
    'prepack: packing the modules for linux-x64, darwin-arm64; without ' +
      'linux-arm64 (dist/linux-arm64/libkeldo_executor.node: `bash scripts/release.sh aarch64`)',
  ]);
  const listed = await new Promise((resolve, reject) =>
    execFile('tar', ['-tzf', tarball], (error, stdout) => (error ? reject(error) : resolve(stdout))),
  );
  assert.deepEqual(listed.trim().split('\n').sort(), [
    'package/README.md',
    'package/dist/darwin-arm64/libkeldo_executor.node',
    'package/dist/linux-x64/libkeldo_executor.node',
    'package/index.d.ts',
    'package/index.js',
    'package/package.json',
  ]);
});
