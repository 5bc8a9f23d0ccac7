// Time of one FROST signing run between in-process parties (Ed25519, sr25519 and BIP-340), for a few party
// counts, next to one local libsodium Ed25519 signature in the same run. Every signer runs its procedure in
// its own task on one thread, so a run's time is the work of all its signers together; each figure is the
// best of five rounds (the machine may be shared), and the Ed25519 row shows its ratio to sr25519's. The key
// shares come from one key generation per shape beforehand and are not timed. Last, the sr25519 group
// commitment alone, point by point against one multi-scalar pass.
//
// Usage: frost_sign_bench [runs]   (default 50 runs per round)

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <thread>
#include <vector>

#include <sodium.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "frost/edwards_extended.h"
#include "frost/frost_bip340.h"
#include "frost/frost_keygen.h"
#include "frost/frost_sign.h"
#include "session/tests/support/local_session.h"
#include "session/task.h"

namespace asio = boost::asio;
using namespace keldo;
using Clock = std::chrono::steady_clock;

namespace {

template <class T>
using PartyRun = std::function<asio::awaitable<T>(PartyId, ExecutorHandle)>;

template <class T>
asio::awaitable<std::vector<T>> run_all(asio::any_io_executor ex, std::uint16_t n, PartyRun<T> party) {
  LocalSession s = start_local_session(ex, n);
  std::vector<JoinHandle<T>> tasks;
  for (auto& p : s.parties) tasks.push_back(spawn_task(ex, party(p.id, std::move(p.root))));
  std::vector<T> out;
  for (auto& t : tasks) {
    auto r = co_await t.join();
    if (!r) std::abort();
    out.push_back(std::move(*r));
  }
  co_await end_local_session(s);
  co_return out;
}

template <class T>
std::vector<T> run(asio::io_context& io, std::uint16_t n, PartyRun<T> party) {
  return asio::co_spawn(io, run_all<T>(io.get_executor(), n, std::move(party)), asio::use_future).get();
}

template <class Share, class Sign>
double time_signing(asio::io_context& io, const char* name, std::uint16_t n, const std::vector<Share>& shares, int runs,
                  Sign sign) {
  const Bytes message(32, 0x42);
  PartyRun<bool> party = [&](PartyId id, ExecutorHandle root) -> asio::awaitable<bool> {
    auto r = co_await sign(std::move(root), shares[id.value - 1], message);
    co_return r.has_value();
  };
  double best = 1e300;
  for (int round = 0; round < 5; ++round) {
    const auto start = Clock::now();
    for (int i = 0; i < runs; ++i) {
      for (bool ok : run(io, n, party)) {
        if (!ok) {
          std::fprintf(stderr, "%s signing failed\n", name);
          std::exit(1);
        }
      }
    }
    best = std::min(best, std::chrono::duration<double, std::milli>(Clock::now() - start).count() / runs);
  }
  return best;
}

template <class S>
std::vector<typename S::KeyShare> keygen(asio::io_context& io, std::uint16_t n) {
  PartyRun<typename S::KeyShare> party = [n](PartyId, ExecutorHandle root) -> asio::awaitable<typename S::KeyShare> {
    auto r = co_await fresh_keygen<S>(std::move(root), n);
    if (!r) std::abort();
    co_return std::move(*r);
  };
  return run(io, n, party);
}

std::vector<KeyShareCore> deal_secp256k1(std::uint16_t n) {
  std::vector<Secp256k1Scalar> coefficients;
  for (std::uint16_t j = 0; j < n; ++j) coefficients.push_back(Secp256k1Scalar::random());
  std::vector<KeyShareCore> shares;
  for (std::uint16_t i = 1; i <= n; ++i) {
    Secp256k1Scalar value;
    for (auto it = coefficients.rbegin(); it != coefficients.rend(); ++it) value = value * Secp256k1Scalar::from_u64(i) + *it;
    KeyShareCore s;
    s.secret_share = value;
    s.public_key = Secp256k1Point::mul_base(coefficients[0]);
    s.party_id = PartyId{i};
    s.threshold = *NumberOfParties::try_from(n);
    s.party_count = *NumberOfParties::try_from(n);
    shares.push_back(s);
  }
  return shares;
}

// One local Ed25519 signature with libsodium, in ms: the best of five rounds.
double local_signature() {
  if (sodium_init() < 0) std::abort();
  unsigned char pk[crypto_sign_PUBLICKEYBYTES], sk[crypto_sign_SECRETKEYBYTES], sig[crypto_sign_BYTES];
  crypto_sign_keypair(pk, sk);
  const Bytes message(32, 0x42);
  double best = 1e300;
  for (int round = 0; round < 5; ++round) {
    const auto start = Clock::now();
    for (int i = 0; i < 2000; ++i) crypto_sign_detached(sig, nullptr, message.data(), message.size(), sk);
    best = std::min(best, std::chrono::duration<double, std::milli>(Clock::now() - start).count() / 2000);
  }
  if (crypto_sign_verify_detached(sig, message.data(), message.size(), pk) != 0) std::abort();
  return best;
}

// The sr25519 group commitment Σ D_i + Σ ρ_i·E_i for n signers, in µs: libsodium's Ristretto255 point
// operations one by one, against one multi-scalar pass in extended coordinates. The best of five rounds.
void group_commitment_timings() {
  std::printf("sr25519 group commitment, µs (best of 5 rounds of 2000)\n");
  for (std::size_t n : {2, 3, 5, 10}) {
    std::vector<RistrettoPoint> hidings, bindings;
    std::vector<Ed25519Scalar> rhos;
    for (std::size_t i = 0; i < n; ++i) {
      hidings.push_back(RistrettoPoint::mul_base(Ed25519Scalar::random()));
      bindings.push_back(RistrettoPoint::mul_base(Ed25519Scalar::random()));
      rhos.push_back(Ed25519Scalar::random());
    }
    const auto best_of = [](const std::function<RistrettoPoint()>& compute, RistrettoPoint& out) {
      double best = 1e300;
      for (int round = 0; round < 5; ++round) {
        const auto start = Clock::now();
        for (int i = 0; i < 2000; ++i) out = compute();
        best = std::min(best, std::chrono::duration<double, std::micro>(Clock::now() - start).count() / 2000);
      }
      return best;
    };
    RistrettoPoint looped, combined;
    const double loop_us = best_of([&] {
      RistrettoPoint sum;
      for (std::size_t i = 0; i < n; ++i) {
        sum += hidings[i];
        sum += rhos[i] * bindings[i];
      }
      return sum;
    }, looped);
    const double msm_us = best_of([&] { return edwards::ristretto_group_commitment(hidings, bindings, rhos); }, combined);
    if (!(looped == combined)) std::abort();
    std::printf("n=%-2zu  point by point %8.2f  one pass %8.2f   ratio %.2f\n", n, loop_us, msm_us, loop_us / msm_us);
  }
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::atoi(argv[1]) : 50;
  asio::io_context io;
  auto guard = asio::make_work_guard(io);
  std::thread thread([&io] { io.run(); });
  std::printf("local Ed25519 signature (libsodium)  %8.4f ms\n", local_signature());
  std::printf("FROST signing, all signers on one thread, ms per signing run (best of 5 rounds of %d)\n", runs);
  for (std::uint16_t n : {2, 3, 5, 10}) {
    const auto ed = keygen<Ed25519Suite>(io, n);
    const double ed_ms = time_signing(io, "ed25519", n, ed, runs, [](ExecutorHandle h, const FrostEd25519KeyShare& s, const Bytes& m) {
      return frost_ed25519_sign(std::move(h), s, m);
    });
    const auto sr = keygen<RistrettoSuite>(io, n);
    const double sr_ms = time_signing(io, "sr25519", n, sr, runs, [](ExecutorHandle h, const FrostSr25519KeyShare& s, const Bytes& m) {
      return frost_sr25519_sign(std::move(h), s, m);
    });
    const auto k1 = deal_secp256k1(n);
    const double k1_ms = time_signing(io, "bip340", n, k1, runs, [](ExecutorHandle h, const KeyShareCore& s, const Bytes& m) {
      return frost_bip340_sign(std::move(h), s, m);
    });
    std::printf("n=t=%-2u  ed25519 %8.3f  sr25519 %8.3f  bip340 %8.3f   ed25519/sr25519 %.2f\n", n, ed_ms, sr_ms, k1_ms,
                ed_ms / sr_ms);
  }
  group_commitment_timings();
  guard.reset();
  io.stop();
  thread.join();
  return 0;
}
