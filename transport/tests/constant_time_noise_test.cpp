// A Noise KK handshake and transport messages both ways, with both parties' static and ephemeral secrets and
// every payload marked for the constant-time check. Under memcheck any branch or table index on them (or on
// the keys derived from them) is reported; elsewhere the marks do nothing. What goes on the wire is
// declassified where the communicator does so, after encryption. The same run with nothing marked must give
// the same ciphertexts (noise_kk_test checks such runs against the published vectors).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/random.h"
#include "core/secret_marking.h"
#include "test/support/constant_time.h"
#include "test/support/helpers.h"
#include "transport/noise_kk.h"
#include "transport/tests/support/noise_kk_test_access.h"

namespace keldo {
namespace {

KELDO_BRANCH_ON_SECRET_CONTROL()

struct Keys {
  TransportKeypair init_static = generate_keypair(), resp_static = generate_keypair();
  TransportKeypair init_ephemeral = generate_keypair(), resp_ephemeral = generate_keypair();
};

// The wire of a handshake and of two transport messages each way; with `marked`, every secret is marked.
std::vector<Bytes> run(const Keys& keys, bool marked, std::vector<Bytes>& received) {
  const ByteArray<32> prologue = test::arr<32>(std::string(64, '0'));
  if (marked) {
    ct::secret(keys.init_static.secret());
    ct::secret(keys.resp_static.secret());
    ct::secret(keys.init_ephemeral.secret());
    ct::secret(keys.resp_ephemeral.secret());
  }
  auto init = NoiseKkTestAccess::with_fixed_ephemeral(true, keys.init_static, keys.resp_static.public_key(),
                                                        prologue, keys.init_ephemeral);
  auto resp = NoiseKkTestAccess::with_fixed_ephemeral(false, keys.resp_static, keys.init_static.public_key(),
                                                        prologue, keys.resp_ephemeral);
  std::vector<Bytes> wire;
  for (std::size_t i = 0; i < 6; ++i) {
    NoiseKk& sender = i % 2 == 0 ? init : resp;
    NoiseKk& receiver = i % 2 == 0 ? resp : init;
    const std::size_t offset = i < 2 ? 32 : 0;  // a handshake message starts with the ephemeral key
    const std::string payload = "payload " + std::to_string(i);
    Bytes buffer(offset + payload.size() + NoiseKk::TAG_LEN, 0);
    std::copy(payload.begin(), payload.end(), buffer.begin() + static_cast<std::ptrdiff_t>(offset));
    if (marked) KELDO_SECRET(buffer.data() + offset, payload.size());
    EXPECT_TRUE(sender.write_message(buffer).has_value()) << "message " << i;
    ct::declassify(buffer);  // on the wire
    wire.push_back(buffer);
    EXPECT_TRUE(receiver.read_message(buffer).has_value()) << "message " << i;
    ct::declassify(buffer);
    received.emplace_back(buffer.begin() + static_cast<std::ptrdiff_t>(offset), buffer.end() - NoiseKk::TAG_LEN);
  }
  EXPECT_TRUE(init.is_transport());
  EXPECT_TRUE(resp.is_transport());
  if (marked) {
    ct::declassify(keys.init_static.secret());
    ct::declassify(keys.resp_static.secret());
    ct::declassify(keys.init_ephemeral.secret());
    ct::declassify(keys.resp_ephemeral.secret());
  }
  return wire;
}

TEST(ConstantTimeNoise, HandshakeAndTransportWithMarkedKeys) {
  const Keys keys;
  std::vector<Bytes> marked_received, plain_received;
  const std::vector<Bytes> marked_wire = run(keys, true, marked_received);
  const std::vector<Bytes> plain_wire = run(keys, false, plain_received);
  EXPECT_EQ(marked_wire, plain_wire);
  ASSERT_EQ(marked_received.size(), 6u);
  for (std::size_t i = 0; i < marked_received.size(); ++i) {
    const std::string payload = "payload " + std::to_string(i);
    EXPECT_EQ(marked_received[i], Bytes(payload.begin(), payload.end())) << "message " << i;
  }
}

}  // namespace
}  // namespace keldo
