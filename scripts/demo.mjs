// The end-to-end demo: a local relay on 127.0.0.1, a room created through the add-on over real TLS, and
// transport key pairs for the parties.
import { createRequire } from 'node:module';
import path from 'node:path';
import { startRelay } from '../test/relay/relay.mjs';

const require = createRequire(import.meta.url);
const addon = require(path.resolve(process.env.KELDO_ADDON ?? 'build/libkeldo_executor.node'));

const relay = await startRelay({ port: 0 });
try {
  const host = `localhost:${relay.port}`;
  const room = await addon.createRoom(host, 3, 'demo-token');
  console.log(`relay on ${host}; created room ${room} for 3 parties`);
  for (let i = 1; i <= 3; i++) {
    const { pubkey } = await addon.initKeygen();
    console.log(`party ${i} transport key: ${pubkey}`);
  }
  console.log(`${Object.keys(addon).length} exports loaded`);
} finally {
  await relay.close();
}
