// The constant-time check's fast test: ct_memcheck.sh runs on a build of stand-ins (fixtures/fake_gtest.sh, one per
// executable that ct_memcheck.expected lists, with the listed tests) under a stand-in for memcheck
// (fixtures/fake_valgrind.sh, first on PATH) that writes its log as Valgrind does. The build as the list says must
// pass, its controls reported; each fault must fail the check, saying what is wrong: an executable or a test
// missing, a ConstantTime test or an executable not listed, a control not reported (or not from its helper, or of
// another kind), a clean test that reports, crashes or fails, and a report outside every test. With executables
// named (the -O3 stage's run), only those are checked.
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { describe, test } from 'node:test';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const script = path.join(here, 'ct_memcheck.sh');
const fixtures = path.join(here, 'fixtures');

// The list: Map executable -> [[test, kind or 'clean']], in its order.
const LISTED = new Map();
for (const line of fs.readFileSync(path.join(here, 'ct_memcheck.expected'), 'utf8').split('\n')) {
  const [exe, name, kind] = line.trim().split(/\s+/);
  if (!exe || exe.startsWith('#')) continue;
  if (!LISTED.has(exe)) LISTED.set(exe, []);
  LISTED.get(exe).push([name, kind || 'clean']);
}
const controls = [...LISTED].flatMap(([exe, tests]) =>
  tests.filter(([, kind]) => kind !== 'clean').map(([name, kind]) => ({ exe, test: name, kind })));
const BRANCH = controls.find((c) => c.kind === 'branch');
const CHECK = controls.find((c) => c.kind === 'check');
// An executable's first clean test.
const cleanOf = (exe) => LISTED.get(exe).find(([, k]) => k === 'clean')[0];
const [FIRST] = LISTED.keys();

// A stand-in's wrapper; a fake executable is told its own name, which names its plan.
const wrapper = (target, self = '') => `#!/bin/sh\nexec bash '${target}'${self} "$@"\n`;

// Runs ct_memcheck.sh on a build of stand-ins for the listed executables, after `edit(plans)` changed what they
// hold (plans: Map executable -> [[test, behaviour]]; an executable deleted from it is not built).
async function ctMemcheck(edit = () => {}, executables = []) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'keldo-ct-memcheck-'));
  try {
    const build = path.join(dir, 'build');
    const bin = path.join(dir, 'bin');
    fs.mkdirSync(build);
    fs.mkdirSync(bin);
    fs.writeFileSync(path.join(bin, 'valgrind'), wrapper(path.join(fixtures, 'fake_valgrind.sh')), { mode: 0o755 });
    // Each executable has a test that is not a ConstantTime one, which the check leaves alone.
    const plans = new Map([...LISTED].map(([exe, tests]) =>
      [exe, [...tests.map((t) => [...t]), ['Other.NotConstantTime', 'clean']]]));
    edit(plans);
    for (const [exe, tests] of plans) {
      fs.writeFileSync(path.join(build, exe), wrapper(path.join(fixtures, 'fake_gtest.sh'), ' "$0"'), { mode: 0o755 });
      fs.writeFileSync(path.join(build, `${exe}.plan`), tests.map((t) => t.join(' ')).join('\n') + '\n');
    }
    return await new Promise((resolve) => {
      const env = { ...process.env, PATH: `${bin}${path.delimiter}${process.env.PATH}` };
      execFile('bash', [script, build, ...executables], { env },
        (error, stdout, stderr) => resolve({ status: error ? error.code : 0, stdout, stderr, said: stdout + stderr }));
    });
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
}

const behave = (plans, exe, name, behaviour) => {
  const t = plans.get(exe).find(([n]) => n === name);
  assert.ok(t, `${exe} has no ${name}`);
  t[1] = behaviour;
};

test('a build as the list says passes, each control reported from its helper', async () => {
  const r = await ctMemcheck();
  assert.equal(r.status, 0, r.said);
  for (const exe of LISTED.keys()) {
    assert.match(r.stdout, new RegExp(`^ct-memcheck: ${exe}: \\d+ tests, no reports`, 'm'));
  }
  for (const { exe, test: name } of controls) {
    assert.match(r.stdout, new RegExp(`^ct-memcheck: control ${exe} ${name} is reported, as it must be`, 'm'));
  }
  assert.match(r.stdout, /keldo::test::branch_on_marked_secret/);
  assert.match(r.stdout, /keldo::test::expect_secret/);
});

test('named executables alone are checked, in a build that lacks the others; an unlisted name fails', async () => {
  const only = (plans) => { for (const exe of plans.keys()) if (exe !== FIRST) plans.delete(exe); };
  const r = await ctMemcheck(only, [FIRST]);
  assert.equal(r.status, 0, r.said);
  assert.match(r.stdout, new RegExp(`^ct-memcheck: ${FIRST}: \\d+ tests, no reports`, 'm'));
  assert.doesNotMatch(r.said, /missing/);
  const unlisted = await ctMemcheck(only, [FIRST, 'keldo_unlisted_ct_tests']);
  assert.equal(unlisted.status, 1, unlisted.said);
  assert.match(unlisted.stderr, /keldo_unlisted_ct_tests is not in checks\/ct_memcheck\/ct_memcheck\.expected/);
});

const FAULTS = [
  {
    what: 'a listed executable missing from the build',
    edit: (plans) => plans.delete(CHECK.exe),
    says: new RegExp(`${CHECK.exe} is listed but missing from `),
    early: true,
  },
  {
    what: 'a ConstantTime test the list does not name',
    edit: (plans) => plans.get(FIRST).push(['ConstantTimeUnlisted.Anything', 'clean']),
    says: new RegExp(`${FIRST} has tests that \\S+ct_memcheck\\.expected does not list: ConstantTimeUnlisted\\.`),
    early: true,
  },
  {
    what: 'a typed ConstantTime test the list does not name',
    edit: (plans) => plans.get(FIRST).push(['ConstantTimeTyped/0.Anything', 'clean']),
    says: /does not list: ConstantTimeTyped\/0\.Anything/,
    early: true,
  },
  {
    what: 'a listed test missing from its executable',
    edit: (plans) => plans.set(FIRST, plans.get(FIRST).filter(([n]) => n !== cleanOf(FIRST))),
    says: new RegExp(`${FIRST} lacks listed tests: ${cleanOf(FIRST)}`),
    early: true,
  },
  {
    what: 'an executable with ConstantTime tests that is not listed',
    edit: (plans) => plans.set('keldo_unlisted_ct_tests', [['ConstantTimeElsewhere.Anything', 'clean']]),
    says: /keldo_unlisted_ct_tests has ConstantTime tests but is not in checks\/ct_memcheck\/ct_memcheck\.expected/,
    early: true,
  },
  ...[BRANCH, CHECK].map((c) => ({
    what: `a ${c.kind} control not reported`,
    edit: (plans) => behave(plans, c.exe, c.test, 'silent'),
    says: new RegExp(`control ${c.exe} ${c.test} is not reported as '${c.kind}'`),
  })),
  {
    what: 'a control reported, but not from its helper',
    edit: (plans) => behave(plans, BRANCH.exe, BRANCH.test, 'elsewhere'),
    says: new RegExp(`control ${BRANCH.exe} ${BRANCH.test} is not reported as 'branch' from keldo::test::branch_on`),
  },
  {
    what: 'a check control reported as a branch',
    edit: (plans) => behave(plans, CHECK.exe, CHECK.test, 'branch'),
    says: new RegExp(`control ${CHECK.exe} ${CHECK.test} is not reported as 'check'`),
  },
  {
    what: 'a clean test that reports',
    edit: (plans) => behave(plans, FIRST, cleanOf(FIRST), 'elsewhere'),
    says: new RegExp(`${FIRST}: memcheck reports a use of a secret \\(\\d+ s\\) in: ${cleanOf(FIRST)}`),
  },
  ...['crash', 'fail'].map((behaviour) => ({
    what: `a clean test that ${behaviour === 'crash' ? 'crashes' : 'fails'}`,
    edit: (plans) => behave(plans, FIRST, cleanOf(FIRST), behaviour),
    says: new RegExp(`${FIRST}: tests did not pass \\(status \\d+, \\d+ s\\): ${cleanOf(FIRST)}`),
  })),
  {
    what: 'a report outside every test',
    edit: (plans) => plans.get(FIRST).push(['@exit', 'branch']),
    says: new RegExp(`${FIRST}: memcheck reports 1 error\\(s\\) outside every test`),
  },
];
describe('a fault fails the check, saying what', { concurrency: true }, () => {
  for (const { what, edit, says, early } of FAULTS) {
    test(what, async () => {
      const r = await ctMemcheck(edit);
      assert.equal(r.status, 1, r.said);
      assert.match(r.said, says);
      // What the list and the build disagree on ends the check before any run under memcheck.
      if (early) assert.doesNotMatch(r.said, /tests, no reports|s in all/);
    });
  }
});
