#pragma once
// Reaches into a Noise session for what no caller may touch: a session with an ephemeral key fixed in advance
// (to reproduce published handshakes; never in a real session), its nonce counters and its wiped handshake
// secrets. Tests and fuzz harnesses only: the module has no way to fix an ephemeral key.

#include <cstdint>

#include "transport/noise_kk.h"

namespace keldo {

struct NoiseKkTestAccess {
  // Any prologue, and the ephemeral key pair given (an ephemeral key that is already set is used as it is).
  static NoiseKk with_fixed_ephemeral(bool initiator, const TransportKeypair& own, const ByteArray<32>& peer_static,
                                      ByteSpan prologue, const TransportKeypair& ephemeral) {
    return NoiseKk(initiator, own, peer_static, prologue, &ephemeral);
  }
  static void set_nonces(NoiseKk& s, std::uint64_t n) {
    s.cs1_.n = n;
    s.cs2_.n = n;
  }
  static bool handshake_secrets_wiped(const NoiseKk& s) {
    const ByteArray<32> zero{};
    return s.s_secret_.bytes() == zero && s.e_secret_.bytes() == zero && s.ck_.bytes() == zero &&
           s.cs_.k.bytes() == zero && s.re_ == zero;
  }
};

}  // namespace keldo
