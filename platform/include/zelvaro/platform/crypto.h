#pragma once
// The system's cryptographic primitives: SHA-256, strong random bytes and AES-256-GCM.
// Linux: OpenSSL's libcrypto. Windows: BCrypt (Cryptography API: Next Generation), so the Windows build needs
// no third-party library for them.
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace zv::platform {

// An incremental SHA-256. Throws std::runtime_error when the system refuses.
class Sha256State {
 public:
  Sha256State();
  ~Sha256State();
  Sha256State(const Sha256State&) = delete;
  Sha256State& operator=(const Sha256State&) = delete;
  void update(std::string_view bytes);
  // Finishes the hash; the state cannot be used afterwards.
  std::array<std::uint8_t, 32> finish();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Fills `out` with cryptographically strong random bytes; throws std::runtime_error on failure.
void random_fill(void* out, std::size_t n);

inline constexpr std::size_t AES_GCM_KEY_SIZE = 32;
inline constexpr std::size_t AES_GCM_NONCE_SIZE = 12;
inline constexpr std::size_t AES_GCM_TAG_SIZE = 16;

// AES-256-GCM with a 12-byte nonce and a 16-byte tag: returns ciphertext followed by the tag.
// Throws std::invalid_argument for a key or nonce of another size, std::runtime_error when the system fails.
std::string aes256_gcm_seal(std::string_view key, std::string_view nonce, std::string_view aad,
                            std::string_view plaintext);
// Reverses aes256_gcm_seal; nullopt when the tag does not authenticate (or the input is shorter than a tag).
std::optional<std::string> aes256_gcm_open(std::string_view key, std::string_view nonce, std::string_view aad,
                                           std::string_view ciphertext_and_tag);

}  // namespace zv::platform
