// Every key family's whole life in one process with every freed block looked at (test/support/freed_blocks.h)
// for a copy of any secret known so far: the parties' shares and transport keys, imported, extracted and
// exported keys, derived child keys, in their raw bytes and in the texts they are written as; and every secret
// the code marks where it is born (core/secret_marking.h: nonces, OT seeds and choices, the base OT's keys,
// secrets and key-agreement outputs, the OT extension's messages, multiplication masks, Noise keys and DH
// outputs, executors' generator keys, polynomial coefficients and values, decrypted share messages, weighted,
// negated and tweaked shares, clamped keys). Each step's counts go to a table on stdout, beside a control: a copy freed
// on purpose, which the sweep must find. A block that leaves the hold before its step's rescan fails the step.
//
// The operations run on the add-on's runtime (its lanes, each one worker thread with a stack of its own). After
// each step every worker's whole stack is read, with the workers held, and every coroutine frame is looked at
// as it is given back (session/coroutine_frames.h) and, if still alive at the step's end, then: none may hold
// a secret watched so far. A second table counts them, beside its control: a secret left on purpose deep on a
// worker's stack, below what the runtime clears, and in a frame alive at the step's end; and a second one with
// nothing planted, a key generation on workers that do not clear their stacks (StacksWithoutTheClearing).
#include <gtest/gtest.h>

#include <alloca.h>

#include <array>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <future>
#include <iomanip>
#include <iostream>
#include <map>
#include <memory>
#include <new>
#include <sstream>
#include <string>
#include <vector>

#include <openssl/crypto.h>
#include <sodium.h>

#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "core/base58.h"
#include "core/secret_marking.h"
#include "core/extended_key.h"
#include "core/share_upgrade.h"
#include "core/stored_share.h"
#include "executor/src/bip340/family.h"
#include "executor/src/ecdsa/family.h"
#include "executor/src/ed25519/family.h"
#include "executor/src/ed25519_exportable/family.h"
#include "executor/src/family_operations.h"
#include "executor/src/sr25519/family.h"
#include "frost/ed25519_derivation.h"
#include "frost/exportable_key.h"
#include "executor/src/bindings/nodejs/runtime/runtime.h"
#include "frost/sr25519_derivation.h"
#include "test/support/child_process.h"
#include "test/support/frame_scan.h"
#include "test/support/freed_blocks.h"
#include "test/support/held_workers.h"
#include "test/support/helpers.h"
#include "test/support/room_runs.h"
#include "transport/tests/relay_test_support.h"

KELDO_WATCH_FREED_BLOCKS()

namespace keldo::runner {
namespace {

namespace asio = boost::asio;
using keldo::test::count;
using keldo::test::LocalRelay;
using keldo::test::SecretSweep;

template <class T>
using Outcome = Result<T, ExecutorError>;
template <class T>
using Operation = test::RoomOperation<Outcome<T>>;

// ---- the secrets of each kind of value -------------------------------------------------------------------

void watch_secret(SecretSweep& sweep, const std::string& name, const Secp256k1Scalar& s) {
  sweep.watch(name, s.to_bytes().bytes());
}
void watch_secret(SecretSweep& sweep, const std::string& name, const Ed25519Scalar& s) {
  sweep.watch(name, s.to_bytes().bytes());
}
void watch_secret(SecretSweep& sweep, const std::string& name, const KeyShareCore& share) {
  watch_secret(sweep, name, share.secret_share);
}
void watch_secret(SecretSweep& sweep, const std::string& name, const FrostEd25519KeyShare& share) {
  watch_secret(sweep, name, share.signing_share);
}
void watch_secret(SecretSweep& sweep, const std::string& name, const FrostSr25519KeyShare& share) {
  watch_secret(sweep, name, share.signing_share);
}
void watch_secret(SecretSweep& sweep, const std::string& name, const ExportableEd25519KeyShare& share) {
  watch_secret(sweep, name + " preimage", share.preimage_share.secret_share);
  watch_secret(sweep, name, share.key_share.signing_share);
}
void watch_secret(SecretSweep& sweep, const std::string& name, const EcdsaKeyShare& share) {
  watch_secret(sweep, name, share.core);
  if (!share.mul_setup) return;
  // The multiplication set-up's first and middle 32 bytes per counterparty.
  for (const auto& [id, block] : share.mul_setup->map_a) {
    sweep.watch_exact(name + " mul setup a " + to_string(id), ByteSpan(block.bytes()).subspan(0, 32));
    sweep.watch_exact(name + " mul setup a' " + to_string(id), ByteSpan(block.bytes()).subspan(MUL_SETUP_A_SIZE / 2, 32));
  }
  for (const auto& [id, block] : share.mul_setup->map_b) {
    sweep.watch_exact(name + " mul setup b " + to_string(id), ByteSpan(block.bytes()).subspan(0, 32));
    sweep.watch_exact(name + " mul setup b' " + to_string(id), ByteSpan(block.bytes()).subspan(MUL_SETUP_B_SIZE / 2, 32));
  }
}
void watch_secret(SecretSweep& sweep, const std::string& name, const LegacyEcdsaCore& share) {
  watch_secret(sweep, name, share.secret_share);
}
void watch_secret(SecretSweep& sweep, const std::string& name, const LegacyEcdsaCoreWithChainCode& share) {
  watch_secret(sweep, name, share.secret_share);
}
void watch_secret(SecretSweep& sweep, const std::string& name, const LegacyEd25519Core& share) {
  watch_secret(sweep, name, share.signing_share);
}
void watch_secret(SecretSweep& sweep, const std::string& name, const LegacyEd25519CoreWithChainCode& share) {
  watch_secret(sweep, name, share.signing_share);
}
template <class... V>
void watch_secret(SecretSweep& sweep, const std::string& name, const std::variant<V...>& share) {
  std::visit([&](const auto& s) { watch_secret(sweep, name, s); }, share);
}
void watch_secret(SecretSweep& sweep, const std::string& name, const TransportKeypair& keypair) {
  sweep.watch(name + " transport key", keypair.secret().bytes());
}
template <class S>
void watch_secret(SecretSweep& sweep, const std::string& name, const StorableSecretShare<S>& share) {
  watch_secret(sweep, name, share.key_share);
  watch_secret(sweep, name, share.transport_keypair);
}

// A text the test itself makes from a secret: wiped before its storage goes back, so that only the code under
// test can leave copies.
struct WipedText {
  std::string text;
  WipedText() = default;
  explicit WipedText(std::string t) : text(std::move(t)) {}
  WipedText(const WipedText&) = delete;
  WipedText& operator=(WipedText&& other) noexcept {
    wipe();
    text = std::move(other.text);
    return *this;
  }
  ~WipedText() { wipe(); }
  void wipe() { secure_wipe(text.data(), text.size()); }
};

// ---- the families as the sweep runs them -------------------------------------------------------------------

PrivateKeyInput seed_input(std::uint8_t fill) {
  PrivateKeyInput input;
  input.kind = PrivateKeyInput::Kind::Seed;
  input.bytes.bytes().fill(fill);
  return input;
}

SecretArray<32> filled(std::uint8_t fill) {
  SecretArray<32> out;
  out.bytes().fill(fill);
  return out;
}

// The extended-key exports of a secp256k1 key: its xprv text, read back, and a child's private key as hex.
void secp256k1_exports(SecretSweep* sweep, const ExtendedPrivateKey& key) {
  WipedText xprv(encode_extended_private_key(key));
  auto parsed = parse_xprv(xprv.text);
  ASSERT_TRUE(parsed);
  const std::uint32_t path[] = {1, 2};
  auto child = derive_child_private(*parsed, path);
  ASSERT_TRUE(child);
  WipedText child_hex(to_hex(child->secret_key.to_bytes().bytes()));
  if (sweep != nullptr) {
    sweep->watch_text("xprv", xprv.text);
    watch_secret(*sweep, "child private key", child->secret_key);
  }
}

void ed25519_exports(SecretSweep* sweep, const Ed25519ExtendedPrivateKey& key) {
  WipedText sprv(encode_ed25519_extended_private_key(key));
  auto parsed = parse_sprv(sprv.text);
  ASSERT_TRUE(parsed);
  const Ed25519ExtendedPublicKey public_key{Ed25519Point::mul_base(parsed->secret_key).to_bytes(), parsed->chain_code,
                                            parsed->depth, parsed->parent_fingerprint, parsed->child_number};
  const std::uint32_t path[] = {1, 2};
  auto derived = derive_child_ed25519(public_key, path);
  ASSERT_TRUE(derived);
  const Ed25519Scalar child = parsed->secret_key + derived->tweak;
  WipedText child_hex(to_hex(child.to_bytes().bytes()));
  if (sweep != nullptr) {
    sweep->watch_text("sprv", sprv.text);
    watch_secret(*sweep, "child private key", child);
  }
}

struct EcdsaCase {
  using F = EcdsaFamily;
  static constexpr const char* name = "ECDSA";
  static constexpr std::uint8_t key_seed = 61;
  static F::Message message() { return ByteArray<32>{7}; }
  static F::Path path() { return {0, 7}; }
  static F::PrivateKey private_key() { return filled(0x11); }
  static std::string format(const StoredShare<F>& s) { return format_ecdsa_share(s); }
  static auto parse(std::string_view text) { return parse_ecdsa_share(text); }
  static void watch_exported(SecretSweep& sweep, const std::string& n, const F::ExportedKey& key) {
    watch_secret(sweep, n, key.secret_key);
  }
  static void exports(SecretSweep* sweep, const F::ExportedKey& key) { secp256k1_exports(sweep, key); }
  // The share as version 1 wrote it.
  static std::optional<StoredShare<F>> version_one(const StoredShare<F>& s) {
    const KeyShareCore& c = std::get<EcdsaKeyShare>(s.key_share).core;
    return StoredShare<F>{LegacyEcdsaCore{c.secret_share, c.public_key, c.party_id, c.threshold, c.party_count},
                          s.transport_keypair, s.partyid_pubkey_map};
  }
};

struct Ed25519Case {
  using F = Ed25519Family;
  static constexpr const char* name = "Ed25519";
  static constexpr std::uint8_t key_seed = 71;
  static F::Message message() { return test::text("ed25519 sweep"); }
  static F::Path path() { return {0, 7}; }
  static F::PrivateKey private_key() { return seed_input(0x22); }
  static std::string format(const StoredShare<F>& s) { return format_ed25519_share(s); }
  static auto parse(std::string_view text) { return parse_ed25519_share(text); }
  static void watch_exported(SecretSweep& sweep, const std::string& n, const F::ExportedKey& key) {
    watch_secret(sweep, n, key.secret_key);
  }
  static void exports(SecretSweep* sweep, const F::ExportedKey& key) { ed25519_exports(sweep, key); }
  static std::optional<StoredShare<F>> version_one(const StoredShare<F>& s) {
    const FrostEd25519KeyShare& c = std::get<FrostEd25519KeyShare>(s.key_share);
    return StoredShare<F>{LegacyEd25519Core{c.group_public_key, c.signing_share, c.party_id, c.party_count, c.threshold},
                          s.transport_keypair, s.partyid_pubkey_map};
  }
};

struct ExportableCase {
  using F = ExportableEd25519Family;
  static constexpr const char* name = "exportable Ed25519";
  static constexpr std::uint8_t key_seed = 81;
  static F::Message message() { return test::text("exportable sweep"); }
  static F::Path path() { return {}; }
  static F::PrivateKey private_key() { return filled(0x33); }
  static std::string format(const StoredShare<F>& s) { return format_exportable_ed25519_share(s); }
  static auto parse(std::string_view text) { return parse_exportable_ed25519_share(text); }
  static void watch_exported(SecretSweep& sweep, const std::string& n, const F::ExportedKey& key) {
    sweep.watch(n + " seed", key.preimage.bytes());
    watch_secret(sweep, n, key.signing_scalar);
  }
  static void exports(SecretSweep* sweep, const F::ExportedKey& key) {
    WipedText seed_hex(to_hex(key.preimage.bytes()));
    if (sweep != nullptr) sweep->watch_text("seed hex", seed_hex.text);
  }
  static std::optional<StoredShare<F>> version_one(const StoredShare<F>&) { return std::nullopt; }
};

struct Sr25519Case {
  using F = Sr25519Family;
  static constexpr const char* name = "sr25519";
  static constexpr std::uint8_t key_seed = 91;
  static F::Message message() { return test::text("sr25519 sweep"); }
  static F::Path path() { return {"soft", "7"}; }
  static F::PrivateKey private_key() { return seed_input(0x44); }
  static std::string format(const StoredShare<F>& s) { return format_sr25519_share(s); }
  static auto parse(std::string_view text) { return parse_sr25519_share(text); }
  static void watch_exported(SecretSweep& sweep, const std::string& n, const F::ExportedKey& key) {
    watch_secret(sweep, n, key.scalar);
  }
  // The key's hex, and a child's private key along soft junctions, as the private-key derivation makes it.
  static void exports(SecretSweep* sweep, const F::ExportedKey& key) {
    WipedText hex(to_hex(key.scalar.to_bytes().bytes()));
    const std::string junctions[] = {"soft", "7"};
    auto derived = hdkd_soft_derive(RistrettoPoint::mul_base(key.scalar), junctions);
    ASSERT_TRUE(derived);
    const RistrettoScalar child = key.scalar + derived->tweak;
    WipedText child_hex(to_hex(child.to_bytes().bytes()));
    if (sweep != nullptr) watch_secret(*sweep, "child private key", child);
  }
  static std::optional<StoredShare<F>> version_one(const StoredShare<F>&) { return std::nullopt; }
};

struct Bip340Case {
  using F = Bip340Family;
  static constexpr const char* name = "BIP-340";
  static constexpr std::uint8_t key_seed = 101;
  static F::Message message() { return Bip340SignInput{test::text("bip340 sweep"), std::nullopt}; }
  static F::Path path() { return {0, 7}; }
  static F::PrivateKey private_key() { return filled(0x55); }
  static std::string format(const StoredShare<F>& s) { return format_bip340_share(s); }
  static auto parse(std::string_view text) { return parse_bip340_share(text); }
  static void watch_exported(SecretSweep& sweep, const std::string& n, const F::ExportedKey& key) {
    watch_secret(sweep, n, key.secret_key);
  }
  static void exports(SecretSweep* sweep, const F::ExportedKey& key) { secp256k1_exports(sweep, key); }
  static std::optional<StoredShare<F>> version_one(const StoredShare<F>&) { return std::nullopt; }
};

// ---- the table ----------------------------------------------------------------------------------------------

// What a step left on the workers' stacks and in coroutine frames.
struct StackAndFrameCounts {
  std::size_t threads = 0;          // worker stacks read whole
  std::size_t stack_bytes = 0;      // their bytes
  std::size_t frames_released = 0;  // frames looked at as they were given back, cleared
  std::size_t frames_live = 0;      // frames alive at the step's end, looked at then
  std::size_t stack_hits = 0;
  std::size_t frame_hits = 0;
};

struct Row {
  std::string family;
  std::string step;
  SecretSweep::Counts counts;
  StackAndFrameCounts kept{};
};

std::vector<Row>& table() {
  static std::vector<Row> rows;
  return rows;
}

std::string table_text() {
  std::ostringstream out;
  out << "| family | step | blocks seen | MiB seen | secrets watched | of them marked by the code | needles | "
         "held at most (MiB) | evicted before the rescan | hits |\n|---|---|---:|---:|---:|---:|---:|---:|---:|---:|\n";
  const auto mib = [](std::size_t bytes) { return static_cast<double>(bytes) / (1024.0 * 1024.0); };
  for (const Row& r : table()) {
    out << "| " << r.family << " | " << r.step << " | " << r.counts.blocks << " | " << std::fixed
        << std::setprecision(1) << mib(r.counts.bytes) << " | " << r.counts.secrets << " | " << r.counts.marked
        << " | " << r.counts.needles << " | " << mib(r.counts.held_peak_bytes) << " | " << r.counts.evicted_unchecked
        << " | " << r.counts.hits << " |\n";
  }
  return out.str();
}

std::string stack_and_frame_table_text() {
  std::ostringstream out;
  out << "| family | step | worker stacks read (MiB) | frames given back | frames alive | secrets watched | stack hits | "
         "frame hits |\n|---|---|---:|---:|---:|---:|---:|---:|\n";
  for (const Row& r : table()) {
    if (r.kept.threads == 0) continue;  // the freed-block control
    out << "| " << r.family << " | " << r.step << " | " << r.kept.threads << " (" << std::fixed << std::setprecision(1)
        << static_cast<double>(r.kept.stack_bytes) / (1024.0 * 1024.0) << ") | " << r.kept.frames_released << " | "
        << r.kept.frames_live << " | " << r.counts.secrets << " | " << r.kept.stack_hits << " | " << r.kept.frame_hits
        << " |\n";
  }
  return out.str();
}

class PrintTable : public ::testing::Environment {
 public:
  void TearDown() override {
    if (table().empty()) return;
    std::cout << "\nFreed-block sweep\n" << table_text() << "\nWorker stacks and coroutine frames\n"
              << stack_and_frame_table_text() << std::flush;
  }
};
const auto* const print_table = ::testing::AddGlobalTestEnvironment(new PrintTable);

// ---- the life cycle -------------------------------------------------------------------------------------------

// The most freed memory held back for a rescan; a step frees up to about 100 MiB (a refresh with a hostile peer).
constexpr std::size_t KEPT_BYTES = std::size_t{128} << 20;

template <class C>
class LifeCycleSweep : public ::testing::Test {
 protected:
  using F = typename C::F;
  using Share = StoredShare<F>;

  void SetUp() override {
    if (!test::full_sweep_available()) {
      GTEST_SKIP() << "the sweep needs every free seen: glibc without AddressSanitizer (the g++ build runs it)";
    }
  }

  // Every party at once in a room of its own.
  template <class T>
  std::vector<Outcome<T>> run(const std::vector<Operation<T>>& parties) {
    return test::run_in_one_room<Outcome<T>>(host_, parties, [this] { return runtime_->executor(); });
  }

  // Reads every worker's whole stack, with the workers held, and every frame alive now, for the secrets
  // watched so far; the frames given back since the last look were looked at then.
  StackAndFrameCounts look_at_stacks_and_frames(std::vector<std::string>& found) {
    StackAndFrameCounts counts;
    std::vector<std::uint8_t> copy;
    test::with_workers_held(runtime_->lane_executors(), [&](const std::vector<test::StackBounds>& stacks) {
      for (const test::StackBounds& stack : stacks) {
        test::copy_stack(stack, copy);
        ++counts.threads;
        counts.stack_bytes += copy.size();
        for (std::string& f : sweep_->find_in(copy.data(), copy.size())) found.push_back("a worker's stack holds " + f);
        secure_wipe(copy.data(), copy.size());
      }
      counts.stack_hits = found.size();
      counts.frames_live = frames_->scan_live(found);
    });
    for (std::string& f : frames_->take_found()) found.push_back(std::move(f));
    const test::FrameScan::Counts frames = frames_->counts();
    counts.frames_released = frames.released - last_frames_.released;
    counts.frame_hits = found.size() - counts.stack_hits;
    last_frames_ = frames;
    return counts;
  }

  static PartyKeySet others_of(const std::vector<TransportKeypair>& keys, std::size_t i) {
    PartyKeySet others;
    for (std::size_t j = 0; j < keys.size(); ++j) {
      if (j != i) others.insert(keys[j].public_key());
    }
    return others;
  }

  // Key generation's parties: every family's own, but the exportable one's, where the first party samples the
  // key and the others receive it.
  std::vector<Operation<Share>> keygen_parties(const std::vector<TransportKeypair>& keys, std::uint16_t t) {
    std::vector<Operation<Share>> parties;
    const NumberOfParties n = count(keys.size());
    for (std::size_t i = 0; i < keys.size(); ++i) {
      parties.push_back([this, &keys, i, n, t](RoomId room) {
        if constexpr (KeyGeneratingFamily<F>) {
          return keygen_op<F>(room, host_, n, count(t), keys[i], others_of(keys, i));
        } else if (i == 0) {
          return exportable_sample_key_op(room, host_, n, count(t), keys[i], others_of(keys, i));
        } else {
          return exportable_receive_key_op(room, host_, n, count(t), keys[i], others_of(keys, i));
        }
      });
    }
    return parties;
  }

  void sign(const std::vector<const Share*>& signers) {
    std::vector<Operation<typename F::Signature>> parties;
    for (const Share* share : signers) {
      parties.push_back([this, share](RoomId room) { return sign_op<F>(room, host_, *share, C::message(), C::path()); });
    }
    auto outcomes = test::successes(run(parties), signers.size());
    for (const auto& o : outcomes) EXPECT_EQ(o, outcomes.front());
  }

  void watch_shares(const std::string& step, const std::vector<Share>& shares) {
    for (std::size_t i = 0; i < shares.size(); ++i) watch_secret(*sweep_, step + " share " + std::to_string(i + 1), shares[i]);
  }

  // Ends a step: its row holds the blocks and hits since the last one and the secrets watched so far.
  void step(const std::string& name) {
    sweep_->rescan();
    const SecretSweep::Counts now = sweep_->counts();
    std::vector<std::string> found;
    const StackAndFrameCounts kept = look_at_stacks_and_frames(found);
    table().push_back(Row{C::name, name, since_last(now), kept});
    if (now.hits != last_.hits) ADD_FAILURE() << C::name << ", " << name << ":\n" << sweep_->report();
    // The hold is sized for the largest step; a block evicted unchecked means it no longer is.
    if (now.evicted_unchecked != last_.evicted_unchecked) {
      ADD_FAILURE() << C::name << ", " << name << ": " << now.evicted_unchecked - last_.evicted_unchecked
                    << " freed blocks left the hold before the rescan (raise KEPT_BYTES)";
    }
    for (const std::string& f : found) ADD_FAILURE() << C::name << ", " << name << ": " << f;
    last_ = now;
  }

  // A row's counts: blocks, bytes, hits and evictions of the step; secrets, needles and the hold's peak as they
  // stand.
  SecretSweep::Counts since_last(const SecretSweep::Counts& now) const {
    SecretSweep::Counts row = now;
    row.blocks = now.blocks - last_.blocks;
    row.bytes = now.bytes - last_.bytes;
    row.hits = now.hits - last_.hits;
    row.evicted_unchecked = now.evicted_unchecked - last_.evicted_unchecked;
    return row;
  }

  // The operation again with one party hostile (the test build's hook rewrites, replays, misaddresses or drops
  // one of its messages), once per fault: whatever each party ends with, nothing secret is left behind. The
  // shares that parties still make are watched from then on.
  template <class T>
  void with_a_hostile_peer(const std::string& operation, const X25519PublicKey& hostile,
                           const std::vector<Operation<T>>& parties) {
    static constexpr const char* faults[] = {"rewrite,0", "rewrite,2", "rewrite,5",    "rewrite,11",
                                             "rewrite,23", "replay,3", "misaddress,7", "drop,1"};
    std::size_t failed = 0;
    for (const char* fault : faults) {
      transport::test::ScopedEnv plan("KELDO_TEST_HOSTILE", to_hex(hostile) + "," + fault);
      auto outcomes = run(parties);
      EXPECT_EQ(outcomes.size(), parties.size()) << operation << ", " << fault << ": a party did not settle";
      for (std::size_t i = 0; i < outcomes.size(); ++i) {
        if (!outcomes[i]) {
          ++failed;
          continue;
        }
        if constexpr (std::is_same_v<T, Share>) {
          watch_secret(*sweep_, operation + " (" + fault + ") share " + std::to_string(i + 1), *outcomes[i]);
        }
      }
    }
    // The faults must have bitten somewhere, or this would only repeat the clean runs.
    EXPECT_GT(failed, 0u) << operation;
    step(operation + ", a hostile peer (8 faults)");
  }

  void life_cycle();

  void control();

  LocalRelay relay_;
  transport::HostAddress host_ = *transport::HostAddress::parse(relay_.host());
  std::unique_ptr<SecretSweep> sweep_;
  SecretSweep::Counts last_;
  // Ended in this order: the runtime (its frames are given back as it stops), the frame watch, the sweep.
  std::unique_ptr<test::FrameScan> frames_;
  test::FrameScan::Counts last_frames_;
  std::unique_ptr<bindings::nodejs::Runtime> runtime_;
};

// Leaves `secret` in a frame `depth` bytes below the caller's, and returns.
[[gnu::noinline]] void leave_on_stack(const Bytes* secret, std::size_t depth) {
  auto* frame = static_cast<std::uint8_t*>(alloca(depth));
  std::memcpy(frame, secret->data(), secret->size());
  __asm__ __volatile__("" : : "r"(frame) : "memory");
}

// Holds the secret in its frame until the timer is cancelled.
asio::awaitable<void> hold_until_cancelled(const Bytes* secret, asio::steady_timer* timer) {
  std::array<std::uint8_t, 64> local{};
  std::memcpy(local.data(), secret->data(), secret->size());
  boost::system::error_code ignored;
  co_await timer->async_wait(asio::redirect_error(asio::use_awaitable, ignored));
  secure_wipe(local.data(), local.size());
}

// The control of the stacks and frames: a secret left on a worker's stack below what the runtime clears after
// each handler, and one held in a frame that is alive and waiting at the step's end. Both must be found.
template <class C>
void LifeCycleSweep<C>::control() {
  Bytes secret = test::marker_bytes(C::key_seed);
  sweep_->watch("control secret", secret);
  const auto lanes = runtime_->lane_executors();
  std::promise<void> left;
  asio::post(lanes.front(), [&] {
    leave_on_stack(&secret, STACK_WIPE_BYTES + (64 << 10));
    left.set_value();
  });
  left.get_future().get();
  asio::steady_timer timer(lanes.back(), std::chrono::hours(1));
  std::promise<void> holding;
  asio::co_spawn(lanes.back(), hold_until_cancelled(&secret, &timer), [&](std::exception_ptr) { holding.set_value(); });
  std::vector<std::string> found;
  const StackAndFrameCounts kept = look_at_stacks_and_frames(found);
  table().push_back(Row{C::name, "control: a secret left below the cleared stack and in a waiting frame",
                        SecretSweep::Counts{0, 0, sweep_->counts().secrets, 0}, kept});
  EXPECT_GT(kept.stack_hits, 0u) << "the look at the stacks missed a secret left there on purpose";
  EXPECT_GT(kept.frame_hits, 0u) << "the look at the frames missed a secret held in one on purpose";
  asio::post(lanes.back(), [&] { timer.cancel(); });
  holding.get_future().get();
  // Given back, the frame was cleared.
  found.clear();
  const StackAndFrameCounts after = look_at_stacks_and_frames(found);
  EXPECT_EQ(after.frame_hits, 0u) << (found.empty() ? "" : found.front());
  // The stack copy stays below the cleared depth until a deeper call: overwritten here for the next family.
  std::promise<void> overwritten;
  asio::post(lanes.front(), [&] {
    wipe_stack_below(STACK_WIPE_BYTES + (128 << 10));
    overwritten.set_value();
  });
  overwritten.get_future().get();
  secure_wipe(secret.data(), secret.size());
}

template <class C>
void LifeCycleSweep<C>::life_cycle() {
  const std::vector<TransportKeypair> keys = transport::test::keypairs(5, C::key_seed);
  // The blocks freed in a step are held until its end, when the secrets it made are known.
  sweep_ = std::make_unique<SecretSweep>(true, KEPT_BYTES, true);
  frames_ = std::make_unique<test::FrameScan>(*sweep_);
  last_frames_ = frames_->counts();
  runtime_ = std::make_unique<bindings::nodejs::Runtime>(bindings::nodejs::available_processors());
  // A first hold, before any secret exists: it calls functions of the threads library that this executable
  // binds lazily, and the resolver saves every vector register on the stack, after the clearing (the module
  // is bound at load, -z now). What a handler left in a register would be written there.
  test::with_workers_held(runtime_->lane_executors(), [](const std::vector<test::StackBounds>&) {});
  for (std::size_t i = 0; i < keys.size(); ++i) watch_secret(*sweep_, "party " + std::to_string(i + 1), keys[i]);
  last_ = sweep_->counts();

  // Key generation, 2 of 3, then two of the three sign along a path.
  const std::vector<TransportKeypair> first(keys.begin(), keys.begin() + 3);
  std::vector<Share> shares = test::successes(run(keygen_parties(first, 2)), 3);
  ASSERT_EQ(shares.size(), 3u);
  watch_shares("keygen", shares);
  step("key generation");
  for (const Share& s : {shares[0], shares[2]}) {
    auto derived = F::derive_for_signing(s.key_share, C::path());
    ASSERT_TRUE(derived);
    if constexpr (std::is_same_v<typename F::SigningKey, DerivedEcdsaShare>) {
      watch_secret(*sweep_, "derived share", derived->key_share.secret_share);
    } else if constexpr (std::is_same_v<typename F::SigningKey, DerivedEd25519Share>) {
      watch_secret(*sweep_, "derived share", derived->key_share);
    } else if constexpr (std::is_same_v<typename F::SigningKey, DerivedKeyShare>) {
      watch_secret(*sweep_, "derived share", derived->secret_share);
    } else {
      watch_secret(*sweep_, "derived share", *derived);
    }
  }
  sign({&shares[0], &shares[2]});
  step("signing under a path");

  // Refresh: new shares and transport keys for the same three.
  std::vector<Operation<Share>> refreshers;
  for (const Share& s : shares) refreshers.push_back([this, &s](RoomId room) { return refresh_op<F>(room, host_, s); });
  std::vector<Share> refreshed = test::successes(run(refreshers), 3);
  ASSERT_EQ(refreshed.size(), 3u);
  watch_shares("refreshed", refreshed);
  step("refresh");

  // Reshare 2-of-3 to 2-of-4: the three holders and a new party.
  PartyKeySet new_set;
  for (const Share& s : refreshed) new_set.insert(s.transport_keypair.public_key());
  new_set.insert(keys[3].public_key());
  std::vector<Operation<Share>> resharers;
  for (const Share& s : refreshed) {
    resharers.push_back([this, &s, new_set](RoomId room) {
      return reshare_remaining_party_op<F>(room, host_, count(2), s, new_set);
    });
  }
  resharers.push_back([this, &keys, new_set](RoomId room) {
    return reshare_new_party_op<F>(room, host_, count(2), keys[3], new_set);
  });
  std::vector<Share> reshared = test::successes(run(resharers), 4);
  ASSERT_EQ(reshared.size(), 4u);
  watch_shares("reshared", reshared);
  sign({&reshared[1], &reshared[3]});
  step("reshare, then signing");

  // Import of a known key by party 5 to parties 2 and 3; the key is watched from the start.
  const typename F::PrivateKey imported_key = C::private_key();
  {
    auto whole = F::import_one_party(imported_key);
    ASSERT_TRUE(whole);
    watch_secret(*sweep_, "imported key", *whole);
  }
  PartyKeySet recipients_keys = {keys[1].public_key(), keys[2].public_key()};
  PartyKeySet all_keys = recipients_keys;
  all_keys.insert(keys[4].public_key());
  std::vector<Operation<Share>> importers;
  importers.push_back([this, &keys, &imported_key, recipients_keys](RoomId room) {
    return import_importer_op<F>(room, host_, count(2), imported_key, keys[4], recipients_keys);
  });
  for (std::size_t i : {1u, 2u}) {
    importers.push_back([this, &keys, i, all_keys](RoomId room) {
      return import_recipient_op<F>(room, host_, count(2), keys[i], all_keys);
    });
  }
  std::vector<Share> imported = test::successes(run(importers), 3);
  ASSERT_EQ(imported.size(), 3u);
  watch_shares("imported", imported);
  step("import");

  // The imported key extracted to its third holder, online; then offline from two records.
  const X25519PublicKey export_id = imported[2].transport_keypair.public_key();
  std::vector<Operation<std::optional<typename F::ExportedKey>>> extractors;
  for (std::size_t i : {0u, 2u}) {
    extractors.push_back([this, &imported, i, export_id](RoomId room) {
      return extract_op<F>(room, host_, imported[i], export_id);
    });
  }
  auto extracted = test::successes(run(extractors), 2);
  ASSERT_EQ(extracted.size(), 2u);
  ASSERT_TRUE(extracted[1]);
  step("online extraction");
  auto offline = F::offline_extract({imported[0], imported[1]});
  ASSERT_TRUE(offline) << executor_error_message(offline.error());
  // The key generation's key, offline from two reshared records: known from here on.
  auto generated = F::offline_extract({reshared[0], reshared[2]});
  ASSERT_TRUE(generated) << executor_error_message(generated.error());
  C::watch_exported(*sweep_, "generated key", *generated);
  step("offline extraction");

  // Every private and extended-key export of both keys: once to learn their texts and child keys, then again
  // with those watched.
  C::exports(sweep_.get(), *offline);
  C::exports(sweep_.get(), *generated);
  step("exports (first, texts learnt)");
  C::exports(nullptr, *offline);
  C::exports(nullptr, *generated);
  step("exports");

  // The records as stored, written and read back, and a version-1 record upgraded.
  for (const std::vector<Share>* set : {&shares, &refreshed, &reshared, &imported}) {
    for (const Share& s : *set) {
      WipedText text(C::format(s));
      auto parsed = C::parse(text.text);
      ASSERT_TRUE(parsed);
      EXPECT_EQ(*parsed, s);
    }
  }
  step("records written and read");
  if (auto v1 = C::version_one(reshared[0])) {
    WipedText text(C::format(*v1));
    auto parsed = C::parse(text.text);
    ASSERT_TRUE(parsed);
    auto current = F::current(parsed->key_share);
    ASSERT_TRUE(current);
    auto derived = F::derive_for_signing(parsed->key_share, C::path());
    ASSERT_TRUE(derived);
    step("version-1 record upgraded");
  }

  // Each networked operation once more per fault of a hostile party. A dropped message is waited for 1 s.
  {
    transport::test::ScopedEnv short_frames("KELDO_TEST_FRAME_TIMEOUT_MS", "1000");
    const X25519PublicKey hostile = reshared[1].transport_keypair.public_key();
    std::vector<Operation<typename F::Signature>> signers;
    for (const Share* s : {&reshared[1], &reshared[3]}) {
      signers.push_back([this, s](RoomId room) { return sign_op<F>(room, host_, *s, C::message(), C::path()); });
    }
    with_a_hostile_peer("signing", hostile, signers);
    std::vector<Operation<Share>> refreshing;
    for (const Share& s : reshared) refreshing.push_back([this, &s](RoomId room) { return refresh_op<F>(room, host_, s); });
    with_a_hostile_peer("refresh", hostile, refreshing);
    // Back to 2-of-3 without party 1.
    PartyKeySet smaller;
    for (std::size_t i = 1; i < 4; ++i) smaller.insert(reshared[i].transport_keypair.public_key());
    std::vector<Operation<Share>> resharing;
    for (std::size_t i = 1; i < 4; ++i) {
      resharing.push_back([this, &reshared, i, smaller](RoomId room) {
        return reshare_remaining_party_op<F>(room, host_, count(2), reshared[i], smaller);
      });
    }
    with_a_hostile_peer("reshare", hostile, resharing);
    std::vector<Operation<std::optional<typename F::ExportedKey>>> extracting;
    for (std::size_t i : {0u, 2u}) {
      extracting.push_back([this, &imported, i, export_id](RoomId room) {
        return extract_op<F>(room, host_, imported[i], export_id);
      });
    }
    with_a_hostile_peer("online extraction", imported[0].transport_keypair.public_key(), extracting);
    with_a_hostile_peer("import", keys[1].public_key(), importers);
    with_a_hostile_peer("key generation", first[1].public_key(), keygen_parties(first, 2));
  }

  // The control: the hex of a share, freed without a wipe. Each family has its own transport keys, so this copy
  // cannot turn up in the next family's sweep.
  {
    const std::size_t before = sweep_->hits();
    { const std::string copy = C::format(shares[1]); }
    sweep_->rescan();
    const SecretSweep::Counts now = sweep_->counts();
    table().push_back(Row{C::name, "control: a record's hex freed unwiped", since_last(now)});
    EXPECT_GT(sweep_->hits(), before) << "the sweep missed a copy freed on purpose";
    last_ = now;
  }
  control();
  runtime_.reset();
  frames_.reset();
  sweep_.reset();
}

using Cases = ::testing::Types<EcdsaCase, Ed25519Case, ExportableCase, Sr25519Case, Bip340Case>;
struct CaseNames {
  template <class C>
  static std::string GetName(int) {
    std::string n = C::name;
    for (char& c : n) {
      if (c == ' ' || c == '-') c = '_';
    }
    return n;
  }
};
TYPED_TEST_SUITE(LifeCycleSweep, Cases, CaseNames);

TYPED_TEST(LifeCycleSweep, NoSecretInFreedMemory) { this->life_cycle(); }

// The control of the life cycle's look at the stacks, with nothing planted: the same key generation on workers
// that clear their stacks as they go quiet, then on workers that do not. The exportable family's leaves its
// executors' generator keys on the workers' stacks, about 25 KiB below a worker's loop: each executor handle
// keys its generator with BLAKE3 under that key (ExecutorRng), and BLAKE3's dead frames keep the key's words
// (clearing 4 KiB below the generator's constructor removes them). No later handler of the operation reaches
// that deep; the other families' later handlers happen to overwrite what theirs leave before the step ends.
// Found without the clearing, gone with it: the look reads the right memory, and the clearing empties it.
class StacksWithoutTheClearing : public LifeCycleSweep<ExportableCase> {
 protected:
  StackAndFrameCounts key_generation(std::size_t clearing, const std::string& name) {
    const std::vector<TransportKeypair> keys = transport::test::keypairs(3, 111);
    sweep_ = std::make_unique<SecretSweep>(true, KEPT_BYTES, true);
    frames_ = std::make_unique<test::FrameScan>(*sweep_);
    last_frames_ = frames_->counts();
    runtime_ = std::make_unique<bindings::nodejs::Runtime>(bindings::nodejs::available_processors(),
                                                          bindings::nodejs::WORKER_STACK_SIZE, clearing);
    test::with_workers_held(runtime_->lane_executors(), [](const std::vector<test::StackBounds>&) {});
    std::vector<Share> shares = test::successes(run(keygen_parties(keys, 2)), 3);
    EXPECT_EQ(shares.size(), 3u);
    watch_shares("keygen", shares);
    for (std::size_t i = 0; i < keys.size(); ++i) watch_secret(*sweep_, "party " + std::to_string(i + 1), keys[i]);
    std::vector<std::string> found;
    const StackAndFrameCounts kept = look_at_stacks_and_frames(found);
    table().push_back(Row{ExportableCase::name, name, sweep_->counts(), kept});
    for (const std::string& f : found) std::cout << "  " << name << ": " << f << "\n";
    // What the workers that do not clear left is overwritten here, for the runtimes after this one.
    std::vector<std::future<void>> wiped;
    for (const auto& lane : runtime_->lane_executors()) {
      auto done = std::make_shared<std::promise<void>>();
      wiped.push_back(done->get_future());
      asio::post(lane, [done] {
        wipe_stack_below(STACK_WIPE_BYTES + (128 << 10));
        done->set_value();
      });
    }
    for (auto& w : wiped) w.get();
    runtime_.reset();
    frames_.reset();
    sweep_.reset();
    return kept;
  }
};

TEST_F(StacksWithoutTheClearing, KeepSecretsThatTheLookFinds) {
  const StackAndFrameCounts cleared = key_generation(STACK_WIPE_BYTES, "control: key generation, stacks cleared");
  EXPECT_EQ(cleared.stack_hits, 0u);
  const StackAndFrameCounts kept = key_generation(0, "control: key generation, stacks not cleared");
  EXPECT_GT(kept.stack_hits, 0u) << "without the clearing the look at the stacks found nothing";
}

// ---- the sweep itself ---------------------------------------------------------------------------------------

// Each way a block goes back, with a copy in it on purpose, and one wiped: the sweep finds the copy in every
// form it watches, and nothing in the wiped block.
TEST(SecretSweep, FindsCopiesFreedEveryWay) {
  if (!test::full_sweep_available()) GTEST_SKIP() << "the sweep needs every free seen: glibc without AddressSanitizer";
  const Bytes secret = test::marker_bytes(0xC3);
  const ByteArray<32> key = [&] {
    ByteArray<32> k{};
    std::copy_n(secret.begin(), 32, k.begin());
    return k;
  }();
  struct Case {
    const char* how;
    std::function<void()> free_a_copy;
    std::size_t hits;
  };
  const auto put = [](void* block, ByteSpan bytes, std::size_t at) {
    std::memcpy(static_cast<std::uint8_t*>(block) + at, bytes.data(), bytes.size());
  };
  const Case cases[] = {
      {"malloc, free", [&] { void* b = std::malloc(100); put(b, key, 3); std::free(b); }, 1},
      {"new[], delete[] (unsized)", [&] { auto* b = new std::uint8_t[100]; put(b, key, 60); delete[] b; }, 1},
      {"std::vector (sized delete)", [&] { Bytes b(key.begin(), key.end()); }, 1},
      {"aligned new and delete",
       [&] {
         void* b = ::operator new(256, std::align_val_t{64});
         put(b, key, 200);
         ::operator delete(b, std::align_val_t{64});
       },
       1},
      {"aligned_alloc, free (a coroutine frame)", [&] { void* b = std::aligned_alloc(64, 128); put(b, key, 0); std::free(b); }, 1},
      {"realloc that moves", [&] {
         void* b = std::malloc(40);
         put(b, key, 0);
         void* moved = std::realloc(b, 1 << 20);
         secure_wipe(moved, 40);
         std::free(moved);
       }, 1},
      {"OpenSSL's free", [&] { void* b = OPENSSL_malloc(64); put(b, key, 1); OPENSSL_free(b); }, 1},
      {"libsodium's sodium_bin2hex, then free",
       [&] {
         char* b = static_cast<char*>(std::malloc(65));
         sodium_bin2hex(b, 65, key.data(), key.size());
         std::free(b);
       },
       1},
      {"hex, in a string", [&] { std::string h = to_hex(key); }, 1},
      {"upper-case hex", [&] {
         std::string h = to_hex(key);
         for (char& ch : h) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
       }, 1},
      {"a 16-byte piece, on its own", [&] { Bytes b(key.begin() + 9, key.begin() + 25); }, 1},
      {"a 16-byte piece reversed", [&] { Bytes b(key.rbegin() + 3, key.rbegin() + 19); }, 1},
      {"the hex of an 8-byte piece", [&] { std::string h = to_hex(ByteSpan(key).subspan(20, 8)); }, 1},
      {"hex of the reversed bytes", [&] {
         ByteArray<32> r{};
         std::reverse_copy(key.begin(), key.end(), r.begin());
         std::string h = to_hex(r);
         secure_wipe(r.data(), r.size());
       }, 1},
      {"Base58 text", [&] { std::string b = base58_encode(secret); }, 1},
      {"a wiped SecretBytes", [&] { SecretBytes b(Bytes(key.begin(), key.end())); }, 0},
  };
  for (const Case& c : cases) {
    SecretSweep sweep;
    sweep.watch("key", key);
    {
      const std::string b58 = base58_encode(secret);
      sweep.watch_text("key text", b58);
    }
    const SecretSweep::Counts before = sweep.counts();
    c.free_a_copy();
    EXPECT_EQ(sweep.hits() - before.hits, c.hits) << c.how << "\n" << sweep.report();
    EXPECT_GT(sweep.seen(), before.blocks) << c.how;
  }
}

// A secret marked by the code (ct::secret) is watched in every form while a sweep asks for marks, and only
// then; a value whose bytes are mostly alike is not, since its pieces would match by chance.
TEST(SecretSweep, WatchesWhatTheCodeMarks) {
  if (!test::full_sweep_available()) GTEST_SKIP() << "the sweep needs every free seen: glibc without AddressSanitizer";
#if !defined(KELDO_SECRET_WATCH)
  GTEST_SKIP() << "the marks tell the sweep only in a test build";
#endif
  const Bytes marked = test::marker_bytes(0x5A);
  const Bytes unmarked = test::marker_bytes(0x6B);
  const ByteArray<32> mostly_zero{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 7};
  {
    SecretSweep sweep(true, 0, true);
    ct::secret(ByteSpan(marked).first(32), "a test's marked value");
    ct::secret(mostly_zero, "a small scalar");
    EXPECT_EQ(sweep.counts().marked, 2u);
    { Bytes copy(marked.begin() + 4, marked.begin() + 24); }
    EXPECT_EQ(sweep.hits(), 1u) << "a piece of a marked value was missed";
    { std::string hex = to_hex(ByteSpan(marked).first(32)); }
    EXPECT_EQ(sweep.hits(), 2u) << "the hex of a marked value was missed";
    { Bytes zeros(64, 0); }
    EXPECT_EQ(sweep.hits(), 2u) << "a mostly-zero value matched zeros:\n" << sweep.report();
  }
  {
    // Without asking for marks, a sweep learns nothing from them.
    SecretSweep sweep(true, 0, false);
    ct::secret(ByteSpan(unmarked).first(32), "a test's marked value");
    { Bytes copy(unmarked.begin(), unmarked.begin() + 32); }
    EXPECT_EQ(sweep.counts().secrets, 0u);
    EXPECT_EQ(sweep.hits(), 0u);
  }
  // With no sweep at all a mark is only the memcheck mark.
  ct::secret(ByteSpan(unmarked).first(32), "a test's marked value");
}

// A copy freed before its secret is watched is found in the held blocks by the rescan, once; a block given
// back to the heap before then is not, and is counted as evicted unchecked.
TEST(SecretSweep, RescanFindsCopiesFreedBeforeTheSecretWasKnown) {
  if (!test::full_sweep_available()) GTEST_SKIP() << "the sweep needs every free seen: glibc without AddressSanitizer";
  const Bytes secret = test::marker_bytes(0xD4);
  SecretSweep sweep(true, 1 << 20);
  { Bytes copy(secret.begin(), secret.end()); }
  EXPECT_EQ(sweep.hits(), 0u);
  sweep.watch("secret", secret);
  sweep.rescan();
  EXPECT_EQ(sweep.hits(), 1u) << "the rescan missed a held copy";
  sweep.rescan();
  EXPECT_EQ(sweep.hits(), 1u) << "a rescan looks only for needles added since the last";
  EXPECT_EQ(sweep.counts().evicted_unchecked, 0u);
  // Past the held bytes: the oldest blocks go back to the heap unexamined.
  const Bytes other = test::marker_bytes(0xE5);
  { Bytes copy(other.begin(), other.end()); }
  for (int i = 0; i < 40; ++i) Bytes filler(64 << 10, 0);
  sweep.watch("other", other);
  sweep.rescan();
  EXPECT_EQ(sweep.hits(), 1u);
  EXPECT_GT(sweep.counts().evicted_unchecked, 0u) << "blocks left the hold unchecked without a count";
}

}  // namespace
}  // namespace keldo::runner
