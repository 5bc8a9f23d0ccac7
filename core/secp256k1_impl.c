/* libsecp256k1 0.2.0 compiled as part of this translation unit (with the modules that CMake enables), so that
 * its static scalar and group code can be reached through the small interface of secp256k1_impl.h. */

/* The library's x86-64 field assembly needs more free registers than an unoptimised (debug or sanitizer)
 * build leaves; the portable 128-bit C code computes the same results there. */
#if defined(USE_ASM_X86_64) && !defined(__OPTIMIZE__)
#undef USE_ASM_X86_64
#endif

#include "secp256k1.c"

#include "core/secp256k1_impl.h"

#include <string.h>

/* The wrappers place the library's structs directly in the opaque storage, 4 × 8 = 32 bytes for a
   scalar and 16 × 8 = 128 for a point. A library build with larger or more strictly aligned
   structs stops here at compile time instead of overrunning that storage. */
_Static_assert(sizeof(secp256k1_scalar) <= sizeof(keldo_secp_scalar), "scalar storage too small");
_Static_assert(_Alignof(secp256k1_scalar) <= _Alignof(keldo_secp_scalar), "scalar storage misaligned");
_Static_assert(sizeof(secp256k1_gej) <= sizeof(keldo_secp_gej), "point storage too small");
_Static_assert(_Alignof(secp256k1_gej) <= _Alignof(keldo_secp_gej), "point storage misaligned");

/* Views of the opaque storage as the library's structs, writable or const; they depend on the size
   and alignment checks above. */
#define SC(p) ((secp256k1_scalar*)(void*)(p))
#define CSC(p) ((const secp256k1_scalar*)(const void*)(p))
#define GJ(p) ((secp256k1_gej*)(void*)(p))
#define CGJ(p) ((const secp256k1_gej*)(const void*)(p))

/* ---- scalars ---- */

int keldo_secp_scalar_set_b32(keldo_secp_scalar* r, const unsigned char* b32) {
  /* The library stores the reduced value even on overflow, so a caller may refuse the input or
     keep the remainder. */
  int overflow = 0;
  secp256k1_scalar_set_b32(SC(r), b32, &overflow);
  return overflow;
}

void keldo_secp_scalar_get_b32(unsigned char* b32, const keldo_secp_scalar* a) { secp256k1_scalar_get_b32(b32, CSC(a)); }

void keldo_secp_scalar_set_u64(keldo_secp_scalar* r, uint64_t v) {
  unsigned char b32[32] = {0};
  int i;
  /* Writes the value big-endian into the last eight bytes: 258 (0x0102) puts 2 in b32[31] and 1 in
     b32[30]. */
  for (i = 0; i < 8; ++i) b32[31 - i] = (unsigned char)(v >> (8 * i));
  /* No overflow flag is needed, as a 64-bit value is far below n. */
  secp256k1_scalar_set_b32(SC(r), b32, NULL);
}

void keldo_secp_scalar_add(keldo_secp_scalar* r, const keldo_secp_scalar* a, const keldo_secp_scalar* b) {
  secp256k1_scalar_add(SC(r), CSC(a), CSC(b));
}

void keldo_secp_scalar_mul(keldo_secp_scalar* r, const keldo_secp_scalar* a, const keldo_secp_scalar* b) {
  secp256k1_scalar_mul(SC(r), CSC(a), CSC(b));
}

void keldo_secp_scalar_negate(keldo_secp_scalar* r, const keldo_secp_scalar* a) { secp256k1_scalar_negate(SC(r), CSC(a)); }

void keldo_secp_scalar_inverse(keldo_secp_scalar* r, const keldo_secp_scalar* a) { secp256k1_scalar_inverse(SC(r), CSC(a)); }

void keldo_secp_scalar_inverse_var(keldo_secp_scalar* r, const keldo_secp_scalar* a) {
  secp256k1_scalar_inverse_var(SC(r), CSC(a));
}

int keldo_secp_scalar_is_zero(const keldo_secp_scalar* a) { return secp256k1_scalar_is_zero(CSC(a)); }

int keldo_secp_scalar_eq(const keldo_secp_scalar* a, const keldo_secp_scalar* b) { return secp256k1_scalar_eq(CSC(a), CSC(b)); }

void keldo_secp_scalar_clear(keldo_secp_scalar* r) { secp256k1_scalar_clear(SC(r)); }

/* ---- points ---- */

void keldo_secp_gej_set_infinity(keldo_secp_gej* r) {
  /* Clears the whole storage first, so that padding and any bytes beyond the library's struct are
     defined as well. */
  memset(r, 0, sizeof(*r));
  secp256k1_gej_set_infinity(GJ(r));
}

void keldo_secp_gej_set_generator(keldo_secp_gej* r) {
  memset(r, 0, sizeof(*r));
  secp256k1_gej_set_ge(GJ(r), &secp256k1_ge_const_g);
}

int keldo_secp_gej_is_infinity(const keldo_secp_gej* a) { return secp256k1_gej_is_infinity(CGJ(a)); }

void keldo_secp_gej_add_var(keldo_secp_gej* r, const keldo_secp_gej* a, const keldo_secp_gej* b) {
  /* The NULL declines the optional ratio of z coordinates. */
  secp256k1_gej_add_var(GJ(r), CGJ(a), CGJ(b), NULL);
}

/* Computes a sum on every path and then selects, without branching on b. For 3G + infinity, G
   replaces b, the addition yields 4G, and the last conditional move puts 3G back. With a finite b
   neither move changes anything. An infinite a needs no such care, because the mixed addition
   accepts it. The result is stored last, so r may be the same object as a or b. */
void keldo_secp_gej_add_const(keldo_secp_gej* r, const keldo_secp_gej* a, const keldo_secp_gej* b) {
  secp256k1_gej bj = *CGJ(b);
  secp256k1_gej g;
  secp256k1_ge bg;
  secp256k1_gej sum;
  const int b_infinity = bj.infinity;
  /* The mixed addition needs a finite b: G stands in for an infinite one, and a is chosen after. */
  secp256k1_gej_set_ge(&g, &secp256k1_ge_const_g);
  secp256k1_gej_cmov(&bj, &g, b_infinity);
  /* The flag is already 0 on both paths; the plain store makes it a constant instead of a value
     computed from b. */
  bj.infinity = 0;
  /* Converts bj in place while inverting its z, one reason to work on a copy of the const input. */
  secp256k1_ge_set_gej(&bg, &bj);
  secp256k1_gej_add_ge(&sum, CGJ(a), &bg);
  secp256k1_gej_cmov(&sum, CGJ(a), b_infinity);
  *GJ(r) = sum;
  /* These locals may hold points derived from secrets, so they are cleared before the stack is
     reused; g only ever held the public generator. */
  secp256k1_gej_clear(&bj);
  secp256k1_gej_clear(&sum);
  secp256k1_ge_clear(&bg);
}

void keldo_secp_gej_double(keldo_secp_gej* r, const keldo_secp_gej* a) { secp256k1_gej_double(GJ(r), CGJ(a)); }

void keldo_secp_gej_neg(keldo_secp_gej* r, const keldo_secp_gej* a) { secp256k1_gej_neg(GJ(r), CGJ(a)); }

int keldo_secp_gej_eq_var(const keldo_secp_gej* a, const keldo_secp_gej* b) { return secp256k1_gej_eq_var(CGJ(a), CGJ(b)); }

void keldo_secp_gej_clear(keldo_secp_gej* r) { secp256k1_gej_clear(GJ(r)); }

void keldo_secp_ecmult_const(keldo_secp_gej* r, const keldo_secp_gej* a, const keldo_secp_scalar* k) {
  secp256k1_ge ge;
  secp256k1_gej copy;
  if (secp256k1_gej_is_infinity(CGJ(a))) {
    /* The multiplication needs a finite base; any multiple of infinity is infinity. */
    secp256k1_gej_set_infinity(GJ(r));
    return;
  }
  /* The conversion to affine form overwrites its input, and a is const. */
  copy = *CGJ(a);
  secp256k1_ge_set_gej_var(&ge, &copy);
  /* 256 is the bit width to process, enough for any reduced scalar. */
  secp256k1_ecmult_const(GJ(r), &ge, CSC(k), 256);
}

void keldo_secp_ecmult_gen(const secp256k1_context* ctx, keldo_secp_gej* r, const keldo_secp_scalar* k) {
  /* Reads the context's internal generator state, which is possible only because the library is
     compiled into this translation unit. */
  secp256k1_ecmult_gen(&ctx->ecmult_gen_ctx, GJ(r), CSC(k));
}

void keldo_secp_ecmult_var(keldo_secp_gej* r, const keldo_secp_gej* a, const keldo_secp_scalar* na,
                           const keldo_secp_scalar* ng) {
  /* Mind the scalar order: na multiplies a and ng multiplies the generator. */
  secp256k1_ecmult(GJ(r), CGJ(a), CSC(na), CSC(ng));
}

/* Returns 1 so that the parsers can end with this call; they reach it only after validation, and a
   refused input leaves r untouched. */
static int keldo_secp_set_ge(keldo_secp_gej* r, const secp256k1_ge* ge) {
  memset(r, 0, sizeof(*r));
  secp256k1_gej_set_ge(GJ(r), ge);
  return 1;
}

int keldo_secp_gej_parse_compressed(keldo_secp_gej* r, const unsigned char* in33) {
  secp256k1_fe x;
  secp256k1_ge ge;
  const unsigned char tag = in33[0];
  if (tag != SECP256K1_TAG_PUBKEY_EVEN && tag != SECP256K1_TAG_PUBKEY_ODD && tag != 0x05) return 0;
  /* Fails when x is not below the field prime, so x + p cannot serve as a second encoding of x. */
  if (!secp256k1_fe_set_b32(&x, in33 + 1)) return 0;
  /* Solves the curve equation for y, which fails for about half of all x. Only tag 0x03 asks for
     the odd root; 0x02 and 0x05 both give the even one. */
  if (!secp256k1_ge_set_xo_var(&ge, &x, tag == SECP256K1_TAG_PUBKEY_ODD)) return 0;
  return keldo_secp_set_ge(r, &ge);
}

int keldo_secp_gej_parse_uncompressed(keldo_secp_gej* r, const unsigned char* in65) {
  secp256k1_ge ge;
  /* The library's parser also takes the hybrid tags 0x06 and 0x07 at this length; this test keeps
     them out. */
  if (in65[0] != SECP256K1_TAG_PUBKEY_UNCOMPRESSED) return 0;
  if (!secp256k1_eckey_pubkey_parse(&ge, in65, 65)) return 0;
  return keldo_secp_set_ge(r, &ge);
}

int keldo_secp_gej_serialize(unsigned char* out, const keldo_secp_gej* a, int compressed) {
  secp256k1_gej copy = *CGJ(a);
  secp256k1_ge ge;
  size_t size = 0;
  if (secp256k1_gej_is_infinity(&copy)) return 0;
  secp256k1_ge_set_gej_var(&ge, &copy);
  /* The length written, 33 or 65 bytes, follows from the compressed flag, so size is not passed
     back; out must have room for the chosen form. */
  return secp256k1_eckey_pubkey_serialize(&ge, out, &size, compressed);
}

void keldo_secp_gej_serialize_compressed_const(unsigned char* out33, const keldo_secp_gej* a) {
  secp256k1_gej copy = *CGJ(a);
  secp256k1_ge ge;
  /* The mask is 0xff for a finite point (0 ^ 1 = 1, and 0 - 1 sets all bits) and 0x00 for infinity
     (1 ^ 1 = 0). Infinity thus runs through the same steps, and its output is zeroed at the end. */
  const unsigned char keep = (unsigned char)(0u - (unsigned)(copy.infinity ^ 1));
  int i;
  secp256k1_ge_set_gej(&ge, &copy);
  /* Parity and bytes are meaningful only for a fully reduced field element, so both coordinates
     are normalised before they are read, with the constant-time variant. */
  secp256k1_fe_normalize(&ge.x);
  secp256k1_fe_normalize(&ge.y);
  secp256k1_fe_get_b32(out33 + 1, &ge.x);
  /* An odd y turns 0x02 into 0x03. */
  out33[0] = (unsigned char)(SECP256K1_TAG_PUBKEY_EVEN | secp256k1_fe_is_odd(&ge.y));
  for (i = 0; i < 33; ++i) out33[i] &= keep;
  secp256k1_gej_clear(&copy);
  secp256k1_ge_clear(&ge);
}

/* ---- context ---- */

static void keldo_secp_illegal_callback(const char* message, void* data) {
  (void)message;
  (void)data;
}

secp256k1_context* keldo_secp_context_create(const unsigned char* seed32) {
  secp256k1_context* ctx = secp256k1_context_create(SECP256K1_CONTEXT_NONE);
  if (ctx == NULL) return NULL;
  /* Installed before randomising, so the library's default handler, which aborts, is already
     replaced. */
  secp256k1_context_set_illegal_callback(ctx, keldo_secp_illegal_callback, NULL);
  /* A context that could not be blinded is destroyed, not returned, so callers never receive an
     unblinded one. */
  if (!secp256k1_context_randomize(ctx, seed32)) {
    secp256k1_context_destroy(ctx);
    return NULL;
  }
  return ctx;
}
