#pragma once
// Reading an export's arguments. An export reads strictly left to right through one Arguments cursor; the
// first failure throws (a TypeError from the typed accessors, an Error with the reader's text otherwise) and
// the export returns no promise. Strings are read as UTF-8; every length or position a message reports counts
// bytes of that UTF-8 text.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <napi.h>

#include "core/bytes.h"
#include "core/secret_marking.h"
#include "core/party.h"
#include "core/room_id.h"
#include "core/transport_key.h"
#include "transport/host_address.h"

namespace keldo::bindings::nodejs {

// A string that may hold a secret (a key pair, a private key, a stored share): wiped when released.
class SecretText {
 public:
  // A text secret as a whole: a private key, a credential.
  explicit SecretText(std::string text) : text_(std::move(text)) {
    ct::secret(view(), "a secret text read from an argument");
  }
  // A record's text (a key pair, a stored share), which holds public parts beside its secrets: the own public
  // key, the party map. It is secret to memcheck all the same (its digits are decoded without a branch), but
  // the sweeps are not told of it: its pieces would match the hex of those public keys wherever the module
  // writes them (the relay's address holds the own key). The transport secret it holds is marked where the key
  // pair is rebuilt from it.
  struct Record {};
  SecretText(std::string text, Record) : text_(std::move(text)) { ct::secret_with_public_parts(view()); }
  SecretText(const SecretText&) = delete;
  SecretText& operator=(const SecretText&) = delete;
  ~SecretText() { secure_wipe(text_.data(), text_.size()); }
  std::string_view view() const { return text_; }

 private:
  std::string text_;
};

// The argument cursor: the call's arguments and a running index from 0. Each typed accessor takes the
// argument at the index and advances it. A missing argument throws the TypeError "not enough arguments";
// one of another type (undefined passed explicitly included) throws the TypeError
// "failed to downcast any to {string|number|boolean|Array}".
class Arguments {
 public:
  explicit Arguments(const Napi::CallbackInfo& info) : info_(info) {}

  Napi::Env env() const { return info_.Env(); }

  std::string string();
  SecretText secret_string();
  // A record's text (SecretText::Record).
  SecretText secret_record_string();
  double number();
  bool boolean();
  Napi::Array array();  // a typed array is not an Array

 private:
  Napi::Value take(const char* type_name, bool (Napi::Value::*is_type)() const);

  const Napi::CallbackInfo& info_;
  std::size_t index_ = 0;
};

// Throws a plain JavaScript Error with the text.
[[noreturn]] void throw_error(Napi::Env env, const std::string& text);
[[noreturn]] void throw_type_error(Napi::Env env, const std::string& text);

// A JavaScript number as a decimal numeral without exponent, the shortest that reads back to the same double
// (1.5, 8193, -1, -0, 0.0000001, 1000000000000000000000), or NaN, inf, -inf.
std::string format_js_number(double value);

// ---- readers -------------------------------------------------------------------------------------------

// The room id: "Odd number of digits", "Invalid string length, expected 32 characters, found: {}",
// "Invalid character {} at position {}".
RoomId parse_hex_id(Napi::Env env, std::string_view text);
RoomId read_room_id(Arguments& args);

// The relay host: "Invalid host address: {}" with "empty string", "invalid uri character" or
// "invalid authority".
transport::HostAddress read_host_address(Arguments& args);

// An integer from 1 to 8192 (a party count or a threshold); anything else throws
// "Invalid number of parties: {}" with the number as format_js_number writes it.
NumberOfParties read_party_count(Napi::Env env, double value);
NumberOfParties read_party_count(Arguments& args);

// Every element a string parsed by parse_pubkey_base58 (its texts thrown as they are); a repeated key counts once.
using PartyPubkeys = std::set<X25519PublicKey>;
PartyPubkeys read_party_pubkeys(Napi::Env env, const Napi::Array& array);
PartyPubkeys read_party_pubkeys(Arguments& args);

// Hex of any even length: "Odd number of digits", "Invalid character {} at position {}".
Bytes read_hex_bytes(Napi::Env env, std::string_view text);
Bytes read_hex_bytes(Arguments& args);

// Exactly 64 hex characters: "Invalid Hex length, expected 64 hex chars, found: {}", "Invalid hex encoding".
// The digits are decoded without branching on them (the value may be a private key).
SecretArray<32> parse_fixed_hex(Arguments& args);
// The same for a public value (a message hash): not marked secret.
ByteArray<32> parse_public_fixed_hex(Arguments& args);
// The same, but the empty string gives nothing.
std::optional<SecretArray<32>> parse_optional_fixed_hex(Arguments& args);

// Every element a number that is an unsigned 32-bit integer (-0 reads as 0); else "{} is not a valid uint32".
std::vector<std::uint32_t> read_u32_array(Napi::Env env, const Napi::Array& array);
std::vector<std::uint32_t> read_u32_array(Arguments& args);

// The refusal of a junction that holds a lone surrogate.
inline constexpr const char* JUNCTION_NOT_WELL_FORMED_TEXT =
    "Invalid derivation path, junction is not well-formed UTF-16";

// The UTF-8 form of UTF-16 text, or nothing when the text is not well-formed: a surrogate without its pair.
std::optional<std::string> utf8_of_well_formed(std::u16string_view text);

// Every element a string of well-formed UTF-16 (else JUNCTION_NOT_WELL_FORMED_TEXT: the sr25519 junction paths
// are the only string arrays, and their bytes select the key), as UTF-8.
std::vector<std::string> read_string_array(Napi::Env env, const Napi::Array& array);
std::vector<std::string> read_string_array(Arguments& args);

// The own transport key pair (parse_keypair_hex's texts).
TransportKeypair read_keypair(Arguments& args);

// One KeygenId, such as an export id (parse_pubkey_base58's texts).
X25519PublicKey read_pubkey(Arguments& args);

// The key-generation exports' own check: one key for each other party.
// "Received {} valid keygen ids, must be {}".
void check_keygen_id_count(Napi::Env env, const PartyPubkeys& keys, NumberOfParties n);

// Decodes hex without branching on the digits; false on an odd length or a non-hex character.
bool decode_hex_constant_time(std::string_view text, std::uint8_t* out, std::size_t out_size);

}  // namespace keldo::bindings::nodejs
