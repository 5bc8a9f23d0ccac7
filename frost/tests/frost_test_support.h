#pragma once
// Running one protocol coroutine per party of a local session and collecting every party's outcome.
#include <gtest/gtest.h>
#include <secp256k1_extrakeys.h>
#include <secp256k1_schnorrsig.h>
#include <functional>
#include <map>
#include <string>
#include <vector>
#include "core/key_share.h"
#include "core/result.h"
#include "core/secp256k1.h"
#include "session/tests/support/local_session.h"
#include "session/task.h"
#include "session/tests/test_runtime.h"
#include "test/support/secp256k1_shares.h"

namespace keldo::test {

template <class T>
using Outcome = Result<T, std::string>;

template <class T>
using PartyRun = std::function<asio::awaitable<Outcome<T>>(PartyId, ExecutorHandle)>;

template <class T>
asio::awaitable<std::vector<Outcome<T>>> join_all(asio::any_io_executor ex, LocalSession& session,
                                                 const PartyRun<T>& party) {
  std::vector<JoinHandle<Outcome<T>>> tasks;
  for (auto& p : session.parties) tasks.push_back(spawn_task(ex, party(p.id, std::move(p.root))));
  std::vector<Outcome<T>> out;
  for (auto& t : tasks) {
    auto r = co_await t.join();
    if (r) {
      out.push_back(std::move(*r));
    } else {
      out.push_back(fail("join: " + r.error().display()));
    }
  }
  co_return out;
}

// Runs `party` at every party of a fresh session over `ids` and ends the session.
template <class T>
std::vector<Outcome<T>> run_parties(const std::vector<PartyId>& ids, const PartyRun<T>& party,
                                    const SessionOptions& options = {}) {
  TestRuntime rt;
  LocalSession s = start_test_session(rt.executor(), ids, options);
  auto results = rt.run(join_all<T>(rt.executor(), s, party), options.time_limit);
  rt.end(s);
  if (!results) return {};
  return std::move(*results);
}

inline std::vector<PartyId> ids_1_to(std::uint16_t n) {
  std::vector<PartyId> ids;
  for (std::uint16_t i = 1; i <= n; ++i) ids.push_back(PartyId{i});
  return ids;
}

// A t-of-n sharing of a fresh secp256k1 key, as the ECDSA key generation would leave it, with a key of the
// asked y parity.
inline std::vector<KeyShareCore> deal_secp256k1(std::uint16_t t, std::uint16_t n, bool odd_key = false) {
  for (;;) {
    const std::map<PartyId, KeyShareCore> dealt = deal_key(t, n);
    if ((dealt.begin()->second.public_key.to_compressed_bytes()[0] == 0x03) != odd_key) continue;
    std::vector<KeyShareCore> shares;
    for (const auto& [id, share] : dealt) shares.push_back(share);
    return shares;
  }
}

inline ByteArray<32> x_only(const Secp256k1Point& p) {
  const auto c = p.to_compressed_bytes();
  ByteArray<32> x{};
  std::copy(c.begin() + 1, c.end(), x.begin());
  return x;
}

// libsecp256k1's BIP-340 verification under x(key).
inline bool libsecp256k1_bip340_valid(const ByteArray<64>& signature, const ByteArray<32>& x, ByteSpan message) {
  secp256k1_xonly_pubkey pk;
  if (!secp256k1_xonly_pubkey_parse(secp256k1_shared_context(), &pk, x.data())) return false;
  return secp256k1_schnorrsig_verify(secp256k1_shared_context(), signature.data(), message.data(), message.size(),
                                     &pk) == 1;
}
inline bool libsecp256k1_bip340_valid(const ByteArray<64>& signature, const Secp256k1Point& key, ByteSpan message) {
  return libsecp256k1_bip340_valid(signature, x_only(key), message);
}

}  // namespace keldo::test
