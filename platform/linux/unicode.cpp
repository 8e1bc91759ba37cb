// Case mapping, normalisation and character classes from ICU.
#include "zelvaro/platform/unicode.h"

#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <stdexcept>

namespace zv::platform {

namespace {
// Malformed UTF-8 turns into U+FFFD here instead of failing.
icu::UnicodeString to_icu(std::string_view s) {
  return icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())));
}

std::string from_icu(const icu::UnicodeString& u) {
  std::string out;
  u.toUTF8String(out);
  return out;
}
}  // namespace

std::string unicode_upper(std::string_view s) {
  icu::UnicodeString u = to_icu(s);
  // The root locale keeps the result independent of the user's language: under Turkish rules "i"
  // would become a dotted capital. The length can change, as "ß" becomes "SS".
  u.toUpper(icu::Locale::getRoot());
  return from_icu(u);
}

std::string unicode_lower(std::string_view s) {
  icu::UnicodeString u = to_icu(s);
  u.toLower(icu::Locale::getRoot());
  return from_icu(u);
}

// For comparing, not for display: "Straße" and "STRASSE" both fold to "strasse", while
// lower-casing would keep the "ß".
std::string unicode_casefold(std::string_view s) {
  icu::UnicodeString u = to_icu(s);
  u.foldCase(U_FOLD_CASE_DEFAULT);
  return from_icu(u);
}

std::string unicode_nfkd(std::string_view s) {
  UErrorCode err = U_ZERO_ERROR;
  // ICU owns this shared instance; it must not be deleted.
  const icu::Normalizer2* n = icu::Normalizer2::getNFKDInstance(err);
  if (U_FAILURE(err)) throw std::runtime_error("NFKD normaliser unavailable");
  icu::UnicodeString out = n->normalize(to_icu(s), err);
  if (U_FAILURE(err)) throw std::runtime_error("NFKD normalisation failed");
  return from_icu(out);
}

// The numeric type reaches beyond decimal digits, so "²" and "½" count too.
bool unicode_isalnum(char32_t cp) {
  return u_isalpha(static_cast<UChar32>(cp)) ||
         u_getIntPropertyValue(static_cast<UChar32>(cp), UCHAR_NUMERIC_TYPE) != U_NT_NONE;
}

}  // namespace zv::platform
