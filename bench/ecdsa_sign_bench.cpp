// In-process threshold ECDSA signing time for 2, 3 and 5 signers, split into the base OTs (with the
// punctured-PRF set-up), the OT extension, the rest of the multiplications and everything else, next to the
// cost of the primitives the protocol is made of. Every party runs on one thread, so wall time is the CPU
// time of all parties together.
#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "core/hash.h"
#include "core/secp256k1.h"
#include "ecdsa/montgomery_ladder.h"
#include "ecdsa/mul.h"
#include "ecdsa/ote.h"
#include "ecdsa/sign.h"
#include "session/tests/support/local_session.h"
#include "session/sub_session.h"
#include "session/task.h"

namespace asio = boost::asio;
using namespace keldo;
using Clock = std::chrono::steady_clock;

namespace {

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

template <class F>
double per_call(int iterations, F&& f) {
  const auto start = Clock::now();
  for (int i = 0; i < iterations; ++i) f();
  return seconds_since(start) / iterations;
}

// A stage run by every party at once; returns once all have finished.
using Stage = std::function<asio::awaitable<void>(std::size_t index, ExecutorHandle& root)>;

struct Harness {
  asio::io_context io;
  LocalSession session;
  explicit Harness(std::uint16_t n) : session(start_local_session(io.get_executor(), n)) {}

  asio::awaitable<void> all(Stage stage) {
    std::vector<JoinHandle<bool>> tasks;
    for (std::size_t i = 0; i < session.parties.size(); ++i) {
      tasks.push_back(spawn_task(io.get_executor(), one(stage, i)));
    }
    for (auto& t : tasks) {
      auto r = co_await t.join();
      if (!r) std::fprintf(stderr, "party failed: %s\n", r.error().display().c_str());
    }
    done = true;
  }

  asio::awaitable<bool> one(Stage stage, std::size_t i) {
    co_await stage(i, session.parties[i].root);
    co_return true;
  }

  void finish() {
    asio::co_spawn(io, end_local_session(session), asio::detached);
    io.restart();
    io.run();
  }

  bool done = false;
};

}  // namespace

// Runs handlers until the stage has flagged completion.
void asio_run_until(asio::io_context& io, const bool& flag) {
  while (!flag) io.run_one();
}

int main() {
  const SecretArray<32> key(blake3(as_bytes("bench")));
  const Secp256k1Scalar scalar = Secp256k1Scalar::random();
  const Secp256k1Point point = Secp256k1Point::mul_base(scalar);
  ByteArray<32> u = MOLLER_CURVE_POINT;
  const double ladder = per_call(200, [&] { u = montgomery_ladder(u, key.bytes()); });
  ByteArray<64> input{};
  const double blake = per_call(200000, [&] { input[0] = blake3(input)[0]; });
  Secp256k1Point p = point;
  const double point_mul = per_call(2000, [&] { p = scalar * p; });
  Secp256k1Scalar s = scalar;
  const double scalar_mul = per_call(200000, [&] { s *= scalar; });
  std::printf("primitives: ladder %.1f us, BLAKE3 (64 B) %.3f us, point mul %.1f us, scalar mul %.3f us\n",
              ladder * 1e6, blake * 1e6, point_mul * 1e6, scalar_mul * 1e6);

  for (std::uint16_t n : {2, 3, 5}) {
    const int rounds = 5;
    double pre = 0, sign = 0, ote = 0, multiply = 0;
    for (int round = 0; round < rounds; ++round) {
      Harness h(n);
      // Dealt key: a random constant term and a degree n − 1 polynomial.
      std::vector<Secp256k1Scalar> coefficients;
      for (int i = 0; i < n; ++i) coefficients.push_back(Secp256k1Scalar::random());
      const Secp256k1Point y = Secp256k1Point::mul_base(coefficients[0]);
      std::vector<SigningKeyShare> shares;
      for (std::uint16_t id = 1; id <= n; ++id) {
        Secp256k1Scalar v;
        for (std::size_t k = coefficients.size(); k-- > 0;) v = v * Secp256k1Scalar::from_u64(id) + coefficients[k];
        shares.push_back(SigningKeyShare{v, y});
      }
      std::vector<PreprocessedMulStates> states(n);
      auto time_stage = [&h](const Stage& stage) {
        h.done = false;
        const auto start = Clock::now();
        asio::co_spawn(h.io, h.all(stage), asio::detached);
        asio_run_until(h.io, h.done);
        return seconds_since(start);
      };
      pre += time_stage([&](std::size_t i, ExecutorHandle& root) -> asio::awaitable<void> {
        auto r = co_await signer_preprocess(root);
        if (r) states[i] = std::move(*r);
      });
      const ByteArray<32> hash = blake3(as_bytes("bench message"));
      sign += time_stage([&](std::size_t i, ExecutorHandle& root) -> asio::awaitable<void> {
        ExecutorHandle handle = derive_sub_executor(root, UcLabel::text(ECDSA_SIGN_LABEL));
        auto presignature = co_await ecdsa_sign_protocol(std::move(handle), states[i], shares[i]);
        if (!presignature) {
          std::fprintf(stderr, "presign failed: %s\n", presignature.error().display().c_str());
          co_return;
        }
        auto signature = co_await complete_signature(std::move(*presignature), hash);
        if (!signature) std::fprintf(stderr, "sign failed: %s\n", signature.error().display().c_str());
      });
      // One pair's extension alone, and its whole first multiplication stage, on the pair (1, 2).
      ote += time_stage([&](std::size_t i, ExecutorHandle& root) -> asio::awaitable<void> {
        if (i > 1) co_return;
        ExecutorHandle pair = derive_sub_executor(root, UcLabel::text("bench ote"));
        Transcript transcript;
        if (i == 0) {
          auto r = co_await ote_send(states[0].alice.at(PartyId{2}), pair, PartyId{2}, 1664, transcript);
          if (!r) std::fprintf(stderr, "ote failed\n");
        } else {
          auto r = co_await ote_receive(states[1].bob.at(PartyId{1}), pair, PartyId{1}, 1664, transcript);
          if (!r) std::fprintf(stderr, "ote failed\n");
        }
      });
      multiply += time_stage([&](std::size_t i, ExecutorHandle& root) -> asio::awaitable<void> {
        if (i > 1) co_return;
        ExecutorHandle pair = derive_sub_executor(root, UcLabel::text("bench mul"));
        if (i == 0) {
          auto r = co_await alice_multiply(std::move(pair), PartyId{2}, states[0].alice.at(PartyId{2}), 4);
          if (!r) std::fprintf(stderr, "multiply failed\n");
        } else {
          auto r = co_await bob_multiply(std::move(pair), PartyId{1}, states[1].bob.at(PartyId{1}), 4);
          if (!r) std::fprintf(stderr, "multiply failed\n");
        }
      });
      h.finish();
    }
    pre /= rounds;
    sign /= rounds;
    ote /= rounds;
    multiply /= rounds;
    const double pairs = n * (n - 1) / 2.0;
    const double extension = pairs * ote;
    const double mul_rest = pairs * (multiply - ote);
    const double rest = sign - pairs * multiply;
    // What the protocol is made of, per pair: 514 ladders; about 15,000 BLAKE3 calls (base-OT tags and keys,
    // the set-up's expanders, 512 expansions, 3 × 1664 keyed row hashes and 3 × 1664 pad expanders); about
    // 12 × 1664 scalar multiplications (pads, check, gadget sums); and per signer about 8 point
    // multiplications (U, Vt, Gamma, φ·G, the checks and the verification).
    const double primitives = pairs * (514 * ladder + 15000 * blake + 12 * 1664 * scalar_mul) + n * 8 * point_mul;
    std::printf(
        "%u signers (%g pairs): total %.1f ms = base OT + set-up %.1f ms, extension %.1f ms, multiplication %.1f ms, "
        "rest %.1f ms; primitive sum %.1f ms, ratio %.2f\n",
        n, pairs, (pre + sign) * 1e3, pre * 1e3, extension * 1e3, mul_rest * 1e3, rest * 1e3, primitives * 1e3,
        (pre + sign) / primitives);
  }
  return 0;
}
