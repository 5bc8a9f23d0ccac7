// Stored share records read and written with their secret fields marked for the constant-time check: the key
// share and the transport secret, as hexadecimal characters of the record. Under memcheck any branch or table
// index on them is reported; elsewhere the marks do nothing. The rest of a record (tags, ids, public keys,
// the party map) is public and is checked as it always is.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "core/secret_marking.h"
#include "core/stored_share.h"

namespace keldo {
namespace {

std::string repeated(std::string_view byte_hex, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += byte_hex;
  return out;
}

const std::string SECP_SHARE = repeated("5e", 32);                 // big-endian, below n
const std::string ED_SHARE = repeated("5e", 31) + "05";            // little-endian, below ℓ
const std::string TRANSPORT_SECRET = repeated("c3", 32);
const std::string SECP_KEY = "0279be667ef9dcbbac55a06295ce870b07029bfcdb2dce28d959f2815b16f81798";
const std::string ED_KEY = "58" + repeated("66", 31);
const std::string RISTRETTO_KEY = "e2f2ae0a6abc4e71a884a961c500515f58e30b6aa582dd8db6a65945e08d2d76";
const std::string CHAIN = repeated("11", 32);
const std::string PARTY_MAP = "02" "0100" "09" + repeated("00", 31) + "0200" + repeated("aa", 32);
const std::string ID_T_N = "0100" "0200" "0300";
const std::string ID_N_T = "0100" "0300" "0200";

struct RecordCase {
  std::string name;
  std::string record;
  std::string share;  // the share's hex within the record
  // Parses the record and writes it again; the text, or the parse error.
  std::function<std::string(std::string_view)> round_trip;
};

template <class Parse, class Format>
std::function<std::string(std::string_view)> through(Parse parse, Format format) {
  return [parse, format](std::string_view hex) -> std::string {
    auto parsed = parse(hex);
    if (!parsed) return "refused";
    return format(*parsed);
  };
}

std::vector<RecordCase> record_cases() {
  return {
      {"ecdsa", "02000000" + SECP_SHARE + SECP_KEY + CHAIN + ID_T_N + "00" + TRANSPORT_SECRET + PARTY_MAP, SECP_SHARE,
       through(parse_ecdsa_share, format_ecdsa_share)},
      {"bip340", "626970333430" "00" + SECP_SHARE + SECP_KEY + CHAIN + ID_T_N + TRANSPORT_SECRET + PARTY_MAP,
       SECP_SHARE, through(parse_bip340_share, format_bip340_share)},
      {"ed25519", "02000000" + ED_KEY + CHAIN + ED_SHARE + ID_N_T + TRANSPORT_SECRET + PARTY_MAP, ED_SHARE,
       through(parse_ed25519_share, format_ed25519_share)},
      {"sr25519", "73723235353139" "00" + RISTRETTO_KEY + ED_SHARE + ID_N_T + TRANSPORT_SECRET + PARTY_MAP, ED_SHARE,
       through(parse_sr25519_share, format_sr25519_share)},
  };
}

TEST(ConstantTimeStoredShare, SecretFieldsReadAndWritten) {
  for (const RecordCase& c : record_cases()) {
    SCOPED_TRACE(c.name);
    std::string record = c.record;
    const std::size_t share_at = record.find(c.share), transport_at = record.find(TRANSPORT_SECRET);
    ASSERT_NE(share_at, std::string::npos);
    ASSERT_NE(transport_at, std::string::npos);
    KELDO_SECRET(record.data() + share_at, c.share.size());
    KELDO_SECRET(record.data() + transport_at, TRANSPORT_SECRET.size());
    std::string written = c.round_trip(record);
    ct::declassify(written);
    ct::declassify(record);
    EXPECT_EQ(written, record);
  }
}

}  // namespace
}  // namespace keldo
