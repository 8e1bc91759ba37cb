// Text escaping of the plain PDF writer: whatever the bytes, the result must stay inside its literal string
// (every "(", ")" and "\" escaped), and a text line of a page must close its string exactly once.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "zelvaro/pdf/plain_pdf.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view in(reinterpret_cast<const char*>(data), size);
  const std::string out = zv::pdf::pdf_escape(in);
  std::size_t chars = 0;
  for (std::size_t i = 0; i < out.size(); ++i, ++chars) {
    const char c = out[i];
    if (c == '\\') {
      if (i + 1 >= out.size()) std::abort();
      const char next = out[++i];
      if (next != '\\' && next != '(' && next != ')') std::abort();
    } else if (c == '(' || c == ')') {
      std::abort();
    }
  }
  // One output character per input character; never more characters than input bytes.
  if (chars > in.size()) std::abort();

  zv::pdf::PageContent page;
  page.tx(24, 18, in, 8);
  const std::string& line = page.lines().back();
  if (line.rfind("BT /F1 8.00 Tf 1 0 0 1 24.00 18.00 Tm (", 0) != 0) std::abort();
  if (!line.ends_with(") Tj ET")) std::abort();
  return 0;
}
