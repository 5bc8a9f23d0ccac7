// The examples' usage: printed, with exit code 2, when an example is run without the relay's address.
'use strict';
const path = require('node:path');

function exitUnlessHost(exampleFile) {
  if (process.argv[2]) return;
  const name = `examples/${path.basename(exampleFile)}`;
  console.error(`usage: node ${name} HOST [TOKEN]
  HOST   the relay: a host and an optional port, no scheme (node test/relay/relay.mjs --port 0 starts a local one
         and prints its "hostAddress"; bash scripts/demo.sh ${name} runs this example against it)
  TOKEN  the relay's access token, sent as the bearer token of the room requests (default: empty)
  KELDO_ADDON=FILE in the environment loads that module rather than the package (the local relay needs the test
  flavour's, build-test/libkeldo_executor.node)`);
  process.exit(2);
}

module.exports = { exitUnlessHost };
