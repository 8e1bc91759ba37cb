#pragma once
// UTF-8 text rules: validation, lossy decoding, code-point counting, Unicode case mapping (ICU root locale)
// and the legacy code pages the program meets.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace zv::text {

bool is_valid_utf8(std::string_view bytes);

// Decodes bytes as UTF-8; every byte that is not part of a valid sequence is read as its Windows-1250
// character (the five bytes without one are dropped).
std::string decode_utf8_or_cp1250(std::string_view bytes);

// Decodes bytes as UTF-8 with U+FFFD for every invalid sequence (Python "replace").
std::string decode_utf8_replace(std::string_view bytes);

// Decodes the UTF-8 sequence at utf8[i] and moves i past it; for a byte that starts no valid sequence, moves i by
// one byte and returns nullopt.
std::optional<char32_t> next_code_point(std::string_view utf8, std::size_t& i);

// Appends the UTF-8 form of a code point.
void append_utf8(std::string& out, char32_t cp);

// Decodes valid UTF-8 (invalid bytes become U+FFFD).
std::u32string to_u32(std::string_view utf8);
std::string from_u32(std::u32string_view text);

std::size_t code_point_count(std::string_view utf8);
// Text from outside made safe for one console line: control characters (C0, DEL and the C1 range) become
// visible escapes ("\n", "\r", "\t", "\x1b", "\x9b"), so they can neither break the line nor drive the
// terminal. Everything else is kept byte for byte.
std::string visible_controls(std::string_view utf8);
// The first `n` code points.
std::string cut_code_points(std::string_view utf8, std::size_t n);

// Python str.isspace() set.
bool is_unicode_space(char32_t cp);
std::string_view trim_ascii(std::string_view text);
std::string trim_unicode(std::string_view utf8);
std::string_view trim_unicode_view(std::string_view utf8);

// Full Unicode case mapping with the root locale (Python str.upper/lower/casefold).
std::string upper(std::string_view utf8);
std::string lower(std::string_view utf8);
std::string casefold(std::string_view utf8);
std::string nfkd(std::string_view utf8);
// Python str.isalnum() for one code point.
bool py_isalnum(char32_t cp);

// Code pages.
std::string cp437_to_utf8(std::string_view bytes);
std::string cp1250_to_utf8(std::string_view bytes);
// One Windows-1250 byte for a code point, or nullopt when the code page has none.
std::optional<unsigned char> cp1250_byte(char32_t cp);

}  // namespace zv::text
