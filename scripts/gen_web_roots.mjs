// Writes the public web root certificates that the module trusts as a C++ include: the Mozilla set that
// Node.js ships (tls.rootCertificates). With --test-root FILE it writes that one PEM file instead.
import tls from 'node:tls';
import fs from 'node:fs';

const args = process.argv.slice(2);
let pems;
if (args[0] === '--test-root') {
  pems = [fs.readFileSync(args[1], 'utf8')];
} else {
  pems = tls.rootCertificates;
}
let out = '// Generated at build time. Do not edit.\n';
for (const pem of pems) {
  if (pem.includes(')PEM"')) throw new Error('unexpected certificate text');
  out += `R"PEM(${pem.trim()}\n)PEM",\n`;
}
process.stdout.write(out);
