#pragma once
// NoiseKk: one end-to-end channel with one peer, Noise_KK_25519_ChaChaPoly_BLAKE2s. Both sides know each
// other's static X25519 key beforehand, so two handshake messages authenticate both and Split yields one
// transport cipher state per direction. The initiator sends with cs1 and receives with cs2, the responder the
// other way round.
//
// Messages are processed in place in the caller's buffer, with no allocation. Every message, handshake or
// transport, is 16 to 1,048,575 bytes long including its 16-byte tag. The system's handshake messages are
// 48 bytes: ephemeral key || empty payload || tag.
//
// A session is used by one task at a time. It cannot be copied (a copy would reuse nonces); a moved-from session
// holds no keys and refuses to encrypt. A failed handshake read may have advanced the handshake: discard the
// session. A failed transport read leaves the session exactly as it was.

#include <cstdint>
#include <optional>
#include <span>

#include "core/bytes.h"
#include "core/errors/noise_error.h"
#include "core/result.h"
#include "core/transport_key.h"

namespace keldo {

class NoiseKk {
 public:
  static constexpr std::size_t MIN_MESSAGE_LEN = 16;
  static constexpr std::size_t MAX_MESSAGE_LEN = 0xFFFFF;  // larger than the Noise framework's 65,535
  static constexpr std::size_t TAG_LEN = 16;
  static constexpr std::size_t KEY_LEN = 32;
  static constexpr std::size_t HANDSHAKE_MESSAGE_LEN = 48;

  // A session at message counter 0. The initiator is the side whose static public key is smaller; the caller
  // decides. The prologue binds the session to the run (the session hash of the parties and inputs).
  NoiseKk(bool initiator, const TransportKeypair& own, const ByteArray<32>& peer_static, const ByteArray<32>& prologue);

  NoiseKk(const NoiseKk&) = delete;
  NoiseKk& operator=(const NoiseKk&) = delete;
  NoiseKk(NoiseKk&& other) noexcept;
  NoiseKk& operator=(NoiseKk&& other) noexcept;
  ~NoiseKk();

  // Produces the next message in place in buffer. Handshake: pass a zero-filled buffer of the full message
  // length (32-byte ephemeral key, payload, 16-byte tag); any payload bytes sit between key and tag.
  // Transport: plaintext followed by 16 bytes of room; on return ciphertext || tag.
  // Associated data must be empty for the two handshake messages.
  Result<void, NoiseError> write_message(std::span<std::uint8_t> buffer, ByteSpan ad = {});

  // Consumes the next message in place. Transport: on success buffer[0 .. size − 16] holds the plaintext; on a
  // tag mismatch the buffer and the session are unchanged. Handshake: a payload, if any, is decrypted in place
  // between the ephemeral key and the tag.
  Result<void, NoiseError> read_message(std::span<std::uint8_t> buffer, ByteSpan ad = {});

  // True once Split has run: after message 2 was written (responder) or read (initiator).
  bool is_transport() const { return transport_; }
  bool is_initiator() const { return initiator_; }
  // Successful reads and writes on this session, together. 0: next is message 1; 1: message 2; 2+: transport.
  unsigned __int128 message_count() const { return message_count_; }
  // The handshake hash h; after Split it identifies the completed handshake.
  const ByteArray<32>& handshake_hash() const { return h_; }

 private:
  struct CipherState {
    SecretArray<32> k;  // 32 zero bytes: no key set
    std::uint64_t n = 0;
  };

  // Any prologue; an ephemeral key pair given (tests only, through NoiseKkTestAccess) is used as it is.
  NoiseKk(bool initiator, const TransportKeypair& own, const ByteArray<32>& peer_static, ByteSpan prologue,
          const TransportKeypair* ephemeral);

  void mix_hash(ByteSpan data);
  void mix_key(const ByteArray<32>& input);
  Result<void, NoiseError> encrypt_and_hash(std::span<std::uint8_t> buffer);
  Result<void, NoiseError> decrypt_and_hash(std::span<std::uint8_t> buffer);
  void split();
  void wipe();

  Result<void, NoiseError> write_handshake(std::span<std::uint8_t> buffer);
  Result<void, NoiseError> read_handshake(std::span<std::uint8_t> buffer);

  friend struct NoiseKkTestAccess;

  bool initiator_ = false;
  bool transport_ = false;
  unsigned __int128 message_count_ = 0;

  // Handshake state.
  SecretArray<32> s_secret_;
  ByteArray<32> s_public_{};
  SecretArray<32> e_secret_;
  ByteArray<32> e_public_{};
  bool e_set_ = false;
  ByteArray<32> rs_{};
  ByteArray<32> re_{};

  // Symmetric state.
  SecretArray<32> ck_;
  ByteArray<32> h_{};
  CipherState cs_;

  // Transport cipher states, set by Split.
  CipherState cs1_;
  CipherState cs2_;
};

}  // namespace keldo
