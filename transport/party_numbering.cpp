/*
 * Checks a set of parties and turns it into a PartyKeys value: ids and transport keys in two lists
 * matched by index, with a hash already started over both. Input passes first through
 * NewParties::make or KnownParties::make, which refuse a bad set. Then assign_party_ids or
 * order_known_parties puts the keys in ascending order, and both end in number_parties, which
 * feeds the hash. The hash depends on the order, so both paths sort by key, an order every party
 * can derive from the same set.
 */
#include "transport/party_numbering.h"

#include <algorithm>
#include <utility>

#include "core/errors/error_support.h"

namespace keldo::transport {

std::string PartyNumberingError::display() const {
  switch (kind_) {
    case Kind::TooManyParties:
      return fill_text("The number of parties is too large, the maximum is {}", {std::to_string(MAX_PARTIES)});
    case Kind::DuplicateKey:
      return fill_text("The transport key {} belongs to more than one party", {KeygenId{key_}.text()});
    case Kind::ZeroPartyId:
      return "Party id 0 is not a party id";
  }
  // Reached only if kind_ holds none of the listed values, since every case returns.
  return {};
}

std::string PartyNumberingError::debug() const {
  switch (kind_) {
    case Kind::TooManyParties:
      return debug_tuple("TooManyParties", {std::to_string(MAX_PARTIES)});
    case Kind::DuplicateKey:
      return debug_tuple("DuplicateKey", {KeygenId{key_}.text()});
    case Kind::ZeroPartyId:
      return "ZeroPartyId";
  }
  return {};
}

// The own key goes in before the size check, so it counts towards the limit: MAX_PARTIES other
// keys pass only if the own key is among them.
Result<NewParties, PartyNumberingError> NewParties::make(const X25519PublicKey& own, std::set<X25519PublicKey> others) {
  others.insert(own);
  if (others.size() > MAX_PARTIES) return fail(PartyNumberingError::too_many_parties());
  return NewParties(std::move(others));
}

Result<KnownParties, PartyNumberingError> KnownParties::make(std::map<PartyId, X25519PublicKey> parties) {
  if (parties.size() > MAX_PARTIES) return fail(PartyNumberingError::too_many_parties());
  if (parties.contains(PartyId{0})) return fail(PartyNumberingError::zero_party_id());
  std::set<X25519PublicKey> seen;
  // The map already makes the ids unique, so only the keys need a check. It runs in ascending id
  // order: if ids 2 and 5 share a key, the error comes at 5.
  for (const auto& [id, key] : parties) {
    if (!seen.insert(key).second) return fail(PartyNumberingError::duplicate_key(key));
  }
  return KnownParties(std::move(parties));
}

// A subset of a checked set keeps its rules, so this skips make and cannot fail. Keys in present
// that belong to no party are ignored, and the result may be empty.
KnownParties KnownParties::restricted_to(const std::set<X25519PublicKey>& present) const {
  std::map<PartyId, X25519PublicKey> kept;
  for (const auto& [id, key] : parties_) {
    if (present.contains(key)) kept.emplace(id, key);
  }
  return KnownParties(std::move(kept));
}

std::map<PartyId, X25519PublicKey> PartyKeys::party_map() const {
  std::map<PartyId, X25519PublicKey> map;
  for (std::size_t i = 0; i < ids_->size(); ++i) map.emplace((*ids_)[i], (*keys_)[i]);
  return map;
}

// The lists are already in ascending key order. The hash takes every id, then every key: no count, no length,
// no separator.
PartyKeys number_parties(std::vector<PartyId> ids, std::vector<X25519PublicKey> keys) {
  Blake3 hash = Blake3::derive_key(SESSION_HASH_CONTEXT);
  for (const PartyId id : ids) {
    // The low byte is split off by arithmetic, so the hash input does not depend on the machine's
    // byte order: id 258 (0x0102) gives the bytes 02 01.
    const std::uint8_t le[2] = {static_cast<std::uint8_t>(id.value & 0xFF), static_cast<std::uint8_t>(id.value >> 8)};
    hash.update(ByteSpan(le, 2));
  }
  for (const X25519PublicKey& key : keys) hash.update(key);
  return PartyKeys(std::move(hash), std::make_shared<const std::vector<PartyId>>(std::move(ids)),
                   std::make_shared<const std::vector<X25519PublicKey>>(std::move(keys)));
}

PartyKeys assign_party_ids(const NewParties& parties) {
  // std::set orders std::array by lexicographic unsigned byte comparison: ascending bytewise order.
  std::vector<X25519PublicKey> keys(parties.keys().begin(), parties.keys().end());
  std::vector<PartyId> ids;
  ids.reserve(keys.size());
  // NewParties bounds the count by MAX_PARTIES, so i + 1 fits 16 bits; starting at 1 keeps id 0
  // unused.
  for (std::size_t i = 0; i < keys.size(); ++i) ids.push_back(PartyId{static_cast<std::uint16_t>(i + 1)});
  return number_parties(std::move(ids), std::move(keys));
}

PartyKeys order_known_parties(const KnownParties& parties) {
  std::vector<std::pair<X25519PublicKey, PartyId>> by_key;
  by_key.reserve(parties.parties().size());
  for (const auto& [id, key] : parties.parties()) by_key.emplace_back(key, id);
  // Pairs compare by key first; the id would only break a tie, which KnownParties rules out.
  // Stored parties 1 with key 90... and 4 with key 20... come out as ids 4, 1.
  std::sort(by_key.begin(), by_key.end());
  std::vector<PartyId> ids;
  std::vector<X25519PublicKey> keys;
  ids.reserve(by_key.size());
  keys.reserve(by_key.size());
  for (const auto& [key, id] : by_key) {
    keys.push_back(key);
    ids.push_back(id);
  }
  return number_parties(std::move(ids), std::move(keys));
}

}  // namespace keldo::transport
