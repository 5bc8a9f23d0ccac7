// Party numbering and the start of the session hash. Expected hash inputs are written out byte by byte from
// the layout (ids little-endian in key order, then the keys) and hashed with the BLAKE3 reference library
// directly, not through our wrapper.
#include "transport/party_numbering.h"

#include <blake3.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

namespace keldo::transport {
namespace {

X25519PublicKey key_of(std::string_view hex) {
  X25519PublicKey k{};
  const Bytes b = *from_hex(hex);
  std::copy(b.begin(), b.end(), k.begin());
  return k;
}

X25519PublicKey filled(std::uint8_t first, std::uint8_t rest = 0x00, std::uint8_t last = 0x00) {
  X25519PublicKey k{};
  k.fill(rest);
  k[0] = first;
  k[31] = last;
  return k;
}

ByteArray<32> reference_hash(std::string_view material_hex) {
  const Bytes material = *from_hex(material_hex);
  blake3_hasher h;
  blake3_hasher_init_derive_key(&h, "KELDO Noise_KK prologue V0");
  blake3_hasher_update(&h, material.data(), material.size());
  ByteArray<32> out{};
  blake3_hasher_finalize(&h, out.data(), out.size());
  return out;
}

std::vector<PartyId> ids(std::initializer_list<std::uint16_t> values) {
  std::vector<PartyId> out;
  for (auto v : values) out.push_back(PartyId{v});
  return out;
}

TEST(PartyNumbering, NewKeysAreNumberedByAscendingKeyBytes) {
  // Keys that only a bytewise unsigned comparison orders right: 0x7f < 0x80 in the first byte, a difference in
  // the last byte only, and 0xff.
  const X25519PublicKey k1 = filled(0x00, 0xff, 0xff);
  const X25519PublicKey k2 = filled(0x7f, 0x00, 0x00);
  const X25519PublicKey k3 = filled(0x80, 0x00, 0x00);
  const X25519PublicKey k4 = filled(0x80, 0x00, 0x01);
  const X25519PublicKey k5 = filled(0xff, 0x00, 0x00);
  std::vector<X25519PublicKey> given{k4, k1, k5, k3, k2};
  std::mt19937 rng(7);
  std::optional<ByteArray<32>> first_hash;
  for (int round = 0; round < 5; ++round) {
    std::shuffle(given.begin(), given.end(), rng);
    std::set<X25519PublicKey> others(given.begin() + 1, given.end());
    auto parties = NewParties::make(given[0], others);
    ASSERT_TRUE(parties.has_value());
    PartyKeys numbered = assign_party_ids(*parties);
    EXPECT_EQ(*numbered.ids(), ids({1, 2, 3, 4, 5}));
    EXPECT_EQ(*numbered.keys(), (std::vector<X25519PublicKey>{k1, k2, k3, k4, k5}));
    const ByteArray<32> hash = numbered.session_hash().finalize();
    if (first_hash) {
      EXPECT_EQ(hash, *first_hash) << "the same set in any order hashes the same";
    }
    first_hash = hash;
  }
}

TEST(PartyNumbering, OwnKeyAmongTheOthersCountsOnce) {
  const X25519PublicKey own = filled(0x42);
  auto parties = NewParties::make(own, {own, filled(0x01)});
  ASSERT_TRUE(parties.has_value());
  EXPECT_EQ(parties->keys().size(), 2u);
}

TEST(PartyNumbering, SessionHashStartOfANewKey) {
  const X25519PublicKey ka = key_of("0101010101010101010101010101010101010101010101010101010101010101");
  const X25519PublicKey kb = key_of("fe00000000000000000000000000000000000000000000000000000000000002");
  auto parties = NewParties::make(kb, {ka});
  ASSERT_TRUE(parties.has_value());
  PartyKeys numbered = assign_party_ids(*parties);
  // 01 00, 02 00, Ka, Kb.
  EXPECT_EQ(numbered.session_hash().finalize(),
            reference_hash("0100" "0200"
                           "0101010101010101010101010101010101010101010101010101010101010101"
                           "fe00000000000000000000000000000000000000000000000000000000000002"));
}

TEST(PartyNumbering, KnownKeysKeepTheirStoredIds) {
  const X25519PublicKey ka = key_of("0101010101010101010101010101010101010101010101010101010101010101");
  const X25519PublicKey kb = key_of("fe00000000000000000000000000000000000000000000000000000000000002");
  struct Case {
    std::map<PartyId, X25519PublicKey> stored;
    std::vector<PartyId> ids;
    std::vector<X25519PublicKey> keys;
    std::string_view material;
  };
  const Case cases[] = {
      // {2: Ka, 5: Kb}, Ka < Kb: 02 00, 05 00, Ka, Kb.
      {{{PartyId{2}, ka}, {PartyId{5}, kb}},
       ids({2, 5}),
       {ka, kb},
       "0200" "0500"
       "0101010101010101010101010101010101010101010101010101010101010101"
       "fe00000000000000000000000000000000000000000000000000000000000002"},
      // {2: Kb, 5: Ka}: the ids follow the keys, 05 00 first.
      {{{PartyId{2}, kb}, {PartyId{5}, ka}},
       ids({5, 2}),
       {ka, kb},
       "0500" "0200"
       "0101010101010101010101010101010101010101010101010101010101010101"
       "fe00000000000000000000000000000000000000000000000000000000000002"},
      // A high id, little-endian: 0x1234 is 34 12.
      {{{PartyId{0x1234}, ka}, {PartyId{1}, kb}},
       ids({0x1234, 1}),
       {ka, kb},
       "3412" "0100"
       "0101010101010101010101010101010101010101010101010101010101010101"
       "fe00000000000000000000000000000000000000000000000000000000000002"},
  };
  for (const Case& c : cases) {
    auto known = KnownParties::make(c.stored);
    ASSERT_TRUE(known.has_value());
    PartyKeys numbered = order_known_parties(*known);
    EXPECT_EQ(*numbered.ids(), c.ids);
    EXPECT_EQ(*numbered.keys(), c.keys);
    EXPECT_EQ(numbered.session_hash().finalize(), reference_hash(c.material)) << c.material;
    EXPECT_EQ(numbered.party_map(), c.stored);
  }
}

TEST(PartyNumbering, FedHashGoesOnFromTheStart) {
  const X25519PublicKey ka = filled(0x01);
  auto parties = NewParties::make(ka, {});
  ASSERT_TRUE(parties.has_value());
  PartyKeys numbered = assign_party_ids(*parties);
  const Bytes extra = {0x03, 0x00, 0xaa};
  numbered.session_hash().update(extra);
  EXPECT_EQ(numbered.session_hash().finalize(),
            reference_hash("0100" "0100000000000000000000000000000000000000000000000000000000000000" "0300aa"));
}

std::set<X25519PublicKey> many_keys(std::size_t n) {
  std::set<X25519PublicKey> out;
  for (std::size_t i = 0; i < n; ++i) {
    X25519PublicKey k{};
    k[0] = static_cast<std::uint8_t>(i >> 8);
    k[1] = static_cast<std::uint8_t>(i);
    k[2] = 0x5a;
    out.insert(k);
  }
  return out;
}

TEST(PartyNumbering, AtMost8192Parties) {
  std::set<X25519PublicKey> keys = many_keys(8192);
  const X25519PublicKey own = *keys.begin();
  auto parties = NewParties::make(own, keys);
  ASSERT_TRUE(parties.has_value());
  PartyKeys numbered = assign_party_ids(*parties);
  ASSERT_EQ(numbered.size(), 8192u);
  EXPECT_EQ(numbered.ids()->front(), PartyId{1});
  EXPECT_EQ(numbered.ids()->back(), PartyId{8192});

  // The own key makes the 8193rd.
  auto too_many = NewParties::make(filled(0xee), keys);
  ASSERT_FALSE(too_many.has_value());
  EXPECT_EQ(too_many.error().display(), "The number of parties is too large, the maximum is 8192");

  std::map<PartyId, X25519PublicKey> stored;
  std::uint16_t id = 1;
  for (const auto& k : many_keys(8193)) stored.emplace(PartyId{id++}, k);
  auto known = KnownParties::make(stored);
  ASSERT_FALSE(known.has_value());
  EXPECT_EQ(known.error().kind(), PartyNumberingError::Kind::TooManyParties);
  stored.erase(PartyId{8193});
  EXPECT_TRUE(KnownParties::make(stored).has_value());
}

TEST(PartyNumbering, StoredMapWithAKeyUnderTwoIdsIsRefused) {
  const X25519PublicKey own = filled(0x10);
  auto known = KnownParties::make({{PartyId{1}, own}, {PartyId{2}, filled(0x20)}, {PartyId{3}, own}});
  ASSERT_FALSE(known.has_value());
  EXPECT_EQ(known.error(), PartyNumberingError::duplicate_key(own));
  EXPECT_EQ(known.error().display(),
            "The transport key " + KeygenId{own}.text() + " belongs to more than one party");

  auto zero = KnownParties::make({{PartyId{0}, own}});
  ASSERT_FALSE(zero.has_value());
  EXPECT_EQ(zero.error().kind(), PartyNumberingError::Kind::ZeroPartyId);
}

TEST(PartyNumbering, RestrictedToThePartiesPresent) {
  auto known = KnownParties::make({{PartyId{1}, filled(0x30)}, {PartyId{2}, filled(0x10)}, {PartyId{3}, filled(0x20)}});
  ASSERT_TRUE(known.has_value());
  PartyKeys numbered = order_known_parties(known->restricted_to({filled(0x30), filled(0x20), filled(0x99)}));
  EXPECT_EQ(*numbered.ids(), ids({3, 1}));
  EXPECT_EQ(*numbered.keys(), (std::vector<X25519PublicKey>{filled(0x20), filled(0x30)}));
}

}  // namespace
}  // namespace keldo::transport
