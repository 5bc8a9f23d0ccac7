// The worker threads' stacks: the size they are given, and the depth that key generation and signing reach
// on them. The depth is read as a high-water mark: each worker paints the unused part of its stack with a
// pattern, the operations run, and the deepest word no longer holding the pattern marks the deepest frame.
#include "executor/src/bindings/nodejs/runtime/runtime.h"

#include <gtest/gtest.h>
#include <secp256k1.h>
#include <sodium.h>

#include <alloca.h>

#include <cstdint>
#include <cstring>
#include <cstdio>
#include <functional>
#include <future>
#include <stdexcept>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/packaged_task.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_future.hpp>
#include <pthread.h>
#include <unistd.h>

#include "core/hash.h"
#include "ecdsa/keygen.h"
#include "ecdsa/tests/sign_support.h"
#include "frost/frost_bip340.h"
#include "frost/frost_keygen.h"
#include "frost/frost_sign.h"
#include "frost/tests/frost_test_support.h"
#include "session/tests/support/local_session.h"
#include "session/task.h"
#include "test/support/freed_blocks.h"
#include "test/support/held_workers.h"
#include "test/support/helpers.h"
#include "test/support/thread_stacks.h"

namespace keldo::bindings::nodejs {
namespace {

namespace asio = boost::asio;

using test::this_thread_stack;

constexpr std::uint64_t PAINT = 0x5a17'c0de'5a17'c0deULL;
// Left alone below the painter's own frame: its callees and the red zone.
constexpr std::uintptr_t PAINTER_ROOM = 4096;

// Paints the calling thread's stack from its lowest address up to just below the caller's frame. Outside the
// address sanitizer's view: that memory belongs to no live object.
[[gnu::noinline]] __attribute__((no_sanitize("address"))) void paint_stack() {
  const test::StackBounds stack = this_thread_stack();
  const auto below = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0)) - PAINTER_ROOM;
  for (auto* word = reinterpret_cast<volatile std::uint64_t*>(stack.low);
       reinterpret_cast<std::uintptr_t>(word) < below; ++word) {
    *word = PAINT;
  }
}

// The bytes from the stack's top down to the deepest word written since paint_stack.
[[gnu::noinline]] __attribute__((no_sanitize("address"))) std::size_t stack_high_water() {
  const test::StackBounds stack = this_thread_stack();
  const auto* word = reinterpret_cast<const volatile std::uint64_t*>(stack.low);
  while (*word == PAINT) ++word;
  return stack.low + stack.size - reinterpret_cast<std::uintptr_t>(word);
}

// `body` once on every worker of the runtime, each run waited for (each lane has one thread).
template <class T>
std::vector<T> on_every_worker(Runtime& runtime, std::function<T()> body) {
  std::vector<std::future<T>> runs;
  for (const auto& lane : runtime.lane_executors()) runs.push_back(asio::post(lane, std::packaged_task<T()>(body)));
  std::vector<T> out;
  for (auto& run : runs) out.push_back(run.get());
  return out;
}

template <class T>
using PartyRun = std::function<asio::awaitable<T>(PartyId, ExecutorHandle)>;

// Runs `party` at every party of an in-process session over `ids`, each party on the runtime's next lane, as
// the add-on spawns operations; the outcomes come in the order of ids.
template <class T>
std::vector<T> run_on_workers(Runtime& runtime, const std::vector<PartyId>& ids, PartyRun<T> party) {
  auto all = [&]() -> asio::awaitable<std::vector<T>> {
    LocalSession session = start_local_session(runtime.executor(), ids);
    std::vector<JoinHandle<T>> tasks;
    for (auto& p : session.parties) tasks.push_back(spawn_task(runtime.executor(), party(p.id, std::move(p.root))));
    std::vector<T> out;
    for (auto& task : tasks) {
      auto joined = co_await task.join();
      if (!joined) throw std::runtime_error("join: " + joined.error().display());
      out.push_back(std::move(*joined));
    }
    co_await end_local_session(session);
    co_return out;
  };
  return asio::co_spawn(runtime.executor(), all(), asio::use_future).get();
}

template <class Share>
std::vector<Share> successes(std::vector<Result<Share, std::string>> outcomes) {
  std::vector<Share> out;
  for (auto& outcome : outcomes) {
    if (!outcome) throw std::runtime_error(outcome.error());
    out.push_back(std::move(*outcome));
  }
  return out;
}

template <class T, class E>
Result<T, std::string> as_text(Result<T, E> result) {
  if (!result) return fail(result.error().display());
  return std::move(*result);
}

// Every signer's signature, which must be one and the same.
ByteArray<64> agreed(const std::vector<Result<ByteArray<64>, std::string>>& outcomes) {
  const std::vector<ByteArray<64>> signatures = successes(outcomes);
  for (const auto& signature : signatures) EXPECT_EQ(signature, signatures.at(0));
  return signatures.at(0);
}

bool libsecp256k1_ecdsa_valid(const std::string& outcome, const ByteArray<32>& hash, const Secp256k1Point& key) {
  const auto r = from_hex(outcome.substr(0, 64));
  const auto s = from_hex(outcome.size() > 65 ? outcome.substr(65, 64) : "");
  if (!r || !s || r->size() != 32 || s->size() != 32) return false;
  unsigned char compact[64];
  std::copy(r->begin(), r->end(), compact);
  std::copy(s->begin(), s->end(), compact + 32);
  const secp256k1_context* context = secp256k1_shared_context();
  secp256k1_ecdsa_signature signature;
  secp256k1_pubkey public_key;
  const auto key_bytes = key.to_compressed_bytes();
  return secp256k1_ecdsa_signature_parse_compact(context, &signature, compact) == 1 &&
         secp256k1_ec_pubkey_parse(context, &public_key, key_bytes.data(), key_bytes.size()) == 1 &&
         secp256k1_ecdsa_verify(context, &signature, hash.data(), &public_key) == 1;
}

std::vector<PartyId> ids(std::initializer_list<std::uint16_t> values) {
  std::vector<PartyId> out;
  for (const auto v : values) out.push_back(PartyId{v});
  return out;
}

TEST(WorkerStack, EveryWorkerHasTheSizeAskedForInWholePages) {
  const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  // glibc hands a new thread the best fitting stack of a thread that has ended when it is at most four times
  // the size asked for: 1.5 MiB and a byte can be served neither by one of 1 MiB nor by one of 8 MiB, the
  // default that other tests' threads have.
  for (const std::size_t asked : {WORKER_STACK_SIZE, WORKER_STACK_SIZE + WORKER_STACK_SIZE / 2 + 1}) {
    Runtime runtime(3, asked);
    const std::size_t expected = (asked + page - 1) / page * page;
    for (const std::size_t size : on_every_worker<std::size_t>(runtime, [] { return this_thread_stack().size; })) {
      EXPECT_EQ(size, expected) << "asked for " << asked;
    }
  }
  // The add-on's runtime is built with the default.
  Runtime runtime(1);
  EXPECT_EQ(on_every_worker<std::size_t>(runtime, [] { return this_thread_stack().size; }).at(0), WORKER_STACK_SIZE);
}

// Key generation and signing of the key families on the workers at the size they ship with, and the deepest
// stack they reach there: a quarter of the size at most, so that a new deep frame shows here first.
TEST(WorkerStack, KeyGenerationAndSigningStayWellWithinIt) {
  // Without the clearing as a worker goes quiet, which would paint over the marks.
  Runtime runtime(3, WORKER_STACK_SIZE, 0);
  on_every_worker<int>(runtime, [] {
    paint_stack();
    return 0;
  });

  const auto all = ids({1, 2, 3});
  const auto signers = ids({1, 3});
  const NumberOfParties two = *NumberOfParties::try_from(2);
  const Bytes message = test::text("a message to sign on the workers");

  // ECDSA: a 2-of-3 key, a signature by two, checked by libsecp256k1; then BIP-340 with the same shares.
  const auto ecdsa_shares = successes(run_on_workers<Result<KeyShareCore, std::string>>(
      runtime, all, [two](PartyId, ExecutorHandle h) -> asio::awaitable<Result<KeyShareCore, std::string>> {
        co_return as_text(co_await run_keygen_with_chaincode(std::move(h), two));
      }));
  const ByteArray<32> hash = blake3(message);
  const auto ecdsa_signatures = run_on_workers<std::string>(
      runtime, signers, [&](PartyId id, ExecutorHandle h) -> asio::awaitable<std::string> {
        const KeyShareCore& share = ecdsa_shares.at(id.value - 1);
        co_return co_await test::sign_as_party(std::move(h), SigningKeyShare{share.secret_share, share.public_key}, hash);
      });
  for (const auto& signature : ecdsa_signatures) EXPECT_EQ(signature, ecdsa_signatures.at(0));
  EXPECT_TRUE(libsecp256k1_ecdsa_valid(ecdsa_signatures.at(0), hash, ecdsa_shares.at(0).public_key)) << ecdsa_signatures.at(0);

  const auto bip340 = agreed(run_on_workers<Result<ByteArray<64>, std::string>>(
      runtime, signers, [&](PartyId id, ExecutorHandle h) -> asio::awaitable<Result<ByteArray<64>, std::string>> {
        co_return as_text(co_await frost_sign<Bip340Signing>(std::move(h), ecdsa_shares.at(id.value - 1), message));
      }));
  EXPECT_TRUE(test::libsecp256k1_bip340_valid(bip340, ecdsa_shares.at(0).public_key, message));

  // Ed25519 and sr25519: a FROST 2-of-3 key and a signature by two; Ed25519's checked by libsodium.
  const auto ed25519_shares = successes(run_on_workers<Result<FrostEd25519KeyShare, std::string>>(
      runtime, all, [](PartyId, ExecutorHandle h) -> asio::awaitable<Result<FrostEd25519KeyShare, std::string>> {
        co_return as_text(co_await fresh_keygen<Ed25519Suite>(std::move(h), 2));
      }));
  const auto ed25519 = agreed(run_on_workers<Result<ByteArray<64>, std::string>>(
      runtime, signers, [&](PartyId id, ExecutorHandle h) -> asio::awaitable<Result<ByteArray<64>, std::string>> {
        co_return as_text(co_await frost_sign<Ed25519Signing>(std::move(h), ed25519_shares.at(id.value - 1), message));
      }));
  EXPECT_EQ(crypto_sign_verify_detached(ed25519.data(), message.data(), message.size(),
                                        ed25519_shares.at(0).group_public_key.to_bytes().data()),
            0);

  const auto sr25519_shares = successes(run_on_workers<Result<FrostSr25519KeyShare, std::string>>(
      runtime, all, [](PartyId, ExecutorHandle h) -> asio::awaitable<Result<FrostSr25519KeyShare, std::string>> {
        co_return as_text(co_await fresh_keygen<RistrettoSuite>(std::move(h), 2));
      }));
  agreed(run_on_workers<Result<ByteArray<64>, std::string>>(
      runtime, signers, [&](PartyId id, ExecutorHandle h) -> asio::awaitable<Result<ByteArray<64>, std::string>> {
        co_return as_text(co_await frost_sign<Sr25519Signing>(std::move(h), sr25519_shares.at(id.value - 1), message));
      }));

  std::size_t deepest = 0;
  for (const std::size_t used : on_every_worker<std::size_t>(runtime, stack_high_water)) deepest = std::max(deepest, used);
  std::printf("deepest worker stack: %zu bytes of %zu\n", deepest, WORKER_STACK_SIZE);
  RecordProperty("deepest_worker_stack", std::to_string(deepest));
  EXPECT_GT(deepest, PAINTER_ROOM);
  EXPECT_LE(deepest, WORKER_STACK_SIZE / 4);
  // The clearing as a worker goes quiet reaches past the deepest frame, with half as much again to spare.
  EXPECT_LE(deepest + deepest / 2, STACK_WIPE_BYTES);
}

// Leaves `secret` in a frame `depth` bytes below the caller's, and returns.
[[gnu::noinline]] void leave_on_stack(const Bytes* secret, std::size_t depth) {
  auto* frame = static_cast<std::uint8_t*>(alloca(depth));
  std::memcpy(frame, secret->data(), secret->size());
  __asm__ __volatile__("" : : "r"(frame) : "memory");
}

// A handler that leaves a secret deep on its worker's stack: once it has returned and its worker waits for
// more work, nothing of it is on any worker's stack, at every depth the clearing covers. The same without the
// clearing is the control: the look at the stacks finds it.
TEST(WorkerStack, NothingIsLeftOnItOnceAHandlerReturns) {
  const Bytes secret = test::marker_bytes(0x5C);
  test::SecretSweep sweep(false);
  sweep.watch_exact("secret", secret);
  struct Case {
    std::size_t wipe;
    std::size_t depth;
    bool found;
  };
  for (const Case c : {Case{STACK_WIPE_BYTES, 256, false}, Case{STACK_WIPE_BYTES, 16 << 10, false},
                       Case{STACK_WIPE_BYTES, STACK_WIPE_BYTES - (8 << 10), false}, Case{0, 16 << 10, true}}) {
    Runtime runtime(2, WORKER_STACK_SIZE, c.wipe);
    const auto lanes = runtime.lane_executors();
    // The first hold calls functions of the threads library that this executable binds lazily: the resolver
    // saves every vector register on the stack, and the secret, still in one after the handler, would be
    // written there after the clearing (the module is bound at load, -z now).
    test::with_workers_held(lanes, [](const std::vector<test::StackBounds>&) {});
    std::promise<void> left;
    asio::post(lanes.at(1), [&] {
      leave_on_stack(&secret, c.depth);
      left.set_value();
    });
    left.get_future().get();
    std::vector<std::string> found;
    std::vector<std::uint8_t> copy;
    test::with_workers_held(lanes, [&](const std::vector<test::StackBounds>& stacks) {
      for (const test::StackBounds& stack : stacks) {
        test::copy_stack(stack, copy);
        for (std::string& f : sweep.find_in(copy.data(), copy.size())) found.push_back(std::move(f));
        secure_wipe(copy.data(), copy.size());
      }
    });
    EXPECT_EQ(!found.empty(), c.found) << "clearing " << c.wipe << " bytes, a secret " << c.depth
                                       << " bytes deep: " << (found.empty() ? "" : found.front());
  }
}

// A busy lane runs one handler after another without waiting in between. A handler leaves a secret 16 KiB
// deep, and the next one, queued on the same lane while the first ran, looks at the whole stack from inside:
// a handler of another operation, or one that is no operation's (a batch's helper), finds nothing; the next
// handler of the same operation, which nothing clears for, is the control: the look finds the secret there.
TEST(WorkerStack, AHandlerOfAnotherOperationFindsNothingOfTheLast) {
  const Bytes secret = test::marker_bytes(0x6E);
  test::SecretSweep sweep(false);
  sweep.watch_exact("secret", secret);
  enum class Next { AnotherOperation, NoOperation, SameOperation };
  struct Case {
    const char* name;
    bool first_is_an_operation;
    Next next;
    bool found;
  };
  for (const Case c : {Case{"an operation, then another", true, Next::AnotherOperation, false},
                       Case{"an operation, then a lane's own handler", true, Next::NoOperation, false},
                       Case{"a lane's own handler, then an operation", false, Next::AnotherOperation, false},
                       Case{"an operation, then the same one", true, Next::SameOperation, true}}) {
    Runtime runtime(1);
    const asio::any_io_executor lane = runtime.lane_executors().at(0);
    // As in the test above: the threads library's lazily bound functions, called first in a hold.
    test::with_workers_held({lane}, [](const std::vector<test::StackBounds>&) {});
    const asio::any_io_executor first = c.first_is_an_operation ? runtime.executor() : lane;
    const asio::any_io_executor next = c.next == Next::SameOperation ? first
                                       : c.next == Next::NoOperation  ? lane
                                                                      : runtime.executor();
    std::promise<void> running;
    std::promise<void> queued;
    std::promise<std::vector<std::string>> looked;
    asio::post(first, [&] {
      running.set_value();
      queued.get_future().wait();
      leave_on_stack(&secret, 16 << 10);
    });
    running.get_future().wait();
    asio::post(next, [&] {
      std::vector<std::uint8_t> copy;
      test::copy_stack(this_thread_stack(), copy);
      std::vector<std::string> found = sweep.find_in(copy.data(), copy.size());
      secure_wipe(copy.data(), copy.size());
      looked.set_value(std::move(found));
    });
    queued.set_value();
    const std::vector<std::string> found = looked.get_future().get();
    EXPECT_EQ(!found.empty(), c.found) << c.name << ": " << (found.empty() ? "" : found.front());
  }
}

}  // namespace
}  // namespace keldo::bindings::nodejs
