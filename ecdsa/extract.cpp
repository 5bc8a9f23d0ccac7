/*
 * Rebuilds a full private key at one party in a single message round. Every party weights its own
 * share for the set of parties present; senders finish after one message, while the recipient
 * collects, sums and checks the total before releasing it.
 */
#include "ecdsa/extract.h"

#include <utility>

#include "core/secret_marking.h"
#include "session/collect_round.h"
#include "session/lagrange.h"

namespace keldo {

namespace {

ExtendedPrivateKey master_key(const Secp256k1Scalar& key, const ByteArray<32>& chain_code) {
  ExtendedPrivateKey out;
  out.secret_key = key;
  out.chain_code = chain_code;
  return out;
}

}  // namespace

boost::asio::awaitable<Result<std::optional<ExtendedPrivateKey>, ExtractError>> ecdsa_extract_protocol(
    ExecutorHandle handle, KeyShareCore share, PartyId recipient) {
  const NumberOfParties n = handle.number_of_parties();
  // The count must match exactly: with a threshold of 2, three parties fail just as one does,
  // before anything is sent.
  if (n != share.threshold) co_return fail(ExtractError::invalid_number_of_participants(share.threshold, n));
  Secp256k1Scalar weighted = lagrange_weighted_share(share.secret_share, share.party_id, handle.parties());

  if (share.party_id != recipient) {
    if (auto sent = handle.send_message(recipient, weighted); !sent) {
      co_return fail(ExtractError::communication(std::move(sent.error())));
    }
    // Success without a key, which callers must tell apart from an error.
    co_return std::optional<ExtendedPrivateKey>();
  }

  auto parts = co_await collect_round<Secp256k1Scalar>(handle, &ExtractError::communication);
  if (!parts) co_return fail(std::move(parts.error()));
  for (const auto& part : *parts) {
    ct::secret(part.value, "a decrypted extraction message's share");
    weighted += part.value;
  }
  ct::secret(weighted, "an extracted key");
  // A zero key has no public point; an identity group key never vouches for one.
  if (!share.public_key.is_public_key_of(weighted)) {
    // Only the sum is checked, so this error cannot say which party's contribution was wrong.
    co_return fail(ExtractError::received_invalid_private_key());
  }
  co_return std::optional<ExtendedPrivateKey>(master_key(weighted, share.chain_code));
}

std::string encode_xprv(const ExtendedPrivateKey& key) { return encode_extended_private_key(key); }

}  // namespace keldo
