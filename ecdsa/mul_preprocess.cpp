#include "ecdsa/mul_preprocess.h"

#include <cstring>

#include "core/constant_time.h"
#include "core/hash.h"
#include "core/secret_marking.h"
#include "ecdsa/base_ot.h"
#include "ecdsa/gadget.h"
#include "ecdsa/ot_wire.h"
#include "session/send_buffers.h"
#include "session/sub_session.h"
#include "session/transcript.h"

namespace keldo {

namespace {

void xor_into(std::uint8_t* out, const std::uint8_t* in, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) out[i] ^= in[i];
}

// Masked copy: out = mask ? in : out, byte by byte, for a mask of 0x00 or 0xFF. The masks come from the
// OT choice bits: each goes through the barrier, here and where it is made, so that no caller's inlined
// copy lets the optimiser see a 0 or a 0xFF and pick the source by a branch.
void select_into(std::uint8_t* out, const std::uint8_t* in, std::size_t n, std::uint8_t mask) {
  mask = ct::value_barrier(mask);
  for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<std::uint8_t>((out[i] & ~mask) | (in[i] & mask));
}

// 0xFF when a equals b, 0x00 otherwise, without a branch.
std::uint8_t eq_mask(std::uint8_t a, std::uint8_t b) {
  const std::uint32_t d = static_cast<std::uint32_t>(a ^ b);
  return ct::value_barrier(static_cast<std::uint8_t>(((d - 1) >> 8) & 0xFF));
}

ByteArray<32> pprf_block_hash(const std::array<ByteArray<96>, PPRF_LEAVES>& triples) {
  Blake3 hasher = Blake3::derive_key(PPRF_HASH_CONTEXT);
  for (const auto& t : triples) hasher.update(ByteSpan(t.data(), 64));
  return hasher.finalize();
}

// The set-up message as it stands in the received body: three raw fields of fixed size.
struct PprfSetupView {
  ByteSpan bytes;
};

}  // namespace

template <>
struct Codec<PprfSetupView> {
  static PprfSetupView decode(Reader& r) { return {r.read_exact(PPRF_SETUP_MESSAGE_BYTES)}; }
};

boost::asio::awaitable<Result<PreprocessedMul, OtError>> bob_preprocess(MulPairContext context) {
  ExecutorHandle cote = derive_sub_executor(context.handle, UcLabel::text(MUL_TO_COTE_LABEL));
  ExecutorHandle rote = derive_sub_executor(cote, UcLabel::text(COTE_TO_ROTE_LABEL));
  Transcript transcript;
  BaseOtSenderOutput ot;
  {
    ExecutorHandle base = derive_sub_executor(rote, UcLabel::text(BASE_OT_LABEL));
    auto sent = co_await batch_ot_send(base, context.peer, transcript);
    if (!sent) co_return fail(std::move(sent.error()));
    ot = std::move(*sent);
  }
  BobPreprocessed state;
  state.leaf_seeds.resize(PPRF_BLOCKS);
  // Written where it is sent from, with room for what the message path appends, and wiped if it is dropped
  // unsent: with Alice's base-OT keys its corrections give the leaves.
  SecretBytes message(send_buffers().take(PPRF_SETUP_MESSAGE_BYTES + SEND_HEADROOM));
  message.resize(PPRF_SETUP_MESSAGE_BYTES);
  std::uint8_t* hashes = message.data();
  std::uint8_t* corrections = hashes + PPRF_BLOCKS * 32;
  std::uint8_t* sums = corrections + PPRF_BLOCKS * 64;
  for (std::size_t j = 0; j < PPRF_BLOCKS; ++j) {
    SecretArray<64> left(ote_doubling_prg(ot.keys[j][0].bytes()));
    SecretArray<64> right(ote_doubling_prg(ot.keys[j][1].bytes()));
    std::array<ByteArray<32>, PPRF_LEAVES> leaves{};
    std::memcpy(leaves[0].data(), left.data(), 32);
    std::memcpy(leaves[1].data(), left.data() + 32, 32);
    std::memcpy(leaves[2].data(), right.data(), 32);
    std::memcpy(leaves[3].data(), right.data() + 32, 32);
    std::uint8_t* correction = corrections + 64 * j;
    std::memcpy(correction, ot.keys[j + 64][0].data(), 32);
    xor_into(correction, leaves[0].data(), 32);
    xor_into(correction, leaves[2].data(), 32);
    std::memcpy(correction + 32, ot.keys[j + 64][1].data(), 32);
    xor_into(correction + 32, leaves[1].data(), 32);
    xor_into(correction + 32, leaves[3].data(), 32);
    std::array<ByteArray<96>, PPRF_LEAVES> triples{};
    std::uint8_t* sum = sums + 64 * j;
    for (std::size_t t = 0; t < PPRF_LEAVES; ++t) {
      triples[t] = ote_tripling_prg(leaves[t]);
      xor_into(sum, triples[t].data(), 64);
      std::memcpy(state.leaf_seeds[j][t].data(), triples[t].data() + 64, 32);
      ct::secret(state.leaf_seeds[j][t], "an OT extension seed");
    }
    const ByteArray<32> hash = pprf_block_hash(triples);
    std::memcpy(hashes + 32 * j, hash.data(), 32);
    secure_wipe(triples.data(), sizeof(triples));
    secure_wipe(leaves.data(), sizeof(leaves));
  }
  state.transcript_digest = transcript.digest();
  // Three raw fields: the body is its own encoding.
  if (auto sent = rote.send_encoded(context.peer, std::move(message)); !sent) {
    co_return fail(OtError::communication(sent.error()));
  }
  PreprocessedMul result;
  result.peer = context.peer;
  result.state = std::move(state);
  co_return result;
}

boost::asio::awaitable<Result<PreprocessedMul, OtError>> alice_preprocess(MulPairContext context) {
  ExecutorHandle cote = derive_sub_executor(context.handle, UcLabel::text(MUL_TO_COTE_LABEL));
  ExecutorHandle rote = derive_sub_executor(cote, UcLabel::text(COTE_TO_ROTE_LABEL));
  Transcript transcript;
  BaseOtReceiverOutput ot;
  {
    ExecutorHandle base = derive_sub_executor(rote, UcLabel::text(BASE_OT_LABEL));
    auto received = co_await batch_ot_receive(base, context.peer, transcript);
    if (!received) co_return fail(std::move(received.error()));
    ot = std::move(*received);
  }
  auto body = co_await receive_body_from(rote, context.peer);
  if (!body) co_return fail(OtError::communication(std::move(body.error())));
  // Read where it lies, in the body that wipes itself: a copy would be one more place for the corrections.
  auto message = decode_body<PprfSetupView>(body->bytes());
  if (!message) co_return fail(OtError::communication(std::move(message.error())));
  const std::uint8_t* hashes = message->bytes.data();
  const std::uint8_t* corrections = hashes + PPRF_BLOCKS * 32;
  const std::uint8_t* sums = corrections + PPRF_BLOCKS * 64;

  AlicePreprocessed state;
  state.received_pprf_hashes.resize(PPRF_BLOCKS);
  state.computed_pprf_hashes.resize(PPRF_BLOCKS);
  state.blocks.resize(PPRF_BLOCKS);
  for (std::size_t j = 0; j < PPRF_BLOCKS; ++j) {
    const std::uint8_t c = ot.choices[j];
    const std::uint8_t d = ot.choices[j + 64];
    const std::uint8_t alpha = static_cast<std::uint8_t>(2 * (1 - c) + (1 - d));
    // Leaves are handled at all four positions with masks, so no index depends on the choice bits.
    std::array<ByteArray<32>, PPRF_LEAVES> leaves{};
    SecretArray<64> known(ote_doubling_prg(ot.keys[j].bytes()));
    const std::uint8_t c_mask = ct::value_barrier(static_cast<std::uint8_t>(0 - c));
    const std::uint8_t d_mask = ct::value_barrier(static_cast<std::uint8_t>(0 - d));
    // The known node's children l_{2c}, l_{2c+1}.
    select_into(leaves[0].data(), known.data(), 32, static_cast<std::uint8_t>(~c_mask));
    select_into(leaves[1].data(), known.data() + 32, 32, static_cast<std::uint8_t>(~c_mask));
    select_into(leaves[2].data(), known.data(), 32, c_mask);
    select_into(leaves[3].data(), known.data() + 32, 32, c_mask);
    // l_{2m+d} = K' ⊕ C_d ⊕ l_{2c+d}.
    ByteArray<32> other{};
    std::memcpy(other.data(), ot.keys[j + 64].data(), 32);
    ByteArray<32> correction_d{};
    std::memcpy(correction_d.data(), corrections + 64 * j, 32);
    select_into(correction_d.data(), corrections + 64 * j + 32, 32, d_mask);
    xor_into(other.data(), correction_d.data(), 32);
    ByteArray<32> sibling{};  // l_{2c+d}
    select_into(sibling.data(), known.data(), 32, static_cast<std::uint8_t>(~d_mask));
    select_into(sibling.data(), known.data() + 32, 32, d_mask);
    xor_into(other.data(), sibling.data(), 32);
    for (std::uint8_t t = 0; t < PPRF_LEAVES; ++t) {
      // Leaf t is the recovered one when t = 2(1 − c) + d.
      const std::uint8_t target = static_cast<std::uint8_t>(2 * (1 - c) + d);
      select_into(leaves[t].data(), other.data(), 32, eq_mask(t, target));
    }
    std::array<ByteArray<96>, PPRF_LEAVES> triples{};
    ByteArray<64> missing{};
    std::memcpy(missing.data(), sums + 64 * j, 64);
    for (std::uint8_t t = 0; t < PPRF_LEAVES; ++t) {
      // The punctured leaf is expanded too (from whatever its slot holds) and then masked away.
      triples[t] = ote_tripling_prg(leaves[t]);
      const std::uint8_t keep = static_cast<std::uint8_t>(~eq_mask(t, alpha));
      for (int b = 0; b < 96; ++b) triples[t][b] &= keep;
      xor_into(missing.data(), triples[t].data(), 64);
      std::memcpy(state.blocks[j].leaf_seeds[t].data(), triples[t].data() + 64, 32);
      ct::secret(state.blocks[j].leaf_seeds[t], "an OT extension seed");
    }
    for (std::uint8_t t = 0; t < PPRF_LEAVES; ++t) {
      select_into(triples[t].data(), missing.data(), 64, eq_mask(t, alpha));
    }
    state.computed_pprf_hashes[j] = pprf_block_hash(triples);
    std::memcpy(state.received_pprf_hashes[j].data(), hashes + 32 * j, 32);
    state.blocks[j].punctured_index = alpha;
    secure_wipe(triples.data(), sizeof(triples));
    secure_wipe(leaves.data(), sizeof(leaves));
    secure_wipe(other.data(), 32);
    secure_wipe(sibling.data(), 32);
    secure_wipe(missing.data(), 64);
  }
  state.transcript_digest = transcript.digest();
  PreprocessedMul result;
  result.peer = context.peer;
  result.state = std::move(state);
  co_return result;
}

}  // namespace keldo
