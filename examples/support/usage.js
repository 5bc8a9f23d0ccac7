// The examples' usage: printed, with exit code 2, when an example is run without the relay's address.
'use strict';
const path = require('node:path');

// The test flavour of the module, which bash scripts/demo.sh builds: the only one that trusts the local relay's
// certificate (the package's modules, and bash scripts/build.sh's, trust the web's roots alone).
const TEST_MODULE = 'build-test/libkeldo_executor.node';

// Whether HOST (a name or address and an optional port) is this machine: the local relay's place.
function isLocal(host) {
  const parts = host.split(':');
  const name = host.startsWith('[') ? host.slice(1, host.indexOf(']')) : parts.length > 2 ? host : parts[0];
  return name === 'localhost' || name === '::1' || /^127\.\d+\.\d+\.\d+$/.test(name);
}

function exitUnlessHost(exampleFile) {
  const name = `examples/${path.basename(exampleFile)}`;
  const host = process.argv[2];
  if (host) {
    // Against the local relay the package's module fails (it is not built, or it refuses the relay's
    // certificate): a failed run ends saying which module to use. A module that does not load throws while the
    // example is read, where Node.js would print it and end with no 'exit': printed here, it ends with code 1.
    if (!process.env.KELDO_ADDON && isLocal(host)) {
      process.on('uncaughtException', (error) => {
        console.error(error);
        process.exitCode = 1;
      });
      process.on('exit', (code) => {
        if (code === 0) return;
        const relative = (file) => (path.relative('', file).startsWith('..') ? file : path.relative('', file));
        const [module, example] = [path.join(__dirname, '..', '..', TEST_MODULE), exampleFile].map(relative);
        console.error('The local relay is trusted by the test module alone, which bash scripts/demo.sh builds: ' +
          `KELDO_ADDON=${module} node ${example} ${process.argv.slice(2).join(' ')}`);
      });
    }
    return;
  }
  console.error(`usage: node ${name} HOST [TOKEN]
  HOST   the relay: a host and an optional port, no scheme (node test/relay/relay.mjs --port 0 starts a local one
         and prints its "hostAddress"; bash scripts/demo.sh ${name} runs this example against it)
  TOKEN  the relay's access token, sent as the bearer token of the room requests (default: empty)
  KELDO_ADDON=FILE in the environment loads that module rather than the package (the local relay needs the test
  flavour's, ${TEST_MODULE})`);
  process.exit(2);
}

module.exports = { exitUnlessHost };
