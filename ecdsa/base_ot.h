#pragma once
// The batch of 128 endemic base oblivious transfers of one multiplication pair. Each transfer is a Möller key
// agreement over Curve25519 and its twist whose receiver message is hidden behind a programmable-once
// public function, so it looks like 32 random bytes whichever curve it lies on.
//
// Bob (the sender) ends with 128 key pairs, Alice (the receiver) with 128 random choice bits and the key of
// each choice. Both absorb the two messages into the caller's transcript, in the same order.
#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "core/bytes.h"
#include "core/errors/signing_errors.h"
#include "core/party.h"
#include "core/result.h"
#include "session/executor_handle.h"
#include "session/transcript.h"
#include "session/uc_tag.h"

namespace keldo {

inline constexpr std::size_t BASE_OT_COUNT = 128;
inline constexpr std::string_view POPF_CONTEXT = "Keldo EkePopf V0";
inline constexpr std::string_view MOLLER_KA_CONTEXT = "Keldo MollerECDHKA v0";
// The text labels of the bit tags' chain.
inline constexpr std::string_view OT_EKE_LABEL = "EKE";
inline constexpr std::string_view OT_ID_LABEL = "ID";
inline constexpr std::string_view OT_BIT_LABEL = "BIT";
inline constexpr ByteArray<12> POPF_NONCE = {0x24, 0x24, 0x24, 0x24, 0x24, 0x24, 0x24, 0x24, 0x24, 0x24, 0x24, 0x24};
inline constexpr std::size_t BASE_OT_RECEIVER_MESSAGE_BYTES = BASE_OT_COUNT * 32;

struct BaseOtSenderOutput {
  std::vector<std::array<SecretArray<32>, 2>> keys;  // key0_i, key1_i in OT order
};

struct BaseOtReceiverOutput {
  std::vector<std::uint8_t> choices;   // c_i, 0 or 1
  std::vector<SecretArray<32>> keys;   // key_{c_i}
  ~BaseOtReceiverOutput() { secure_wipe(choices.data(), choices.size()); }
  BaseOtReceiverOutput() = default;
  BaseOtReceiverOutput(BaseOtReceiverOutput&&) = default;
  BaseOtReceiverOutput& operator=(BaseOtReceiverOutput&&) = default;
};

// POPF keys of OT i: k0 (bytes 0-31) and k1 (bytes 32-63).
ByteArray<64> popf_hash(const UcTag& tag, std::uint64_t index);
// Programming and evaluating are the same XOR with the ChaCha20 keystream under k_bit.
ByteArray<32> popf_program(const ByteArray<64>& keys, std::uint8_t bit, const ByteArray<32>& value);
inline ByteArray<32> popf_eval(const ByteArray<64>& keys, std::uint8_t bit, const ByteArray<32>& value) {
  return popf_program(keys, bit, value);
}
// The tag chain "EKE", "ID", i, "BIT", bit under the batch's tag.
UcTag ot_bit_tag(const UcTag& tag, std::uint32_t index, std::uint8_t bit);
ByteArray<32> moller_ka_hash(const UcTag& tag, const ByteArray<32>& shared);

// Bob's side, in the batch's sub-session with `peer`.
boost::asio::awaitable<Result<BaseOtSenderOutput, OtError>> batch_ot_send(ExecutorHandle& handle, PartyId peer,
                                                                          Transcript& transcript);
// Alice's side.
boost::asio::awaitable<Result<BaseOtReceiverOutput, OtError>> batch_ot_receive(ExecutorHandle& handle,
                                                                               PartyId peer,
                                                                               Transcript& transcript);

}  // namespace keldo
