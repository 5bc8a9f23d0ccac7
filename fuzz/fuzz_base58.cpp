// Base58 and base58check into buffers of every size, and the four extended-key texts. Base58 is a bijection
// between texts and byte strings (a leading '1' for each leading zero byte), so whatever decodes must encode
// back to the same text; an extended key that parses must parse the same from the text we write for it.
#include <vector>

#include "core/base58.h"
#include "core/extended_key.h"
#include "fuzz/fuzz.h"

using namespace keldo;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Input in(data, size);
  const std::uint8_t which = in.byte() % 6;
  const std::size_t room = in.byte();
  const std::string_view text = in.rest_text();
  switch (which) {
    case 0: {
      std::vector<std::uint8_t> out(room);
      if (auto n = base58_decode_into(text, out)) {
        FUZZ_CHECK(*n <= room);
        FUZZ_CHECK(base58_encode(ByteSpan(out.data(), *n)) == text);
      } else {
        (void)n.error().display();
        (void)n.error().debug();
      }
      break;
    }
    case 1: {
      std::vector<std::uint8_t> out(room);
      if (auto n = base58check_decode_into(text, out)) {
        FUZZ_CHECK(*n + BASE58_CHECKSUM_SIZE <= room);
        FUZZ_CHECK(base58check_encode(ByteSpan(out.data(), *n)) == text);
      } else {
        (void)n.error().display();
      }
      break;
    }
    case 2:
      if (auto key = parse_xpub(text)) {
        FUZZ_CHECK(!key->public_key.is_identity());
        const std::string printed = encode_extended_key(*key);
        FUZZ_CHECK(printed.size() == 111);
        FUZZ_CHECK(parse_xpub(printed) == key);
      } else {
        (void)key.error().display();
        (void)key.error().debug();
      }
      break;
    case 3:
      if (auto key = parse_spub(text)) {
        const std::string printed = encode_ed25519_extended_key(*key);
        FUZZ_CHECK(printed == text);
        FUZZ_CHECK(parse_spub(printed) == key);
      } else {
        (void)key.error().display();
      }
      break;
    case 4:
      if (auto key = parse_xprv(text)) {
        FUZZ_CHECK(!key->secret_key.is_zero());
        FUZZ_CHECK(parse_xprv(encode_extended_private_key(*key)) == key);
      } else {
        (void)key.error().display();
        (void)key.error().debug();
      }
      break;
    case 5:
      if (auto key = parse_sprv(text)) {
        FUZZ_CHECK(encode_ed25519_extended_private_key(*key) == text);
      } else {
        (void)key.error().display();
      }
      break;
  }
  return 0;
}
