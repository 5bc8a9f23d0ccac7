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

// The argument sets of the operations on a stored share, the same in every family but for the share's reader.
template <class Share>
using ShareReader = Share (*)(Arguments&);

// Refresh: room id, relay host, the stored share.
template <class Share>
struct RefreshArgs {
  RoomId room;
  transport::HostAddress host;
  Share share;
};

template <class Share>
RefreshArgs<Share> read_refresh_args(Arguments& args, ShareReader<Share> read_share) {
  return RefreshArgs<Share>{read_room_id(args), read_host_address(args), read_share(args)};
}

// Reshare as a party that holds a share: room id, relay host, the new t, the stored share, the new party set.
template <class Share>
struct RemainingPartyArgs {
  RoomId room;
  transport::HostAddress host;
  NumberOfParties t;
  Share share;
  PartyPubkeys party_keys;
};

template <class Share>
RemainingPartyArgs<Share> read_remaining_party_args(Arguments& args, ShareReader<Share> read_share) {
  return RemainingPartyArgs<Share>{read_room_id(args), read_host_address(args), read_party_count(args),
                                   read_share(args), read_party_pubkeys(args)};
}

// Online full-key extraction: room id, relay host, the stored share, the recipient's export id.
template <class Share>
struct ExtractionArgs {
  RoomId room;
  transport::HostAddress host;
  Share share;
  X25519PublicKey export_id;
};

template <class Share>
ExtractionArgs<Share> read_extraction_args(Arguments& args, ShareReader<Share> read_share) {
  return ExtractionArgs<Share>{read_room_id(args), read_host_address(args), read_share(args), read_pubkey(args)};
}

}  // namespace keldo::bindings::nodejs
