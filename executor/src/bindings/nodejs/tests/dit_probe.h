#pragma once
// The probe add-on's data-independent timing probes (dit_probe.cpp).
#include <napi.h>

namespace keldo::bindings::nodejs {

void add_dit_probes(Napi::Env env, Napi::Object exports);

}  // namespace keldo::bindings::nodejs
