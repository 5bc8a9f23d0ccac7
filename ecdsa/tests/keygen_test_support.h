#pragma once
// Running one procedure at every party of an in-process session and checking the shares it produces against
// libsecp256k1's public API (not our own point arithmetic).

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <vector>

#include <secp256k1.h>

#include "core/key_share.h"
#include "core/secret_marking.h"
#include "core/secp256k1.h"
#include "session/lagrange.h"
#include "session/tests/support/local_session.h"
#include "session/task.h"
#include "session/tests/test_runtime.h"

namespace keldo::test {

template <class T>
using PartyFn = std::function<asio::awaitable<T>(PartyId, ExecutorHandle)>;

template <class T>
using Outcome = Result<T, TaskJoinError>;

template <class T>
asio::awaitable<std::vector<Outcome<T>>> run_parties(asio::any_io_executor ex, LocalSession& session, PartyFn<T> fn) {
  std::vector<JoinHandle<T>> tasks;
  for (auto& p : session.parties) tasks.push_back(spawn_task(ex, fn(p.id, std::move(p.root))));
  std::vector<Outcome<T>> out;
  for (auto& t : tasks) {
    Outcome<T> joined = co_await t.join();
    out.push_back(std::move(joined));
  }
  co_return out;
}

// Runs `fn` at every party of a fresh session over `ids` and ends the session. Outcomes in the order of ids.
template <class T>
std::vector<Outcome<T>> run_session(const std::vector<PartyId>& ids, PartyFn<T> fn, const SessionOptions& options = {}) {
  TestRuntime rt;
  LocalSession session = start_test_session(rt.executor(), ids, options);
  auto out = rt.run(run_parties<T>(rt.executor(), session, std::move(fn)), options.time_limit);
  rt.end(session);
  if (!out) return {};
  return std::move(*out);
}

inline std::vector<PartyId> ids_1_to(std::uint16_t n) {
  std::vector<PartyId> ids;
  for (std::uint16_t i = 1; i <= n; ++i) ids.push_back(PartyId{i});
  return ids;
}

// Σ λ_i·x_i over the given shares.
inline Secp256k1Scalar combine(const std::vector<const KeyShareCore*>& shares) {
  std::vector<PartyId> ids;
  for (const KeyShareCore* s : shares) ids.push_back(s->party_id);
  Secp256k1Scalar x;
  for (const KeyShareCore* s : shares) x += lagrange_weighted_share(s->secret_share, s->party_id, ids);
  return x;
}

// x·G through libsecp256k1's public API, compressed; nothing when x is not a valid secret key.
inline std::optional<ByteArray<33>> public_key_of(const Secp256k1Scalar& x) {
  // The test's check of a rebuilt key, not code under the constant-time check: it works in the open.
  const SecretArray<32> bytes = x.to_bytes();
  ct::declassify(bytes);
  secp256k1_pubkey pubkey;
  if (!secp256k1_ec_pubkey_create(secp256k1_shared_context(), &pubkey, bytes.bytes().data())) return std::nullopt;
  ByteArray<33> out{};
  std::size_t len = out.size();
  secp256k1_ec_pubkey_serialize(secp256k1_shared_context(), out.data(), &len, &pubkey, SECP256K1_EC_COMPRESSED);
  return out;
}

inline bool opens_to(const Secp256k1Scalar& x, const Secp256k1Point& y) {
  auto pk = public_key_of(x);
  return pk && !y.is_identity() && *pk == y.to_compressed_bytes();
}

}  // namespace keldo::test

#include "ecdsa/keygen.h"
#include "test/support/helpers.h"

namespace keldo::test {

// Fresh shares for parties 1..n, t of them needed.
inline std::vector<KeyShareCore> generate_shares(std::uint16_t n, std::uint16_t t) {
  const NumberOfParties threshold = *NumberOfParties::try_from(t);
  auto outcomes = run_session<Result<KeyShareCore, KeygenError>>(
      ids_1_to(n), [threshold](PartyId, ExecutorHandle h) -> asio::awaitable<Result<KeyShareCore, KeygenError>> {
        co_return co_await run_keygen_with_chaincode(std::move(h), threshold);
      });
  std::vector<KeyShareCore> shares;
  for (auto& o : outcomes) {
    if (!o || !*o) {
      ADD_FAILURE() << "key generation failed";
      return {};
    }
    shares.push_back(**o);
  }
  return shares;
}

}  // namespace keldo::test
