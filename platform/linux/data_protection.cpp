// AES-256-GCM stand-in for the Windows data-protection service.
// Blob layout: 12-byte random nonce | ciphertext | 16-byte tag; the entropy is the additional authenticated data.

#include "zelvaro/platform/data_protection.h"

#include "zelvaro/platform/paths.h"

#include "zelvaro/platform/crypto.h"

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

// The shortest possible blob is NONCE_SIZE + TAG_SIZE = 28 bytes, which is what empty data gives.
constexpr std::size_t KEY_SIZE = 32;
constexpr std::size_t NONCE_SIZE = 12;
constexpr std::size_t TAG_SIZE = 16;

// Throws the fixed refusal text, followed by the reason in parentheses if there is one.
[[noreturn]] void refuse(std::string_view reason = {}) {
  std::string text(DATA_PROTECTION_REFUSED);
  if (!reason.empty()) {
    text += " (";
    text += reason;
    text += ")";
  }
  throw DataProtectionError(text);
}

// Closes the descriptor on every way out, exceptions included; setting fd to -1 gives up
// ownership.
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
    // The end of the file before n bytes counts as failure, so a short key is never used.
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
    // Short writes are continued by the loop; only an error other than EINTR, or no progress,
    // gives up.
    if (w <= 0) return false;
    done += static_cast<std::size_t>(w);
  }
  return true;
}

// Reads an existing key; nullopt when there is none; refuses a key that is not a private 32-byte file.
std::optional<std::string> read_key(const std::filesystem::path& key_file) {
  FdCloser f{::open(key_file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC)};
  if (f.fd < 0) {
    // Only a missing file lets the caller create a key. Any other failure refuses, so an existing
    // but unreadable key is not taken for an absent one.
    if (errno == ENOENT) return std::nullopt;
    refuse("nie można odczytać klucza ochrony danych");
  }
  struct stat st {};
  // Checked on the open descriptor, so the file examined is the file read. The mask 077 covers
  // group and others: mode 0600 passes, while 0640 leaves 040 and is refused.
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
    // Only a folder created here is narrowed to its owner; an existing one keeps its mode.
    if (!ec) ::chmod(dir.c_str(), 0700);
  }
  unsigned char rnd[8];
  std::string key(KEY_SIZE, '\0');
  try {
    random_fill(rnd, sizeof rnd);
    random_fill(key.data(), KEY_SIZE);
  } catch (const std::runtime_error&) {
    refuse("brak źródła losowości");
  }
  static const char* hex = "0123456789abcdef";
  std::string suffix;
  // Each byte gives two hexadecimal digits, high half first (0x3f becomes "3f"), so the eight
  // bytes make a 16-character suffix that keeps concurrent creators apart.
  for (unsigned char c : rnd) {
    suffix += hex[c >> 4];
    suffix += hex[c & 15];
  }
  std::filesystem::path tmp = key_file;
  tmp += "." + suffix + ".tmp";
  {
    FdCloser f{::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600)};
    if (f.fd < 0) refuse("nie można utworzyć klucza ochrony danych");
    // The key reaches the device before it is linked under its final name, so that name does not
    // appear ahead of its content.
    bool ok = write_all(f.fd, key.data(), key.size()) && ::fsync(f.fd) == 0;
    if (!ok) {
      ::unlink(tmp.c_str());
      refuse("nie można zapisać klucza ochrony danych");
    }
  }
  // Unlike rename, link fails when the target exists, so a key that is already in use is never
  // replaced.
  int rc = ::link(tmp.c_str(), key_file.c_str());
  // Saved at once, because the unlink below may overwrite errno.
  int link_errno = errno;
  ::unlink(tmp.c_str());
  if (rc != 0) {
    if (link_errno != EEXIST) refuse("nie można utworzyć klucza ochrony danych");
    // Another process published its key first: use that one.
    if (auto existing = read_key(key_file)) return *existing;
    refuse("nie można odczytać klucza ochrony danych");
  }
  // Reached only when this process's link won, so the key returned is the one now in the file.
  return key;
}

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
  // A fresh nonce for each call, stored in front of the result: GCM must not see the same nonce
  // twice under one key. Protecting the same data again therefore gives a different blob.
  std::string nonce(NONCE_SIZE, '\0');
  try {
    random_fill(nonce.data(), nonce.size());
  } catch (const std::runtime_error&) {
    refuse("brak źródła losowości");
  }
  try {
    return nonce + aes256_gcm_seal(key, nonce, entropy, data);
  } catch (const std::runtime_error&) {
    refuse("błąd szyfrowania");
  }
}

std::string unprotect_data(std::string_view blob, std::string_view entropy, const std::filesystem::path& key_file) {
  // Checked before the key is touched, so a blob that is too short neither reads nor creates a key
  // file.
  if (blob.size() < NONCE_SIZE + TAG_SIZE) refuse();
  const std::string key = load_or_create_key(key_file);
  // The first 12 bytes are the nonce and the rest is ciphertext with its tag. The entropy must
  // equal the one given to protect_data, or the tag does not match.
  auto plain = aes256_gcm_open(key, blob.substr(0, NONCE_SIZE), entropy, blob.substr(NONCE_SIZE));
  if (!plain) refuse();
  return std::move(*plain);
}

// Removes an old file rather than truncating it, so the new one starts with the owner-only mode
// and other hard links to the old content stay unchanged. O_EXCL then makes creation fail if the
// name has been taken again in between.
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
  // Closed by hand so that a late write error is reported. Ownership is dropped first, or the
  // destructor would close the same number a second time.
  int fd = f.fd;
  f.fd = -1;
  if (::close(fd) != 0) {
    throw std::system_error(errno, std::generic_category(), "Nie można zapisać pliku " + file.string());
  }
}

}  // namespace zv::platform
