#pragma once
// The argument sets that the exports of several families share, read in their export's order. Each is an
// aggregate filled by a braced list, whose elements are evaluated strictly left to right.

#include "executor/src/bindings/nodejs/arguments.h"

namespace keldo::bindings::nodejs {

// Key generation (and the exportable family's key sampling and receipt): room id, relay host, n, t, the own
// key pair and one transport key for each other party.
struct KeygenArgs {
  RoomId room;
  transport::HostAddress host;
  NumberOfParties n;
  NumberOfParties t;
  TransportKeypair keypair;
  PartyPubkeys party_keys;
};

// Reads the six arguments, then checks that the keys number n - 1.
KeygenArgs read_keygen_args(Arguments& args);

// A party that receives a new share of an existing key (reshare as a new party, import as a recipient):
// room id, relay host, t, the own key pair and the party keys.
struct NewShareArgs {
  RoomId room;
  transport::HostAddress host;
  NumberOfParties t;
  TransportKeypair keypair;
  PartyPubkeys party_keys;
};

// Reshare as a new party: a party count is read and validated before t, then dropped (the operation counts
// the party set itself).
NewShareArgs read_reshare_new_party_args(Arguments& args);
NewShareArgs read_import_recipient_args(Arguments& args);

}  // namespace keldo::bindings::nodejs
