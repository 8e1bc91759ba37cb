// The worker's standard input: any bytes give a valid request or the module's own error, never a crash,
// and an accepted request survives its own round trip.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "zelvaro/app/model/webview_request.h"
#include "zelvaro/text/utf8.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  try {
    zv::app::WebViewRequest r = zv::app::read_worker_request(input);
    zv::app::WebViewRequest again = zv::app::read_worker_request(zv::app::request_text(r));
    // The title is trimmed before it is cut, so a cut title may end in white space that the second pass trims.
    if (again.url != r.url || again.title != zv::text::trim_unicode(r.title) || again.width != r.width ||
        again.height != r.height) {
      std::abort();
    }
    if (r.width < 960 || r.width > 2400 || r.height < 700 || r.height > 1600) std::abort();
  } catch (const zv::app::EmbeddedWindowError&) {
  }
  return 0;
}
