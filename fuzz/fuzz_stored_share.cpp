// Stored share records of the five families, as the hex texts users hand in: parsing, writing back, the
// version upgrade and derivation along a path taken from the input. A record that parses must be written as
// a text that parses to the same share; an upgraded ECDSA share must derive the key that public derivation
// from its xpub gives.
#include <string>
#include <vector>

#include "core/extended_key.h"
#include "core/share_upgrade.h"
#include "core/stored_share.h"
#include "frost/share_derivation.h"
#include "fuzz/fuzz.h"

using namespace keldo;

namespace {

template <class Share>
void round_trip(const Share& share, std::string (*format)(const Share&),
                Result<Share, ShareParseError> (*parse)(std::string_view)) {
  const std::string printed = format(share);
  auto again = parse(printed);
  FUZZ_CHECK(again.has_value());
  FUZZ_CHECK(*again == share);
  FUZZ_CHECK(format(*again) == printed);
}

void check_ecdsa(const StorableEcdsaShare& share, std::span<const std::uint32_t> path) {
  round_trip(share, format_ecdsa_share, parse_ecdsa_share);
  auto upgraded = upgrade_ecdsa_share(share.key_share);
  if (!upgraded) {
    (void)upgraded.error().display();
    return;
  }
  auto derived = derive_ecdsa_from_share(share.key_share, path);
  const auto& core = upgraded->core;
  const auto by_xpub = derive_child_public(root_extended_public_key(core.public_key, core.chain_code), path);
  if (!derived) {
    (void)derived.error().display();
    return;
  }
  // The derived share's group key is the public child of the share's xpub (the share itself may be zero at
  // the end, which public derivation does not see).
  FUZZ_CHECK(by_xpub.has_value());
  FUZZ_CHECK(derived->key_share.public_key == by_xpub->key.public_key);
  FUZZ_CHECK(derived->key_share.chain_code == by_xpub->key.chain_code);
  FUZZ_CHECK(derived->key_share.secret_share == core.secret_share + by_xpub->tweak);
}

void check_bip340(const StorableBip340Share& share, std::span<const std::uint32_t> path) {
  round_trip(share, format_bip340_share, parse_bip340_share);
  const auto& core = share.key_share;
  if (core.public_key.is_identity()) return;
  auto derived = derive_key_share(core, path);
  const auto by_xpub = derive_child_public(root_extended_public_key(core.public_key, core.chain_code), path);
  if (derived) {
    FUZZ_CHECK(by_xpub.has_value());
    FUZZ_CHECK(derived->public_key == by_xpub->key.public_key);
  } else {
    (void)derived.error().display();
  }
}

void check_ed25519(const StorableEd25519Share& share, std::span<const std::uint32_t> path) {
  round_trip(share, format_ed25519_share, parse_ed25519_share);
  if (auto upgraded = upgrade_ed25519_share(share.key_share); !upgraded) (void)upgraded.error().display();
  if (auto derived = derive_ed25519_from_share(share.key_share, path); !derived) (void)derived.error().display();
}

void check_sr25519(const StorableSr25519Share& share, const std::vector<std::string>& junctions) {
  round_trip(share, format_sr25519_share, parse_sr25519_share);
  auto derived = derive_sr25519_share(share.key_share, junctions);
  if (derived) {
    FUZZ_CHECK(derived->party_id == share.key_share.party_id);
    if (junctions.empty()) FUZZ_CHECK(*derived == share.key_share);
  } else {
    (void)derived.error().display();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Input in(data, size);
  const std::uint8_t selector = in.byte();
  const std::size_t steps = (selector >> 4) & 3;
  std::vector<std::uint32_t> path;
  std::vector<std::string> junctions;
  for (std::size_t i = 0; i < steps; ++i) {
    const std::uint32_t index = in.u32();
    path.push_back(index);
    junctions.push_back(std::to_string(index & 0xff) + ((index & 0x100) ? "x" : ""));
  }
  // Bit 6: the rest is the record's text as it is; otherwise the rest is the record's bytes, written as hex.
  std::string text;
  if (selector & 0x40) {
    text = std::string(in.rest_text());
  } else {
    text = to_hex(in.rest());
  }
  switch ((selector & 0x0f) % 5) {
    case 0:
      if (auto s = parse_ecdsa_share(text)) check_ecdsa(*s, path); else (void)s.error().display();
      break;
    case 1:
      if (auto s = parse_bip340_share(text)) check_bip340(*s, path); else (void)s.error().display();
      break;
    case 2:
      if (auto s = parse_ed25519_share(text)) check_ed25519(*s, path); else (void)s.error().display();
      break;
    case 3:
      if (auto s = parse_exportable_ed25519_share(text)) {
        round_trip(*s, format_exportable_ed25519_share, parse_exportable_ed25519_share);
      } else {
        (void)s.error().display();
      }
      break;
    case 4:
      if (auto s = parse_sr25519_share(text)) check_sr25519(*s, junctions); else (void)s.error().display();
      break;
  }
  return 0;
}
