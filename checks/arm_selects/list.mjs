// The public list (public.txt): reading it, and judging what the scan found against it.
import fs from 'node:fs';

// A result a "returns" entry names: x0 or x1, or what the function stores through an argument's pointer ([x0] to
// [x7]) or through x8 ([x8], the address where a result larger than 16 bytes goes).
const RESULT = /^(x[01]|\[x[0-8]\])$/;
// How a result is named in the check's words.
export const resultText = (r) =>
  (r === '[x8]' ? 'in memory through x8' : r.startsWith('[') ? `through ${r.slice(1, -1)}'s pointer` : `in ${r}`);

// The public list: [{target, name, pattern, sites, returns, results, callers, reason, line}]; sites is null where
// any number is public; returns is true for an entry whose functions hand back public values (SITES is "returns
// RESULTS"), results the set of those it names: "x0", "x1", "[xN]" (what it stores through argument xN's pointer,
// N 0 to 7, or through x8, the address of a result returned in memory); callers, for a returns entry, null (every
// caller) or the callers it holds for, [{name, pattern, line}], each named on a line "  <- DEMANGLED NAME" after
// it, before its reason.
const patternOf = (name) =>
  new RegExp(`^${name.split('*').map((p) => p.replace(/[.+?^${}()|[\]\\]/g, '\\$&')).join('.*')}$`);
export function readPublicList(file) {
  const entries = [];
  // The entries since the last reason: consecutive entries share the reason that follows them.
  let group = [];
  let reasonSeen = false;
  const lines = fs.readFileSync(file, 'utf8').split('\n');
  lines.forEach((line, k) => {
    if (/^\s*(#|$)/.test(line)) return;
    const caller = /^\s+<-\s+(.+?)\s*$/.exec(line);
    if (caller) {
      const e = entries[entries.length - 1];
      if (!e || reasonSeen || !e.returns) {
        throw new Error(`${file}:${k + 1}: a caller ("<- NAME") goes right after a returns entry: ${line}`);
      }
      (e.callers ||= []).push({ name: caller[1], pattern: patternOf(caller[1]), line: k + 1 });
      return;
    }
    if (/^\s/.test(line)) {
      if (!entries.length) throw new Error(`${file}:${k + 1}: a reason before any entry`);
      for (const e of group) e.reason.push(line.trim());
      reasonSeen = true;
      return;
    }
    if (reasonSeen) {
      group = [];
      reasonSeen = false;
    }
    const m = /^(linux|macos)\s+(\d+|\*|returns\s+(\S+))\s+(.+?)\s*$/.exec(line);
    if (!m) throw new Error(`${file}:${k + 1}: not "linux|macos SITES|returns RESULTS NAME": ${line}`);
    const name = m[4];
    const results = m[3] === undefined ? null : m[3].split(',');
    if (results && !results.every((r) => RESULT.test(r))) {
      throw new Error(`${file}:${k + 1}: ${m[3]} names no results (x0, x1 or [x0] to [x8], joined by commas): ${line}`);
    }
    // A function's demangled name: a source file (where a select is inlined from) would pass a site in any
    // function that inlines it, a secret's among them.
    if (name.startsWith('@')) throw new Error(`${file}:${k + 1}: ${name} names a source file, not a function`);
    const pattern = patternOf(name);
    const returns = results !== null;
    const sites = m[2] === '*' || returns ? null : Number(m[2]);
    entries.push({ target: m[1], name, pattern, returns, results: new Set(results ?? []), sites, callers: null,
      reason: [], line: k + 1 });
    group.push(entries[entries.length - 1]);
  });
  for (const e of entries) if (!e.reason.length) throw new Error(`${file}:${e.line}: ${e.name} has no reason`);
  return entries;
}

const plural = (n, word, words = `${word}s`) => `${n} ${n === 1 ? word : words}`;
const offsetIn = (f, address) => `+0x${(address - f.address).toString(16)}`;

// The entries that pass sites for the target (not those that name functions handing back public values).
export const siteEntries = (entries, target) => entries.filter((e) => e.target === target && !e.returns);
// The entry that makes a function's sites public: the first of `mine` that names it (by its demangled name).
export const entryFor = (mine, demangled) => mine.find((e) => e.pattern.test(demangled));

// Judges what the scan found against the public list: {lines, errors}. Each site is public by the first entry for
// the module's target that names its function (by its demangled name); every such entry must name as many sites
// as it says, and at least one.
export function judge({ target, found, handedBack = new Map() }, entries, listName) {
  const mine = siteEntries(entries, target);
  const lines = [];
  const errors = [];
  const counts = new Map(mine.map((e) => [e, 0]));
  for (const f of found) {
    const entry = entryFor(mine, f.demangled);
    const verdicts = f.sites.map(() => entry);
    for (const e of verdicts) if (e) counts.set(e, counts.get(e) + 1);
    const open = verdicts.filter((e) => !e).length;
    const by = [...new Set(verdicts.filter(Boolean).map((e) => e.line))].join(', ');
    const verdict = open ? `${open} NOT PUBLIC${by ? `, the rest public (${listName} line ${by})` : ''}`
      : `public (${listName} line ${by})`;
    lines.push(`${f.scope.padEnd(12)} ${f.demangled}: ${plural(f.sites.length, 'site')}, ${verdict}`);
    f.sites.forEach((x, k) => {
      lines.push(`    ${offsetIn(f, x.at)} ${x.instruction.replace('\t', ' ')}  (${x.line ?? 'no line'})  <- ` +
        `${offsetIn(f, x.select)} ${String(x.selectInstruction).replace('\t', ' ')}  ` +
        `(${x.selectLine ?? 'no line'}${verdicts[k] ? '' : ', NOT PUBLIC'})`);
      if (x.callee) lines.push(`        passed to ${x.callee}, which touches memory through it`);
    });
    if (open) {
      errors.push(`${f.demangled} loads or stores through ${plural(open, 'selected address', 'selected addresses')} ` +
        'not named public (a call that passes one counts)');
    }
  }
  for (const [e, n] of counts) {
    if (n === 0) errors.push(`line ${e.line}: ${e.name} is public, but the module has no site there`);
    else if (e.sites !== null && n !== e.sites) {
      errors.push(`line ${e.line}: ${e.name} is public for ${plural(e.sites, 'site')}, the module has ${n}`);
    }
  }
  // A function named as handing back public values that hands back none to a caller read would hide the next one
  // unseen.
  // So would a result it names that none of its functions hands back.
  for (const e of entries.filter((x) => x.target === target && x.returns)) {
    const { functions, results, callersSeen = new Set() } = handedBack.get(e) ||
      { functions: new Map(), results: new Set() };
    // A caller named that takes none of its values would hide the next one's unseen.
    for (const c of e.callers ?? []) {
      if (!callersSeen.has(c)) {
        errors.push(`line ${c.line}: ${e.name} hands back public values to ${c.name}, which calls none of them`);
      }
    }
    if (!functions.size) {
      errors.push(`line ${e.line}: ${e.name} hands back public values, ` +
        'but no function there hands back a selected value');
    } else {
      for (const r of e.results) {
        if (!results.has(r)) {
          errors.push(`line ${e.line}: ${e.name} hands back public values ${resultText(r)}, ` +
            `but no function there hands back a selected value ${resultText(r)}`);
        }
      }
    }
    for (const name of [...functions.keys()].sort()) {
      const own = [...functions.get(name)].sort().join(',');
      lines.push(`hands back   ${name}: public ${own} (${listName} line ${e.line})`);
    }
  }
  return { lines, errors };
}
