/*
 * Checks the hash, MAC and key derivation functions against published vectors and against other
 * libraries run on the same input. The vector tests read JSON text obtained through
 * KELDO_REQUIRE_VECTORS and also check how many cases they saw, so a shortened file can't pass
 * quietly. The BLAKE3, HKDF-SHA512 and SHA-2 comparisons compute their reference values at run
 * time with the BLAKE3 C library, OpenSSL and libsodium. Incremental hashers are fed in pieces and
 * must agree with the result for the whole input.
 */
#include "core/hash.h"

#include <blake3.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <sodium.h>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/base58.h"
#include "core/random.h"
#include "test/support/helpers.h"
#include "test/support/vectors.h"

namespace keldo {
namespace {

using ::keldo::test::h;

using nlohmann::json;

std::string hx(ByteSpan bytes) { return to_hex(bytes); }

// The input of the published BLAKE3 cases: 0, 1, ..., 250 repeated.
Bytes blake3_input(std::size_t length) {
  Bytes input(length);
  // The period of 251 does not divide a block or chunk size, so neighbouring chunks differ. Byte
  // 1024, the first of the second chunk, is 1024 % 251 = 20 and not 0.
  for (std::size_t i = 0; i < length; ++i) input[i] = static_cast<std::uint8_t>(i % 251);
  return input;
}

TEST(Blake3, PublishedVectorsAllModes) {
  KELDO_REQUIRE_VECTORS(text, "blake3_test_vectors.json");
  const json vectors = json::parse(text);
  const std::string key_text = vectors["key"].get<std::string>();
  ByteArray<32> key{};
  // The key is used as raw characters, not as hex. It must have exactly 32 of them, since the copy
  // below writes as many bytes as the text holds.
  ASSERT_EQ(key_text.size(), key.size());
  std::copy(key_text.begin(), key_text.end(), key.begin());
  const std::string context = vectors["context_string"].get<std::string>();
  ASSERT_EQ(vectors["cases"].size(), 35u);

  for (const auto& c : vectors["cases"]) {
    const std::size_t length = c["input_len"].get<std::size_t>();
    const Bytes input = blake3_input(length);
    // The name serves both as the JSON field holding the expected output and as the label in
    // failure messages.
    struct Mode {
      const char* name;
      Blake3 hasher;
      ByteArray<32> one_shot;
    };
    // Built anew for each case, so no hasher carries input over from the previous length.
    Mode modes[] = {
        {"hash", Blake3(), blake3(input)},
        {"keyed_hash", Blake3::keyed(key), blake3_keyed(key, input)},
        {"derive_key", Blake3::derive_key(context), blake3_derive_key(context, input)},
    };
    for (auto& mode : modes) {
      const std::string expected = c[mode.name].get<std::string>();
      // Each expected value is 131 bytes of extended output, or 262 hex characters. The ordinary
      // 32-byte digest is its first 64 characters.
      ASSERT_EQ(expected.size(), 2 * 131u);
      // Fed in uneven pieces, so that block and chunk boundaries fall inside updates.
      for (std::size_t at = 0; at < input.size();) {
        // Starting at 0 the pieces are 1, 8, 64, 512 and 1096 bytes, as long as that much input is
        // left; the min cuts the last one short. With empty input the loop does not run, and the
        // hasher is finalized without any update.
        const std::size_t piece = std::min<std::size_t>(input.size() - at, 1 + (at * 7) % 1500);
        mode.hasher.update(ByteSpan(input).subspan(at, piece));
        at += piece;
      }
      const std::string where = std::string(mode.name) + " of " + std::to_string(length) + " bytes";
      EXPECT_EQ(hx(mode.one_shot), expected.substr(0, 64)) << where;
      // Finalizing must leave the hasher's state intact, because the two finalize_xof calls below
      // read from the same object.
      EXPECT_EQ(hx(mode.hasher.finalize()), expected.substr(0, 64)) << where;
      Bytes xof(131);
      // BLAKE3 produces output in 64-byte blocks, so 131 bytes take two full blocks and 3 bytes of
      // a third.
      mode.hasher.finalize_xof(xof);
      EXPECT_EQ(hx(xof), expected) << where;
      // Output read from an offset is the same stream.
      Bytes tail(131 - 37);
      // The offset counts bytes and starts inside the first output block. In the hex text the same
      // place is character 74.
      mode.hasher.finalize_xof(tail, 37);
      EXPECT_EQ(hx(tail), expected.substr(2 * 37)) << where;
    }
  }
}

// derive_key starts from a per-thread cache of prepared contexts: it must answer by content (a buffer reused
// for another context of the same length), keep answering past the cache's size, and a hasher copied in the
// middle of a long input (chaining values on its stack) must go on as the original.
TEST(Blake3, DeriveKeyContextsAndCopiesMatchTheLibrary) {
  // Four full chunks of 1024 bytes and 904 more, enough for the hasher to keep chaining values on
  // its stack.
  const Bytes material = blake3_input(5000);
  auto reference = [&](const std::string& context, ByteSpan input) {
    blake3_hasher hasher;
    blake3_hasher_init_derive_key_raw(&hasher, context.data(), context.size());
    blake3_hasher_update(&hasher, input.data(), input.size());
    ByteArray<32> out{};
    blake3_hasher_finalize(&hasher, out.data(), out.size());
    return out;
  };
  std::string buffer = "context 000";
  // The second round asks for every context again after 119 others have been used, so both first
  // use and reuse are compared with the library.
  for (int round = 0; round < 2; ++round) {
    for (int i = 0; i < 120; ++i) {
      // The digits occupy positions 8 to 10, and 100 + i runs from 100 to 219, so the replacement
      // is always three characters long and the buffer keeps its length of 11.
      buffer.replace(8, 3, std::to_string(100 + i));  // same buffer, same length, another context
      ASSERT_EQ(Blake3::derive_key(buffer).update(material).finalize(), reference(buffer, material)) << buffer;
    }
  }
  Blake3 first = Blake3::derive_key("copied midway");
  // Stops at two full chunks and 952 bytes of a third, so the copies must take over both the stack
  // and a partly filled chunk.
  first.update(ByteSpan(material).first(3000));
  Blake3 second = first;
  // Starts in plain hash mode, so the assignment has to replace the mode and key as well as the
  // input state. The line above tests copy construction instead.
  Blake3 third;
  third = first;
  // Each hasher gets the rest separately. If the copies shared state, the remaining bytes would be
  // absorbed more than once and the digests would differ.
  first.update(ByteSpan(material).subspan(3000));
  second.update(ByteSpan(material).subspan(3000));
  third.update(ByteSpan(material).subspan(3000));
  const ByteArray<32> expected = reference("copied midway", material);
  EXPECT_EQ(first.finalize(), expected);
  EXPECT_EQ(second.finalize(), expected);
  EXPECT_EQ(third.finalize(), expected);
}

TEST(HmacSha512, Rfc4231) {
  KELDO_REQUIRE_VECTORS(text, "rfc4231_hmac_sha512.json");
  const json vectors = json::parse(text)["vectors"];
  ASSERT_EQ(vectors.size(), 6u);
  for (const auto& v : vectors) {
    EXPECT_EQ(hx(hmac_sha512(h(v["key"].get<std::string>()), h(v["data"].get<std::string>()))),
              v["hmac_sha512"].get<std::string>())
        << "test case " << v["test_case"];
  }
}

TEST(HkdfSha256, Rfc5869) {
  KELDO_REQUIRE_VECTORS(text, "rfc5869_hkdf_sha256.json");
  const json vectors = json::parse(text)["vectors"];
  ASSERT_EQ(vectors.size(), 3u);
  for (const auto& v : vectors) {
    const Bytes ikm = h(v["ikm"].get<std::string>());
    const Bytes salt = h(v["salt"].get<std::string>());
    const Bytes info = h(v["info"].get<std::string>());
    Bytes okm(v["L"].get<std::size_t>());
    // The output length is not a separate argument: it comes from the size of okm, set from the
    // vector's L.
    hkdf_sha256(salt, ikm, info, okm);
    EXPECT_EQ(hx(okm), v["okm"].get<std::string>()) << v["name"];
    // The extract step is HMAC keyed with the salt, or with 32 zero bytes when there is none.
    const Bytes extract_key = salt.empty() ? Bytes(32, 0) : salt;
    // Checking the intermediate key as well tells a failure in the extract step from one in the
    // expand step.
    EXPECT_EQ(hx(hmac_sha256(extract_key, ikm)), v["prk"].get<std::string>()) << v["name"];
  }
}

// Our HKDF-SHA512 against OpenSSL's, over salts (none, short, longer than a block), infos and output lengths
// that end inside, at and past a block.
TEST(HkdfSha512, AgreesWithOpenSsl) {
  const auto openssl = [](ByteSpan salt, ByteSpan ikm, ByteSpan info, std::size_t length) {
    Bytes out(length);
    // Passed by pointer to EVP_PKEY_derive, which reads it as the room available in the buffer and
    // writes back the length produced.
    std::size_t len = length;
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_HKDF, nullptr);
    EXPECT_EQ(EVP_PKEY_derive_init(ctx), 1);
    EXPECT_EQ(EVP_PKEY_CTX_set_hkdf_md(ctx, EVP_sha512()), 1);
    // Without a salt the setter is skipped, and HKDF then uses a key of zero bytes. Our function
    // must treat an empty span the same way.
    if (!salt.empty()) {
      EXPECT_EQ(EVP_PKEY_CTX_set1_hkdf_salt(ctx, salt.data(), static_cast<int>(salt.size())), 1);
    }
    EXPECT_EQ(EVP_PKEY_CTX_set1_hkdf_key(ctx, ikm.data(), static_cast<int>(ikm.size())), 1);
    EXPECT_EQ(EVP_PKEY_CTX_add1_hkdf_info(ctx, info.data(), static_cast<int>(info.size())), 1);
    EXPECT_EQ(EVP_PKEY_derive(ctx, out.data(), &len), 1);
    EVP_PKEY_CTX_free(ctx);
    return out;
  };
  for (const std::size_t salt_len : {0u, 32u, 200u}) {
    for (const std::size_t info_len : {0u, 13u}) {
      // SHA-512 gives 64 bytes per expand step, so 65 needs a second step and 300 needs five, with
      // 44 bytes taken from the last.
      for (const std::size_t length : {1u, 63u, 64u, 65u, 128u, 300u}) {
        Bytes salt(salt_len), ikm(36), info(info_len);
        for (Bytes* b : {&salt, &ikm, &info}) {
          if (!b->empty()) randombytes_buf(b->data(), b->size());
        }
        Bytes ours(length);
        hkdf_sha512(salt, ikm, info, ours);
        EXPECT_EQ(hx(ours), hx(openssl(salt, ikm, info, length))) << salt_len << " " << info_len << " " << length;
      }
    }
  }
}

TEST(Blake2, Rfc7693Abc) {
  KELDO_REQUIRE_VECTORS(text, "rfc7693_blake2.json");
  const json vectors = json::parse(text)["abc"];
  ASSERT_EQ(vectors.size(), 2u);
  for (const auto& v : vectors) {
    const Bytes message = h(v["message_hex"].get<std::string>());
    const std::string algorithm = v["algorithm"].get<std::string>();
    ASSERT_TRUE(v["key"].get<std::string>().empty());
    if (algorithm == "BLAKE2b") {
      EXPECT_EQ(hx(blake2b512(message)), v["digest"].get<std::string>());
    } else {
      // Makes an unexpected algorithm name fail the test instead of being compared as BLAKE2s.
      ASSERT_EQ(algorithm, "BLAKE2s");
      EXPECT_EQ(hx(blake2s256(message)), v["digest"].get<std::string>());
    }
  }
}

// Published extended keys check HMAC-SHA512 and HASH160 as BIP-32 uses them: the master key of a seed is
// HMAC-SHA512 keyed "Bitcoin seed", and a child's parent fingerprint is HASH160 of the parent's public key.
TEST(Hash160AndHmacSha512, ExtendedKeyVectors) {
  KELDO_REQUIRE_VECTORS(text, "bip32_test_vectors.json");
  const json vectors = json::parse(text)["valid"];
  std::size_t fingerprints = 0;
  for (const auto& vector : vectors) {
    const auto& chains = vector["chains"];
    const std::string master_text = chains[0]["ext_prv"].get<std::string>();
    const Bytes master = *base58check_decode(master_text, 82);
    // The 64-byte result is split in half: the first 32 bytes are the master secret, the last 32
    // its chain code.
    const auto i = hmac_sha512(as_bytes("Bitcoin seed"), h(vector["seed"].get<std::string>()));
    // A serialized extended key has 13 bytes of version, depth, fingerprint and child number, then
    // the chain code at 13 and 33 key bytes at 45. A private key starts with a zero byte there, so
    // the secret itself begins at 46.
    EXPECT_EQ(hx(ByteSpan(i).first(32)), hx(ByteSpan(master).subspan(46, 32))) << "secret, " << master_text;
    EXPECT_EQ(hx(ByteSpan(i).subspan(32)), hx(ByteSpan(master).subspan(13, 32))) << "chain code, " << master_text;

    // Starts at 1 because the master key at index 0 has no parent to take a fingerprint from.
    for (std::size_t k = 1; k < chains.size(); ++k) {
      const std::string parent_text = chains[k - 1]["ext_pub"].get<std::string>();
      const std::string child_text = chains[k]["ext_pub"].get<std::string>();
      const Bytes parent = *base58check_decode(parent_text, parent_text.size());
      const Bytes child = *base58check_decode(child_text, child_text.size());
      const auto id = hash160(ByteSpan(parent).subspan(45, 33));
      // The parent fingerprint follows 4 version bytes and 1 depth byte, hence offset 5.
      EXPECT_EQ(hx(ByteSpan(id).first(4)), hx(ByteSpan(child).subspan(5, 4))) << child_text;
      ++fingerprints;
    }
  }
  // Chains holding just a master key skip the inner loop, so this makes sure enough parent and
  // child pairs were really compared.
  EXPECT_GE(fingerprints, 10u);
  // The published RIPEMD-160 value of "abc".
  EXPECT_EQ(hx(ripemd160(as_bytes("abc"))), "8eb208f7e05d987a9b044a8e98c6b087f15a0bfc");
}

TEST(Sha2, AgreesWithLibsodium) {
  ensure_sodium();
  // The lengths sit at the padding edges. SHA-256 fits 55 bytes, the marker byte and an 8-byte
  // length into one 64-byte block, while 56 spills into a second. With SHA-512's 128-byte block
  // and 16-byte length the same happens between 111 and 112.
  for (const std::size_t length : {0u, 1u, 55u, 56u, 64u, 111u, 112u, 128u, 1000u}) {
    const Bytes data = blake3_input(length);
    ByteArray<32> want256{};
    ByteArray<64> want512{};
    crypto_hash_sha256(want256.data(), data.data(), data.size());
    crypto_hash_sha512(want512.data(), data.data(), data.size());
    EXPECT_EQ(sha256(data), want256) << length;
    EXPECT_EQ(sha512(data), want512) << length;
    Sha256 incremental;
    // For lengths 0 and 1 the first piece is empty, which must change nothing. For 1000 the split
    // at 333 falls 13 bytes into the sixth SHA-256 block.
    incremental.update(ByteSpan(data).first(length / 3)).update(ByteSpan(data).subspan(length / 3));
    EXPECT_EQ(incremental.finalize(), want256) << length;
  }
}

}  // namespace
}  // namespace keldo
