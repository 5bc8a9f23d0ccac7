#pragma once
// Party numbering and the start of the session hash. Every party of a room must agree on who is party 1, 2,
// ..., n and on one hash that binds the run to exactly this set of parties; that hash becomes the Noise
// prologue of every pairwise channel, so parties that disagree on anything fed into it cannot talk.
//
// A key-creating run numbers its parties by ascending transport key (assign_party_ids); a run on an existing
// key keeps the ids of the stored share (order_known_parties). Either way the lists are held in ascending key
// order, and the hash starts with the ids in that order (2 bytes little-endian each), then the keys (32 bytes
// each), with nothing in between.

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/hash.h"
#include "core/party.h"
#include "core/result.h"
#include "core/transport_key.h"

namespace keldo::transport {

// BLAKE3 derive-key context of the session hash.
inline constexpr std::string_view SESSION_HASH_CONTEXT = "KELDO Noise_KK prologue V0";

// Shared, read-only lists: the sessions and the relay mapping read them, nobody copies them.
using PartyIdList = std::shared_ptr<const std::vector<PartyId>>;
using PartyKeyList = std::shared_ptr<const std::vector<X25519PublicKey>>;

// A party set that no numbering accepts. Caller data can be refused this way (a key list or a crafted stored
// share), so it is an error value, never a stop of the task.
class PartyNumberingError {
 public:
  enum class Kind : std::uint8_t { TooManyParties, DuplicateKey, ZeroPartyId };

  static PartyNumberingError too_many_parties() { return PartyNumberingError(Kind::TooManyParties, {}); }
  static PartyNumberingError duplicate_key(const X25519PublicKey& key) { return {Kind::DuplicateKey, key}; }
  static PartyNumberingError zero_party_id() { return PartyNumberingError(Kind::ZeroPartyId, {}); }

  Kind kind() const { return kind_; }
  const X25519PublicKey& key() const { return key_; }

  // "The number of parties is too large, the maximum is 8192"; "The transport key {} belongs to more than one
  // party" with the key's KeygenId; "Party id 0 is not a party id".
  std::string display() const;
  std::string debug() const;
  friend bool operator==(const PartyNumberingError&, const PartyNumberingError&) = default;

 private:
  PartyNumberingError(Kind kind, const X25519PublicKey& key) : kind_(kind), key_(key) {}
  Kind kind_;
  X25519PublicKey key_{};
};

// The transport keys of a key-creating run, the own key included: distinct, at most MAX_PARTIES.
class NewParties {
 public:
  // The own key is added to the others' (once, if it is among them too).
  static Result<NewParties, PartyNumberingError> make(const X25519PublicKey& own, std::set<X25519PublicKey> others);
  const std::set<X25519PublicKey>& keys() const { return keys_; }

 private:
  explicit NewParties(std::set<X25519PublicKey> keys) : keys_(std::move(keys)) {}
  std::set<X25519PublicKey> keys_;
};

// The parties of a stored share (id to transport key): at most MAX_PARTIES, no id 0, every key under one id
// only. A key under two ids would give one peer two sessions, or the own party two ids.
class KnownParties {
 public:
  static Result<KnownParties, PartyNumberingError> make(std::map<PartyId, X25519PublicKey> parties);
  const std::map<PartyId, X25519PublicKey>& parties() const { return parties_; }
  // The parties whose key is in `present` (compared on all 32 bytes), with their ids.
  KnownParties restricted_to(const std::set<X25519PublicKey>& present) const;

 private:
  explicit KnownParties(std::map<PartyId, X25519PublicKey> parties) : parties_(std::move(parties)) {}
  std::map<PartyId, X25519PublicKey> parties_;
};

// The numbered parties with the started session hash. ids()[i] is the party whose key is keys()[i]; keys are
// strictly ascending in bytewise order. Owned by the operation's task, which feeds its own inputs into the
// hash before the sessions are made from it.
class PartyKeys {
 public:
  // The runner appends its inputs here; every party must append the same bytes in the same order.
  Blake3& session_hash() { return hash_; }
  const Blake3& session_hash() const { return hash_; }
  const PartyIdList& ids() const { return ids_; }
  const PartyKeyList& keys() const { return keys_; }
  std::size_t size() const { return ids_->size(); }
  // Party id to key, from the two lists.
  std::map<PartyId, X25519PublicKey> party_map() const;

 private:
  friend PartyKeys number_parties(std::vector<PartyId> ids, std::vector<X25519PublicKey> keys);
  PartyKeys(Blake3 hash, PartyIdList ids, PartyKeyList keys)
      : hash_(std::move(hash)), ids_(std::move(ids)), keys_(std::move(keys)) {}

  Blake3 hash_;
  PartyIdList ids_;
  PartyKeyList keys_;
};

// Parties 1..n in ascending key order; the smallest key is party 1.
PartyKeys assign_party_ids(const NewParties& parties);

// The stored ids, listed in ascending key order; they need not be 1..n.
PartyKeys order_known_parties(const KnownParties& parties);

}  // namespace keldo::transport
