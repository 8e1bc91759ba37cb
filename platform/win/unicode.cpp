// Unicode services from the system: NormalizeString for NFKD, LCMapStringEx with the invariant locale for case,
// GetStringTypeW for character classes.
#include "zelvaro/platform/unicode.h"

#include <stdexcept>

#include "win_util.h"

namespace zv::platform {

namespace {

// The system's case tables map one unit to one unit; the full mappings of these characters expand.
struct Expansion {
  wchar_t from;
  // Null means the character has no expansion in this direction and is copied unchanged, as for
  // U+1E9E, which is already a capital.
  const wchar_t* upper;
  const wchar_t* fold;
};
constexpr Expansion kExpansions[] = {
    {L'\u00DF', L"SS", L"ss"},   {L'\u0149', L"\u02BCN", L"\u02BCn"}, {L'\uFB00', L"FF", L"ff"},
    {L'\uFB01', L"FI", L"fi"},   {L'\uFB02', L"FL", L"fl"},           {L'\uFB03', L"FFI", L"ffi"},
    {L'\uFB04', L"FFL", L"ffl"}, {L'\uFB05', L"ST", L"st"},           {L'\uFB06', L"ST", L"st"},
    {L'\u1E9E', nullptr, L"ss"},
};

// Runs before map_case, which then settles the case of the inserted letters. One pass is enough,
// as no replacement contains a character from the table.
std::wstring expand(const std::wstring& s, bool fold) {
  std::wstring out;
  out.reserve(s.size());
  for (wchar_t c : s) {
    const wchar_t* rep = nullptr;
    for (const Expansion& e : kExpansions)
      if (e.from == c) rep = fold ? e.fold : e.upper;
    if (rep)
      out += rep;
    else
      out += c;
  }
  return out;
}

// The first call only measures and the second fills the buffer. Empty input returns early because
// LCMapStringEx treats a zero length as an error.
std::wstring map_case(const std::wstring& s, DWORD flags) {
  if (s.empty()) return s;
  const int n = ::LCMapStringEx(LOCALE_NAME_INVARIANT, flags, s.data(), static_cast<int>(s.size()), nullptr, 0, nullptr,
                                nullptr, 0);
  if (n <= 0) throw std::runtime_error("case mapping failed");
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  ::LCMapStringEx(LOCALE_NAME_INVARIANT, flags, s.data(), static_cast<int>(s.size()), out.data(), n, nullptr, nullptr,
                  0);
  return out;
}

}  // namespace

// "straße" first expands to "straSSe" and is then mapped to "STRASSE".
std::string unicode_upper(std::string_view utf8) {
  return win::narrow(map_case(expand(win::widen(utf8), false), LCMAP_UPPERCASE));
}

std::string unicode_lower(std::string_view utf8) { return win::narrow(map_case(win::widen(utf8), LCMAP_LOWERCASE)); }

// Going up and then down gives letters that share one capital the same result. "straße" and
// "STRASSE" both end as "strasse", so folded strings can be compared directly.
std::string unicode_casefold(std::string_view utf8) {
  return win::narrow(map_case(map_case(expand(win::widen(utf8), true), LCMAP_UPPERCASE), LCMAP_LOWERCASE));
}

std::string unicode_nfkd(std::string_view utf8) {
  const std::wstring in = win::widen(utf8);
  if (in.empty()) return {};
  // With no buffer NormalizeString returns only an estimate, which can prove too small; hence the
  // retries below.
  int size = ::NormalizeString(NormalizationKD, in.data(), static_cast<int>(in.size()), nullptr, 0);
  for (int attempt = 0; attempt < 10 && size > 0; ++attempt) {
    std::wstring out(static_cast<std::size_t>(size), L'\0');
    const int n = ::NormalizeString(NormalizationKD, in.data(), static_cast<int>(in.size()), out.data(), size);
    if (n > 0) {
      // The estimate can also be too large, so the unused tail is cut off.
      out.resize(static_cast<std::size_t>(n));
      return win::narrow(out);
    }
    if (::GetLastError() != ERROR_INSUFFICIENT_BUFFER) break;
    // On a short buffer the result is the negated new estimate: size 10 and n = -14 give 14. An
    // estimate that is no larger doubles the size instead, so each retry has more room.
    size = -n > size ? -n : size * 2;
  }
  throw std::runtime_error("NFKD normalisation failed");
}

bool unicode_isalnum(char32_t cp) {
  wchar_t units[2];
  int n = 1;
  if (cp >= 0x10000) {
    // Splits the code point into a UTF-16 surrogate pair: U+1D400 leaves 0xD400, which gives
    // 0xD835 and 0xDC00.
    const char32_t v = cp - 0x10000;
    units[0] = static_cast<wchar_t>(0xD800 + (v >> 10));
    units[1] = static_cast<wchar_t>(0xDC00 + (v & 0x3FF));
    n = 2;
  } else {
    units[0] = static_cast<wchar_t>(cp);
  }
  WORD types[2] = {0, 0};
  if (!::GetStringTypeW(CT_CTYPE1, units, n, types)) return false;
  return (types[0] & (C1_ALPHA | C1_DIGIT)) != 0;
}

}  // namespace zv::platform
