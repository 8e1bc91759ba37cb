// AES-256-GCM stand-in for the Windows data-protection service.
// Blob layout: 12-byte random nonce | ciphertext | 16-byte tag; the entropy is the additional authenticated data.

#include "zelvaro/platform/data_protection.h"

#include "zelvaro/platform/paths.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zv::platform {
namespace {

constexpr std::size_t KEY_SIZE = 32;
constexpr std::size_t NONCE_SIZE = 12;
constexpr std::size_t TAG_SIZE = 16;

[[noreturn]] void refuse(std::string_view reason = {}) {
  std::string text(DATA_PROTECTION_REFUSED);
  if (!reason.empty()) {
    text += " (";
    text += reason;
    text += ")";
  }
  throw DataProtectionError(text);
}

struct FdCloser {
  int fd = -1;
  ~FdCloser() {
    if (fd >= 0) ::close(fd);
  }
};

bool read_exact(int fd, unsigned char* out, std::size_t n) {
  std::size_t got = 0;
  while (got < n) {
    ssize_t r = ::read(fd, out + got, n - got);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    got += static_cast<std::size_t>(r);
  }
  return true;
}

bool write_all(int fd, const char* data, std::size_t n) {
  std::size_t done = 0;
  while (done < n) {
    ssize_t w = ::write(fd, data + done, n - done);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    done += static_cast<std::size_t>(w);
  }
  return true;
}

// Reads an existing key; nullopt when there is none; refuses a key that is not a private 32-byte file.
std::optional<std::string> read_key(const std::filesystem::path& key_file) {
  FdCloser f{::open(key_file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC)};
  if (f.fd < 0) {
    if (errno == ENOENT) return std::nullopt;
    refuse("nie można odczytać klucza ochrony danych");
  }
  struct stat st {};
  if (::fstat(f.fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 077) != 0 ||
      st.st_size != static_cast<off_t>(KEY_SIZE)) {
    refuse("klucz ochrony danych ma nieprawidłową postać lub uprawnienia");
  }
  std::string key(KEY_SIZE, '\0');
  if (!read_exact(f.fd, reinterpret_cast<unsigned char*>(key.data()), KEY_SIZE)) {
    refuse("nie można odczytać klucza ochrony danych");
  }
  return key;
}

// Creates the key under a temporary name and publishes it with link(2), so a reader never sees half a key.
std::string load_or_create_key(const std::filesystem::path& key_file) {
  if (auto key = read_key(key_file)) return *key;

  std::error_code ec;
  std::filesystem::path dir = key_file.parent_path();
  if (!dir.empty() && !std::filesystem::exists(dir, ec)) {
    std::filesystem::create_directories(dir, ec);
    if (!ec) ::chmod(dir.c_str(), 0700);
  }
  unsigned char rnd[8];
  std::string key(KEY_SIZE, '\0');
  if (RAND_bytes(rnd, sizeof rnd) != 1 || RAND_bytes(reinterpret_cast<unsigned char*>(key.data()), KEY_SIZE) != 1) {
    refuse("brak źródła losowości");
  }
  static const char* hex = "0123456789abcdef";
  std::string suffix;
  for (unsigned char c : rnd) {
    suffix += hex[c >> 4];
    suffix += hex[c & 15];
  }
  std::filesystem::path tmp = key_file;
  tmp += "." + suffix + ".tmp";
  {
    FdCloser f{::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600)};
    if (f.fd < 0) refuse("nie można utworzyć klucza ochrony danych");
    bool ok = write_all(f.fd, key.data(), key.size()) && ::fsync(f.fd) == 0;
    if (!ok) {
      ::unlink(tmp.c_str());
      refuse("nie można zapisać klucza ochrony danych");
    }
  }
  int rc = ::link(tmp.c_str(), key_file.c_str());
  int link_errno = errno;
  ::unlink(tmp.c_str());
  if (rc != 0) {
    if (link_errno != EEXIST) refuse("nie można utworzyć klucza ochrony danych");
    // Another process published its key first: use that one.
    if (auto existing = read_key(key_file)) return *existing;
    refuse("nie można odczytać klucza ochrony danych");
  }
  return key;
}

struct CtxFree {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
using Ctx = std::unique_ptr<EVP_CIPHER_CTX, CtxFree>;

const unsigned char* u8(std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); }

}  // namespace

bool data_protection_available() noexcept { return true; }

std::filesystem::path protection_key_path() { return user_data_dir() / "protection.key"; }

std::string protect_data(std::string_view data, std::string_view entropy) {
  return protect_data(data, entropy, protection_key_path());
}

std::string unprotect_data(std::string_view blob, std::string_view entropy) {
  return unprotect_data(blob, entropy, protection_key_path());
}

std::string protect_data(std::string_view data, std::string_view entropy, const std::filesystem::path& key_file) {
  const std::string key = load_or_create_key(key_file);
  std::string out(NONCE_SIZE + data.size() + TAG_SIZE, '\0');
  auto* nonce = reinterpret_cast<unsigned char*>(out.data());
  if (RAND_bytes(nonce, NONCE_SIZE) != 1) refuse("brak źródła losowości");
  Ctx ctx(EVP_CIPHER_CTX_new());
  int len = 0;
  bool ok = ctx && EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
            EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, NONCE_SIZE, nullptr) == 1 &&
            EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, u8(key), nonce) == 1 &&
            (entropy.empty() ||
             EVP_EncryptUpdate(ctx.get(), nullptr, &len, u8(entropy), static_cast<int>(entropy.size())) == 1);
  auto* cipher = nonce + NONCE_SIZE;
  int written = 0;
  ok = ok &&
       (data.empty() || EVP_EncryptUpdate(ctx.get(), cipher, &written, u8(data), static_cast<int>(data.size())) == 1);
  ok = ok && EVP_EncryptFinal_ex(ctx.get(), cipher + written, &len) == 1;
  ok = ok && EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, TAG_SIZE, cipher + data.size()) == 1;
  if (!ok) refuse("błąd szyfrowania");
  return out;
}

std::string unprotect_data(std::string_view blob, std::string_view entropy, const std::filesystem::path& key_file) {
  if (blob.size() < NONCE_SIZE + TAG_SIZE) refuse();
  const std::string key = load_or_create_key(key_file);
  const std::size_t n = blob.size() - NONCE_SIZE - TAG_SIZE;
  std::string out(n, '\0');
  std::string tag(blob.substr(NONCE_SIZE + n));
  Ctx ctx(EVP_CIPHER_CTX_new());
  int len = 0;
  bool ok = ctx && EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
            EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, NONCE_SIZE, nullptr) == 1 &&
            EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, u8(key), u8(blob)) == 1 &&
            (entropy.empty() ||
             EVP_DecryptUpdate(ctx.get(), nullptr, &len, u8(entropy), static_cast<int>(entropy.size())) == 1);
  int written = 0;
  ok = ok && (n == 0 || EVP_DecryptUpdate(ctx.get(), reinterpret_cast<unsigned char*>(out.data()), &written,
                                          u8(blob.substr(NONCE_SIZE, n)), static_cast<int>(n)) == 1);
  ok = ok && EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, TAG_SIZE, tag.data()) == 1;
  ok = ok && EVP_DecryptFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(out.data()) + written, &len) == 1;
  if (!ok) refuse();
  return out;
}

void write_new_private_file(const std::filesystem::path& file, std::string_view bytes, bool flush) {
  if (::unlink(file.c_str()) != 0 && errno != ENOENT) {
    throw std::system_error(errno, std::generic_category(), "Nie można usunąć pliku " + file.string());
  }
  FdCloser f{::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600)};
  if (f.fd < 0) {
    throw std::system_error(errno, std::generic_category(), "Nie można utworzyć pliku " + file.string());
  }
  if (!write_all(f.fd, bytes.data(), bytes.size())) {
    throw std::system_error(errno, std::generic_category(), "Nie można zapisać pliku " + file.string());
  }
  if (flush && ::fsync(f.fd) != 0) {
    throw std::system_error(errno, std::generic_category(), "Nie można zapisać pliku " + file.string());
  }
  int fd = f.fd;
  f.fd = -1;
  if (::close(fd) != 0) {
    throw std::system_error(errno, std::generic_category(), "Nie można zapisać pliku " + file.string());
  }
}

}  // namespace zv::platform
