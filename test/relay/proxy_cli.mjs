// Runs the test CONNECT proxy as a child process for native tests:
//   node test/relay/proxy_cli.mjs [--auth user:password]
// prints {"port"} as one JSON line, answers {"cmd":"requests"} on stdin with the recorded requests, and
// exits when stdin closes.
import { createInterface } from 'node:readline';
import { startConnectProxy } from './connect_proxy.mjs';

const args = process.argv.slice(2);
let auth;
for (let i = 0; i < args.length; i++) {
  if (args[i] === '--auth') {
    auth = args[++i];
  } else {
    console.error(`unknown argument ${args[i]}`);
    process.exit(2);
  }
}
const proxy = await startConnectProxy({ auth });
const out = (obj) => process.stdout.write(`${JSON.stringify(obj)}\n`);
out({ port: proxy.port });
const rl = createInterface({ input: process.stdin });
rl.on('line', (line) => {
  if (!line.trim()) return;
  const c = JSON.parse(line);
  if (c.cmd === 'requests') out({ ok: true, requests: proxy.requests });
  else out({ ok: false, error: `unknown command ${c.cmd}` });
});
rl.on('close', async () => {
  await proxy.close();
  process.exit(0);
});
