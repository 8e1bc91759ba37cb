// SHA-256, random bytes and AES-256-GCM from BCrypt (Cryptography API: Next Generation).
#include "zelvaro/platform/crypto.h"

#include <windows.h>
#include <bcrypt.h>

#include <mutex>
#include <stdexcept>

#include "win_util.h"

#ifndef STATUS_AUTH_TAG_MISMATCH
#define STATUS_AUTH_TAG_MISMATCH static_cast<NTSTATUS>(0xC000A002L)
#endif

namespace zv::platform {

namespace {
// Negative NTSTATUS values are warnings and errors; success and informational codes are zero or
// above.
bool ok(NTSTATUS s) { return s >= 0; }

// Algorithm providers are opened once and shared by every thread (BCrypt allows that).
BCRYPT_ALG_HANDLE provider(const wchar_t* algorithm, bool gcm) {
  BCRYPT_ALG_HANDLE h = nullptr;
  if (!ok(::BCryptOpenAlgorithmProvider(&h, algorithm, nullptr, 0)))
    throw std::runtime_error("BCrypt provider unavailable");
  // The chaining mode belongs to the provider and passes to keys made from it, so it is set before
  // the handle is shared.
  if (gcm && !ok(::BCryptSetProperty(h, BCRYPT_CHAINING_MODE,
                                     reinterpret_cast<PUCHAR>(const_cast<wchar_t*>(BCRYPT_CHAIN_MODE_GCM)),
                                     sizeof(BCRYPT_CHAIN_MODE_GCM), 0))) {
    ::BCryptCloseAlgorithmProvider(h, 0);
    throw std::runtime_error("BCrypt AES-GCM unavailable");
  }
  return h;
}

BCRYPT_ALG_HANDLE sha256_provider() {
  // Initialised once even when threads race; if provider() throws, the next call tries again. The
  // handle stays open until the process ends.
  static const BCRYPT_ALG_HANDLE h = provider(BCRYPT_SHA256_ALGORITHM, false);
  return h;
}

BCRYPT_ALG_HANDLE aes_gcm_provider() {
  static const BCRYPT_ALG_HANDLE h = provider(BCRYPT_AES_ALGORITHM, true);
  return h;
}

// BCrypt declares its input pointers without const; the cast serves that signature, and only
// inputs may go through here.
PUCHAR bytes(std::string_view s) { return reinterpret_cast<PUCHAR>(const_cast<char*>(s.data())); }

// Owns one BCrypt key handle. With no key object buffer given, BCrypt allocates the memory itself
// and frees it in BCryptDestroyKey. A refused key throws from the constructor, so the destructor
// never sees a null handle.
class Key {
 public:
  explicit Key(std::string_view key) {
    if (!ok(::BCryptGenerateSymmetricKey(aes_gcm_provider(), &h_, nullptr, 0, bytes(key),
                                         static_cast<ULONG>(key.size()), 0)))
      throw std::runtime_error("AES-GCM key refused");
  }
  ~Key() { ::BCryptDestroyKey(h_); }
  Key(const Key&) = delete;
  Key& operator=(const Key&) = delete;
  BCRYPT_KEY_HANDLE get() const { return h_; }

 private:
  BCRYPT_KEY_HANDLE h_ = nullptr;
};

// Runs before the key is made because BCrypt picks the AES variant from the key length: a 16-byte
// key would otherwise be taken as AES-128.
void check_sizes(std::string_view key, std::string_view nonce) {
  if (key.size() != AES_GCM_KEY_SIZE || nonce.size() != AES_GCM_NONCE_SIZE)
    throw std::invalid_argument("AES-GCM: wrong key or nonce size");
}

// The result only borrows its pointers, so nonce, aad and tag must outlive the BCrypt call.
// Encryption writes to the tag, decryption reads it.
BCRYPT_AUTHENTICATED_CIPHER_MODE_INFO mode_info(std::string_view nonce, std::string_view aad, PUCHAR tag) {
  BCRYPT_AUTHENTICATED_CIPHER_MODE_INFO info;
  BCRYPT_INIT_AUTH_MODE_INFO(info);
  info.pbNonce = bytes(nonce);
  info.cbNonce = static_cast<ULONG>(nonce.size());
  info.pbAuthData = aad.empty() ? nullptr : bytes(aad);
  info.cbAuthData = static_cast<ULONG>(aad.size());
  info.pbTag = tag;
  info.cbTag = AES_GCM_TAG_SIZE;
  return info;
}
}  // namespace

struct Sha256State::Impl {
  BCRYPT_HASH_HANDLE hash = nullptr;
};

Sha256State::Sha256State() : impl_(std::make_unique<Impl>()) {
  if (!ok(::BCryptCreateHash(sha256_provider(), &impl_->hash, nullptr, 0, nullptr, 0, 0)))
    throw std::runtime_error("SHA-256 unavailable");
}

Sha256State::~Sha256State() {
  if (impl_ && impl_->hash) ::BCryptDestroyHash(impl_->hash);
}

void Sha256State::update(std::string_view data) {
  while (!data.empty()) {
    // Lengths are ULONG, so larger input is fed in pieces of 1 GiB: 2.5 GiB goes as 1, 1 and 0.5.
    // The digest does not depend on the split.
    const ULONG chunk = data.size() > 0x40000000 ? 0x40000000 : static_cast<ULONG>(data.size());
    if (!ok(::BCryptHashData(impl_->hash, bytes(data), chunk, 0))) throw std::runtime_error("SHA-256 failed");
    data.remove_prefix(chunk);
  }
}

// Ends the hash: the handle was not created as reusable, so one object gives one digest and takes
// no more data afterwards.
std::array<std::uint8_t, 32> Sha256State::finish() {
  std::array<std::uint8_t, 32> md{};
  if (!ok(::BCryptFinishHash(impl_->hash, md.data(), static_cast<ULONG>(md.size()), 0)))
    throw std::runtime_error("SHA-256 failed");
  return md;
}

void random_fill(void* out, std::size_t n) {
  auto* p = static_cast<PUCHAR>(out);
  while (n > 0) {
    const ULONG chunk = n > 0x40000000 ? 0x40000000 : static_cast<ULONG>(n);
    // The system-preferred generator requires a null algorithm handle. A failure throws, and the
    // buffer may then be partly filled.
    if (!ok(::BCryptGenRandom(nullptr, p, chunk, BCRYPT_USE_SYSTEM_PREFERRED_RNG)))
      throw std::runtime_error("random source failed");
    p += chunk;
    n -= chunk;
  }
}

// Returns the ciphertext, as long as the plaintext, followed by the tag. The nonce is not
// included: the caller must keep it for opening, and must never use it twice with the same key,
// which would break GCM.
std::string aes256_gcm_seal(std::string_view key, std::string_view nonce, std::string_view aad,
                            std::string_view plaintext) {
  check_sizes(key, nonce);
  Key k(key);
  std::string out(plaintext.size() + AES_GCM_TAG_SIZE, '\0');
  auto* cipher = reinterpret_cast<PUCHAR>(out.data());
  // The tag pointer aims just behind the ciphertext, so BCrypt writes both parts straight into the
  // result.
  auto info = mode_info(nonce, aad, cipher + plaintext.size());
  ULONG written = 0;
  if (!ok(::BCryptEncrypt(k.get(), plaintext.empty() ? nullptr : bytes(plaintext), static_cast<ULONG>(plaintext.size()),
                          &info, nullptr, 0, plaintext.empty() ? nullptr : cipher, static_cast<ULONG>(plaintext.size()),
                          &written, 0)))
    throw std::runtime_error("AES-GCM encryption failed");
  return out;
}

// Reverses aes256_gcm_seal with the same key, nonce and aad. A message that is too short or fails
// its check gives nullopt; wrong key or nonce sizes throw.
std::optional<std::string> aes256_gcm_open(std::string_view key, std::string_view nonce, std::string_view aad,
                                           std::string_view ciphertext_and_tag) {
  check_sizes(key, nonce);
  if (ciphertext_and_tag.size() < AES_GCM_TAG_SIZE) return std::nullopt;
  const std::size_t n = ciphertext_and_tag.size() - AES_GCM_TAG_SIZE;
  // A copy, so the writable tag pointer does not lead into the caller's data.
  std::string tag(ciphertext_and_tag.substr(n));
  Key k(key);
  // Buffers are never null, also for an empty message, whose tag is checked all the same.
  std::string out(n, '\0');
  auto info = mode_info(nonce, aad, reinterpret_cast<PUCHAR>(tag.data()));
  ULONG written = 0;
  const NTSTATUS s = ::BCryptDecrypt(k.get(), bytes(ciphertext_and_tag), static_cast<ULONG>(n), &info, nullptr, 0,
                                     reinterpret_cast<PUCHAR>(out.data()), static_cast<ULONG>(n), &written, 0);
  if (s == STATUS_AUTH_TAG_MISMATCH) return std::nullopt;
  // Other failures look the same to the caller as a wrong tag; whatever was decrypted into out is
  // dropped.
  if (!ok(s)) return std::nullopt;
  return out;
}

}  // namespace zv::platform
