/*
 * Turns the next argument of a call into a parsed key, or throws into JavaScript. The share
 * readers name a family's parser as a template argument; one template reads a single text, the
 * other an array, and both end in the same parse-or-throw step. The extended public keys follow
 * the same pattern, but their text is read as a plain string, not held as a secret.
 */
#include "executor/src/bindings/nodejs/key_arguments.h"

#include <string_view>

namespace keldo::bindings::nodejs {
namespace {

template <auto Parse>
auto parse_share_or_throw(Napi::Env env, std::string_view text) {
  auto share = Parse(text);
  // The dereference below relies on throw_error never returning: a failed parse leaves no share to
  // move out.
  if (!share) throw_error(env, share.error().display());
  return std::move(*share);
}

template <auto Parse>
auto read_share(Arguments& args) {
  // The parser sees only a view, so this holder must outlive the parse; it is destroyed on return
  // and on throw alike.
  const SecretText text = args.secret_record_string();
  return parse_share_or_throw<Parse>(args.env(), text.view());
}

template <auto Parse>
auto read_shares(Arguments& args) {
  const Napi::Array array = args.array();
  // The decltype only names the parser's share type; nothing is parsed here.
  std::vector<decltype(parse_share_or_throw<Parse>(args.env(), std::string_view()))> shares;
  // Grown as the elements are read, never sized from the length (which may count holes).
  const std::uint32_t length = array.Length();
  for (std::uint32_t i = 0; i < length; ++i) {
    // A hole reads as undefined and fails the string check, so new Array(3) throws at index 0.
    const Napi::Value element = array.Get(i);
    if (!element.IsString()) throw_type_error(args.env(), "failed to downcast any to string");
    // Scoped to one pass, so each element's secret text is gone before the next is read.
    const SecretText text(element.As<Napi::String>().Utf8Value(), SecretText::Record{});
    shares.push_back(parse_share_or_throw<Parse>(args.env(), text.view()));
  }
  return shares;
}

}  // namespace

StorableEcdsaShare read_ecdsa_share(Arguments& args) { return read_share<parse_ecdsa_share>(args); }
StorableBip340Share read_bip340_share(Arguments& args) { return read_share<parse_bip340_share>(args); }
StorableEd25519Share read_ed25519_share(Arguments& args) { return read_share<parse_ed25519_share>(args); }
StorableExportableEd25519Share read_exportable_ed25519_share(Arguments& args) {
  return read_share<parse_exportable_ed25519_share>(args);
}
StorableSr25519Share read_sr25519_share(Arguments& args) { return read_share<parse_sr25519_share>(args); }

std::vector<StorableEcdsaShare> read_ecdsa_shares(Arguments& args) { return read_shares<parse_ecdsa_share>(args); }
std::vector<StorableBip340Share> read_bip340_shares(Arguments& args) { return read_shares<parse_bip340_share>(args); }
std::vector<StorableEd25519Share> read_ed25519_shares(Arguments& args) {
  return read_shares<parse_ed25519_share>(args);
}
std::vector<StorableExportableEd25519Share> read_exportable_ed25519_shares(Arguments& args) {
  return read_shares<parse_exportable_ed25519_share>(args);
}
std::vector<StorableSr25519Share> read_sr25519_shares(Arguments& args) {
  return read_shares<parse_sr25519_share>(args);
}

ExtendedPublicKey read_xpub(Arguments& args) {
  auto key = parse_xpub(args.string());
  if (!key) throw_error(args.env(), key.error().display());
  return *key;
}

Ed25519ExtendedPublicKey read_spub(Arguments& args) {
  auto key = parse_spub(args.string());
  if (!key) throw_error(args.env(), key.error().display());
  return *key;
}

}  // namespace keldo::bindings::nodejs
