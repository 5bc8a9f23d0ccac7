/*
 * Runs the two handshake messages of a session and then its encrypted traffic. write_message and
 * read_message choose the path by message_count_, which advances only on success: counts 0 and 1
 * go through the handshake functions, later ones use a transport cipher state. In the handshake,
 * public keys and ciphertexts go into h_ and DH outputs into ck_, so both sides must make the same
 * mixes in the same order or a tag check fails. After the second message split derives cs1_ and
 * cs2_ from ck_ and wipes the handshake secrets.
 */
#include "transport/noise_kk.h"

#include <cstring>
#include <string_view>

#include "core/secret_marking.h"
#include "transport/noise_primitives.h"

namespace keldo {
namespace {

constexpr std::string_view PROTOCOL_NAME = "Noise_KK_25519_ChaChaPoly_BLAKE2s";
constexpr std::uint64_t NONCE_LIMIT = UINT64_MAX;  // 2^64 − 1 is never used as a nonce

// The 33-byte name is longer than a hash, so it is hashed rather than padded.
const ByteArray<32>& protocol_name_hash() {
  static const ByteArray<32> h = noise::blake2s({as_bytes(PROTOCOL_NAME)});
  return h;
}

NoiseError err(NoiseError::Kind kind) { return NoiseError(kind); }

bool length_supported(std::size_t len) {
  return len >= NoiseKk::MIN_MESSAGE_LEN && len <= NoiseKk::MAX_MESSAGE_LEN;
}

// Transport encryption on one cipher state (no handshake hash involved).
Result<void, NoiseError> encrypt_with_ad(ByteArray<32>& k, std::uint64_t& n, ByteSpan ad,
                                         std::span<std::uint8_t> buffer) {
  // The check comes before use, so 2^64 − 2 is the last nonce. After it n rests at the limit and
  // the state refuses further messages instead of wrapping to 0 and repeating a nonce under the
  // same key.
  if (n == NONCE_LIMIT) return fail(err(NoiseError::Kind::ExhaustedNonceError));
  if (noise::is_zero_key(k)) return fail(err(NoiseError::Kind::EmptyKeyError));
  noise::chachapoly_encrypt(k, n, ad, buffer);
  ++n;
  return {};
}

// decrypt_with_ad: on any failure the buffer and n are unchanged.
Result<void, NoiseError> decrypt_with_ad(ByteArray<32>& k, std::uint64_t& n, ByteSpan ad,
                                         std::span<std::uint8_t> buffer) {
  if (n == NONCE_LIMIT) return fail(err(NoiseError::Kind::ExhaustedNonceError));
  if (noise::is_zero_key(k)) return fail(err(NoiseError::Kind::EmptyKeyError));
  // Returning before the increment keeps the nonce for the next attempt, so a corrupted message
  // cannot put the two sides' counters out of step.
  if (!noise::chachapoly_decrypt(k, n, ad, buffer)) return fail(err(NoiseError::Kind::DecryptionError));
  ++n;
  return {};
}

// A DH output lives only until it is mixed into the chaining key.
struct DhOutput {
  ByteArray<32> bytes{};
  ~DhOutput() { secure_wipe(bytes.data(), bytes.size()); }
};

}  // namespace

NoiseKk::NoiseKk(bool initiator, const TransportKeypair& own, const ByteArray<32>& peer_static,
                 const ByteArray<32>& prologue)
    : NoiseKk(initiator, own, peer_static, ByteSpan(prologue), nullptr) {}

NoiseKk::NoiseKk(bool initiator, const TransportKeypair& own, const ByteArray<32>& peer_static, ByteSpan prologue,
                 const TransportKeypair* ephemeral)
    : initiator_(initiator), rs_(peer_static) {
  s_secret_.bytes() = own.secret().bytes();
  s_public_ = own.public_key();
  if (ephemeral != nullptr) {
    e_secret_.bytes() = ephemeral->secret().bytes();
    e_public_ = ephemeral->public_key();
    e_set_ = true;
  }

  h_ = protocol_name_hash();
  // ck_ is taken from h_ before the prologue is mixed in, so the prologue affects only h_. Sides
  // with different prologues still derive equal keys, but the first tag fails because h_ is its
  // associated data.
  ck_.bytes() = h_;
  mix_hash(prologue);
  // Pre-messages: the initiator's static key first, then the responder's, on both sides.
  if (initiator_) {
    mix_hash(s_public_);
    mix_hash(rs_);
  } else {
    mix_hash(rs_);
    mix_hash(s_public_);
  }
}

// Copies each field, then wipes the source so that keys and nonces live on in one session only.
// The source keeps transport_ and message_count_, so a later transport write there stops at the
// zero key with EmptyKeyError.
NoiseKk::NoiseKk(NoiseKk&& other) noexcept
    : initiator_(other.initiator_),
      transport_(other.transport_),
      message_count_(other.message_count_),
      s_secret_(other.s_secret_),
      s_public_(other.s_public_),
      e_secret_(other.e_secret_),
      e_public_(other.e_public_),
      e_set_(other.e_set_),
      rs_(other.rs_),
      re_(other.re_),
      ck_(other.ck_),
      h_(other.h_),
      cs_(other.cs_),
      cs1_(other.cs1_),
      cs2_(other.cs2_) {
  other.wipe();
}

NoiseKk& NoiseKk::operator=(NoiseKk&& other) noexcept {
  // Without this test a self-move would wipe the session's only keys.
  if (this != &other) {
    initiator_ = other.initiator_;
    transport_ = other.transport_;
    message_count_ = other.message_count_;
    s_secret_ = other.s_secret_;
    s_public_ = other.s_public_;
    e_secret_ = other.e_secret_;
    e_public_ = other.e_public_;
    e_set_ = other.e_set_;
    rs_ = other.rs_;
    re_ = other.re_;
    ck_ = other.ck_;
    h_ = other.h_;
    cs_ = other.cs_;
    cs1_ = other.cs1_;
    cs2_ = other.cs2_;
    other.wipe();
  }
  return *this;
}

NoiseKk::~NoiseKk() { wipe(); }

void NoiseKk::wipe() {
  secure_wipe(s_secret_.data(), 32);
  secure_wipe(s_public_.data(), 32);
  secure_wipe(e_secret_.data(), 32);
  secure_wipe(e_public_.data(), 32);
  secure_wipe(re_.data(), 32);
  secure_wipe(ck_.data(), 32);
  for (CipherState* cs : {&cs_, &cs1_, &cs2_}) {
    secure_wipe(cs->k.data(), 32);
    cs->n = 0;
  }
  e_set_ = false;
}

void NoiseKk::mix_hash(ByteSpan data) { h_ = noise::blake2s({ByteSpan(h_), data}); }

void NoiseKk::mix_key(const ByteArray<32>& input) {
  SecretArray<32> out1;
  SecretArray<32> out2;
  noise::hkdf2(ck_.bytes(), input, out1.bytes(), out2.bytes());
  // The first output carries the chain forward, the second encrypts. Each call replaces cs_.k, so
  // a handshake payload is encrypted under the key from the last mix alone, which depends on every
  // DH result so far.
  ck_ = out1;
  cs_.k = out2;
  ct::secret(ck_, "a Noise chaining key");
  ct::secret(cs_.k, "a Noise cipher key");
  cs_.n = 0;
}

Result<void, NoiseError> NoiseKk::encrypt_and_hash(std::span<std::uint8_t> buffer) {
  if (cs_.n == NONCE_LIMIT) return fail(err(NoiseError::Kind::ExhaustedNonceError));
  if (noise::is_zero_key(cs_.k.bytes())) return fail(err(NoiseError::Kind::EmptyKeyError));
  // h_ does not yet include this ciphertext, and the reader passes the same earlier value as
  // associated data. Hashing first would make its tag check fail. With an empty payload the buffer
  // is the 16-byte tag alone.
  noise::chachapoly_encrypt(cs_.k.bytes(), cs_.n, h_, buffer);
  ++cs_.n;
  mix_hash(buffer);
  return {};
}

Result<void, NoiseError> NoiseKk::decrypt_and_hash(std::span<std::uint8_t> buffer) {
  // The transcript takes the ciphertext, so h moves on before the tag is checked.
  const ByteArray<32> previous_h = h_;
  // Decryption overwrites the ciphertext in place, so it must be hashed first; previous_h keeps
  // the value the writer authenticated with.
  mix_hash(buffer);
  if (noise::is_zero_key(cs_.k.bytes())) return fail(err(NoiseError::Kind::EmptyKeyError));
  // MixKey has just reset the nonce, so this is nonce 0.
  if (!noise::chachapoly_decrypt(cs_.k.bytes(), cs_.n, previous_h, buffer)) {
    return fail(err(NoiseError::Kind::DecryptionError));
  }
  cs_.n = 1;
  return {};
}

void NoiseKk::split() {
  SecretArray<32> out1;
  SecretArray<32> out2;
  // Both sides hold the same ck_ here and derive the same pair whatever their role. This must run
  // before ck_ is wiped below.
  noise::hkdf2(ck_.bytes(), ByteSpan{}, out1.bytes(), out2.bytes());
  cs1_ = {out1, 0};
  cs2_ = {out2, 0};
  ct::secret(cs1_.k, "a Noise session key");
  ct::secret(cs2_.k, "a Noise session key");
  transport_ = true;
  // Handshake secrets are not needed any more; the peer's static key stays.
  secure_wipe(ck_.data(), 32);
  secure_wipe(cs_.k.data(), 32);
  cs_.n = 0;
  secure_wipe(s_secret_.data(), 32);
  secure_wipe(s_public_.data(), 32);
  secure_wipe(e_secret_.data(), 32);
  secure_wipe(e_public_.data(), 32);
  secure_wipe(re_.data(), 32);
  e_set_ = false;
}

Result<void, NoiseError> NoiseKk::write_message(std::span<std::uint8_t> buffer, ByteSpan ad) {
  if (!length_supported(buffer.size())) return fail(err(NoiseError::Kind::UnsupportedMessageLengthError));
  // Handshake messages use h_ as their associated data, so data from the caller has no place there
  // and is refused.
  if (!ad.empty() && message_count_ < 2) return fail(err(NoiseError::Kind::InvalidInputError));

  if (message_count_ < 2) {
    if (auto r = write_handshake(buffer); !r) return r;
  } else {
    // Each direction has its own key and counter. If both sides wrote under one key, their first
    // messages would both use nonce 0.
    CipherState& cs = initiator_ ? cs1_ : cs2_;
    if (auto r = encrypt_with_ad(cs.k.bytes(), cs.n, ad, buffer); !r) return r;
  }
  ++message_count_;
  return {};
}

Result<void, NoiseError> NoiseKk::write_handshake(std::span<std::uint8_t> buffer) {
  // Room for the ephemeral key and a tag; refused before anything changes.
  if (buffer.size() < KEY_LEN + TAG_LEN) return fail(err(NoiseError::Kind::MissingneError));

  if (!e_set_) {
    const TransportKeypair e = generate_keypair();
    e_secret_.bytes() = e.secret().bytes();
    ct::secret(e_secret_, "a Noise ephemeral key");
    e_public_ = e.public_key();
    e_set_ = true;
  }
  std::memcpy(buffer.data(), e_public_.data(), KEY_LEN);
  mix_hash(e_public_);

  DhOutput dh;
  if (message_count_ == 0) {
    // The reader gets the same value from its static secret and this ephemeral public key. The
    // order es, ss must match read_handshake, since each result feeds the next key.
    noise::x25519(e_secret_.bytes(), rs_, dh.bytes);  // es
    mix_key(dh.bytes);
    noise::x25519(s_secret_.bytes(), rs_, dh.bytes);  // ss
    mix_key(dh.bytes);
    return encrypt_and_hash(buffer.subspan(KEY_LEN));
  }
  noise::x25519(e_secret_.bytes(), re_, dh.bytes);  // ee
  mix_key(dh.bytes);
  // Here rs_ is the initiator's static key, so the initiator reaches the same value with its
  // static secret and re_.
  noise::x25519(e_secret_.bytes(), rs_, dh.bytes);  // se
  mix_key(dh.bytes);
  // split wipes cs_.k, so the payload has to be encrypted before it.
  if (auto r = encrypt_and_hash(buffer.subspan(KEY_LEN)); !r) return r;
  split();
  return {};
}

Result<void, NoiseError> NoiseKk::read_message(std::span<std::uint8_t> buffer, ByteSpan ad) {
  if (!length_supported(buffer.size())) return fail(err(NoiseError::Kind::UnsupportedMessageLengthError));
  if (!ad.empty() && message_count_ < 2) return fail(err(NoiseError::Kind::InvalidInputError));

  if (message_count_ < 2) {
    if (auto r = read_handshake(buffer); !r) return r;
  } else {
    CipherState& cs = initiator_ ? cs2_ : cs1_;
    if (auto r = decrypt_with_ad(cs.k.bytes(), cs.n, ad, buffer); !r) return r;
  }
  ++message_count_;
  return {};
}

Result<void, NoiseError> NoiseKk::read_handshake(std::span<std::uint8_t> buffer) {
  if (buffer.size() < KEY_LEN + TAG_LEN) return fail(err(NoiseError::Kind::MissingreError));

  ByteArray<32> received{};
  std::memcpy(received.data(), buffer.data(), KEY_LEN);
  // Small-order keys would let a peer force a known DH result.
  if (!check_public_key(received)) return fail(err(NoiseError::Kind::InvalidPublicKeyError));
  // A message refused before this line leaves the session unchanged. From here re_, h_, ck_ and
  // cs_ move on even if the tag then fails.
  re_ = received;
  mix_hash(re_);

  DhOutput dh;
  if (message_count_ == 0) {
    noise::x25519(s_secret_.bytes(), re_, dh.bytes);  // es
    mix_key(dh.bytes);
    noise::x25519(s_secret_.bytes(), rs_, dh.bytes);  // ss
    mix_key(dh.bytes);
    return decrypt_and_hash(buffer.subspan(KEY_LEN));
  }
  noise::x25519(e_secret_.bytes(), re_, dh.bytes);  // ee
  mix_key(dh.bytes);
  noise::x25519(s_secret_.bytes(), re_, dh.bytes);  // se
  mix_key(dh.bytes);
  // On a bad tag split does not run, so is_transport() stays false and message_count_ stays at 1.
  if (auto r = decrypt_and_hash(buffer.subspan(KEY_LEN)); !r) return r;
  split();
  return {};
}

}  // namespace keldo
