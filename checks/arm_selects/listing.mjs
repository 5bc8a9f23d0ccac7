// The listing of the sites that the public list passes (listed-linux.txt, listed-macos.txt): one line per function
// and source line, "FUNCTION  FILE:LINE  SITES", sorted, without addresses, so that it stays the same across
// changes elsewhere in the module. A count in public.txt that changes (an inlining decision moves sites in or out
// of a function) then shows in review as the named lines that changed, not as a number. A "*" entry's sites are
// listed with "*" for their count (its reason holds for any number of them), so that a new function or line under
// an entry that names many by a pattern shows as a new line all the same.
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { entryFor, siteEntries } from './list.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
export const listingFile = (target, folder = here) => path.join(folder, `listed-${target}.txt`);
const NO_LINE = '?';
const ANY = '*';
const SEPARATOR = '  ';
const MODULES = { linux: 'the Linux Arm release module', macos: 'the macOS Arm release module' };

// The listing of what the scan found: a Map from "FUNCTION  FILE:LINE" to the number of sites there.
export function listingOf({ target, found }, entries) {
  const mine = siteEntries(entries, target);
  const out = new Map();
  for (const f of found) {
    const entry = entryFor(mine, f.demangled);
    if (!entry) continue;
    for (const x of f.sites) {
      const key = `${f.demangled}${SEPARATOR}${x.line ?? NO_LINE}`;
      out.set(key, entry.sites === null ? ANY : (out.get(key) ?? 0) + 1);
    }
  }
  return out;
}

// Keys in order: by function, then file, then line as a number.
function order(a, b) {
  const split = (key) => {
    const at = key.lastIndexOf(SEPARATOR);
    const m = /^(.*):(\d+)$/.exec(key.slice(at + SEPARATOR.length));
    return [key.slice(0, at), m ? m[1] : key.slice(at + SEPARATOR.length), m ? Number(m[2]) : -1];
  };
  const [x, y] = [split(a), split(b)];
  for (let k = 0; k < 3; k++) if (x[k] !== y[k]) return x[k] < y[k] ? -1 : 1;
  return 0;
}
const line = (key, n) => `${key}${SEPARATOR}${n}`;

// The listing's text, with the command that writes it again at its head.
export function formatListing(listing, { target, command }) {
  const head = [
    `# The sites that checks/arm_selects/public.txt passes in ${MODULES[target] ?? target}, by function and`,
    '# source line (the innermost inlined code\'s): FUNCTION  FILE:LINE  SITES, * for an entry of any number. The',
    '# select check fails when the module differs from it; after a change that is meant, write it again with',
    `#   ${command}`,
    '# and review its diff with the counts in public.txt.',
  ];
  return `${[...head, ...[...listing.keys()].sort(order).map((k) => line(k, listing.get(k)))].join('\n')}\n`;
}

// A listing file as a Map (as listingOf makes it); comments and blank lines are skipped.
export function readListing(file) {
  const out = new Map();
  fs.readFileSync(file, 'utf8').split('\n').forEach((text, k) => {
    if (/^\s*(#|$)/.test(text)) return;
    const m = /^(.*\S)  (\S+)  (\d+|\*)$/.exec(text);
    if (!m) throw new Error(`${file}:${k + 1}: not "FUNCTION  FILE:LINE  SITES": ${text}`);
    out.set(`${m[1]}${SEPARATOR}${m[2]}`, m[3] === ANY ? ANY : Number(m[3]));
  });
  return out;
}

// How the module's listing differs from the kept one, in order: "- LINE" as kept, "+ LINE" as in the module (a
// changed count gives both); [] when they are the same.
export function listingDifferences(kept, now) {
  const keys = [...new Set([...kept.keys(), ...now.keys()])].sort(order);
  const out = [];
  for (const k of keys) {
    if (kept.get(k) === now.get(k)) continue;
    if (kept.has(k)) out.push(`- ${line(k, kept.get(k))}`);
    if (now.has(k)) out.push(`+ ${line(k, now.get(k))}`);
  }
  return out;
}

// The release modules as scripts/release.sh builds them, which CI checks: the listings beside public.txt are
// theirs.
const RELEASE_MODULES = {
  linux: 'build-release-aarch64/libkeldo_executor.node',
  macos: 'build-release-aarch64-macos/libkeldo_executor.node',
};

// Compares the module's listing with the kept one (`file`), or writes it (`write`): {lines, errors}, the lines
// that differ among the errors (indented), and the command that writes it again (`command(MODULE)`, the module
// checked by default) last.
export function keepListing(result, entries, { file, write, command }) {
  const now = listingOf(result, entries);
  const name = path.basename(file);
  const sites = [...now.values()].reduce((a, b) => a + (b === ANY ? 0 : b), 0);
  if (write) {
    const head = command(RELEASE_MODULES[result.target]);
    fs.writeFileSync(file, formatListing(now, { target: result.target, command: head }));
    return { lines: [`wrote ${file}: ${sites} sites passed by count, on ${now.size} lines`], errors: [] };
  }
  if (!fs.existsSync(file)) return { lines: [], errors: [`there is no listing ${file}; write it: ${command()}`] };
  const differ = listingDifferences(readListing(file), now);
  if (!differ.length) return { lines: [`the ${sites} sites passed by count are as ${name} lists them`], errors: [] };
  return {
    lines: [],
    errors: [`the sites passed by count differ from ${name} (- as it lists them, + as in the module):`,
      ...differ.map((d) => `  ${d}`),
      `a change that is meant is reviewed as that diff of ${name} beside the counts in the public list; ` +
        `write it again with: ${command()}`],
  };
}
