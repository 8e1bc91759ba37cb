// The system's AES-256-GCM and SHA-256 against published test vectors, on whichever system runs the tests.
#include "zelvaro/platform/crypto.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace zv::platform {
namespace {

// Turns each pair of digits into one byte, so "0a" gives 10; an odd last digit is ignored.
std::string unhex(std::string_view hex) {
  std::string out;
  // Written as i + 1 < size because size - 1 would wrap round for an empty string.
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
    out += static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
  return out;
}

std::string hex(std::string_view bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  // The unsigned type keeps bytes from 0x80 up from becoming negative indexes: 0xd0 gives
  // digits[13] and digits[0], "d0".
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

// The AES-256 cases of the published GCM test vectors (McGrew and Viega), test cases 13, 14 and 16.
TEST(Crypto, AesGcmMatchesPublishedVectorsAndRefusesForgeries) {
  struct Case {
    const char* key;
    const char* nonce;
    const char* aad;
    const char* plain;
    const char* sealed;  // ciphertext followed by the tag
  };
  // 64 hex digits make the 32-byte key and 24 make the 12-byte nonce.
  const std::string zero_key(64, '0');
  const std::string zero_nonce(24, '0');
  const Case cases[] = {
      {zero_key.c_str(), zero_nonce.c_str(), "", "", "530f8afbc74536b9a963b4f1c4cb738b"},
      {zero_key.c_str(), zero_nonce.c_str(), "", "00000000000000000000000000000000",
       "cea7403d4d606b6e074ec5d3baf39d18d0d1c8a799996bf0265b98b5d48ab919"},
      {"feffe9928665731c6d6a8f9467308308feffe9928665731c6d6a8f9467308308", "cafebabefacedbaddecaf888",
       "feedfacedeadbeeffeedfacedeadbeefabaddad2",
       "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a721c3c0c95956809532fcf0e2449a6b525b16aedf5aa0de65"
       "7b"
       "a637b39",
       "522dc1f099567d07f47f37a32a84427d643a8cdcbfe5c0c97598a2bd2555d1aa8cb08e48590dbb3da7b08b1056828838c5f61e6393ba7a0"
       "ab"
       "cc9f66276fc6ece0f4e1768cddf8853bb2d551b"},
  };
  for (const Case& c : cases) {
    const std::string key = unhex(c.key), nonce = unhex(c.nonce), aad = unhex(c.aad), plain = unhex(c.plain);
    const std::string sealed = aes256_gcm_seal(key, nonce, aad, plain);
    EXPECT_EQ(hex(sealed), c.sealed);
    EXPECT_EQ(aes256_gcm_open(key, nonce, aad, sealed), plain);
    std::string forged = sealed;
    // Flips one bit of the first byte, which belongs to the ciphertext, or to the tag when the
    // plain text is empty.
    forged.front() = static_cast<char>(forged.front() ^ 1);
    EXPECT_EQ(aes256_gcm_open(key, nonce, aad, forged), std::nullopt);
    // The additional data is not encrypted, yet one extra byte in it must make opening fail.
    EXPECT_EQ(aes256_gcm_open(key, nonce, aad + "x", sealed), std::nullopt);
  }
  // Five bytes cannot hold a 16-byte tag; bad data gives nullopt, while a key of the wrong length
  // below throws.
  EXPECT_EQ(aes256_gcm_open(std::string(32, 'k'), std::string(12, 'n'), "", "short"), std::nullopt);
  EXPECT_THROW(aes256_gcm_seal(std::string(16, 'k'), std::string(12, 'n'), "", "x"), std::invalid_argument);
}

TEST(Crypto, Sha256InPiecesEqualsTheWhole) {
  Sha256State whole;
  whole.update(std::string(1000000, 'a'));
  EXPECT_EQ(hex(std::string_view(reinterpret_cast<const char*>(whole.finish().data()), 32)),
            "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
  Sha256State pieces;
  // SHA-256 works on 64-byte blocks and 1000 is 15 * 64 + 40, so leftover bytes must carry over
  // between updates.
  for (int i = 0; i < 1000; ++i) pieces.update(std::string(1000, 'a'));
  const auto digest = pieces.finish();
  EXPECT_EQ(hex(std::string_view(reinterpret_cast<const char*>(digest.data()), 32)),
            "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
  // Both buffers start equal, so a fill that wrote nothing would be noticed.
  std::string a(64, '\0'), b(64, '\0');
  random_fill(a.data(), a.size());
  random_fill(b.data(), b.size());
  EXPECT_NE(a, b);
}

}  // namespace
}  // namespace zv::platform
