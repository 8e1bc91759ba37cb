/*
 * Computes SHA-256 digests, draws random identifiers and converts bytes to and from base64. The
 * hash state and the random bytes come from the platform layer, and the code here feeds them and
 * renders the results as text. Both one-shot hash functions drive a local Sha256 through update
 * and then hex_digest. The random helpers all start from random_bytes and differ only in how they
 * spell the bytes.
 */
#include "zelvaro/crypto/crypto.h"

#include <cerrno>
#include <fstream>
#include <stdexcept>
#include <system_error>
#include <vector>

#include "zelvaro/fs/fs.h"
#include "zelvaro/platform/crypto.h"

namespace zv::crypto {

namespace {
std::string to_hex(const unsigned char* p, std::size_t n) {
  static const char* hex = "0123456789abcdef";
  std::string out(n * 2, '0');
  for (std::size_t i = 0; i < n; ++i) {
    out[2 * i] = hex[p[i] >> 4];
    out[2 * i + 1] = hex[p[i] & 15];
  }
  return out;
}
}  // namespace

struct Sha256::Impl {
  platform::Sha256State state;
};

Sha256::Sha256() : impl_(std::make_unique<Impl>()) {}

// Defined here, where Impl is complete, because unique_ptr needs the full type to delete it.
Sha256::~Sha256() = default;

void Sha256::update(std::string_view bytes) { impl_->state.update(bytes); }

std::string Sha256::hex_digest() {
  const auto md = impl_->state.finish();
  return to_hex(md.data(), md.size());
}

std::string sha256_hex(std::string_view bytes) {
  Sha256 h;
  h.update(bytes);
  return h.hex_digest();
}

std::string sha256_file_hex(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  // A failed open may leave errno at 0, which would read as success in the error code, so ENOENT
  // stands in.
  if (!in) throw std::system_error(errno ? errno : ENOENT, std::generic_category(), zv::fs::to_utf8(file));
  Sha256 h;
  std::vector<char> buf(1 << 20);
  while (in) {
    in.read(buf.data(), static_cast<std::streamsize>(buf.size()));
    std::streamsize got = in.gcount();
    // The last read usually comes up short and sets the fail bit, yet its bytes still count, so
    // they are hashed before the loop tests the stream again.
    if (got > 0) h.update(std::string_view(buf.data(), static_cast<std::size_t>(got)));
  }
  // Reaching the end also sets the fail bit, so only bad() tells a read error from a normal
  // finish.
  if (in.bad()) throw std::system_error(EIO, std::generic_category(), zv::fs::to_utf8(file));
  return h.hex_digest();
}

std::string random_bytes(std::size_t n) {
  std::string out(n, '\0');
  if (n) platform::random_fill(out.data(), n);
  return out;
}

std::string random_hex(std::size_t nbytes) {
  std::string b = random_bytes(nbytes);
  return to_hex(reinterpret_cast<const unsigned char*>(b.data()), b.size());
}

std::string random_token_urlsafe(std::size_t nbytes) { return base64url_encode_nopad(random_bytes(nbytes)); }

std::string uuid4() {
  std::string b = random_bytes(16);
  // Version 4 goes in the high half of byte 6 and the variant bits 10 on top of byte 8: 0xFF
  // becomes 0x4F and 0xBF. The other 122 bits stay random.
  b[6] = static_cast<char>((b[6] & 0x0F) | 0x40);
  b[8] = static_cast<char>((b[8] & 0x3F) | 0x80);
  std::string h = to_hex(reinterpret_cast<const unsigned char*>(b.data()), 16);
  return h.substr(0, 8) + "-" + h.substr(8, 4) + "-" + h.substr(12, 4) + "-" + h.substr(16, 4) + "-" + h.substr(20);
}

namespace {
const char* kStd = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
const char* kUrl = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

std::string encode(std::string_view in, const char* alphabet, bool pad) {
  std::string out;
  out.reserve((in.size() + 2) / 3 * 4);
  std::size_t i = 0;
  // Without the cast, a byte above 0x7F could be sign-extended where char is signed and spoil the
  // bits of its neighbours.
  auto b = [&](std::size_t k) { return static_cast<unsigned char>(in[k]); };
  for (; i + 3 <= in.size(); i += 3) {
    unsigned v = (b(i) << 16) | (b(i + 1) << 8) | b(i + 2);
    out += alphabet[(v >> 18) & 63];
    out += alphabet[(v >> 12) & 63];
    out += alphabet[(v >> 6) & 63];
    out += alphabet[v & 63];
  }
  std::size_t rest = in.size() - i;
  // One byte fills two characters, the second padded with four zero bits: "M" (0x4D) gives "TQ==",
  // or "TQ" unpadded.
  if (rest == 1) {
    unsigned v = b(i) << 16;
    out += alphabet[(v >> 18) & 63];
    out += alphabet[(v >> 12) & 63];
    if (pad) out += "==";
  } else if (rest == 2) {
    unsigned v = (b(i) << 16) | (b(i + 1) << 8);
    out += alphabet[(v >> 18) & 63];
    out += alphabet[(v >> 12) & 63];
    out += alphabet[(v >> 6) & 63];
    if (pad) out += '=';
  }
  return out;
}

// Knows the standard alphabet only, so "-" and "_" from the URL form are refused.
int decode_char(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}
}  // namespace

std::string base64_encode(std::string_view bytes) { return encode(bytes, kStd, true); }
std::string base64url_encode_nopad(std::string_view bytes) { return encode(bytes, kUrl, false); }

std::optional<std::string> base64_decode_strict(std::string_view t) {
  // Empty input passes and decodes to an empty string, not nullopt.
  if (t.size() % 4 != 0) return std::nullopt;
  std::string out;
  out.reserve(t.size() / 4 * 3);
  for (std::size_t i = 0; i < t.size(); i += 4) {
    bool last = i + 4 == t.size();
    int v[4];
    int pads = 0;
    for (int k = 0; k < 4; ++k) {
      char c = t[i + static_cast<std::size_t>(k)];
      if (c == '=') {
        // Padding may stand only in the last two places of the final group.
        if (!last || k < 2) return std::nullopt;
        v[k] = 0;
        ++pads;
      } else {
        if (pads) return std::nullopt;  // data after padding
        v[k] = decode_char(c);
        if (v[k] < 0) return std::nullopt;
      }
    }
    unsigned n = (static_cast<unsigned>(v[0]) << 18) | (static_cast<unsigned>(v[1]) << 12) |
                 (static_cast<unsigned>(v[2]) << 6) | static_cast<unsigned>(v[3]);
    // Bits that no output byte uses must be zero, so each byte string has a single accepted text:
    // "TQ==" decodes to "M", while "TR==" is refused.
    if (pads == 2 && (v[1] & 15)) return std::nullopt;
    if (pads == 1 && (v[2] & 3)) return std::nullopt;
    out += static_cast<char>((n >> 16) & 255);
    if (pads < 2) out += static_cast<char>((n >> 8) & 255);
    if (pads < 1) out += static_cast<char>(n & 255);
  }
  return out;
}

}  // namespace zv::crypto
