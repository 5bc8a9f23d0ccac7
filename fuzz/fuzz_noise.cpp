// Noise KK messages from a peer: forged handshake messages, transport messages with chosen bits flipped, and
// raw bytes of any length as a transport message. A message that was not written by the peer's session never
// reads successfully, and a failed transport read leaves the session able to read the genuine message.
#include <vector>

#include "fuzz/fuzz.h"
#include "transport/noise_kk.h"
#include "transport/tests/support/noise_kk_test_access.h"

using namespace keldo;

namespace {

TransportKeypair fixed_keypair(std::uint8_t fill) {
  ByteArray<32> secret{};
  secret.fill(fill);
  return *keypair_from_secret(secret);
}

struct Pair {
  NoiseKk initiator;
  NoiseKk responder;
};

// Both sides at counter 0, with fixed ephemeral keys so that every run of an input is the same.
Pair fresh_pair() {
  static const TransportKeypair a = fixed_keypair(0x11), b = fixed_keypair(0x22);
  static const TransportKeypair ea = fixed_keypair(0x33), eb = fixed_keypair(0x44);
  const Bytes prologue = {'f', 'u', 'z', 'z'};
  return {NoiseKkTestAccess::with_fixed_ephemeral(true, a, b.public_key(), prologue, ea),
          NoiseKkTestAccess::with_fixed_ephemeral(false, b, a.public_key(), prologue, eb)};
}

void handshake(Pair& p) {
  std::vector<std::uint8_t> m1(NoiseKk::HANDSHAKE_MESSAGE_LEN), m2(NoiseKk::HANDSHAKE_MESSAGE_LEN);
  FUZZ_CHECK(p.initiator.write_message(m1).has_value());
  FUZZ_CHECK(p.responder.read_message(m1).has_value());
  FUZZ_CHECK(p.responder.write_message(m2).has_value());
  FUZZ_CHECK(p.initiator.read_message(m2).has_value());
  FUZZ_CHECK(p.initiator.is_transport() && p.responder.is_transport());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Input in(data, size);
  const std::uint8_t mode = in.byte() % 4;
  Pair p = fresh_pair();
  switch (mode) {
    case 0: {  // a forged first message to the responder
      const ByteSpan forged = in.rest();
      std::vector<std::uint8_t> buffer(forged.begin(), forged.end());
      FUZZ_CHECK(!p.responder.read_message(buffer).has_value());
      break;
    }
    case 1: {  // a forged second message to the initiator
      std::vector<std::uint8_t> m1(NoiseKk::HANDSHAKE_MESSAGE_LEN);
      FUZZ_CHECK(p.initiator.write_message(m1).has_value());
      const ByteSpan forged = in.rest();
      std::vector<std::uint8_t> buffer(forged.begin(), forged.end());
      FUZZ_CHECK(!p.initiator.read_message(buffer).has_value());
      break;
    }
    case 2: {  // a genuine transport message with bits flipped
      handshake(p);
      const std::size_t length = in.byte() | (static_cast<std::size_t>(in.byte()) << 8);
      std::vector<std::uint8_t> message(length + NoiseKk::TAG_LEN);
      for (std::size_t i = 0; i < length; ++i) message[i] = static_cast<std::uint8_t>(i);
      FUZZ_CHECK(p.initiator.write_message(message).has_value());
      const std::vector<std::uint8_t> genuine = message;
      const ByteSpan flips = in.rest();
      bool changed = false;
      for (std::size_t i = 0; i < flips.size() && i < message.size(); ++i) {
        message[i] ^= flips[i];
        changed |= flips[i] != 0;
      }
      const bool read = p.responder.read_message(message).has_value();
      FUZZ_CHECK(read == !changed);
      if (!read) {
        std::vector<std::uint8_t> again = genuine;
        FUZZ_CHECK(p.responder.read_message(again).has_value());
        for (std::size_t i = 0; i < length; ++i) FUZZ_CHECK(again[i] == static_cast<std::uint8_t>(i));
      }
      break;
    }
    case 3: {  // raw bytes as a transport message, then the genuine one
      handshake(p);
      const ByteSpan raw = in.rest();
      std::vector<std::uint8_t> buffer(raw.begin(), raw.end());
      FUZZ_CHECK(!p.responder.read_message(buffer).has_value());
      std::vector<std::uint8_t> message(3 + NoiseKk::TAG_LEN, 7);
      FUZZ_CHECK(p.initiator.write_message(message).has_value());
      FUZZ_CHECK(p.responder.read_message(message).has_value());
      break;
    }
  }
  return 0;
}
