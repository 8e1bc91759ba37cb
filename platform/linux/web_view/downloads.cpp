// Downloads of a page shown in the web-view worker: each is saved under a name of its own in the user's
// download folder (the home folder when there is none), and the page is told where it went, or why not.
#include "downloads.h"

#include <webkit2/webkit2.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace zv::platform::web_view_detail {

namespace {

std::filesystem::path download_folder() {
  const char* special = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
  if (special && *special) return special;
  return g_get_home_dir();
}

// "name.zip", then "name (2).zip", "name (3).zip", ...: an earlier file is never replaced.
std::filesystem::path free_path(const std::filesystem::path& folder, const std::string& suggested) {
  std::filesystem::path name = std::filesystem::path(suggested).filename();
  if (name.empty() || name == "." || name == "..") name = "pobrany-plik";
  std::error_code ec;
  std::filesystem::path candidate = folder / name;
  for (int n = 2; std::filesystem::exists(std::filesystem::symlink_status(candidate, ec)); ++n) {
    candidate = folder / (name.stem().string() + " (" + std::to_string(n) + ")" + name.extension().string());
  }
  return candidate;
}

// The engine answers a script call with a value in a script context of this process, which it releases
// again a few seconds later; tearing that context down runs the engine's own clean-up inside this process for
// nothing (the worker ends with its window). Each context that answered is kept for the worker's life.
void keep_answer_context(GObject* view, GAsyncResult* result, gpointer) {
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error);
  if (error) g_error_free(error);
  if (!value) return;
  static std::vector<JSCContext*> kept;
  JSCContext* context = jsc_value_get_context(value);
  if (context && std::find(kept.begin(), kept.end(), context) == kept.end()) {
    kept.push_back(JSC_CONTEXT(g_object_ref(context)));
  }
  g_object_unref(value);
}

// Calls window[function](file, second) in the page when the page defines it; the texts travel as arguments,
// never as script text.
void tell_page(WebKitDownload* download, const char* function, const std::string& file, const std::string& second) {
  WebKitWebView* view = webkit_download_get_web_view(download);
  if (!view) return;
  const std::string body =
      std::string("if (typeof window.") + function + " === 'function') window." + function + "(file, detail);";
  GVariantBuilder args;
  g_variant_builder_init(&args, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&args, "{sv}", "file", g_variant_new_string(file.c_str()));
  g_variant_builder_add(&args, "{sv}", "detail", g_variant_new_string(second.c_str()));
  webkit_web_view_call_async_javascript_function(view, body.c_str(), static_cast<gssize>(body.size()),
                                                 g_variant_builder_end(&args), nullptr, nullptr, nullptr,
                                                 keep_answer_context, nullptr);
}

std::string file_name_of(WebKitDownload* download) {
  const char* uri = webkit_download_get_destination(download);
  if (!uri) return {};
  gchar* path = g_filename_from_uri(uri, nullptr, nullptr);
  if (!path) return {};
  std::string out = path;
  g_free(path);
  return out;
}

gboolean decide_destination(WebKitDownload* download, const gchar* suggested, gpointer) {
  const std::filesystem::path folder = download_folder();
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  const std::filesystem::path target = free_path(folder, suggested ? suggested : "");
  gchar* uri = g_filename_to_uri(target.c_str(), nullptr, nullptr);
  if (!uri) {
    webkit_download_cancel(download);
    return TRUE;
  }
  webkit_download_set_allow_overwrite(download, FALSE);
  webkit_download_set_destination(download, uri);
  g_free(uri);
  return TRUE;
}

void failed(WebKitDownload* download, GError* error, gpointer) {
  g_object_set_data(G_OBJECT(download), "zv-failed", GINT_TO_POINTER(1));
  const std::string path = file_name_of(download);
  const std::string file = path.empty() ? std::string() : std::filesystem::path(path).filename().string();
  tell_page(download, "zvDownloadFailed", file, error && error->message ? error->message : "");
}

void finished(WebKitDownload* download, gpointer) {
  if (g_object_get_data(G_OBJECT(download), "zv-failed")) return;
  const std::string path = file_name_of(download);
  tell_page(download, "zvDownloadSaved", std::filesystem::path(path).filename().string(), path);
}

void started(WebKitWebContext*, WebKitDownload* download, gpointer) {
  g_signal_connect(download, "decide-destination", G_CALLBACK(decide_destination), nullptr);
  g_signal_connect(download, "failed", G_CALLBACK(failed), nullptr);
  g_signal_connect(download, "finished", G_CALLBACK(finished), nullptr);
}

}  // namespace

void watch_downloads(WebKitWebContext* context) {
  g_signal_connect(context, "download-started", G_CALLBACK(started), nullptr);
}

}  // namespace zv::platform::web_view_detail
