/*
 * Fills argument structs from the cursor; braced initialisers evaluate left to right, so element
 * order is the JavaScript argument order.
 */
#include "executor/src/bindings/nodejs/common_arguments.h"

namespace keldo::bindings::nodejs {

KeygenArgs read_keygen_args(Arguments& args) {
  KeygenArgs read{read_room_id(args),        read_host_address(args), read_party_count(args),
                  read_party_count(args),    read_keypair(args),      read_party_pubkeys(args)};
  // Repeated keys have merged by now: for n = 3, one key given twice counts as one, not two.
  check_keygen_id_count(args.env(), read.party_keys, read.n);
  return read;
}

NewShareArgs read_reshare_new_party_args(Arguments& args) {
  auto room = read_room_id(args);
  auto host = read_host_address(args);
  // Range-checked, then dropped; the call moves the cursor to the count that is kept.
  read_party_count(args);
  return NewShareArgs{room, std::move(host), read_party_count(args), read_keypair(args), read_party_pubkeys(args)};
}

NewShareArgs read_import_recipient_args(Arguments& args) {
  return NewShareArgs{read_room_id(args), read_host_address(args), read_party_count(args), read_keypair(args),
                      read_party_pubkeys(args)};
}

}  // namespace keldo::bindings::nodejs
