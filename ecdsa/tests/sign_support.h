#pragma once
// Support for the signing tests and the benchmark: a trusted dealer of secp256k1 key shares, parties run in
// one process over an in-memory network that can record and rewrite their messages (session/tests/wire_tap.h),
// and the signing handler's steps in order.
#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/key_share.h"
#include "core/secp256k1.h"
#include "ecdsa/sign.h"
#include "session/tests/support/local_session.h"
#include "session/sub_session.h"
#include "session/tests/test_runtime.h"
#include "session/tests/wire_tap.h"
#include "test/support/secp256k1_shares.h"

namespace keldo::test {

// The tags that the signing of one session under the root tag uses, as every party derives them.
struct SigningTags {
  static UcTag child(const UcTag& parent, std::string_view label) { return child_uc_tag(parent, UcLabel::text(label)); }
  static UcTag mi() { return child(child(root_uc_tag(), SIGNER_INIT_LABEL), SIGNING_INIT_TO_MODINV_LABEL); }
  static UcTag preprocess_pair(PartyId a, PartyId b) {
    return child_uc_tag(mi(), UcLabel::text(MODINV_TO_MULT_LABEL, std::min(a, b).value, std::max(a, b).value));
  }
  static UcTag h() { return child(root_uc_tag(), ECDSA_SIGN_LABEL); }
  static UcTag s() { return child(h(), MODINV_SAMPLE_LABEL); }
  static UcTag sign_pair(PartyId a, PartyId b) {
    return child_uc_tag(s(), UcLabel::text(MODINV_TO_MULT_LABEL, std::max(a, b).value, std::min(a, b).value));
  }
  static UcTag cote(const UcTag& pair) { return child(pair, MUL_TO_COTE_LABEL); }
  static UcTag rote(const UcTag& pair) { return child(cote(pair), COTE_TO_ROTE_LABEL); }
  static UcTag base_ot(const UcTag& pair) { return child(rote(pair), BASE_OT_LABEL); }
  static UcTag phi() { return child(s(), MODINV_COMMIT_PHI_LABEL); }
  static UcTag u() { return child(s(), MODINV_COMMIT_U_LABEL); }
  static UcTag vt() { return child(s(), MODINV_COMMIT_VT_LABEL); }
  static UcTag gammas() { return child(h(), COMMIT_GAMMAS_LABEL); }
};

// One party's whole signing: preprocessing, presignature, completion. The outcome is "r s recid" in hex, or
// the failing step's error text.
inline asio::awaitable<std::string> sign_as_party(ExecutorHandle root, SigningKeyShare share, ByteArray<32> hash) {
  auto states = co_await signer_preprocess(root);
  if (!states) co_return "preprocess: " + states.error().display();
  ExecutorHandle h = derive_sub_executor(root, UcLabel::text(ECDSA_SIGN_LABEL));
  auto presignature = co_await ecdsa_sign_protocol(std::move(h), *states, share);
  if (!presignature) co_return "presign: " + presignature.error().display();
  auto signature = co_await complete_signature(std::move(*presignature), hash);
  if (!signature) co_return "sign: " + signature.error().display();
  co_return to_hex(signature->r) + " " + to_hex(signature->s) + " " + std::to_string(signature->recovery_id);
}

}  // namespace keldo::test

namespace keldo::test {

inline bool is_failure(const std::string& outcome) {
  return outcome.starts_with("preprocess:") || outcome.starts_with("presign:") || outcome.starts_with("sign:");
}

// Runs every party's signing of `hash` with the dealt shares, each failure cutting the others off; the
// deadline and `settled` as for run_tapped.
inline std::vector<std::string> run_signing(TestRuntime& rt, const std::vector<PartyId>& ids,
                                            const std::map<PartyId, KeyShareCore>& shares, const ByteArray<32>& hash,
                                            WireTap* tap = nullptr,
                                            std::optional<std::chrono::milliseconds> deadline = std::nullopt,
                                            std::map<PartyId, std::chrono::milliseconds>* settled = nullptr) {
  auto party = [&shares, hash](PartyId id, ExecutorHandle root) -> asio::awaitable<std::string> {
    const KeyShareCore& core = shares.at(id);
    SigningKeyShare share{core.secret_share, core.public_key};
    co_return co_await sign_as_party(std::move(root), share, hash);
  };
  return run_tapped(rt, ids, party, TappedRun{tap, is_failure, deadline, settled});
}

}  // namespace keldo::test
