/*
 * Decodes, encodes, trims and converts text held as UTF-8 or in the single-byte code pages 1250
 * and 437. valid_seq_len is the one strict decoder; the validating, decoding and Unicode trimming
 * functions walk the text with it and differ in what they do with a bad byte. append_utf8 is the
 * matching encoder. Case mapping, normalisation and character classes go to the platform layer,
 * except for ASCII-only upper-casing. No function here keeps state.
 */
#include "zelvaro/text/utf8.h"

#include <stdexcept>

#include "zelvaro/platform/unicode.h"

namespace zv::text {

#include "codepages.inc"

namespace {

// Length of a valid UTF-8 sequence starting at s[i], or 0 when it is not one.
std::size_t valid_seq_len(std::string_view s, std::size_t i, char32_t* out) {
  // The cast matters because char may be signed, which would make bytes from 0x80 up negative. The
  // caller must ensure that i is inside s.
  auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = b(i);
  if (c < 0x80) {
    *out = c;
    return 1;
  }
  std::size_t n;
  char32_t cp;
  char32_t min;
  // Leads C0 and C1 could only start overlong forms, and leads above F4 only values past U+10FFFF,
  // so none of them is accepted. For C5 BC, cp starts as 5 and ends as 0x17C.
  if (c >= 0xC2 && c <= 0xDF) {
    n = 2;
    cp = c & 0x1F;
    min = 0x80;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 3;
    cp = c & 0x0F;
    min = 0x800;
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4;
    cp = c & 0x07;
    min = 0x10000;
  } else {
    return 0;
  }
  // Checked before the loop, which would otherwise read past the end of a truncated sequence.
  if (i + n > s.size()) return 0;
  for (std::size_t k = 1; k < n; ++k) {
    unsigned char d = b(i + k);
    if ((d & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (d & 0x3F);
  }
  // min catches overlong forms: E0 80 80 decodes to 0, below 0x800. The last range refuses
  // surrogates such as ED A0 80, which decodes to 0xD800.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  *out = cp;
  return n;
}

// Python "replace": the maximal invalid prefix of a sequence counts as one error.
std::size_t invalid_prefix_len(std::string_view s, std::size_t i) {
  auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = b(i);
  std::size_t n = 0;
  unsigned char lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    n = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 3;
    // The second byte has a narrower range after four of the leads, which rules out overlong forms
    // (E0, F0), surrogates (ED) and values past U+10FFFF (F4). So ED A0 80 counts as three errors,
    // while E2 82 before a letter counts as one.
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    return 1;
  }
  // Starts at 1, so the result is never 0 and the decoding loops always move on.
  std::size_t k = 1;
  for (; k < n && i + k < s.size(); ++k) {
    unsigned char d = b(i + k);
    if (k == 1 ? (d < lo || d > hi) : ((d & 0xC0) != 0x80)) break;
  }
  return k;
}

}  // namespace

// cp is not checked: a surrogate or a value above 0x10FFFF would give bytes that valid_seq_len
// refuses. U+20AC becomes E2 82 AC.
void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// i must be inside the text. nullopt means a bad byte, not the end; i still moves on by one, so a
// caller's loop makes progress.
std::optional<char32_t> next_code_point(std::string_view utf8, std::size_t& i) {
  char32_t cp = 0;
  const std::size_t n = valid_seq_len(utf8, i, &cp);
  if (n == 0) {
    ++i;
    return std::nullopt;
  }
  i += n;
  return cp;
}

bool is_valid_utf8(std::string_view s) {
  char32_t cp;
  for (std::size_t i = 0; i < s.size();) {
    std::size_t n = valid_seq_len(s, i, &cp);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

// The choice is made at each position, not for the whole text, so both encodings may be mixed. A
// pair of code page bytes that happens to form valid UTF-8 is read as UTF-8: C5 BC becomes U+017C.
std::string decode_utf8_or_cp1250(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  char32_t cp;
  for (std::size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      out += static_cast<char>(c);
      ++i;
      continue;
    }
    std::size_t n = valid_seq_len(s, i, &cp);
    if (n > 0) {
      out.append(s.data() + i, n);
      i += n;
    } else {
      char16_t m = kCp1250[c - 0x80];
      // A zero entry marks a byte without a character; it is dropped.
      if (m != 0) append_utf8(out, m);
      ++i;
    }
  }
  return out;
}

std::string decode_utf8_replace(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  char32_t cp;
  for (std::size_t i = 0; i < s.size();) {
    std::size_t n = valid_seq_len(s, i, &cp);
    if (n > 0) {
      out.append(s.data() + i, n);
      i += n;
    } else {
      // These bytes are U+FFFD, one for each run that invalid_prefix_len measures.
      out += "\xEF\xBF\xBD";
      i += invalid_prefix_len(s, i);
    }
  }
  return out;
}

std::u32string to_u32(std::string_view s) {
  std::u32string out;
  out.reserve(s.size());
  char32_t cp;
  for (std::size_t i = 0; i < s.size();) {
    std::size_t n = valid_seq_len(s, i, &cp);
    if (n > 0) {
      out += cp;
      i += n;
    } else {
      // Same error counting as decode_utf8_replace, so both give the same number of replacement
      // characters.
      out += U'\uFFFD';
      i += invalid_prefix_len(s, i);
    }
  }
  return out;
}

std::string from_u32(std::u32string_view t) {
  std::string out;
  out.reserve(t.size());
  for (char32_t c : t) append_utf8(out, c);
  return out;
}

// Counts the bytes that are not continuation bytes. This equals the number of code points only for
// valid UTF-8, since stray continuation bytes are not counted.
std::size_t code_point_count(std::string_view s) {
  std::size_t n = 0;
  for (unsigned char c : s)
    if ((c & 0xC0) != 0x80) ++n;
  return n;
}

std::string cut_code_points(std::string_view s, std::size_t n) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) {
      // The cut waits for the start of character n + 1, so the continuation bytes of the last kept
      // character stay with it. With n = 2, the bytes 61 C5 BC 62 are cut before 62.
      if (count == n) return std::string(s.substr(0, i));
      ++count;
    }
  }
  return std::string(s);
}

// Includes 0x1C to 0x1F, which trim_ascii leaves in place.
bool is_unicode_space(char32_t c) {
  switch (c) {
    case 0x09:
    case 0x0A:
    case 0x0B:
    case 0x0C:
    case 0x0D:
    case 0x1C:
    case 0x1D:
    case 0x1E:
    case 0x1F:
    case 0x20:
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

// The result is a view into the caller's text and must not outlive it.
std::string_view trim_ascii(std::string_view t) {
  auto sp = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
  while (!t.empty() && sp(t.front())) t.remove_prefix(1);
  while (!t.empty() && sp(t.back())) t.remove_suffix(1);
  return t;
}

std::string_view trim_unicode_view(std::string_view s) {
  char32_t cp;
  std::size_t begin = 0;
  while (begin < s.size()) {
    std::size_t n = valid_seq_len(s, begin, &cp);
    if (n == 0 || !is_unicode_space(cp)) break;
    begin += n;
  }
  // The end is found by scanning forward, since valid_seq_len cannot decode backwards.
  // last_non_space_end trails behind any run of white space, so inner spaces stay and trailing
  // ones fall off. Text of white space alone leaves begin at the end and gives an empty view.
  std::size_t end = begin;
  std::size_t last_non_space_end = begin;
  while (end < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[end]);
    if (c < 0x80 && c > 0x20) {  // common case: printable ASCII
      ++end;
      last_non_space_end = end;
      continue;
    }
    std::size_t n = valid_seq_len(s, end, &cp);
    // A bad byte counts as content, so trimming stops at it.
    if (n == 0) {
      end += 1;
      last_non_space_end = end;
      continue;
    }
    end += n;
    if (!is_unicode_space(cp)) last_non_space_end = end;
  }
  return s.substr(begin, last_non_space_end - begin);
}

std::string trim_unicode(std::string_view s) { return std::string(trim_unicode_view(s)); }

std::string upper(std::string_view s) {
  bool ascii = true;
  for (unsigned char c : s)
    if (c >= 0x80) ascii = false;
  if (ascii) {
    std::string out(s);
    for (char& c : out)
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return out;
  }
  return platform::unicode_upper(s);
}

std::string lower(std::string_view s) { return platform::unicode_lower(s); }

std::string casefold(std::string_view s) { return platform::unicode_casefold(s); }

std::string nfkd(std::string_view s) { return platform::unicode_nfkd(s); }

bool py_isalnum(char32_t cp) { return platform::unicode_isalnum(cp); }

// Every input byte gives one character; unlike cp1250_to_utf8, nothing is dropped.
std::string cp437_to_utf8(std::string_view s) {
  std::string out;
  for (unsigned char c : s) {
    if (c < 0x80)
      out += static_cast<char>(c);
    else
      append_utf8(out, kCp437[c - 0x80]);
  }
  return out;
}

std::string cp1250_to_utf8(std::string_view s) {
  std::string out;
  for (unsigned char c : s) {
    if (c < 0x80)
      out += static_cast<char>(c);
    else if (kCp1250[c - 0x80] != 0)
      append_utf8(out, kCp1250[c - 0x80]);
  }
  return out;
}

// Reverse lookup by linear search through the upper half of the table. nullopt means the code page
// has no such character.
std::optional<unsigned char> cp1250_byte(char32_t cp) {
  if (cp < 0x80) return static_cast<unsigned char>(cp);
  for (int i = 0; i < 128; ++i)
    if (kCp1250[i] != 0 && kCp1250[i] == cp) return static_cast<unsigned char>(0x80 + i);
  return std::nullopt;
}

}  // namespace zv::text

namespace zv::text {

// Makes control characters readable, for example 0x1B as "\x1b". A backslash already in the text
// is not escaped, so the result cannot be turned back with certainty.
std::string visible_controls(std::string_view s) {
  static const char* hex = "0123456789abcdef";
  std::string out;
  out.reserve(s.size());
  auto escape = [&](unsigned char c) {
    switch (c) {
      case '\n':
        out += "\\n";
        return;
      case '\r':
        out += "\\r";
        return;
      case '\t':
        out += "\\t";
        return;
      default:
        out += "\\x";
        out += hex[c >> 4];
        out += hex[c & 15];
    }
  };
  for (std::size_t i = 0; i < s.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x20 || c == 0x7F) {
      escape(c);
    } else if (c == 0xC2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(s[i + 1]) <= 0x9F) {
      // The lead byte C2 is dropped and the second byte used up here, so C2 85 becomes "\x85".
      escape(static_cast<unsigned char>(s[++i]));  // U+0080..U+009F
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

}  // namespace zv::text
