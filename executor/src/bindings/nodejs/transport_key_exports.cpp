// createRoom and initKeygen.

#include <variant>

#include "core/room_id.h"
#include "core/transport_key.h"
#include "executor/src/bindings/nodejs/arguments.h"
#include "executor/src/bindings/nodejs/exports.h"
#include "executor/src/bindings/nodejs/results.h"
#include "executor/src/bindings/nodejs/tasks.h"
#include "transport/room_creation.h"

namespace keldo::bindings::nodejs {

// A fresh transport key pair, made in the closure on a later turn of the event loop: {pubkey, keypair}, the
// KeygenId in base58 and the secret as 64 lower-case hex characters. Arguments are ignored.
Napi::Value init_keygen(const Napi::CallbackInfo& info) {
  return settle_locally(info.Env(), std::monostate{}, [](Napi::Env env, std::monostate&) -> Napi::Value {
    const TransportKeypair keypair = generate_keypair();
    Napi::Object result = Napi::Object::New(env);
    set_property(result, "pubkey", Napi::String::New(env, KeygenId{keypair.public_key()}.text()));
    set_property(result, "keypair", secret_string(env, format_keypair_hex(keypair)));
    return result;
  });
}

// createRoom(host, n, token): the token is required and may be empty; it is handed on unchanged as the
// bearer token of the request.
Napi::Value create_room(const Napi::CallbackInfo& info) {
  Arguments args(info);
  auto host = read_host_address(args);
  const NumberOfParties n = read_party_count(args);
  // A credential: read into wiping storage, and from there into the one copy the request keeps.
  const SecretText token = args.secret_string();
  return start_task(args.env(), transport::create_room(std::move(host), n, SecretString(token.view())),
                    [](Napi::Env env, RoomId& id) -> Napi::Value { return Napi::String::New(env, format_uuid(id)); });
}

}  // namespace keldo::bindings::nodejs
