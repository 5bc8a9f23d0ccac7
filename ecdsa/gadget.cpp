/*
 * Builds the constant scalar table once per process and expands 32-byte seeds with BLAKE3. Readers
 * share the table through one atomic pointer, and the expanders keep no state, so equal seeds give
 * equal output.
 */
#include "ecdsa/gadget.h"

#include <algorithm>
#include <atomic>
#include <memory>

#include "core/hash.h"

namespace keldo {

namespace {

std::atomic<const GadgetVector*> published_gadget{nullptr};

std::unique_ptr<GadgetVector> build_gadget() {
  auto table = std::make_unique<GadgetVector>();
  for (std::size_t i = 0; i < 256; ++i) {
    ByteArray<32> bytes{};
    // For i = 9 this sets bit 1 of byte 1, which is 2^241 in big-endian order.
    bytes[i / 8] = static_cast<std::uint8_t>(1u << (i % 8));
    (*table)[i] = Secp256k1Scalar::from_bytes_mod_order(bytes);
  }
  Bytes stream(32 * (GADGET_LEN - 256));
  Blake3::derive_key(GADGET_CONTEXT).finalize_xof(stream);
  for (std::size_t k = 0; k < GADGET_LEN - 256; ++k) {
    ByteArray<32> bytes{};
    std::copy_n(stream.begin() + 32 * k, 32, bytes.begin());
    // Below 2n, so the one conditional subtraction of the reduction suffices.
    (*table)[256 + k] = Secp256k1Scalar::from_bytes_mod_order(bytes);
  }
  return table;
}

}  // namespace

const GadgetVector& gadget_vector() {
  if (const GadgetVector* table = published_gadget.load(std::memory_order_acquire)) return *table;
  auto built = build_gadget();
  // Several threads may build at once, with identical results. A failed exchange stores the
  // winner's pointer in expected, and its acquire order makes that table's contents visible; on
  // success release() stops the unique_ptr from freeing the published table.
  const GadgetVector* expected = nullptr;
  if (published_gadget.compare_exchange_strong(expected, built.get(), std::memory_order_acq_rel,
                                               std::memory_order_acquire)) {
    return *built.release();
  }
  return *expected;  // another thread won; ours is freed
}

ByteArray<64> ote_doubling_prg(const ByteArray<32>& seed) {
  ByteArray<64> out{};
  Blake3::derive_key(DOUBLING_PRG_CONTEXT).update(seed).finalize_xof(out);
  return out;
}

ByteArray<96> ote_tripling_prg(const ByteArray<32>& seed) {
  ByteArray<96> out{};
  Blake3::derive_key(TRIPLING_PRG_CONTEXT).update(seed).finalize_xof(out);
  return out;
}

}  // namespace keldo
