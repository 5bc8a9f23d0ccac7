#ifndef KELDO_CORE_SECP256K1_IMPL_H
#define KELDO_CORE_SECP256K1_IMPL_H
/* A small C interface over libsecp256k1's internal scalar and group arithmetic, which the library keeps
 * static inside its single translation unit (core/secp256k1_impl.c). The C++ value types of
 * core/secp256k1.h are the only intended users; everything here is hidden from the module's exports.
 *
 * The storage types are opaque, sized and aligned for the library's own structs (checked at compile time
 * in the .c file). Scalars are always fully reduced modulo the group order n. Points are kept in Jacobian
 * coordinates and may be the point at infinity. Functions named _var run in variable time and must only
 * see public data; all others are constant-time in their secret inputs. */

#include <stddef.h>
#include <stdint.h>

#include <secp256k1.h>

#ifdef __cplusplus
extern "C" {
#endif

#define KELDO_SECP_HIDDEN __attribute__((visibility("hidden")))

typedef struct {
  uint64_t opaque[4];
} keldo_secp_scalar;

typedef struct {
  uint64_t opaque[16];
} keldo_secp_gej;

/* ---- scalars ---- */

/* Sets r to b32 (big-endian) reduced modulo n; returns 1 when b32 was not below n. */
KELDO_SECP_HIDDEN int keldo_secp_scalar_set_b32(keldo_secp_scalar* r, const unsigned char* b32);
KELDO_SECP_HIDDEN void keldo_secp_scalar_get_b32(unsigned char* b32, const keldo_secp_scalar* a);
KELDO_SECP_HIDDEN void keldo_secp_scalar_set_u64(keldo_secp_scalar* r, uint64_t v);
KELDO_SECP_HIDDEN void keldo_secp_scalar_add(keldo_secp_scalar* r, const keldo_secp_scalar* a,
                                             const keldo_secp_scalar* b);
KELDO_SECP_HIDDEN void keldo_secp_scalar_mul(keldo_secp_scalar* r, const keldo_secp_scalar* a,
                                             const keldo_secp_scalar* b);
KELDO_SECP_HIDDEN void keldo_secp_scalar_negate(keldo_secp_scalar* r, const keldo_secp_scalar* a);
/* Inverse modulo n; the inverse of zero is zero. */
KELDO_SECP_HIDDEN void keldo_secp_scalar_inverse(keldo_secp_scalar* r, const keldo_secp_scalar* a);
KELDO_SECP_HIDDEN void keldo_secp_scalar_inverse_var(keldo_secp_scalar* r, const keldo_secp_scalar* a);
KELDO_SECP_HIDDEN int keldo_secp_scalar_is_zero(const keldo_secp_scalar* a);
KELDO_SECP_HIDDEN int keldo_secp_scalar_eq(const keldo_secp_scalar* a, const keldo_secp_scalar* b);
KELDO_SECP_HIDDEN void keldo_secp_scalar_clear(keldo_secp_scalar* r);

/* ---- points ---- */

KELDO_SECP_HIDDEN void keldo_secp_gej_set_infinity(keldo_secp_gej* r);
KELDO_SECP_HIDDEN void keldo_secp_gej_set_generator(keldo_secp_gej* r);
KELDO_SECP_HIDDEN int keldo_secp_gej_is_infinity(const keldo_secp_gej* a);
/* r = a + b; either may be infinity. Points are public values: variable time. */
KELDO_SECP_HIDDEN void keldo_secp_gej_add_var(keldo_secp_gej* r, const keldo_secp_gej* a, const keldo_secp_gej* b);
/* r = a + b in constant time, for points derived from secrets; either may be infinity. */
KELDO_SECP_HIDDEN void keldo_secp_gej_add_const(keldo_secp_gej* r, const keldo_secp_gej* a, const keldo_secp_gej* b);
KELDO_SECP_HIDDEN void keldo_secp_gej_double(keldo_secp_gej* r, const keldo_secp_gej* a);
KELDO_SECP_HIDDEN void keldo_secp_gej_neg(keldo_secp_gej* r, const keldo_secp_gej* a);
KELDO_SECP_HIDDEN int keldo_secp_gej_eq_var(const keldo_secp_gej* a, const keldo_secp_gej* b);
KELDO_SECP_HIDDEN void keldo_secp_gej_clear(keldo_secp_gej* r);

/* r = k·a, constant time in k; a may be infinity, k may be zero. */
KELDO_SECP_HIDDEN void keldo_secp_ecmult_const(keldo_secp_gej* r, const keldo_secp_gej* a, const keldo_secp_scalar* k);
/* r = k·G, constant time in k, blinded by the context. */
KELDO_SECP_HIDDEN void keldo_secp_ecmult_gen(const secp256k1_context* ctx, keldo_secp_gej* r,
                                             const keldo_secp_scalar* k);
/* r = na·a + ng·G in variable time, for verification with public scalars. */
KELDO_SECP_HIDDEN void keldo_secp_ecmult_var(keldo_secp_gej* r, const keldo_secp_gej* a, const keldo_secp_scalar* na,
                                             const keldo_secp_scalar* ng);

/* SEC1 compressed (33 bytes: tag 0x02 or 0x03 for the parity of y, or the compact tag 0x05 meaning the point
 * with even y, then x) and uncompressed (65 bytes: 0x04, x, y). Returns 1 on success. The point at infinity
 * has no SEC1 form here: parsing never yields it and serialising it returns 0. */
KELDO_SECP_HIDDEN int keldo_secp_gej_parse_compressed(keldo_secp_gej* r, const unsigned char* in33);
KELDO_SECP_HIDDEN int keldo_secp_gej_parse_uncompressed(keldo_secp_gej* r, const unsigned char* in65);
KELDO_SECP_HIDDEN int keldo_secp_gej_serialize(unsigned char* out, const keldo_secp_gej* a, int compressed);
/* The compressed form in constant time, 33 zero bytes for infinity: the wire encoding of a point that may
 * still be secret (committed, not yet opened). */
KELDO_SECP_HIDDEN void keldo_secp_gej_serialize_compressed_const(unsigned char* out33, const keldo_secp_gej* a);

/* ---- context ---- */

/* A new public-API context, blinded with the 32-byte seed; its illegal-argument callback returns instead of
 * aborting, so that a misuse fails the call rather than the process. NULL on failure. */
KELDO_SECP_HIDDEN secp256k1_context* keldo_secp_context_create(const unsigned char* seed32);

#ifdef __cplusplus
}
#endif

#endif /* KELDO_CORE_SECP256K1_IMPL_H */
