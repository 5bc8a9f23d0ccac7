#pragma once
// The OT extension of a multiplication pair: a correlated extension with 2-bit blocks over the pair's
// punctured-PRF seeds, a universal-hash consistency check of Bob's expansion, and the conversion to random
// OTs. Alice (the sender) holds the 128-bit correlation Δ and ends with N message pairs; Bob (the receiver)
// ends with N random choice bits and the message of each choice.
#include <array>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "core/bytes.h"
#include "core/compact_encoding.h"
#include "core/errors/error_object.h"
#include "core/errors/signing_errors.h"
#include "core/party.h"
#include "core/result.h"
#include "ecdsa/gf2k.h"
#include "ecdsa/mul_preprocess.h"
#include "session/executor_handle.h"
#include "session/transcript.h"

namespace keldo {

inline constexpr std::string_view OTE_VOLE_PRG_CONTEXT = "KELDO ote-vole prg-v0";
inline constexpr std::string_view COTE_PRG_CONTEXT = "KELDO cote prg-v0";
inline constexpr std::string_view CONSISTENCY_DIGEST_CONTEXT = "COTe V_Universal_Hash SoftSpokenOT V0";
inline constexpr std::size_t OTE_CHECK_OTS = 64;
inline constexpr std::size_t OTE_CORRECTIONS = PPRF_BLOCKS - 1;

// Extended OTs for N requested: N rounded up to 64, plus the 64 check OTs.
constexpr std::size_t ote_extension_length(std::size_t n) { return (n + 63) / 64 * 64 + OTE_CHECK_OTS; }

struct OteSenderOutput {
  std::vector<std::array<ByteArray<16>, 2>> messages;  // (m0_i, m1_i)
  ~OteSenderOutput() { secure_wipe(messages.data(), messages.size() * 32); }
  OteSenderOutput() = default;
  OteSenderOutput(OteSenderOutput&&) = default;
  OteSenderOutput& operator=(OteSenderOutput&&) = default;
};

struct OteReceiverOutput {
  std::vector<ByteArray<16>> messages;  // m_i = m_{β_i}
  std::vector<std::uint8_t> choices;    // β_i
  ~OteReceiverOutput() {
    secure_wipe(messages.data(), messages.size() * 16);
    secure_wipe(choices.data(), choices.size());
  }
  OteReceiverOutput() = default;
  OteReceiverOutput(OteReceiverOutput&&) = default;
  OteReceiverOutput& operator=(OteReceiverOutput&&) = default;
};

// Alice's side of an extension between its two halves: her message pairs, and what the check of Bob's
// response needs. The pairs may be used locally (the multiplication derives its pads from them while the
// response is on its way) but nothing derived from them may leave before ote_send_check has passed.
struct OteSenderExtension {
  OteSenderOutput output;
  std::vector<std::uint64_t> h0, h1;              // H(w0_b), H(w1_b)
  std::vector<std::uint64_t> alpha_lo, alpha_hi;  // α_b's bits as masks
  ~OteSenderExtension() {
    for (auto* v : {&h0, &h1, &alpha_lo, &alpha_hi}) secure_wipe(v->data(), v->size() * 8);
  }
  OteSenderExtension() = default;
  OteSenderExtension(OteSenderExtension&&) = default;
  OteSenderExtension& operator=(OteSenderExtension&&) = default;
};

// Bob's first message: for each block but the last, its plane u_b XOR the last plane (his choice bits).
// To Alice they are uniform, but next to Bob's planes, or to the seeds that give them, they are the choice
// bits: every copy is wiped, and decoding allocates each plane once, at its size.
struct OteCorrections {
  std::array<std::vector<std::uint64_t>, OTE_CORRECTIONS> planes;
  OteCorrections() = default;
  OteCorrections(OteCorrections&&) = default;
  OteCorrections& operator=(OteCorrections&&) = delete;
  ~OteCorrections();
};

// Encoded as the array of lists of words it holds.
template <>
struct Codec<OteCorrections> {
  static void encode(Writer& w, const OteCorrections& value) { w.put(value.planes); }
  static OteCorrections decode(Reader& r);
};

// The first W words of the expansion of `seed` under the run's tag.
std::vector<std::uint64_t> ote_vole_prg(const ByteArray<32>& tag, const ByteArray<32>& seed, std::size_t words);
ByteArray<64> cote_prg(const ByteArray<16>& message);
// H over each bit plane, the two 64-bit results interleaved as one 2-bit element per bit position.
Gf128 universal_hash_planes(std::span<const std::uint64_t> powers, std::span<const std::uint64_t> plane0,
                            std::span<const std::uint64_t> plane1);
ByteArray<32> consistency_digest(std::span<const Gf128> block_hashes);
Gf128 uniform_hash(const ByteArray<32>& key);
Gf128 tcr_hash(std::uint64_t index, const Gf128& x);

// Alice's extension in two halves: ote_send_extend receives message 1, sends message 2 and builds the pairs;
// ote_send_check receives message 3 and runs both checks.
boost::asio::awaitable<Result<OteSenderExtension, OteError>> ote_send_extend(const AlicePreprocessed& setup,
                                                                              ExecutorHandle& handle, PartyId peer,
                                                                              std::size_t n, Transcript& transcript);
boost::asio::awaitable<Result<void, OteError>> ote_send_check(OteSenderExtension& extension,
                                                              const AlicePreprocessed& setup, ExecutorHandle& handle,
                                                              PartyId peer, Transcript& transcript);
// Alice: cote_sender then rote_sender in the "COTE TO ROTE" sub-session `handle` with `peer`; the two halves
// above in a row.
boost::asio::awaitable<Result<OteSenderOutput, OteError>> ote_send(const AlicePreprocessed& setup,
                                                                   ExecutorHandle& handle, PartyId peer,
                                                                   std::size_t n, Transcript& transcript);
// Bob: cote_receiver then rote_receiver. Fails only with a send, receive or decoding error.
boost::asio::awaitable<Result<OteReceiverOutput, ErrorObject>> ote_receive(const BobPreprocessed& setup,
                                                                           ExecutorHandle& handle, PartyId peer,
                                                                           std::size_t n, Transcript& transcript);

}  // namespace keldo
