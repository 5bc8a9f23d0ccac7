#pragma once
// Test builds only: hands every secret the code marks (core/secret_marking.h) to the free watcher that a
// JavaScript test preloads into Node.js (checks/instruments/freed_watch.c), when one is there, so that it looks
// for the module's own secrets as well as those JavaScript learns. The release flavour does nothing, and the
// module as it ships (no KELDO_SECRET_WATCH) never calls it.

namespace keldo::transport {

// Once, when the add-on is loaded. A mark made before it is not seen.
void connect_preloaded_watcher();

}  // namespace keldo::transport
