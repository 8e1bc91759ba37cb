// The number scanners accept only their grammar; whatever they accept prints and reads back.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "zelvaro/text/number_format.h"
#include "zelvaro/text/number_parse.h"
#include "zelvaro/text/utf8.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  zv::text::NumberGrammar loose;
  loose.decimal_comma = true;
  loose.allow_underscores = true;
  loose.allow_inf_nan_words = true;
  // Each input is read under the default grammar and under one that also takes decimal commas,
  // underscores and the words for infinity and NaN.
  for (const auto& g : {zv::text::NumberGrammar{}, loose}) {
    auto v = zv::text::parse_double(text, g);
    if (v && std::isfinite(*v)) {
      // The printed value is read back under the default grammar whichever grammar accepted the
      // input, so "1,5" taken by the loose one must print in a form without a comma. The
      // comparison is exact, so the printed digits must identify the same double.
      auto back = zv::text::parse_double(zv::text::py_float_repr(*v));
      if (!back || *back != *v) std::abort();
      (void)zv::text::general(*v);
      (void)zv::text::fixed(*v, 4);
      (void)zv::text::round_half_even(*v, 2);
    }
  }
  (void)zv::text::parse_int(text);
  std::string dec = zv::text::decode_utf8_or_cp1250(text);
  if (!zv::text::is_valid_utf8(dec)) std::abort();
  if (!zv::text::is_valid_utf8(zv::text::decode_utf8_replace(text))) std::abort();
  (void)zv::text::upper(dec);
  (void)zv::text::trim_unicode(text);
  return 0;
}
