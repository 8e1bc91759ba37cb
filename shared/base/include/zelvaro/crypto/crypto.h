#pragma once
#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace zv::crypto {

// SHA-256, lower-case hex.
std::string sha256_hex(std::string_view bytes);
// SHA-256 of a file read in 1 MiB chunks; throws std::system_error when it cannot be read.
std::string sha256_file_hex(const std::filesystem::path& file);

class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;
  void update(std::string_view bytes);
  std::string hex_digest();  // finishes the hash

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Cryptographically strong random data (OpenSSL RAND_bytes); throws std::runtime_error on failure.
std::string random_bytes(std::size_t n);
std::string random_hex(std::size_t nbytes);            // 2*nbytes lower-case hex digits
std::string random_token_urlsafe(std::size_t nbytes);  // base64url without padding (32 bytes -> 43 chars)
std::string uuid4();                                   // 36-character lower-case version-4 UUID

std::string base64_encode(std::string_view bytes);
std::string base64url_encode_nopad(std::string_view bytes);
// Strict standard Base64: length a multiple of 4, only the alphabet, "=" padding only at the end, zero
// unused bits. Anything else gives nullopt.
std::optional<std::string> base64_decode_strict(std::string_view text);

}  // namespace zv::crypto
