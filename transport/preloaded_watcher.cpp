#include "transport/preloaded_watcher.h"

#if defined(KELDO_TEST_BUILD) && defined(KELDO_SECRET_WATCH)
#include <dlfcn.h>

#include "core/secret_marking.h"
#endif

namespace keldo::transport {

// Only a build with the marks' hook calls it: the module as it ships has none, and not even this.
#if defined(KELDO_SECRET_WATCH)
void connect_preloaded_watcher() {
#if defined(KELDO_TEST_BUILD) && defined(KELDO_SECRET_WATCH)
  // Looked up, not linked: the add-on loads where no watcher is preloaded, which is everywhere but that test.
  // A watcher already set (a native sweep) is kept.
  if (void* mark = dlsym(RTLD_DEFAULT, "keldo_freed_watch_mark")) {
    ct::SecretWatcher none = nullptr;
    ct::secret_watcher.compare_exchange_strong(none, reinterpret_cast<ct::SecretWatcher>(mark));
  }
#endif
}
#endif

}  // namespace keldo::transport
