/*
 * Decides whether a u-coordinate belongs to Curve25519 by evaluating the curve equation's
 * right-hand side modulo p and taking its quadratic character with OpenSSL big numbers. The pair's
 * decoder runs that test on both 32-byte halves. A failed allocation or calculation panics,
 * whereas a wrong pair throws a DeserializeError.
 */
#include "core/montgomery.h"

#include <openssl/bn.h>

#include <algorithm>
#include <memory>

#include "core/panic.h"
#include "core/secret_marking.h"

namespace keldo {
namespace {

struct BnCtxFree {
  void operator()(BN_CTX* ctx) const { BN_CTX_free(ctx); }
};
struct BnFree {
  void operator()(BIGNUM* bn) const { BN_free(bn); }
};
using BnCtx = std::unique_ptr<BN_CTX, BnCtxFree>;
using Bn = std::unique_ptr<BIGNUM, BnFree>;

Bn bn_new() {
  Bn bn(BN_new());
  if (!bn) panic("BIGNUM allocation failed");
  return bn;
}

void check(int ok) {
  if (ok != 1) panic("BIGNUM arithmetic failed");
}

}  // namespace

bool is_curve25519_u(const ByteArray<32>& u_bytes) {
  BnCtx ctx(BN_CTX_new());
  if (!ctx) panic("BIGNUM allocation failed");
  Bn p = bn_new();
  Bn u = bn_new();
  Bn v = bn_new();
  Bn t = bn_new();
  Bn a = bn_new();

  // p = 2^255 − 19
  check(BN_set_bit(p.get(), 255));
  check(BN_sub_word(p.get(), 19));

  // Only this copy is masked and reduced, so the pair keeps its received bytes; an encoding of p +
  // 2 is tested as u = 2.
  ByteArray<32> masked = u_bytes;
  masked[31] &= 0x7f;
  if (BN_lebin2bn(masked.data(), static_cast<int>(masked.size()), u.get()) == nullptr) panic("BIGNUM conversion failed");
  check(BN_nnmod(u.get(), u.get(), p.get(), ctx.get()));

  // u = −1 has no Edwards image.
  check(BN_add_word(t.get(), 1));  // t = 1
  check(BN_mod_add(t.get(), u.get(), t.get(), p.get(), ctx.get()));
  if (BN_is_zero(t.get())) return false;

  // v = u·(u·(u + A) + 1)
  check(BN_set_word(a.get(), 486662));
  check(BN_mod_add(v.get(), u.get(), a.get(), p.get(), ctx.get()));
  check(BN_mod_mul(v.get(), v.get(), u.get(), p.get(), ctx.get()));
  // This addition does not reduce, so v may equal p here; the multiplication that follows brings
  // it back below p.
  check(BN_add_word(v.get(), 1));
  check(BN_mod_mul(v.get(), v.get(), u.get(), p.get(), ctx.get()));

  // The symbol is 1 for a non-zero square, 0 for zero and −1 for a non-square, so u = 0 counts as
  // on the curve. −2 is OpenSSL's error value.
  const int symbol = BN_kronecker(v.get(), p.get(), ctx.get());
  if (symbol == -2) panic("BIGNUM arithmetic failed");
  return symbol != -1;
}

MontgomeryUPair Codec<MontgomeryUPair>::decode(Reader& r) {
  MontgomeryUPair pair;
  const ByteSpan in = r.read_exact(64);
  std::copy(in.begin(), in.begin() + 32, pair.first.begin());
  std::copy(in.begin() + 32, in.end(), pair.second.begin());
  // The base OT's message is public by the protocol.
  ct::declassify(pair);
  // Both halves are evaluated before the decision.
  const bool first_on_curve = is_curve25519_u(pair.first);
  const bool second_on_curve = is_curve25519_u(pair.second);
  if (!first_on_curve || second_on_curve) throw DeserializeError::custom(WRONG_CURVE_TEXT);
  return pair;
}

}  // namespace keldo
