// Preloaded (NODE_OPTIONS) into the emulated Node.js by js_tests_arm64.sh. Without binfmt_misc the machine
// cannot run an aarch64 program by itself, so a child that a test starts with process.execPath goes through
// the emulator (KELDO_TEST_EMULATOR) instead; the tests stay as they are.
'use strict';
const childProcess = require('node:child_process');
const { syncBuiltinESMExports } = require('node:module');

const emulator = process.env.KELDO_TEST_EMULATOR;
const self = process.execPath;
// The engine flags the stage runs Node.js with (js_tests_arm64.sh), for the children too.
const flags = (process.env.KELDO_EMULATED_NODE_FLAGS ?? '').split(' ').filter(Boolean);

if (emulator) {
  // spawn, spawnSync, execFile and execFileSync: (file, [args], [options], ...).
  for (const name of ['spawn', 'spawnSync', 'execFile', 'execFileSync']) {
    const original = childProcess[name];
    childProcess[name] = function (file, args, ...rest) {
      if (file !== self) return original.call(this, file, args, ...rest);
      if (args !== undefined && !Array.isArray(args)) {
        rest.unshift(args);
        args = [];
      }
      return original.call(this, emulator, [self, ...flags, ...(args ?? [])], ...rest);
    };
  }
  // fork(modulePath, [args], [options]) starts options.execPath, by default this Node.js.
  const originalFork = childProcess.fork;
  childProcess.fork = function (modulePath, args, options) {
    if (args !== undefined && !Array.isArray(args)) {
      options = args;
      args = [];
    }
    options = { ...options };
    if (options.execPath === undefined || options.execPath === self) {
      options.execPath = emulator;
      const execArgv = options.execArgv ?? process.execArgv;
      options.execArgv = [self, ...flags.filter((f) => !execArgv.includes(f)), ...execArgv];
    }
    return originalFork.call(this, modulePath, args ?? [], options);
  };
  // The named exports that ES modules imported see the same functions.
  syncBuiltinESMExports();
}
