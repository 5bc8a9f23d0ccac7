// The module checks read binaries through Debian's LLVM 19 tools (llvm-objdump, llvm-readobj, llvm-nm,
// llvm-cxxfilt), which read ELF and Mach-O alike on this machine: running them, and parsing what they print.
import { execFileSync, spawn } from 'node:child_process';
import readline from 'node:readline';

export const LLVM_SUFFIX = process.env.KELDO_LLVM_SUFFIX ?? '-19';
export const tool = (name) => `llvm-${name}${LLVM_SUFFIX}`;

// A tool's whole standard output (for outputs of a few MiB: symbol tables, load commands).
export function run(name, args) {
  try {
    return execFileSync(tool(name), args, { encoding: 'latin1', maxBuffer: 1 << 30, stdio: ['ignore', 'pipe', 'pipe'] });
  } catch (e) {
    if (e.code === 'ENOENT') throw new Error(`${tool(name)} is not installed (Debian's llvm-19)`);
    const said = String(e.stderr || '').trim().split('\n').slice(0, 3).join('; ');
    throw new Error(`${tool(name)} ${args.join(' ')} failed: ${said || e.message}`);
  }
}

// Each line of a tool's standard output, as it comes (the disassembly of a module is hundreds of MiB).
export async function* lines(name, args) {
  const child = spawn(tool(name), args, { stdio: ['ignore', 'pipe', 'pipe'] });
  let stderr = '';
  child.stderr.setEncoding('latin1').on('data', (d) => { if (stderr.length < 4096) stderr += d; });
  const exited = new Promise((resolve, reject) => {
    child.on('error', (e) => reject(e.code === 'ENOENT' ? new Error(`${tool(name)} is not installed (Debian's llvm-19)`) : e));
    child.on('close', (code, signal) => resolve({ code, signal }));
  });
  for await (const line of readline.createInterface({ input: child.stdout.setEncoding('latin1'), crlfDelay: Infinity })) {
    yield line;
  }
  const { code, signal } = await exited;
  if (code !== 0) {
    throw new Error(`${tool(name)} ${args.join(' ')} failed (${signal || `status ${code}`}): ${stderr.trim().split('\n')[0]}`);
  }
}

// Demangled names, in order, through one llvm-cxxfilt run; Mach-O's extra leading underscore goes first.
export function demangle(names, { machO = false } = {}) {
  if (names.length === 0) return [];
  const input = names.map((n) => (machO && n.startsWith('_') ? n.slice(1) : n)).join('\n') + '\n';
  const out = execFileSync(tool('cxxfilt'), [], { input, encoding: 'latin1', maxBuffer: 1 << 30 });
  const result = out.split('\n').slice(0, names.length);
  if (result.length !== names.length) throw new Error(`${tool('cxxfilt')} returned ${result.length} names for ${names.length}`);
  return result;
}

// The file format and machine as llvm-readobj names them ("elf64-littleaarch64" or "Mach-O arm64"; "aarch64").
export function fileFormat(file) {
  const out = run('readobj', ['--file-header', file]);
  const format = /^Format: (.+)$/m.exec(out);
  const arch = /^Arch: (.+)$/m.exec(out);
  if (!format || !arch) throw new Error(`${tool('readobj')} names no file format for ${file}`);
  return { format: format[1].trim(), arch: arch[1].trim(), machO: /^Mach-O/.test(format[1]) };
}

// Every defined symbol's names by address (llvm-nm): llvm-objdump heads a function with one of the names at
// its address, and the others (aliases, folded copies, an object file's section symbol) are found here.
export function namesByAddress(file) {
  const out = new Map();
  for (const line of run('nm', ['--defined-only', '--no-sort', file]).split('\n')) {
    const m = /^([0-9a-f]+) (\S) (.+)$/.exec(line);
    if (!m) continue;
    const address = parseInt(m[1], 16);
    if (!out.has(address)) out.set(address, []);
    out.get(address).push(m[3]);
  }
  return out;
}

// The disassembly of a module's code, function by function: yields {name, address, instructions}, each
// instruction {address, mnemonic, operands} (operands as printed, without the trailing comment and the
// symbolic target llvm-objdump adds).
export async function* disassembly(file) {
  let fn = null;
  const header = /^([0-9a-f]+) <(.*)>:$/;
  const insn = /^\s*([0-9a-f]+):\s+(\S+)(?:\s+(.*))?$/;
  for await (const line of lines('objdump', ['-d', '--no-show-raw-insn', '--no-print-imm-hex', file])) {
    let m = header.exec(line);
    if (m) {
      if (fn) yield fn;
      fn = { name: m[2], address: parseInt(m[1], 16), instructions: [] };
      continue;
    }
    if (!fn || !(m = insn.exec(line))) continue;
    const operands = (m[3] || '').replace(/\s*\/\/.*$/, '').replace(/\s*<[^<>]*>$/, '').trim();
    fn.instructions.push({ address: parseInt(m[1], 16), mnemonic: m[2], operands });
  }
  if (fn) yield fn;
}
