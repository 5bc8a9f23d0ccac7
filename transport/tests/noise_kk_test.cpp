/*
 * Exercises a Noise KK session from both ends: a handshake of two messages, then encrypted
 * transport messages in either direction. Messages are processed in place, so tests size a buffer
 * for key, payload and 16-byte tag, let one session write it and hand the same bytes to the other
 * to read. Small helpers build key pairs, sessions and sealed messages, and the tests on top
 * compare against published vectors, tamper with bytes, and probe sizes, call order and nonce
 * limits. The two sessions of a pair hold separate state that must advance in step, so the order
 * of writes and reads within a test matters.
 */
#include "transport/noise_kk.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include "core/random.h"
#include "test/support/helpers.h"
#include "test/support/vectors.h"
#include "transport/tests/support/noise_kk_test_access.h"

namespace keldo {

namespace {

using ::keldo::test::arr;
using ::keldo::test::h;

using Kind = NoiseError::Kind;

// The result is dereferenced without a check, so the hex must encode a 32-byte secret that
// keypair_from_secret accepts.
TransportKeypair keypair(std::string_view secret_hex) { return *keypair_from_secret(arr<32>(secret_hex)); }

// EXPECT_FALSE records a failure but does not stop, so an unexpected success still needs a return
// value. DecryptionError merely fills that gap: the test has failed by then, even if the caller's
// comparison happens to match.
Kind kind_of(const Result<void, NoiseError>& r) {
  EXPECT_FALSE(r.has_value());
  return r ? Kind::DecryptionError : r.error().kind;
}

// ---- published vectors ----------------------------------------------------------------------------------

void run_vector_file(const std::string& text) {
  const auto root = nlohmann::json::parse(text);
  // Without this check an empty list would skip the loop and pass with nothing tested.
  ASSERT_FALSE(root.at("vectors").empty());
  for (const auto& v : root.at("vectors")) {
    auto str = [&](const char* key) { return v.at(key).get<std::string>(); };
    // The protocol may stand under either of two keys, depending on the file. Checking it first
    // keeps vectors for another pattern or cipher from showing up as puzzling ciphertext
    // mismatches.
    ASSERT_EQ(v.contains("protocol_name") ? str("protocol_name") : str("name"), "Noise_KK_25519_ChaChaPoly_BLAKE2s");

    const auto init_s = keypair(str("init_static"));
    const auto resp_s = keypair(str("resp_static"));
    // The vectors name each side's view of the other's static key; they must agree with the key pairs.
    ASSERT_EQ(to_hex(resp_s.public_key()), str("init_remote_static"));
    ASSERT_EQ(to_hex(init_s.public_key()), str("resp_remote_static"));

    // The ephemeral keys come from the vector because a random one would make the ciphertext
    // differ on each run, leaving nothing to compare byte for byte.
    auto init = NoiseKkTestAccess::with_fixed_ephemeral(true, init_s, resp_s.public_key(), h(str("init_prologue")),
                                                          keypair(str("init_ephemeral")));
    auto resp = NoiseKkTestAccess::with_fixed_ephemeral(false, resp_s, init_s.public_key(), h(str("resp_prologue")),
                                                          keypair(str("resp_ephemeral")));

    const auto& messages = v.at("messages");
    // The handshake takes two messages, so a shorter list could not reach the transport checks
    // after the loop.
    ASSERT_GE(messages.size(), 2u);
    for (std::size_t i = 0; i < messages.size(); ++i) {
      const Bytes payload = h(messages[i].at("payload").get<std::string>());
      const std::string ciphertext = messages[i].at("ciphertext").get<std::string>();
      // Messages alternate, the initiator first.
      NoiseKk& sender = i % 2 == 0 ? init : resp;
      NoiseKk& receiver = i % 2 == 0 ? resp : init;
      const std::size_t offset = i < 2 ? 32 : 0;  // handshake messages start with the ephemeral key

      // The payload is placed where it will be encrypted, with 16 spare bytes behind it for the
      // tag. A 10-byte payload needs 32 + 10 + 16 = 58 bytes in the handshake and 10 + 16 = 26
      // afterwards.
      Bytes buffer(offset + payload.size() + 16, 0);
      std::copy(payload.begin(), payload.end(), buffer.begin() + static_cast<std::ptrdiff_t>(offset));
      ASSERT_TRUE(sender.write_message(buffer).has_value()) << "message " << i;
      // This comparison has to come before the read, which decrypts the same buffer and overwrites
      // the ciphertext.
      EXPECT_EQ(to_hex(buffer), ciphertext) << "message " << i;

      ASSERT_TRUE(receiver.read_message(buffer).has_value()) << "message " << i;
      // The plaintext comes back at the offset where the sender put it. The comparison ends with
      // the payload, so the 16 tag bytes behind it are not looked at.
      EXPECT_TRUE(std::equal(payload.begin(), payload.end(), buffer.begin() + static_cast<std::ptrdiff_t>(offset)))
          << "message " << i;
    }
    EXPECT_TRUE(init.is_transport());
    EXPECT_TRUE(resp.is_transport());
    EXPECT_EQ(to_hex(init.handshake_hash()), str("handshake_hash"));
    EXPECT_EQ(to_hex(resp.handshake_hash()), str("handshake_hash"));
  }
}

TEST(NoiseKkVectors, Cacophony) {
  KELDO_REQUIRE_VECTORS(text, "noise_KK_25519_ChaChaPoly_BLAKE2s_cacophony.json");
  run_vector_file(text);
}

TEST(NoiseKkVectors, NoiseCBasic) {
  KELDO_REQUIRE_VECTORS(text, "noise_KK_25519_ChaChaPoly_BLAKE2s_noise-c-basic.json");
  run_vector_file(text);
}

// ---- sessions as the system uses them ------------------------------------------------------------------

struct Pair {
  // Keys and prologue are generated once per Pair, so sessions built from the same object agree
  // with each other. The two functions below return a new session at the start of its handshake on
  // each call.
  TransportKeypair init_key = generate_keypair();
  TransportKeypair resp_key = generate_keypair();
  ByteArray<32> prologue = random_array<32>();

  NoiseKk initiator() const { return NoiseKk(true, init_key, resp_key.public_key(), prologue); }
  NoiseKk responder() const { return NoiseKk(false, resp_key, init_key.public_key(), prologue); }
};

// An empty payload gives the shortest handshake message: 32 bytes of ephemeral key plus a 16-byte
// tag. The call also moves the initiator on to waiting for message 2, and some tests use it for
// that effect alone and drop the result.
Bytes message1(NoiseKk& init) {
  Bytes m(48, 0);
  EXPECT_TRUE(init.write_message(m).has_value());
  return m;
}

// Runs the 48-byte handshake to the end.
void handshake(NoiseKk& init, NoiseKk& resp) {
  // A failed ASSERT leaves only this helper, not the calling test, which then goes on with
  // sessions that are not ready for transport.
  Bytes m = message1(init);
  ASSERT_TRUE(resp.read_message(m).has_value());
  Bytes m2(48, 0);
  ASSERT_TRUE(resp.write_message(m2).has_value());
  ASSERT_TRUE(init.read_message(m2).has_value());
}

// Works on a copy, so the caller's plaintext stays available for comparison. The sender's nonce
// advances with each successful call, so messages must be read in the order they were sealed.
Bytes seal(NoiseKk& s, const Bytes& plaintext, ByteSpan ad) {
  Bytes buffer = plaintext;
  buffer.resize(plaintext.size() + 16, 0);
  EXPECT_TRUE(s.write_message(buffer, ad).has_value());
  return buffer;
}

// The two values hold the same bytes with their halves exchanged, so mixing them up changes the
// content but not the length, and only authentication can notice.
const Bytes AD_1_TO_2 = {1, 0, 2, 0};
const Bytes AD_2_TO_1 = {2, 0, 1, 0};

TEST(NoiseKk, HandshakeAndTransportBothWays) {
  Pair p;
  auto init = p.initiator();
  auto resp = p.responder();
  EXPECT_FALSE(init.is_transport());

  Bytes m1 = message1(init);
  EXPECT_EQ(init.message_count(), 1u);
  ASSERT_TRUE(resp.read_message(m1).has_value());
  EXPECT_FALSE(resp.is_transport());
  Bytes m2(48, 0);
  ASSERT_TRUE(resp.write_message(m2).has_value());
  // The responder finishes by writing message 2, the initiator only by reading it, so for a moment
  // the two sides are in different phases.
  EXPECT_TRUE(resp.is_transport());
  EXPECT_FALSE(init.is_transport());
  ASSERT_TRUE(init.read_message(m2).has_value());
  EXPECT_TRUE(init.is_transport());
  // Reads and writes count together.
  EXPECT_EQ(init.message_count(), 2u);
  EXPECT_EQ(resp.message_count(), 2u);
  EXPECT_EQ(init.handshake_hash(), resp.handshake_hash());
  EXPECT_TRUE(NoiseKkTestAccess::handshake_secrets_wiped(init));
  EXPECT_TRUE(NoiseKkTestAccess::handshake_secrets_wiped(resp));

  for (int round = 0; round < 3; ++round) {
    const Bytes a = {'p', 'i', 'n', 'g', static_cast<std::uint8_t>(round)};
    Bytes c = seal(init, a, AD_1_TO_2);
    // The first five bytes must no longer be the plaintext, which shows that the write really
    // encrypted the buffer.
    EXPECT_NE(Bytes(c.begin(), c.begin() + 5), a);
    ASSERT_TRUE(resp.read_message(c, AD_1_TO_2).has_value());
    EXPECT_EQ(Bytes(c.begin(), c.end() - 16), a);

    const Bytes b(1000, static_cast<std::uint8_t>(round));
    Bytes d = seal(resp, b, AD_2_TO_1);
    ASSERT_TRUE(init.read_message(d, AD_2_TO_1).has_value());
    EXPECT_EQ(Bytes(d.begin(), d.end() - 16), b);
  }
  // Two handshake messages plus three rounds of one write and one read: 2 + 3 * 2 = 8.
  EXPECT_EQ(init.message_count(), 8u);
}

TEST(NoiseKk, FreshEphemeralKeysEachSession) {
  Pair p;
  auto a = p.initiator();
  auto b = p.initiator();
  // Static keys, prologue and the empty payload are equal in both sessions, so only the ephemeral
  // key can make the messages differ.
  EXPECT_NE(message1(a), message1(b));
}

// ---- tampering ------------------------------------------------------------------------------------------

// Sessions with fixed ephemeral keys produce the same handshake messages each time, so every tampered copy
// can be fed to a fresh session in the same state.
struct FixedPair : Pair {
  TransportKeypair init_e = generate_keypair();
  TransportKeypair resp_e = generate_keypair();
  // These hide the functions of the same name in Pair and are not virtual. Calling them through a
  // Pair reference would give sessions with random ephemeral keys, and recorded messages would no
  // longer fit.
  NoiseKk initiator() const {
    return NoiseKkTestAccess::with_fixed_ephemeral(true, init_key, resp_key.public_key(), prologue, init_e);
  }
  NoiseKk responder() const {
    return NoiseKkTestAccess::with_fixed_ephemeral(false, resp_key, init_key.public_key(), prologue, resp_e);
  }
};

// Bits count from the lowest bit of byte 0. Bit 255 gives byte 255 / 8 = 31 and mask 1 << 7 =
// 0x80, the top bit of a 32-byte key.
void flip(Bytes& m, std::size_t bit) { m[bit / 8] ^= static_cast<std::uint8_t>(1u << (bit % 8)); }

TEST(NoiseKkTamper, FlippedBitInHandshakeMessage1) {
  FixedPair p;
  auto init = p.initiator();
  const Bytes m1 = message1(init);
  // 48 bytes make 384 bits: 0 to 255 lie in the ephemeral key, 256 to 383 in the tag.
  for (std::size_t bit = 0; bit < m1.size() * 8; ++bit) {
    auto resp = p.responder();
    Bytes m = m1;
    flip(m, bit);
    // Even bit 255 of the ephemeral key, which X25519 ignores, changes the transcript.
    EXPECT_EQ(kind_of(resp.read_message(m)), Kind::DecryptionError) << "bit " << bit;
    // A refused message is not counted, so the responder still stands before message 1.
    EXPECT_EQ(resp.message_count(), 0u);
  }
}

TEST(NoiseKkTamper, FlippedBitInHandshakeMessage2) {
  FixedPair p;
  Bytes m2(48, 0);
  {
    // Records one genuine message 2. Later initiators repeat the same message 1 because their
    // ephemeral key is fixed, so this recording fits them too.
    auto init = p.initiator();
    auto resp = p.responder();
    Bytes m1 = message1(init);
    ASSERT_TRUE(resp.read_message(m1).has_value());
    ASSERT_TRUE(resp.write_message(m2).has_value());
  }
  for (std::size_t bit = 0; bit < m2.size() * 8; ++bit) {
    auto init = p.initiator();
    message1(init);
    Bytes m = m2;
    flip(m, bit);
    EXPECT_EQ(kind_of(init.read_message(m)), Kind::DecryptionError) << "bit " << bit;
    EXPECT_FALSE(init.is_transport());
  }
  // The untampered message still completes the handshake.
  auto init = p.initiator();
  message1(init);
  Bytes m = m2;
  EXPECT_TRUE(init.read_message(m).has_value());
}

TEST(NoiseKkTamper, FlippedBitInTransportMessageLeavesSessionUsable) {
  Pair p;
  auto init = p.initiator();
  auto resp = p.responder();
  handshake(init, resp);
  const Bytes plaintext(40, 0x5a);
  const Bytes sealed = seal(init, plaintext, AD_1_TO_2);
  // One responder takes all 448 altered copies (40 + 16 bytes), unlike the handshake tests with a
  // new session per bit. A single failure that disturbed its state would show up in the genuine
  // reads below.
  for (std::size_t bit = 0; bit < sealed.size() * 8; ++bit) {
    Bytes m = sealed;
    flip(m, bit);
    const Bytes before = m;
    EXPECT_EQ(kind_of(resp.read_message(m, AD_1_TO_2)), Kind::DecryptionError) << "bit " << bit;
    EXPECT_EQ(m, before) << "a failed read must leave the buffer as it was, bit " << bit;
  }
  EXPECT_EQ(resp.message_count(), 2u);
  // The nonce did not move: the genuine message still decrypts, and so does the next one.
  Bytes m = sealed;
  ASSERT_TRUE(resp.read_message(m, AD_1_TO_2).has_value());
  EXPECT_EQ(Bytes(m.begin(), m.end() - 16), plaintext);
  Bytes next = seal(init, plaintext, AD_1_TO_2);
  EXPECT_TRUE(resp.read_message(next, AD_1_TO_2).has_value());
}

TEST(NoiseKkTamper, WrongAssociatedDataReplayAndReorder) {
  Pair p;
  auto init = p.initiator();
  auto resp = p.responder();
  handshake(init, resp);
  // Both messages are sealed before anything is read, using consecutive nonces. The responder
  // expects the first, so the second fails until the first has been read, and afterwards a repeat
  // of the first no longer matches the nonce.
  const Bytes first = seal(init, {1, 2, 3}, AD_1_TO_2);
  const Bytes second = seal(init, {4, 5, 6}, AD_1_TO_2);

  Bytes m = first;
  EXPECT_EQ(kind_of(resp.read_message(m, AD_2_TO_1)), Kind::DecryptionError) << "sender and recipient swapped";
  m = second;
  EXPECT_EQ(kind_of(resp.read_message(m, AD_1_TO_2)), Kind::DecryptionError) << "out of order";
  m = first;
  ASSERT_TRUE(resp.read_message(m, AD_1_TO_2).has_value());
  m = first;
  EXPECT_EQ(kind_of(resp.read_message(m, AD_1_TO_2)), Kind::DecryptionError) << "replayed";
  // A message reflected back to its sender does not decrypt either: the directions have their own keys.
  m = second;
  EXPECT_EQ(kind_of(init.read_message(m, AD_1_TO_2)), Kind::DecryptionError) << "reflected";
}

TEST(NoiseKkTamper, MismatchedSessionParameters) {
  Pair p;
  const auto stranger = generate_keypair();
  auto other_prologue = p.prologue;
  // Changing one bit guarantees a different prologue, which a second random value would only make
  // very likely.
  other_prologue[0] ^= 1;
  struct Case {
    const char* what;
    NoiseKk init;
    NoiseKk resp;
  };
  Case cases[] = {
      {"different prologue", p.initiator(), NoiseKk(false, p.resp_key, p.init_key.public_key(), other_prologue)},
      {"responder expects another initiator key", p.initiator(),
       NoiseKk(false, p.resp_key, stranger.public_key(), p.prologue)},
      {"initiator expects another responder key", NoiseKk(true, p.init_key, stranger.public_key(), p.prologue),
       p.responder()},
      {"initiator uses another static key", NoiseKk(true, stranger, p.resp_key.public_key(), p.prologue),
       p.responder()},
      {"responder built as initiator", p.initiator(), NoiseKk(true, p.resp_key, p.init_key.public_key(), p.prologue)},
  };
  for (auto& c : cases) {
    // Writing message 1 succeeds in all these rows, since the initiator has no way to see the
    // mismatch. It surfaces when the responder, with a different transcript or different shared
    // secrets, checks the tag.
    Bytes m = message1(c.init);
    EXPECT_EQ(kind_of(c.resp.read_message(m)), Kind::DecryptionError) << c.what;
  }
}

TEST(NoiseKkTamper, SmallOrderEphemeralKeyIsRefused) {
  // Keys are written in little-endian order, so p = 2^255 - 19 starts with ed and ends with 7f.
  const std::string_view small_order[] = {
      "0000000000000000000000000000000000000000000000000000000000000000",  // 0
      "0100000000000000000000000000000000000000000000000000000000000000",  // 1
      "ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",  // p - 1
      "edffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",  // p
      "eeffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",  // p + 1
      "d9ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff",  // 2p - 1
      "daffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff",  // 2p
      "dbffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff",  // 2p + 1
      "e0eb7a7c3b41b8ae1656e3faf19fc46ada098deb9c32b1fd866205165f49b800",
      "5f9c95bca3508c24b1d0b1559c83ef5b04445cc4581c8e86d8224eddd09f1157",
      "cdeb7a7c3b41b8ae1656e3faf19fc46ada098deb9c32b1fd866205165f49b880",
      "4c9c95bca3508c24b1d0b1559c83ef5b04445cc4581c8e86d8224eddd09f11d7",
      // X25519 ignores bit 255, so 0 with that bit set is the same small-order input; it is refused as well.
      "0000000000000000000000000000000000000000000000000000000000000080",
  };
  Pair p;
  for (const auto key : small_order) {
    auto resp = p.responder();
    // The 16 bytes after the key stay zero and are no valid tag either. Getting
    // InvalidPublicKeyError instead of DecryptionError therefore shows that the key is refused
    // before the tag decides.
    Bytes m(48, 0);
    const Bytes k = h(key);
    std::copy(k.begin(), k.end(), m.begin());
    EXPECT_EQ(kind_of(resp.read_message(m)), Kind::InvalidPublicKeyError) << key;
  }
  // Also in message 2.
  auto init = p.initiator();
  // The initiator must have written message 1 before it can take a message 2.
  message1(init);
  Bytes m(48, 0);
  const Bytes k = h(small_order[9]);
  std::copy(k.begin(), k.end(), m.begin());
  EXPECT_EQ(kind_of(init.read_message(m)), Kind::InvalidPublicKeyError);
}

// ---- bounds and refusals --------------------------------------------------------------------------------

TEST(NoiseKkBounds, TransportMessageSizes) {
  Pair p;
  auto init = p.initiator();
  auto resp = p.responder();
  handshake(init, resp);
  struct Case {
    std::size_t len;
    bool ok;
  };
  // Lengths include the tag: 16 is an empty plaintext and 15 cannot even hold the tag. The largest
  // accepted length is 2^20 - 1 = 1048575, one below the first refused value.
  constexpr Case cases[] = {{0, false}, {15, false}, {16, true}, {17, true}, {1048575, true}, {1048576, false}};
  for (const auto& c : cases) {
    Bytes m(c.len, 0x33);
    const Bytes plaintext = m;
    auto w = init.write_message(m, AD_1_TO_2);
    if (!c.ok) {
      EXPECT_EQ(kind_of(w), Kind::UnsupportedMessageLengthError) << c.len;
      // A refused write must leave the caller's plaintext as it was.
      EXPECT_EQ(m, plaintext) << c.len;
      EXPECT_EQ(kind_of(resp.read_message(m, AD_1_TO_2)), Kind::UnsupportedMessageLengthError) << c.len;
      continue;
    }
    ASSERT_TRUE(w.has_value()) << c.len;
    ASSERT_TRUE(resp.read_message(m, AD_1_TO_2).has_value()) << c.len;
    // The buffer's last 16 bytes were given up to the tag, so only the first len - 16 bytes can be
    // compared with the original.
    EXPECT_TRUE(std::equal(m.begin(), m.end() - 16, plaintext.begin())) << c.len;
  }
}

TEST(NoiseKkBounds, HandshakeMessageSizes) {
  Pair p;
  {
    auto init = p.initiator();
    // The general length limits are checked before the handshake minimum. 15 bytes fail the first
    // check, while 16 to 47 pass it and then fall short of the 32 + 16 = 48 bytes a handshake
    // message needs, which gives a different error.
    Bytes m(15, 0);
    EXPECT_EQ(kind_of(init.write_message(m)), Kind::UnsupportedMessageLengthError);
    for (std::size_t len : {16u, 31u, 32u, 47u}) {
      Bytes short_buffer(len, 0);
      EXPECT_EQ(kind_of(init.write_message(short_buffer)), Kind::MissingneError) << len;
      EXPECT_EQ(short_buffer, Bytes(len, 0)) << "nothing written, " << len;
    }
    EXPECT_EQ(init.message_count(), 0u);
    Bytes big(1048576, 0);
    EXPECT_EQ(kind_of(init.write_message(big)), Kind::UnsupportedMessageLengthError);
  }
  {
    auto resp = p.responder();
    for (std::size_t len : {16u, 47u}) {
      // The reading side draws the same boundary at 48 bytes but reports it with its own error
      // kind.
      Bytes m(len, 0);
      EXPECT_EQ(kind_of(resp.read_message(m)), Kind::MissingreError) << len;
    }
    Bytes m(15, 0);
    EXPECT_EQ(kind_of(resp.read_message(m)), Kind::UnsupportedMessageLengthError);
  }
  {
    // A longer message 1 carries a payload; the responder's reply has the same length.
    auto init = p.initiator();
    auto resp = p.responder();
    // 100 bytes leave 100 - 32 - 16 = 52 for the payload.
    Bytes m1(100, 0);
    ASSERT_TRUE(init.write_message(m1).has_value());
    ASSERT_TRUE(resp.read_message(m1).has_value());
    Bytes m2(100, 0);
    ASSERT_TRUE(resp.write_message(m2).has_value());
    ASSERT_TRUE(init.read_message(m2).has_value());
    EXPECT_TRUE(init.is_transport());
  }
}

TEST(NoiseKkBounds, AssociatedDataOnHandshakeIsRefused) {
  Pair p;
  auto init = p.initiator();
  auto resp = p.responder();
  Bytes m(48, 0);
  // Each refusal here is followed, where the handshake continues, by the same step without
  // associated data on the same session. That step succeeds only if the refusal changed neither
  // the session nor the message.
  EXPECT_EQ(kind_of(init.write_message(m, AD_1_TO_2)), Kind::InvalidInputError);
  EXPECT_EQ(init.message_count(), 0u);
  m = message1(init);
  EXPECT_EQ(kind_of(resp.read_message(m, AD_1_TO_2)), Kind::InvalidInputError);
  ASSERT_TRUE(resp.read_message(m).has_value());
  Bytes m2(48, 0);
  EXPECT_EQ(kind_of(resp.write_message(m2, AD_2_TO_1)), Kind::InvalidInputError);
  ASSERT_TRUE(resp.write_message(m2).has_value());
  EXPECT_EQ(kind_of(init.read_message(m2, AD_2_TO_1)), Kind::InvalidInputError);
}

TEST(NoiseKkBounds, ExhaustedNonce) {
  Pair p;
  auto init = p.initiator();
  auto resp = p.responder();
  handshake(init, resp);
  // Both sides are moved together, after the handshake, because a message decrypts only when the
  // reader's nonce equals the writer's. UINT64_MAX itself is reserved by Noise, so UINT64_MAX - 1
  // is good for exactly one more message.
  NoiseKkTestAccess::set_nonces(init, UINT64_MAX - 1);
  NoiseKkTestAccess::set_nonces(resp, UINT64_MAX - 1);
  // The last usable nonce works, then both directions refuse.
  Bytes m = seal(init, {9}, {});
  ASSERT_TRUE(resp.read_message(m).has_value());
  // These zero bytes are not a genuine message, yet the read below reports the exhausted nonce and
  // not a failed decryption, so the nonce is checked first.
  Bytes next(17, 0);
  EXPECT_EQ(kind_of(init.write_message(next)), Kind::ExhaustedNonceError);
  EXPECT_EQ(kind_of(resp.read_message(next)), Kind::ExhaustedNonceError);
}

TEST(NoiseKk, MovedFromSessionRefusesToEncrypt) {
  Pair p;
  auto init = p.initiator();
  auto resp = p.responder();
  handshake(init, resp);
  // The move takes the keys along, and the old object must report that it has none. The new one
  // carries on at the same nonce, which the responder's successful read confirms.
  NoiseKk moved = std::move(init);
  Bytes m(20, 0);
  EXPECT_EQ(kind_of(init.write_message(m)), Kind::EmptyKeyError);  // NOLINT(bugprone-use-after-move)
  EXPECT_TRUE(moved.write_message(m).has_value());
  EXPECT_TRUE(resp.read_message(m).has_value());
}

}  // namespace
}  // namespace keldo
