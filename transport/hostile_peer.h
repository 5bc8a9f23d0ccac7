#pragma once
// Test builds only: a party that misbehaves on purpose, for the hostile-peer tests over the relay. When
// KELDO_TEST_HOSTILE names the party's own transport key, one of its outgoing messages is rewritten,
// dropped, sent twice or sent to another party; the rest of its run is as written.
//
//   KELDO_TEST_HOSTILE=<public key hex>,<rewrite|drop|replay|misaddress>,<index>[;...]
//   KELDO_TEST_HOSTILE_REPORT=<file>   one line per wrapped run when it ends: "<key hex> <sent> <applied 0|1>"
//
// The index counts every message the party sends in the run, from 0. A rewrite flips a byte in the middle
// of the body (the 32-byte routing tag at the end stays); a misaddressed message goes to the next party
// after its destination (never to the sender unless there is no other). Release builds never wrap.

#include <memory>
#include <set>

#include "core/party.h"
#include "core/transport_key.h"
#include "session/communicator.h"

namespace keldo::transport {

// The communicator as it is, or wrapped when the environment names `own` (test builds only).
std::unique_ptr<Communicator> hostile_if_named(std::unique_ptr<Communicator> inner, const X25519PublicKey& own,
                                               PartyId own_id, const std::set<PartyId>& all_ids);

}  // namespace keldo::transport
