// SHA-256, random bytes and AES-256-GCM from OpenSSL's libcrypto.
#include "zelvaro/platform/crypto.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <climits>
#include <stdexcept>

namespace zv::platform {

namespace {
const unsigned char* u8(std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); }

struct CtxFree {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CtxFree>;

// A wrong size is a caller's error and throws, in opening too, whereas a blob that fails to open
// gives nullopt.
void check_sizes(std::string_view key, std::string_view nonce) {
  if (key.size() != AES_GCM_KEY_SIZE || nonce.size() != AES_GCM_NONCE_SIZE)
    throw std::invalid_argument("AES-GCM: wrong key or nonce size");
}
}  // namespace

// Holds the running digest between update() calls; the context is freed by the destructor of
// Sha256State.
struct Sha256State::Impl {
  EVP_MD_CTX* ctx = nullptr;
};

Sha256State::Sha256State() : impl_(std::make_unique<Impl>()) {
  impl_->ctx = EVP_MD_CTX_new();
  if (!impl_->ctx || EVP_DigestInit_ex(impl_->ctx, EVP_sha256(), nullptr) != 1)
    throw std::runtime_error("SHA-256 unavailable");
}

Sha256State::~Sha256State() {
  if (impl_ && impl_->ctx) EVP_MD_CTX_free(impl_->ctx);
}

// Pieces are hashed as one stream: update("ab") then update("c") gives the same digest as
// update("abc").
void Sha256State::update(std::string_view bytes) {
  if (EVP_DigestUpdate(impl_->ctx, bytes.data(), bytes.size()) != 1) throw std::runtime_error("SHA-256 failed");
}

// Finalises the context, which is not initialised again here, so no update() or second finish()
// may follow.
std::array<std::uint8_t, 32> Sha256State::finish() {
  std::array<std::uint8_t, 32> md{};
  unsigned int len = 0;
  if (EVP_DigestFinal_ex(impl_->ctx, md.data(), &len) != 1 || len != md.size())
    throw std::runtime_error("SHA-256 failed");
  return md;
}

void random_fill(void* out, std::size_t n) {
  auto* p = static_cast<unsigned char*>(out);
  while (n > 0) {
    // RAND_bytes takes an int count, so larger requests are split: 3000000000 bytes are filled as
    // 2147483647 and then 852516353.
    const int chunk = n > static_cast<std::size_t>(INT_MAX) ? INT_MAX : static_cast<int>(n);
    if (RAND_bytes(p, chunk) != 1) throw std::runtime_error("random source failed");
    p += chunk;
    n -= static_cast<std::size_t>(chunk);
  }
}

std::string aes256_gcm_seal(std::string_view key, std::string_view nonce, std::string_view aad,
                            std::string_view plaintext) {
  check_sizes(key, nonce);
  // GCM ciphertext is as long as the plaintext, so the tag starts at plaintext.size().
  std::string out(plaintext.size() + AES_GCM_TAG_SIZE, '\0');
  auto* cipher = reinterpret_cast<unsigned char*>(out.data());
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  int len = 0;
  int written = 0;
  // The order matters: the cipher is chosen first, then the nonce length, and only then are key
  // and nonce set. The additional data goes in before the text, with a null output because it is
  // authenticated but not encrypted. The first failing step stops the rest.
  bool ok = ctx && EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
            EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, AES_GCM_NONCE_SIZE, nullptr) == 1 &&
            EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, u8(key), u8(nonce)) == 1 &&
            (aad.empty() || EVP_EncryptUpdate(ctx.get(), nullptr, &len, u8(aad), static_cast<int>(aad.size())) == 1);
  ok = ok && (plaintext.empty() ||
              EVP_EncryptUpdate(ctx.get(), cipher, &written, u8(plaintext), static_cast<int>(plaintext.size())) == 1);
  // Finishing adds no bytes in GCM mode but completes the tag, so it must come before the tag is
  // fetched.
  ok = ok && EVP_EncryptFinal_ex(ctx.get(), cipher + written, &len) == 1;
  ok = ok && EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, AES_GCM_TAG_SIZE, cipher + plaintext.size()) == 1;
  if (!ok) throw std::runtime_error("AES-GCM encryption failed");
  return out;
}

std::optional<std::string> aes256_gcm_open(std::string_view key, std::string_view nonce, std::string_view aad,
                                           std::string_view ciphertext_and_tag) {
  check_sizes(key, nonce);
  if (ciphertext_and_tag.size() < AES_GCM_TAG_SIZE) return std::nullopt;
  // The split point between ciphertext and tag; n is 0 for a sealed empty text, which is still
  // authenticated.
  const std::size_t n = ciphertext_and_tag.size() - AES_GCM_TAG_SIZE;
  std::string out(n, '\0');
  // Copied because the control call that sets the tag takes a non-const pointer.
  std::string tag(ciphertext_and_tag.substr(n));
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  int len = 0;
  int written = 0;
  bool ok = ctx && EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
            EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, AES_GCM_NONCE_SIZE, nullptr) == 1 &&
            EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, u8(key), u8(nonce)) == 1 &&
            (aad.empty() || EVP_DecryptUpdate(ctx.get(), nullptr, &len, u8(aad), static_cast<int>(aad.size())) == 1);
  // These bytes are not yet authenticated. They leave the function only after the final step has
  // accepted the tag.
  ok = ok && (n == 0 || EVP_DecryptUpdate(ctx.get(), reinterpret_cast<unsigned char*>(out.data()), &written,
                                          u8(ciphertext_and_tag), static_cast<int>(n)) == 1);
  ok = ok && EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, AES_GCM_TAG_SIZE, tag.data()) == 1;
  // Compares the computed tag with the one set above; a different key, nonce, additional data or
  // ciphertext makes it fail.
  ok = ok && EVP_DecryptFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(out.data()) + written, &len) == 1;
  // Every failure of the cipher steps looks the same to the caller, with no hint of which one it
  // was.
  if (!ok) return std::nullopt;
  return out;
}

}  // namespace zv::platform
