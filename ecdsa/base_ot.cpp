#include "ecdsa/base_ot.h"

#include <cstring>

#include "core/constant_time.h"
#include "core/secret_marking.h"
#include "core/hash.h"
#include "core/montgomery.h"
#include "ecdsa/montgomery_ladder.h"
#include "ecdsa/ot_wire.h"
#include "session/parallel.h"

namespace keldo {

ByteArray<64> popf_hash(const UcTag& tag, std::uint64_t index) {
  Blake3 hasher = Blake3::derive_key(POPF_CONTEXT);
  hasher.update(tag.bytes);
  std::uint8_t le[8];
  for (int i = 0; i < 8; ++i) le[i] = static_cast<std::uint8_t>(index >> (8 * i));
  hasher.update(ByteSpan(le, 8));
  ByteArray<64> out{};
  for (std::uint8_t bit = 0; bit < 2; ++bit) {
    Blake3 copy = hasher;
    copy.update(ByteSpan(&bit, 1));
    const auto digest = copy.finalize();
    std::memcpy(out.data() + 32 * bit, digest.data(), 32);
  }
  return out;
}

ByteArray<32> popf_program(const ByteArray<64>& keys, std::uint8_t bit, const ByteArray<32>& value) {
  // Both keys are read and one is selected by mask, so the choice bit leaves no trace in the access pattern.
  // Without the barrier clang selects the address of one half by the bit and loads only that one.
  SecretArray<32> key;
  const std::uint8_t mask = ct::value_barrier(static_cast<std::uint8_t>(0 - (bit & 1)));
  for (int i = 0; i < 32; ++i) {
    key.bytes()[i] = static_cast<std::uint8_t>((keys[i] & ~mask) | (keys[32 + i] & mask));
  }
  ByteArray<32> out = value;
  chacha20_xor_ietf(key.bytes(), POPF_NONCE, out);
  return out;
}

namespace {

// The part of the bit tags' chain that the whole batch shares: "EKE", "ID" under the batch's tag.
UcTag ot_id_tag(const UcTag& tag) { return child_uc_tag(child_uc_tag(tag, UcLabel::text(OT_EKE_LABEL)), UcLabel::text(OT_ID_LABEL)); }

UcTag ot_bit_tag_under(const UcTag& id_tag, std::uint32_t index, std::uint8_t bit) {
  const UcTag t = child_uc_tag(child_uc_tag(id_tag, UcLabel::index(index)), UcLabel::text(OT_BIT_LABEL));
  ByteArray<1> b = {bit};
  Blake3 hasher = Blake3::derive_key(UC_TAG_CONTEXT);
  hasher.update(t.bytes);
  hasher.update(b);
  return UcTag{hasher.finalize()};
}

}  // namespace

UcTag ot_bit_tag(const UcTag& tag, std::uint32_t index, std::uint8_t bit) {
  return ot_bit_tag_under(ot_id_tag(tag), index, bit);
}

ByteArray<32> moller_ka_hash(const UcTag& tag, const ByteArray<32>& shared) {
  Blake3 hasher = Blake3::derive_key(MOLLER_KA_CONTEXT);
  hasher.update(tag.bytes);
  hasher.update(shared);
  return hasher.finalize();
}

namespace {

// What one Montgomery ladder costs, roughly (with its POPF and hashes): enough to spread a batch over threads.
constexpr std::chrono::nanoseconds LADDER_COST = std::chrono::microseconds(35);

struct BaseOtSenderMessage {
  ByteArray<32> curve_key{};
  ByteArray<32> twist_key{};
  KELDO_FIELDS(curve_key, twist_key)
};

}  // namespace

boost::asio::awaitable<Result<BaseOtSenderOutput, OtError>> batch_ot_send(ExecutorHandle& handle, PartyId peer,
                                                                          Transcript& transcript) {
  SecretArray<32> a;
  handle.rng().fill_bytes(a.bytes());
  a.bytes()[0] &= 0x7F;
  ct::secret(a, "the base OT sender's secret");
  // Two ladders in place: a helper woken for the second one would start late whenever the cores are busy
  // (with the peer's first batch, on a machine both run on), and the peer waits for this message.
  BaseOtSenderMessage message;
  message.curve_key = montgomery_ladder(MOLLER_CURVE_POINT, a.bytes());
  message.twist_key = montgomery_ladder(MOLLER_TWIST_POINT, a.bytes());
  transcript.append_bytes(message.curve_key);
  transcript.append_bytes(message.twist_key);
  if (auto sent = handle.send_message(peer, message); !sent) co_return fail(OtError::communication(sent.error()));

  auto body = co_await receive_body_from(handle, peer);
  if (!body) co_return fail(OtError::communication(std::move(body.error())));
  auto decoded = decode_body<Bytes>(body->bytes());
  if (!decoded) co_return fail(OtError::communication(std::move(decoded.error())));
  // The decoded copy of the receiver's values wipes itself like the body it came from.
  const SecretBytes string(std::move(*decoded));
  if (string.size() % 32 != 0 || string.size() != BASE_OT_RECEIVER_MESSAGE_BYTES) {
    co_return fail(OtError::invalid_message_size());
  }
  transcript_append(transcript, string.bytes());

  const UcTag& tag = handle.uc_tag();
  const UcTag id_tag = ot_id_tag(tag);
  BaseOtSenderOutput output;
  output.keys.resize(BASE_OT_COUNT);
  // The transfers are independent: each writes its own pair of keys only.
  co_await parallel_for(BASE_OT_COUNT, 2 * LADDER_COST, [&](std::size_t i) {
    ByteArray<32> r{};
    std::memcpy(r.data(), string.data() + 32 * i, 32);
    const ByteArray<64> keys = popf_hash(tag, i);
    for (std::uint8_t bit = 0; bit < 2; ++bit) {
      const ByteArray<32> m = popf_eval(keys, bit, r);
      SecretArray<32> shared(montgomery_ladder(m, a.bytes()));
      ct::secret(shared, "a base OT key agreement's output");
      output.keys[i][bit] =
          SecretArray<32>(moller_ka_hash(ot_bit_tag_under(id_tag, static_cast<std::uint32_t>(i), bit), shared.bytes()));
    }
  });
  ct::secret(output.keys, "the base OT sender's keys");
  co_return output;
}

boost::asio::awaitable<Result<BaseOtReceiverOutput, OtError>> batch_ot_receive(ExecutorHandle& handle,
                                                                               PartyId peer,
                                                                               Transcript& transcript) {
  const UcTag& tag = handle.uc_tag();
  std::vector<SecretArray<32>> secrets(BASE_OT_COUNT);
  // Wiped on every way out, a failed exchange with the peer included.
  SecretBytes curve_flags{Bytes(BASE_OT_COUNT)};
  BaseOtReceiverOutput output;
  output.choices.resize(BASE_OT_COUNT);
  // Kept for the transcript until Bob's message is in, and wiped on every way out.
  SecretBytes outgoing{Bytes(BASE_OT_RECEIVER_MESSAGE_BYTES)};
  // The random draws stay in their order on this thread; the ladders then run in parallel.
  for (std::size_t i = 0; i < BASE_OT_COUNT; ++i) {
    handle.rng().fill_bytes(secrets[i].bytes());
    secrets[i].bytes()[0] &= 0x7F;
    curve_flags.data()[i] = static_cast<std::uint8_t>(handle.rng().next_u32() >> 31);
    output.choices[i] = static_cast<std::uint8_t>(handle.rng().next_u32() >> 31);
  }
  ct::secret(output.choices, "the base OT choice bits");
  ct::secret(secrets, "the base OT receiver's secrets");
  // Which of the curve and its twist each transfer's point lies on: with it, the sender could tell which of
  // its two evaluations of the receiver's message is the chosen one.
  ct::secret(curve_flags, "the base OT receiver's curve choices");
  co_await parallel_for(BASE_OT_COUNT, LADDER_COST, [&](std::size_t i) {
    const ByteArray<64> keys = popf_hash(tag, i);
    // Both base points are read; the flag selects one by mask.
    ByteArray<32> base{};
    const std::uint8_t mask = ct::value_barrier(static_cast<std::uint8_t>(0 - curve_flags.data()[i]));
    for (int b = 0; b < 32; ++b) {
      base[b] = static_cast<std::uint8_t>((MOLLER_CURVE_POINT[b] & mask) | (MOLLER_TWIST_POINT[b] & ~mask));
    }
    const ByteArray<32> m = montgomery_ladder(base, secrets[i].bytes());
    const ByteArray<32> r = popf_program(keys, output.choices[i], m);
    std::memcpy(outgoing.data() + 32 * i, r.data(), 32);
  });
  if (auto sent = handle.send_message(peer, outgoing.bytes()); !sent) {
    co_return fail(OtError::communication(sent.error()));
  }

  auto body = co_await receive_body_from(handle, peer);
  if (!body) co_return fail(OtError::communication(std::move(body.error())));
  auto pair = decode_body<MontgomeryUPair>(body->bytes());
  if (!pair) co_return fail(OtError::communication(std::move(pair.error())));

  output.keys.resize(BASE_OT_COUNT);
  const UcTag id_tag = ot_id_tag(tag);
  co_await parallel_for(BASE_OT_COUNT, LADDER_COST, [&](std::size_t i) {
    ByteArray<32> point{};
    const std::uint8_t mask = ct::value_barrier(static_cast<std::uint8_t>(0 - curve_flags.data()[i]));
    for (int b = 0; b < 32; ++b) {
      point[b] = static_cast<std::uint8_t>((pair->first[b] & mask) | (pair->second[b] & ~mask));
    }
    SecretArray<32> shared(montgomery_ladder(point, secrets[i].bytes()));
    ct::secret(shared, "a base OT key agreement's output");
    // The tag of the chosen bit: both are derived and one is selected, the bit being secret.
    const UcTag t0 = ot_bit_tag_under(id_tag, static_cast<std::uint32_t>(i), 0);
    const UcTag t1 = ot_bit_tag_under(id_tag, static_cast<std::uint32_t>(i), 1);
    UcTag chosen;
    const std::uint8_t cmask = ct::value_barrier(static_cast<std::uint8_t>(0 - output.choices[i]));
    for (int b = 0; b < 32; ++b) chosen.bytes[b] = static_cast<std::uint8_t>((t0.bytes[b] & ~cmask) | (t1.bytes[b] & cmask));
    output.keys[i] = SecretArray<32>(moller_ka_hash(chosen, shared.bytes()));
  });
  ct::secret(output.keys, "the base OT receiver's keys");
  transcript.append_bytes(pair->first);
  transcript.append_bytes(pair->second);
  transcript_append(transcript, outgoing.bytes());
  co_return output;
}

}  // namespace keldo
