/*
 * Reads the arguments of exports that take stored shares or extended keys, and ends in an error
 * wherever a parsed record would be needed. The share wrappers only choose a type for one of two
 * templates, one for a single string and one for an array. Both templates pass each text to
 * `share_not_built_yet`, which checks the hex before it throws the fixed text. The xpub, spub and
 * sr25519 functions throw that text without a hex check.
 */
#include "executor/src/bindings/nodejs/pending_parsers.h"

namespace keldo::bindings::nodejs {
namespace {

// The hex layer of every stored-share parser: an odd length or a non-hex character is "Invalid hex encoding".
void check_share_hex(Napi::Env env, std::string_view text) {
  // The extra byte keeps the buffer from being empty: a text of 0 characters gets 1 byte, one of 4
  // gets 3.
  SecretBytes bytes(Bytes(text.size() / 2 + 1));
  // Parity is tested first because the halved length rounds down: "abc" would be decoded as 1 byte
  // and its last character never looked at.
  if (text.size() % 2 != 0 || !decode_hex_constant_time(text, bytes.bytes().data(), text.size() / 2)) {
    throw_error(env, "Invalid hex encoding");
  }
}

// Never returns: malformed hex throws in the check, well-formed hex on the line after it.
void share_not_built_yet(Napi::Env env, std::string_view text) {
  check_share_hex(env, text);
  throw_error(env, NOT_BUILT_YET_TEXT);
}

template <class Share>
Share parse_share_not_built_yet(Arguments& args) {
  // Owns the characters for as long as the view passed below is in use.
  const SecretText text = args.secret_string();
  share_not_built_yet(args.env(), text.view());
  return Share{};
}

// Stops at the first element, whose text or type raises an error, so only an empty array reaches
// the return.
template <class Share>
std::vector<Share> read_shares_not_built_yet(Arguments& args) {
  const Napi::Array array = args.array();
  std::vector<Share> shares;
  const std::uint32_t length = array.Length();
  for (std::uint32_t i = 0; i < length; ++i) {
    const Napi::Value element = array.Get(i);
    // The type is tested before `As`, which by itself converts nothing: a number in the array must
    // end here.
    if (!element.IsString()) throw_type_error(args.env(), "failed to downcast any to string");
    const SecretText text(element.As<Napi::String>().Utf8Value());
    share_not_built_yet(args.env(), text.view());
    shares.push_back(Share{});
  }
  return shares;
}

}  // namespace

EcdsaShareNotBuiltYet parse_ecdsa_share_not_built_yet(Arguments& args) {
  return parse_share_not_built_yet<EcdsaShareNotBuiltYet>(args);
}
Bip340ShareNotBuiltYet parse_bip340_share_not_built_yet(Arguments& args) {
  return parse_share_not_built_yet<Bip340ShareNotBuiltYet>(args);
}
Ed25519ShareNotBuiltYet parse_ed25519_share_not_built_yet(Arguments& args) {
  return parse_share_not_built_yet<Ed25519ShareNotBuiltYet>(args);
}
ExportableEd25519ShareNotBuiltYet parse_exportable_ed25519_share_not_built_yet(Arguments& args) {
  return parse_share_not_built_yet<ExportableEd25519ShareNotBuiltYet>(args);
}
Sr25519ShareNotBuiltYet parse_sr25519_share_not_built_yet(Arguments& args) {
  return parse_share_not_built_yet<Sr25519ShareNotBuiltYet>(args);
}

std::vector<EcdsaShareNotBuiltYet> read_ecdsa_shares_not_built_yet(Arguments& args) {
  return read_shares_not_built_yet<EcdsaShareNotBuiltYet>(args);
}
std::vector<Bip340ShareNotBuiltYet> read_bip340_shares_not_built_yet(Arguments& args) {
  return read_shares_not_built_yet<Bip340ShareNotBuiltYet>(args);
}
std::vector<Ed25519ShareNotBuiltYet> read_ed25519_shares_not_built_yet(Arguments& args) {
  return read_shares_not_built_yet<Ed25519ShareNotBuiltYet>(args);
}
std::vector<ExportableEd25519ShareNotBuiltYet> read_exportable_ed25519_shares_not_built_yet(Arguments& args) {
  return read_shares_not_built_yet<ExportableEd25519ShareNotBuiltYet>(args);
}
std::vector<Sr25519ShareNotBuiltYet> read_sr25519_shares_not_built_yet(Arguments& args) {
  return read_shares_not_built_yet<Sr25519ShareNotBuiltYet>(args);
}

XpubNotBuiltYet parse_xpub_not_built_yet(Arguments& args) {
  // The result is dropped; the read comes first so that an error it raises wins over the fixed
  // text.
  args.string();
  throw_error(args.env(), NOT_BUILT_YET_TEXT);
}

SpubNotBuiltYet parse_spub_not_built_yet(Arguments& args) {
  args.string();
  throw_error(args.env(), NOT_BUILT_YET_TEXT);
}

// The argument is already converted when this runs, so its own errors come earlier.
void sr25519_decompress_not_built_yet(Napi::Env env, const ByteArray<32>&) { throw_error(env, NOT_BUILT_YET_TEXT); }

void sr25519_group_key_not_built_yet(Napi::Env env, const Sr25519ShareNotBuiltYet&) { throw_error(env, NOT_BUILT_YET_TEXT); }

void derive_sr25519_share_not_built_yet(Napi::Env env, const Sr25519ShareNotBuiltYet&, const std::vector<std::string>&) {
  throw_error(env, NOT_BUILT_YET_TEXT);
}

void derive_sr25519_private_key_not_built_yet(Napi::Env env, const SecretArray<32>&, const std::vector<std::string>&, bool) {
  throw_error(env, NOT_BUILT_YET_TEXT);
}

}  // namespace keldo::bindings::nodejs
