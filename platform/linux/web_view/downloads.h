#pragma once
// Downloads of the web-view worker's page: saved under a free name in the user's download folder, and the
// page told the saved path through its window.zvDownloadSaved(file, path), or a failure through
// window.zvDownloadFailed(file, reason), when it defines them.
#include <webkit2/webkit2.h>

namespace zv::platform::web_view_detail {

void watch_downloads(WebKitWebContext* context);

}  // namespace zv::platform::web_view_detail
