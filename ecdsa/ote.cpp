/*
 * Stretches the leaf seeds of one preprocessed pair into n oblivious transfers with random 16-byte
 * messages: Bob ends with a choice bit and one message per OT, Alice with both messages.
 * ote_receive runs against ote_send_extend followed by ote_send_check, in three messages: Bob's
 * corrections, Alice's challenge keys, Bob's response. It rests on one relation per block, w = v ⊕
 * α·choice, which transposed gives Alice's row q = t ⊕ choice·Δ for each OT. Both sides feed the
 * transcript in the same order: corrections, K_U, K_R, h_u, digest. Alice's pairs may be used once
 * the check has passed.
 */
#include "ecdsa/ote.h"

#include <cstring>

#include "core/constant_time.h"
#include "core/hash.h"
#include "core/secret_marking.h"
#include "ecdsa/bit_transpose.h"
#include "ecdsa/ot_wire.h"
#include "session/parallel.h"

namespace keldo {

namespace {

using Plane = std::vector<std::uint64_t>;
using ChallengeMessage = std::pair<ByteArray<32>, ByteArray<32>>;  // K_U, K_R
using ResponseMessage = std::pair<std::uint64_t, ByteArray<32>>;  // h_u, digest

// Sixteen characters without a terminator. Both sides derive the hash powers from K_U and this
// label, so the two uses must stay identical or every consistency check fails.
constexpr ByteArray<16> CONSISTENCY_LABEL = {'C', 'o', 'n', 's', 'i', 's', 't', 'e',
                                             'n', 'c', 'y', 'C', 'h', 'e', 'c', 'k'};

// Moves bit i of the low 32 bits to bit 2i and leaves the odd bits zero for the other plane. Each
// step opens a gap half as wide as the one before: 0b1011 becomes 0x23 after the shift by 2 and
// 0x45 after the shift by 1, which is bits 0, 2 and 6.
std::uint64_t spread32(std::uint64_t x) {
  x &= 0xFFFFFFFFull;
  x = (x | (x << 16)) & 0x0000FFFF0000FFFFull;
  x = (x | (x << 8)) & 0x00FF00FF00FF00FFull;
  x = (x | (x << 4)) & 0x0F0F0F0F0F0F0F0Full;
  x = (x | (x << 2)) & 0x3333333333333333ull;
  x = (x | (x << 1)) & 0x5555555555555555ull;
  return x;
}

// 64 elements of 2 bits from their two bit planes: elements 0-31 in the first word, 32-63 in the second.
Gf128 interleave(std::uint64_t plane0, std::uint64_t plane1) {
  // Element j takes bits 2j (from plane0) and 2j + 1 (from plane1), counted within its word.
  // delta_of packs Δ in the same layout, so the two can be XORed directly.
  return Gf128{spread32(plane0) | (spread32(plane1) << 1), spread32(plane0 >> 32) | (spread32(plane1 >> 32) << 1)};
}

// All ones for a set bit, else 0. The bit is the punctured index's, which fixes Δ: behind the barrier, or
// clang at -O3 turns the selections by it into branches.
std::uint64_t mask_of(std::uint64_t bit) { return ct::value_barrier(std::uint64_t{0} - (bit & 1)); }

// The sum of powers[k]·v[k] in GF(2^64), with XOR as addition. It is linear: the hash of a ⊕ b is
// the XOR of the two hashes, and this is what lets Alice cancel α·h_u in ote_send_check. Words
// beyond the shorter span are left out.
std::uint64_t universal_hash(std::span<const std::uint64_t> powers, std::span<const std::uint64_t> v) {
  std::uint64_t acc = 0;
  const std::size_t n = std::min(powers.size(), v.size());
  for (std::size_t k = 0; k < n; ++k) acc ^= gf64_mul(powers[k], v[k]);
  return acc;
}

// Packs the 64 punctured indices into Δ, two bits per block, block b at bit 2b. An index of 2 in
// block 33 sets hi to 2 << 2 = 8. The block order must match that of rows_of_batch, or q ⊕ Δ would
// not meet Bob's row.
Gf128 delta_of(const AlicePreprocessed& setup) {
  Gf128 delta;
  for (std::size_t b = 0; b < PPRF_BLOCKS; ++b) {
    const std::uint64_t alpha = setup.blocks[b].punctured_index;
    if (b < 32) {
      delta.lo |= alpha << (2 * b);
    } else {
      delta.hi |= alpha << (2 * (b - 32));
    }
  }
  return delta;
}

// OT rows of batch k from the 64 blocks' two planes.
void rows_of_batch(const std::vector<Plane>& plane0, const std::vector<Plane>& plane1, std::size_t k,
                   std::array<std::uint64_t, 128>& matrix) {
  // Going in, row b holds block b's elements for the 64 OTs of the batch. After the transposition
  // row j holds OT j's elements, one from each block.
  for (std::size_t b = 0; b < PPRF_BLOCKS; ++b) {
    const Gf128 row = interleave(plane0[b][k], plane1[b][k]);
    matrix[2 * b] = row.lo;
    matrix[2 * b + 1] = row.hi;
  }
  transpose_2bit_block(matrix);
}

// Runs of batches that Alice's rows are split into.
constexpr std::size_t SENDER_ROW_PIECES = 4;

Gf128 row_at(const std::array<std::uint64_t, 128>& matrix, std::size_t j) {
  Gf128 row;
  row.lo = matrix[2 * j];
  row.hi = matrix[2 * j + 1];
  return row;
}

// Keyed hashers of tcr_hash, one per window of 1024 OTs.
class TcrHasher {
 public:
  // The index selects the key alone, as index / 1024: 1023 uses window 0 and 1024 uses window 1.
  // OTs inside a window are told apart by the tweak that callers XOR into x. That factor repeats
  // after 65536 OTs, but by then the window differs, so no two OTs share both.
  Gf128 hash(std::uint64_t index, const Gf128& x) {
    const std::uint64_t window = index / 1024;
    if (!hasher_ || window != window_) {
      ByteArray<32> key{};
      for (int i = 0; i < 8; ++i) key[i] = static_cast<std::uint8_t>(window >> (8 * i));
      hasher_.emplace(Blake3::keyed(key));
      window_ = window;
    }
    // The copy absorbs x, so the keyed state stays as it was for the next OT of the window. The
    // cache changes between calls, so threads must not share a TcrHasher.
    Blake3 copy = *hasher_;
    copy.update(x.to_bytes());
    ByteArray<16> out{};
    copy.finalize_xof(out);
    return Gf128::from_bytes(out);
  }

 private:
  std::optional<Blake3> hasher_;
  std::uint64_t window_ = 0;
};

// One bit plane per block, wiped however the function that holds them ends: a peer can make it end early.
struct Planes : std::vector<Plane> {
  using std::vector<Plane>::vector;
  // With copying deleted there is no implicit move either, so the planes stay in the one object
  // whose destructor wipes them.
  Planes(const Planes&) = delete;
  Planes& operator=(const Planes&) = delete;
  ~Planes() {
    for (auto& p : *this) secure_wipe(p.data(), p.size() * 8);
  }
};

}  // namespace

// A correction is u_b ⊕ choice, so together with a block's four leaves it gives back the choice
// bits.
OteCorrections::~OteCorrections() {
  for (auto& p : planes) secure_wipe(p.data(), p.size() * 8);
}

// The number of planes is fixed by the type, while each length is the sender's claim. It is not
// compared with the expected word count here; ote_send_extend does that before it indexes the
// planes.
OteCorrections Codec<OteCorrections>::decode(Reader& r) {
  OteCorrections value;
  for (auto& plane : value.planes) {
    const std::uint32_t n = r.read_length();
    // Charged to the decoding budget before anything is allocated for it.
    r.charge(n, HeapCharge<std::uint64_t>::value);
    // The words are all there before the plane is allocated, so it is allocated once, at its size, and no
    // storage with words in it is left to the heap as it grows.
    const ByteSpan words = r.read_exact(std::size_t{8} * n);
    plane.resize(n);
    for (std::size_t w = 0; w < n; ++w) {
      std::uint64_t v = 0;
      // Little-endian, from the top byte down: bytes 02 01 00 … give 0x0102.
      for (int i = 7; i >= 0; --i) v = (v << 8) | words[8 * w + static_cast<std::size_t>(i)];
      plane[w] = v;
    }
  }
  return value;
}

// The seeds outlive a single extension, so the session tag is what makes each run's expansion
// different; both parties must pass the same one. Tag and seed have fixed sizes, which leaves
// their concatenation unambiguous. The byte buffer is wiped here, but wiping the returned words is
// up to the caller.
std::vector<std::uint64_t> ote_vole_prg(const ByteArray<32>& tag, const ByteArray<32>& seed, std::size_t words) {
  Bytes bytes(8 * words);
  Blake3::derive_key(OTE_VOLE_PRG_CONTEXT).update(tag).update(seed).finalize_xof(bytes);
  std::vector<std::uint64_t> out(words);
  for (std::size_t w = 0; w < words; ++w) {
    std::uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = (v << 8) | bytes[8 * w + i];
    out[w] = v;
  }
  secure_wipe(bytes.data(), bytes.size());
  return out;
}

ByteArray<64> cote_prg(const ByteArray<16>& message) {
  ByteArray<64> out{};
  Blake3::derive_key(COTE_PRG_CONTEXT).update(message).finalize_xof(out);
  return out;
}

// Hashes the planes separately and then interleaves the results. Alice does the same in two steps,
// hashing in ote_send_extend and interleaving in ote_send_check, so a change here must be made
// there too.
Gf128 universal_hash_planes(std::span<const std::uint64_t> powers, std::span<const std::uint64_t> plane0,
                            std::span<const std::uint64_t> plane1) {
  return interleave(universal_hash(powers, plane0), universal_hash(powers, plane1));
}

// The order of the blocks counts. Bob sends these 32 bytes in place of 64 hashes of 16 bytes, and
// Alice recomputes them.
ByteArray<32> consistency_digest(std::span<const Gf128> block_hashes) {
  Blake3 hasher = Blake3::derive_key(CONSISTENCY_DIGEST_CONTEXT);
  for (const Gf128& h : block_hashes) hasher.update(h.to_bytes());
  return hasher.finalize();
}

// Expands K_R into the multiplier r of the per-OT tweaks. Both sides compute it from the same key.
Gf128 uniform_hash(const ByteArray<32>& key) {
  ByteArray<16> bytes{};
  chacha20_stream(key, bytes);
  return Gf128::from_bytes(bytes);
}

Gf128 tcr_hash(std::uint64_t index, const Gf128& x) {
  TcrHasher hasher;
  return hasher.hash(index, x);
}

boost::asio::awaitable<Result<OteReceiverOutput, ErrorObject>> ote_receive(const BobPreprocessed& setup,
                                                                           ExecutorHandle& handle, PartyId peer,
                                                                           std::size_t n, Transcript& transcript) {
  const std::size_t ext = ote_extension_length(n);
  const std::size_t words = ext / 64;
  const ByteArray<32> tag = handle.uc_tag().bytes;
  // Expansion: u_b = ⊕ P_x; v_b's low plane is P_1 ⊕ P_3, its high plane P_2 ⊕ P_3.
  Planes u(PPRF_BLOCKS), v0(PPRF_BLOCKS), v1(PPRF_BLOCKS);
  for (std::size_t b = 0; b < PPRF_BLOCKS; ++b) {
    std::array<Plane, PPRF_LEAVES> p;
    for (std::size_t x = 0; x < PPRF_LEAVES; ++x) p[x] = ote_vole_prg(tag, setup.leaf_seeds[b][x].bytes(), words);
    u[b].resize(words);
    v0[b].resize(words);
    v1[b].resize(words);
    for (std::size_t w = 0; w < words; ++w) {
      u[b][w] = p[0][w] ^ p[1][w] ^ p[2][w] ^ p[3][w];
      v0[b][w] = p[1][w] ^ p[3][w];
      v1[b][w] = p[2][w] ^ p[3][w];
    }
    for (auto& plane : p) secure_wipe(plane.data(), plane.size() * 8);
  }
  // The last block's u serves as the choice bits, so they come out of the seeds and are not picked
  // by the caller. That block needs no correction.
  const Plane& choice = u[PPRF_BLOCKS - 1];
  ct::secret(choice, "the OT extension choice bits");
  OteCorrections corrections;
  for (std::size_t e = 0; e < OTE_CORRECTIONS; ++e) {
    corrections.planes[e].resize(words);
    for (std::size_t w = 0; w < words; ++w) corrections.planes[e][w] = u[e][w] ^ choice[w];
  }
  // Sent before the challenge is read: Bob is bound to his choice bits before he learns K_U.
  if (auto sent = handle.send_message(peer, corrections); !sent) co_return fail(std::move(sent.error()));
  transcript_append(transcript, corrections);

  auto body = co_await receive_body_from(handle, peer);
  if (!body) co_return fail(std::move(body.error()));
  auto challenge = decode_body<ChallengeMessage>(body->bytes());
  if (!challenge) co_return fail(std::move(challenge.error()));
  transcript.append_bytes(challenge->first);
  transcript.append_bytes(challenge->second);

  const auto powers = universal_hash_key_powers(challenge->first, CONSISTENCY_LABEL, ext);
  // h_u tells Alice 64 bits about the choice vector, as many as the check OTs that are dropped
  // below.
  const std::uint64_t h_u = universal_hash(powers, choice);
  std::vector<Gf128> y(PPRF_BLOCKS);
  for (std::size_t b = 0; b < PPRF_BLOCKS; ++b) y[b] = universal_hash_planes(powers, v0[b], v1[b]);
  ResponseMessage response;
  response.first = h_u;
  response.second = consistency_digest(y);
  if (auto sent = handle.send_message(peer, response); !sent) co_return fail(std::move(sent.error()));

  // Rows of the ext − 64 OTs that remain after the check OTs are dropped.
  const Gf128 r = uniform_hash(challenge->second);
  const std::size_t kept = ext - OTE_CHECK_OTS;
  OteReceiverOutput output;
  output.messages.resize(n);
  output.choices.resize(n);
  TcrHasher tcr;
  std::array<std::uint64_t, 128> matrix{};
  for (std::size_t k = 0; k < kept / 64; ++k) {
    rows_of_batch(v0, v1, k, matrix);
    for (std::size_t j = 0; j < 64; ++j) {
      const std::size_t i = 64 * k + j;
      // The extension is longer than n, so a batch can run past the end: with n = 100 the second
      // batch stops at j = 36.
      if (i >= n) break;
      const Gf128 t = row_at(matrix, j);
      const Gf128 tweak = gf128_mul_small(r, static_cast<std::uint16_t>((i + 1) & 0xFFFF));
      // Equals Alice's message 0 when the choice bit is 0, since then q = t, and her message 1
      // when it is 1, since then q ⊕ Δ = t.
      output.messages[i] = tcr.hash(i, t ^ tweak).to_bytes();
      output.choices[i] = static_cast<std::uint8_t>((choice[k] >> j) & 1);
    }
  }
  secure_wipe(matrix.data(), sizeof(matrix));
  ct::secret(output.messages, "the OT extension's received messages");
  transcript_append(transcript, h_u);
  transcript.append_bytes(response.second);
  co_return output;
}

// Everything Alice can do before Bob's response arrives. The pairs in the result are still
// unchecked: ote_send_check must succeed on it, with the same setup, handle and transcript, before
// they are used.
boost::asio::awaitable<Result<OteSenderExtension, OteError>> ote_send_extend(const AlicePreprocessed& setup,
                                                                              ExecutorHandle& handle, PartyId peer,
                                                                              std::size_t n, Transcript& transcript) {
  const std::size_t ext = ote_extension_length(n);
  const std::size_t words = ext / 64;
  const ByteArray<32> tag = handle.uc_tag().bytes;

  auto body = co_await receive_body_from(handle, peer);
  if (!body) co_return fail(OteError::communication(std::move(body.error())));
  auto corrections = decode_body<OteCorrections>(body->bytes());
  if (!corrections) co_return fail(OteError::communication(std::move(corrections.error())));
  for (const auto& c : corrections->planes) {
    // The loops below read `words` entries from each plane, so a shorter one would be read past
    // its end.
    if (c.size() != words) co_return fail(OteError::invalid_pprf_hash());
  }
  transcript_append(transcript, *corrections);

  ChallengeMessage challenge;
  // Drawn after the corrections have arrived, so Bob could not fit them to the keys.
  handle.rng().fill_bytes(challenge.second);  // K_R is drawn first
  handle.rng().fill_bytes(challenge.first);
  if (auto sent = handle.send_message(peer, challenge); !sent) co_return fail(OteError::communication(sent.error()));
  transcript.append_bytes(challenge.first);
  transcript.append_bytes(challenge.second);

  // Expansion: w_b element j = ⊕_{x≠α} (x ⊕ α)·P_x[j]; the leaf α is expanded from its zero slot and
  // masked away, so the work does not depend on α.
  Planes w0(PPRF_BLOCKS), w1(PPRF_BLOCKS);
  OteSenderExtension extension;
  extension.alpha_lo.resize(PPRF_BLOCKS);
  extension.alpha_hi.resize(PPRF_BLOCKS);
  for (std::size_t b = 0; b < PPRF_BLOCKS; ++b) {
    const std::uint64_t alpha = setup.blocks[b].punctured_index;
    extension.alpha_lo[b] = mask_of(alpha);
    extension.alpha_hi[b] = mask_of(alpha >> 1);
    w0[b].assign(words, 0);
    w1[b].assign(words, 0);
    for (std::uint64_t x = 0; x < PPRF_LEAVES; ++x) {
      Plane p = ote_vole_prg(tag, setup.blocks[b].leaf_seeds[x].bytes(), words);
      // For α = 2 the factors x ⊕ α are 2, 3, 0, 1, so w0 = P_1 ⊕ P_3 and w1 = P_0 ⊕ P_1. This is
      // v ⊕ α·u: the low plane equals Bob's, and the high one is P_2 ⊕ P_3 ⊕ u.
      const std::uint64_t lo = mask_of(x ^ alpha);
      const std::uint64_t hi = mask_of((x ^ alpha) >> 1);
      for (std::size_t w = 0; w < words; ++w) {
        w0[b][w] ^= p[w] & lo;
        w1[b][w] ^= p[w] & hi;
      }
      secure_wipe(p.data(), p.size() * 8);
    }
    // Turns v ⊕ α·u into v ⊕ α·choice by adding α·(u ⊕ choice). The block past the corrections has
    // u = choice already.
    if (b < OTE_CORRECTIONS) {
      for (std::size_t w = 0; w < words; ++w) {
        w0[b][w] ^= corrections->planes[b][w] & extension.alpha_lo[b];
        w1[b][w] ^= corrections->planes[b][w] & extension.alpha_hi[b];
      }
    }
  }
  const auto powers = universal_hash_key_powers(challenge.first, CONSISTENCY_LABEL, ext);
  // The plane hashes H(w0), H(w1), before h_u is known.
  extension.h0.resize(PPRF_BLOCKS);
  extension.h1.resize(PPRF_BLOCKS);
  for (std::size_t b = 0; b < PPRF_BLOCKS; ++b) {
    extension.h0[b] = universal_hash(powers, w0[b]);
    extension.h1[b] = universal_hash(powers, w1[b]);
  }

  const Gf128 delta = delta_of(setup);
  const Gf128 r = uniform_hash(challenge.second);
  const std::size_t kept = ext - OTE_CHECK_OTS;
  // Sized before the pieces start, so that they write to separate entries and nothing is
  // reallocated under them.
  extension.output.messages.resize(n);
  // Two hashes per OT while Bob's response is on its way: the batches of 64 OTs are independent (each
  // transposes its own matrix and writes its own pairs), and go in a few runs over the runtime's threads.
  const std::size_t batches = kept / 64;
  // About two 128-bit hashes per OT, and a transposition per 64.
  const auto per_piece = std::chrono::nanoseconds(200) * static_cast<std::int64_t>(64 * batches / SENDER_ROW_PIECES);
  co_await parallel_for(SENDER_ROW_PIECES, per_piece, [&](std::size_t piece) {
    TcrHasher tcr;
    std::array<std::uint64_t, 128> matrix{};
    // The bounds meet exactly and cover all batches: 10 batches split at 0, 2, 5, 7, 10. With
    // fewer than four batches some pieces are empty.
    for (std::size_t k = batches * piece / SENDER_ROW_PIECES; k < batches * (piece + 1) / SENDER_ROW_PIECES; ++k) {
      rows_of_batch(w0, w1, k, matrix);
      for (std::size_t j = 0; j < 64; ++j) {
        const std::size_t i = 64 * k + j;
        if (i >= n) break;
        const Gf128 q = row_at(matrix, j);
        const Gf128 tweak = gf128_mul_small(r, static_cast<std::uint16_t>((i + 1) & 0xFFFF));
        extension.output.messages[i][0] = tcr.hash(i, q ^ tweak).to_bytes();
        // Bob lacks Δ, so he can form the input of just one of the two hashes.
        extension.output.messages[i][1] = tcr.hash(i, q ^ delta ^ tweak).to_bytes();
      }
    }
    secure_wipe(matrix.data(), sizeof(matrix));
  });
  ct::secret(extension.output.messages, "the OT extension's message pairs");
  co_return extension;
}

// Takes Bob's response and makes two checks, the seeds' set-up first and then the choice bits. An
// error means that the extension's output must be dropped.
boost::asio::awaitable<Result<void, OteError>> ote_send_check(OteSenderExtension& extension,
                                                              const AlicePreprocessed& setup, ExecutorHandle& handle,
                                                              PartyId peer, Transcript& transcript) {
  auto reply = co_await receive_body_from(handle, peer);
  if (!reply) co_return fail(OteError::communication(std::move(reply.error())));
  auto response = decode_body<ResponseMessage>(reply->bytes());
  if (!response) co_return fail(OteError::communication(std::move(response.error())));
  transcript_append(transcript, response->first);
  transcript.append_bytes(response->second);

  // alice_preprocess stores the received and computed hashes without comparing them; the
  // comparison happens here. Differences are gathered over all blocks, so the running time does
  // not show where one lies.
  std::uint8_t hash_difference = 0;
  for (std::size_t b = 0; b < PPRF_BLOCKS; ++b) {
    for (std::size_t i = 0; i < 32; ++i) {
      hash_difference |= setup.received_pprf_hashes[b][i] ^ setup.computed_pprf_hashes[b][i];
    }
  }
  // The outcome of the check, not the bits that differ.
  if (ct::revealed_nonzero(hash_difference) != 0) co_return fail(OteError::invalid_pprf_hash());

  const std::uint64_t h_u = response->first;
  std::vector<Gf128> x(PPRF_BLOCKS);
  for (std::size_t b = 0; b < PPRF_BLOCKS; ++b) {
    // Takes α·h_u off the hash of w = v ⊕ α·choice, which leaves the hash of v that Bob put in his
    // digest. For α = 3 h_u is XORed into both planes, for α = 0 into neither.
    x[b] = interleave(extension.h0[b] ^ (h_u & extension.alpha_lo[b]),
                      extension.h1[b] ^ (h_u & extension.alpha_hi[b]));
  }
  const ByteArray<32> expected = consistency_digest(x);
  std::uint8_t digest_difference = 0;
  for (std::size_t i = 0; i < 32; ++i) digest_difference |= expected[i] ^ response->second[i];
  // The outcome of the check, not the bits that differ.
  if (ct::revealed_nonzero(digest_difference) != 0) co_return fail(OteError::invalid_challenge_response());
  co_return Result<void, OteError>{};
}

// Both halves in a row, for a caller with nothing to do in between. The message pairs are handed
// out after the check has passed.
boost::asio::awaitable<Result<OteSenderOutput, OteError>> ote_send(const AlicePreprocessed& setup,
                                                                   ExecutorHandle& handle, PartyId peer,
                                                                   std::size_t n, Transcript& transcript) {
  auto extension = co_await ote_send_extend(setup, handle, peer, n, transcript);
  if (!extension) co_return fail(std::move(extension.error()));
  auto checked = co_await ote_send_check(*extension, setup, handle, peer, transcript);
  if (!checked) co_return fail(std::move(checked.error()));
  co_return std::move(extension->output);
}

}  // namespace keldo
