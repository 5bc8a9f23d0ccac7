#pragma once
// Readers and computations whose core parsers are not part of the add-on yet (the stored-share records of
// the five families, the xpub and spub parsers, the sr25519 key arithmetic). Each reads its argument exactly
// as the finished reader will (the typed accessor, and the checks that need no parser, such as the hex text of
// a stored share), and then throws the Error "not built yet". Each is replaced by the real parser when its
// record or key type lands; nothing else of the export changes.

#include <string>
#include <string_view>
#include <vector>

#include <napi.h>

#include "executor/src/bindings/nodejs/arguments.h"

namespace keldo::bindings::nodejs {

inline constexpr const char* NOT_BUILT_YET_TEXT = "not built yet";

// Stand-ins for the parsed records; no value of them is ever made.
struct EcdsaShareNotBuiltYet {};
struct Bip340ShareNotBuiltYet {};
struct Ed25519ShareNotBuiltYet {};
struct ExportableEd25519ShareNotBuiltYet {};
struct Sr25519ShareNotBuiltYet {};
struct XpubNotBuiltYet {};
struct SpubNotBuiltYet {};

// A stored share argument: a string whose hex text is checked ("Invalid hex encoding" for an odd length or a
// non-hex character), then the record decode, which is not built yet.
EcdsaShareNotBuiltYet parse_ecdsa_share_not_built_yet(Arguments& args);
Bip340ShareNotBuiltYet parse_bip340_share_not_built_yet(Arguments& args);
Ed25519ShareNotBuiltYet parse_ed25519_share_not_built_yet(Arguments& args);
ExportableEd25519ShareNotBuiltYet parse_exportable_ed25519_share_not_built_yet(Arguments& args);
Sr25519ShareNotBuiltYet parse_sr25519_share_not_built_yet(Arguments& args);

// The offline extractions' array of stored shares: every element a string, each parsed as above. An empty
// array gives an empty list (the export then starts its task).
std::vector<EcdsaShareNotBuiltYet> read_ecdsa_shares_not_built_yet(Arguments& args);
std::vector<Bip340ShareNotBuiltYet> read_bip340_shares_not_built_yet(Arguments& args);
std::vector<Ed25519ShareNotBuiltYet> read_ed25519_shares_not_built_yet(Arguments& args);
std::vector<ExportableEd25519ShareNotBuiltYet> read_exportable_ed25519_shares_not_built_yet(Arguments& args);
std::vector<Sr25519ShareNotBuiltYet> read_sr25519_shares_not_built_yet(Arguments& args);

// parse_xpub and parse_spub on a string argument.
XpubNotBuiltYet parse_xpub_not_built_yet(Arguments& args);
SpubNotBuiltYet parse_spub_not_built_yet(Arguments& args);

// The sr25519 computations that four local exports run during the call: the group key of a share, its
// derivation along junctions, Ristretto decompression of a public key, and the private-key derivation with
// expand_mini_secret.
[[noreturn]] void sr25519_group_key_not_built_yet(Napi::Env env, const Sr25519ShareNotBuiltYet& share);
[[noreturn]] void derive_sr25519_share_not_built_yet(Napi::Env env, const Sr25519ShareNotBuiltYet& share,
                                                     const std::vector<std::string>& path);
[[noreturn]] void sr25519_decompress_not_built_yet(Napi::Env env, const ByteArray<32>& key);
[[noreturn]] void derive_sr25519_private_key_not_built_yet(Napi::Env env, const SecretArray<32>& private_key,
                                                           const std::vector<std::string>& path, bool is_scalar);

}  // namespace keldo::bindings::nodejs
