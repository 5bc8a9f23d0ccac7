// A checker's fast test runs it on what Debian's LLVM 19 tools printed about its fixtures, recorded once and
// committed (checks/lib/recorded_llvm_tool.sh): recordedLlvm(FOLDER) gives the environment in which
// checks/lib/llvm.mjs runs the stand-ins in place of the tools. As a command,
//   node checks/lib/recorded_llvm.mjs FOLDER COMMAND ARG...
// runs COMMAND so (with KELDO_LLVM_RECORD=1: the real tools run, and what they print is recorded in FOLDER).
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';

const STAND_IN = path.join(path.dirname(fileURLToPath(import.meta.url)), 'recorded_llvm_tool.sh');
const TOOLS = ['objdump', 'nm', 'readobj', 'dwarfdump', 'readtapi', 'cxxfilt'];
export const SUFFIX = '-recorded';

export function recordedLlvm(folder, { record = false } = {}) {
  const bin = fs.mkdtempSync(path.join(os.tmpdir(), 'keldo-recorded-llvm-'));
  for (const name of TOOLS) {
    const file = path.join(bin, `llvm-${name}${SUFFIX}`);
    fs.writeFileSync(file, `#!/bin/sh\nexec bash '${STAND_IN}' ${name} "$@"\n`);
    fs.chmodSync(file, 0o755);
  }
  return {
    ...process.env,
    PATH: `${bin}${path.delimiter}${process.env.PATH}`,
    KELDO_LLVM_SUFFIX: SUFFIX,
    KELDO_LLVM_RECORDED: path.resolve(folder),
    KELDO_LLVM_RECORD: record ? '1' : '0',
    KELDO_LLVM_CACHE: '',
  };
}

if (process.argv[1] && import.meta.url === pathToFileURL(process.argv[1]).href) {
  const [folder, command, ...args] = process.argv.slice(2);
  const env = recordedLlvm(folder, { record: process.env.KELDO_LLVM_RECORD === '1' });
  const r = spawnSync(command, args, { env, stdio: 'inherit' });
  process.exit(r.status ?? 1);
}
