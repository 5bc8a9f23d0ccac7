// @ts-check
// Shared by the bindings tests: the add-on, valid arguments, and small assertion helpers.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { once } from 'node:events';
import { createRequire } from 'node:module';
import { after } from 'node:test';
import path from 'node:path';
import { plainEnv } from './child_env.mjs';

const require = createRequire(import.meta.url);
export const addonPath = path.resolve(process.env.KELDO_ADDON ?? 'build-test/libkeldo_executor.node');
/** @type {typeof import('../../index.js')} */
export const addon = require(addonPath);
// The sanitizer stage preloads AddressSanitizer's runtime into Node.js and so into every child it starts: each
// child then costs seconds of start-up where it costs a tenth of one without.
export const SANITIZED = /libclang_rt\.asan/.test(process.env.LD_PRELOAD ?? '');
// A CI run, where a test that would skip for want of what CI provides fails instead. CI=true says so, or
// KELDO_CI=true where the run hid CI from Node.js, which colours nothing where CI is set (with_terminal).
export const IN_CI = process.env.CI === 'true' || process.env.KELDO_CI === 'true';

export const ROOM = '00112233445566778899aabbccddeeff';
// Loopback port 1: nothing listens, so a networked call fails at once without leaving the machine.
export const HOST = '127.0.0.1:1';
export const KEYPAIR = '77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a';
export const SHARE_HEX = '00';

// KeygenIds of fresh key pairs.
export async function keygenIds(count) {
  const ids = [];
  for (let i = 0; i < count; i++) ids.push((await addon.initKeygen()).pubkey);
  return ids;
}

// The call throws synchronously (no promise) with exactly this error type and message.
export function assertThrows(call, type, message) {
  let thrown;
  try {
    call();
  } catch (e) {
    thrown = e;
  }
  assert.ok(thrown !== undefined, `expected a ${type.name} "${message}", but the call returned`);
  assert.equal(Object.getPrototypeOf(thrown), type.prototype, `wrong error type for "${thrown.message}"`);
  assert.equal(thrown.message, message);
}

// The call got past its readers and started its operation: it returned a promise. What the operation then
// does (against HOST it fails to connect, after its back-off) is not this check's concern.
export function assertReachesTask(call) {
  const promise = call();
  assert.ok(promise instanceof Promise, 'expected a promise');
  promise.catch(() => {});
}

// The call returns a promise that rejects with a plain Error carrying exactly this message and nothing else.
export async function assertRejects(call, message) {
  const promise = call();
  assert.ok(promise instanceof Promise, 'expected a promise');
  const error = await promise.then(
    (v) => assert.fail(`expected a rejection, got ${v}`),
    (e) => e,
  );
  assert.equal(Object.getPrototypeOf(error), Error.prototype);
  assert.equal(error.message, message);
  assert.deepEqual(Object.keys(error), []);
  assert.equal(error.code, undefined);
}

// Runs body with these proxy variables in the process environment and no others; restores them after. The
// module reads them when a call starts its task, so they need hold only until body's promise settles.
const PROXY_VARIABLES = ['HTTPS_PROXY', 'https_proxy', 'ALL_PROXY', 'all_proxy', 'HTTP_PROXY', 'http_proxy',
  'NO_PROXY', 'no_proxy'];
export async function withProxyVariables(vars, body) {
  const saved = Object.fromEntries(PROXY_VARIABLES.map((name) => [name, process.env[name]]));
  for (const name of PROXY_VARIABLES) delete process.env[name];
  Object.assign(process.env, vars);
  try {
    return await body();
  } finally {
    for (const name of PROXY_VARIABLES) {
      if (saved[name] === undefined) delete process.env[name];
      else process.env[name] = saved[name];
    }
  }
}

/**
 * Runs a child Node.js on `argv` with `env` added to the environment, and resolves once it has exited, with how
 * it ended, what it wrote and how long it ran. Given `limitMs`, a child still running then is killed (SIGKILL),
 * and `killed` says so.
 * @param {string[]} argv
 * @param {Record<string, string>} env
 * @param {{ limitMs?: number }} [options]
 */
export async function runNode(argv, env, { limitMs } = {}) {
  const started = Date.now();
  const child = spawn(process.execPath, argv, {
    env: plainEnv({ ...process.env, ...env }),
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  let stdout = '';
  let stderr = '';
  let killed = false;
  child.stdout.setEncoding('utf8').on('data', (d) => (stdout += d));
  child.stderr.setEncoding('utf8').on('data', (d) => (stderr += d));
  const timer = limitMs === undefined ? undefined : setTimeout(() => (killed = child.kill('SIGKILL')), limitMs);
  const [code, signal] = await once(child, 'exit');
  clearTimeout(timer);
  return { code, signal, stdout, stderr, ms: Date.now() - started, killed };
}

/**
 * Starts a child Node.js on `argv` with `env` added to the environment, driven over IPC: its stderr is kept and
 * its messages are queued until a step asks for one. `next(ev, ms)` resolves with the next message whose `ev` is
 * `ev` (any message when `ev` is undefined), or rejects after `ms` when a bound is given; `exited()` resolves once
 * the child has exited, with how it ended and its stderr.
 * @param {string[]} argv
 * @param {Record<string, string>} env
 */
export function ipcChild(argv, env) {
  const child = spawn(process.execPath, argv, {
    env: plainEnv({ ...process.env, ...env }),
    stdio: ['ignore', 'pipe', 'pipe', 'ipc'],
  });
  let stderr = '';
  child.stderr.setEncoding('utf8').on('data', (d) => (stderr += d));
  child.stdout.resume();
  const matches = (ev, m) => ev === undefined || m.ev === ev;
  const queued = [];
  const waiting = [];
  child.on('message', (m) => {
    const i = waiting.findIndex((w) => matches(w.ev, m));
    if (i >= 0) waiting.splice(i, 1)[0].resolve(m);
    else queued.push(m);
  });
  const exit = once(child, 'exit');
  // A test that fails or runs out of time before its child exits must not leave the child holding this file's
  // run open through its IPC channel: the child is killed once the test that started it has ended.
  after(() => {
    if (child.exitCode === null && child.signalCode === null) child.kill('SIGKILL');
  });
  return {
    send: (m) => child.send(m),
    next(ev, ms) {
      const i = queued.findIndex((m) => matches(ev, m));
      if (i >= 0) return Promise.resolve(queued.splice(i, 1)[0]);
      return new Promise((resolve, reject) => {
        let timer;
        const entry = { ev, resolve: (m) => (clearTimeout(timer), resolve(m)) };
        if (ms !== undefined) {
          timer = setTimeout(() => {
            waiting.splice(waiting.indexOf(entry), 1);
            reject(new Error(`the child sent no ${ev === undefined ? 'message' : `'${ev}'`} within ${ms} ms`));
          }, ms);
        }
        waiting.push(entry);
      });
    },
    async exited() {
      const [code, signal] = await exit;
      return { code, signal, stderr };
    },
  };
}
