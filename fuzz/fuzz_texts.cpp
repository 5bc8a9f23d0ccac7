// Texts from users and peers: room ids, host addresses, transport public keys (base58) and key pairs (hex).
// Whatever parses must print back to a text that parses to the same value.
#include "core/room_id.h"
#include "core/transport_key.h"
#include "fuzz/fuzz.h"
#include "transport/host_address.h"

using namespace keldo;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Input in(data, size);
  const std::uint8_t which = in.byte() % 4;
  const std::string_view text = in.rest_text();
  switch (which) {
    case 0:
      if (auto id = parse_room_id(text)) {
        const std::string printed = format_uuid(*id);
        FUZZ_CHECK(printed.size() == 32);
        FUZZ_CHECK(parse_room_id(printed) == id);
      } else {
        (void)id.error().display();
      }
      break;
    case 1:
      if (auto host = transport::HostAddress::parse(text)) {
        FUZZ_CHECK(host->text() == text);
        FUZZ_CHECK(!text.empty());
      }
      break;
    case 2:
      if (auto key = parse_pubkey_base58(text)) {
        FUZZ_CHECK(check_public_key(*key).has_value());
        FUZZ_CHECK(parse_pubkey_base58(base58_encode(*key)) == key);
      } else {
        (void)key.error().display();
      }
      break;
    case 3:
      if (auto pair = parse_keypair_hex(text)) {
        const std::string printed = format_keypair_hex(*pair);
        auto again = parse_keypair_hex(printed);
        FUZZ_CHECK(again.has_value());
        FUZZ_CHECK(again->public_key() == pair->public_key());
        FUZZ_CHECK(format_keypair_hex(*again) == printed);
      } else {
        (void)pair.error().display();
      }
      break;
  }
  return 0;
}
