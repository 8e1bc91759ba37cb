#include "zelvaro/platform/web_view.h"

#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <glib-unix.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "downloads.h"
#include "zelvaro/platform/paths.h"

namespace zv::platform {

namespace {

constexpr const char* kComponent = "WebKitGTK";

// A window taken over by another program gets no keyboard focus from the window manager; the page asks
// for it whenever it is clicked.
gboolean take_focus(GtkWidget* widget, GdkEventButton*, gpointer) {
  GdkWindow* gdk_window = gtk_widget_get_window(gtk_widget_get_toplevel(widget));
  GdkDisplay* display = gtk_widget_get_display(widget);
  if (gdk_window && GDK_IS_X11_DISPLAY(display)) {
    gdk_x11_display_error_trap_push(display);
    XSetInputFocus(gdk_x11_display_get_xdisplay(display), gdk_x11_window_get_xid(gdk_window), RevertToParent,
                   CurrentTime);
    gdk_x11_display_error_trap_pop_ignored(display);
  }
  return FALSE;
}

// True when the system has a GPU render node that WebKit's accelerated drawing can use.
bool has_render_node() {
  std::error_code ec;
  for (std::filesystem::directory_iterator it("/dev/dri", ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path().filename().string().rfind("renderD", 0) == 0) return true;
  }
  return false;
}

void disable_feature(WebKitSettings* settings, std::string_view identifier) {
  WebKitFeatureList* features = webkit_settings_get_all_features();
  for (gsize i = 0; i < webkit_feature_list_get_length(features); ++i) {
    WebKitFeature* feature = webkit_feature_list_get(features, i);
    if (identifier == webkit_feature_get_identifier(feature))
      webkit_settings_set_feature_enabled(settings, feature, FALSE);
  }
  webkit_feature_list_unref(features);
}

// The browser with its persistent profile: a top-level window holding the view, neither shown yet.
struct Browser {
  GtkWidget* window = nullptr;
  GtkWidget* view = nullptr;
};

Browser make_browser(const std::filesystem::path& profile_dir) {
  std::string base = profile_dir.string();
  std::string cache = (profile_dir / "cache").string();
  if (!profile_dir.empty()) create_private_dirs(profile_dir);
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new("base-data-directory", base.c_str(),
                                                                   "base-cache-directory", cache.c_str(), nullptr);
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);
  // No HTTP cache: its records keep requests and replies on disk, among them the session a page was opened
  // with (the manager panel) and the replies of the local CAM server.
  webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  web_view_detail::watch_downloads(context);
  if (!profile_dir.empty()) {
    std::string cookies = (profile_dir / "cookies.sqlite").string();
    webkit_cookie_manager_set_persistent_storage(webkit_web_context_get_cookie_manager(context), cookies.c_str(),
                                                 WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
  }

  Browser b;
  b.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  b.view = webkit_web_view_new_with_context(context);
  g_object_unref(context);
  if (!b.window || !b.view) throw WebViewUnavailable(kComponent);

  WebKitSettings* settings = webkit_web_view_get_settings(WEBKIT_WEB_VIEW(b.view));
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_enable_javascript(settings, TRUE);
  // The view is the worker's only page: it opens no other windows (nothing answers "create") and
  // nothing opens it, so the opener isolation that the Cross-Origin-Opener-Policy header asks for has nothing
  // to act on. Honoured, the header (which the CAM server sends) makes the engine start a second, fresh web
  // process for every page instead of the one it has started ahead, which costs about a second per view.
  disable_feature(settings, "CrossOriginOpenerPolicy");
  // The engine connects ahead to where a link leads as soon as it is clicked, and to what a page's hints name
  // (preconnect, DNS prefetch, early hints), before and outside the load rules and the navigation check: a page
  // could tell another host that a link was followed. The page keeps to its origin, so nothing is connected ahead.
  for (const char* feature : {"LinkPreconnect", "LinkPreconnectEarlyHints", "LinkDNSPrefetch", "LinkPrefetch"})
    disable_feature(settings, feature);
  // Without a GPU the accelerated path draws through a software GL and shows the first page much later than
  // the engine's own drawing does; WebGL canvases show either way.
  if (!has_render_node()) {
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  }
  gtk_container_add(GTK_CONTAINER(b.window), b.view);
  g_signal_connect(b.view, "button-press-event", G_CALLBACK(take_focus), nullptr);
  g_signal_connect(b.window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  return b;
}

gboolean decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer data) {
  const auto& may_navigate = *static_cast<const std::function<bool(const std::string&)>*>(data);
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION || !may_navigate) return FALSE;
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  WebKitURIRequest* request = action ? webkit_navigation_action_get_request(action) : nullptr;
  const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
  if (!uri || !may_navigate(uri)) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  return FALSE;
}

// A page that failed to load gives way to the program's own page. Loads that the program stopped itself (a
// refused navigation, a page replaced by the next one) are no failures.
gboolean load_failed(WebKitWebView* view, WebKitLoadEvent, gchar* failing_uri, GError* error, gpointer data) {
  const auto& page = *static_cast<const std::string*>(data);
  if (page.empty() || !error) return FALSE;
  if (error->domain == WEBKIT_POLICY_ERROR ||
      g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED))
    return FALSE;
  webkit_web_view_load_alternate_html(view, page.c_str(), failing_uri, nullptr);
  return TRUE;
}

struct FilterSave {
  WebKitUserContentFilter* filter = nullptr;
  bool done = false;
};

void on_filter_saved(GObject* store, GAsyncResult* result, gpointer data) {
  auto* save = static_cast<FilterSave*>(data);
  save->filter = webkit_user_content_filter_store_save_finish(WEBKIT_USER_CONTENT_FILTER_STORE(store), result, nullptr);
  save->done = true;
}

// Compiles the content blocker's rules (the engine keeps compiled lists in a folder of the profile) and puts
// them in force for the view; false when that fails.
bool apply_load_rules(const Browser& b, const std::filesystem::path& profile_dir, const std::string& rules) {
  const std::filesystem::path folder =
      (profile_dir.empty() ? std::filesystem::temp_directory_path() : profile_dir) / "content-filters";
  try {
    create_private_dirs(folder);
  } catch (const std::exception&) {
    return false;
  }
  WebKitUserContentFilterStore* store = webkit_user_content_filter_store_new(folder.string().c_str());
  // Named by their content: workers that compile the same rules at the same time write the same file.
  gchar* identifier = g_compute_checksum_for_string(G_CHECKSUM_SHA256, rules.c_str(), -1);
  GBytes* source = g_bytes_new(rules.data(), rules.size());
  FilterSave save;
  webkit_user_content_filter_store_save(store, identifier, source, nullptr, on_filter_saved, &save);
  while (!save.done) g_main_context_iteration(nullptr, TRUE);
  g_bytes_unref(source);
  g_free(identifier);
  g_object_unref(store);
  if (!save.filter) return false;
  webkit_user_content_manager_add_filter(webkit_web_view_get_user_content_manager(WEBKIT_WEB_VIEW(b.view)),
                                         save.filter);
  webkit_user_content_filter_unref(save.filter);
  return true;
}

// Loads the page and shows the window where and as the request says.
void show(const Browser& b, const WebViewWindow& spec) {
  gtk_window_set_title(GTK_WINDOW(b.window), spec.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(b.window), spec.width, spec.height);
  GdkGeometry hints{};
  hints.min_width = spec.min_width;
  hints.min_height = spec.min_height;
  gtk_window_set_geometry_hints(GTK_WINDOW(b.window), nullptr, &hints, GDK_HINT_MIN_SIZE);
  gtk_window_move(GTK_WINDOW(b.window), spec.x, spec.y);
  GdkRGBA background{};
  if (gdk_rgba_parse(&background, spec.background.c_str())) {
    webkit_web_view_set_background_color(WEBKIT_WEB_VIEW(b.view), &background);
  }
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(b.view), spec.url.c_str());
  gtk_widget_show_all(b.window);
}

struct InputRead {
  std::size_t limit = 0;
  std::string text;
  bool done = false;
};

// Keeps at most `limit` bytes; reads on to the end either way.
bool read_some(int fd, InputRead& r) {
  char buffer[4096];
  const ssize_t n = ::read(fd, buffer, sizeof buffer);
  if (n < 0) return errno == EINTR || errno == EAGAIN;
  if (n == 0) return false;
  if (r.text.size() < r.limit) r.text.append(buffer, std::min(static_cast<std::size_t>(n), r.limit - r.text.size()));
  return true;
}

gboolean on_input(gint fd, GIOCondition, gpointer data) {
  auto* r = static_cast<InputRead*>(data);
  if (read_some(fd, *r)) return G_SOURCE_CONTINUE;
  r->done = true;
  return G_SOURCE_REMOVE;
}

}  // namespace

bool run_web_view_window_for_input(const std::filesystem::path& profile_dir, int input_fd, std::size_t input_limit,
                                   const std::function<std::optional<WebViewWindow>(std::string input)>& make_window) {
  InputRead input;
  input.limit = input_limit;
  // Re-parenting into the owner's window needs X11, also on a Wayland desktop (through XWayland).
  setenv("GDK_BACKEND", "x11", 1);
  std::optional<Browser> browser;
  if (gtk_init_check(nullptr, nullptr)) {
    try {
      browser = make_browser(profile_dir);
    } catch (const WebViewUnavailable&) {
    }
  }
  if (!browser) {
    // Without a browser the request is still read and checked, so a bad one is reported as such.
    while (read_some(input_fd, input)) {
    }
    if (!make_window(std::move(input.text))) return false;
    throw WebViewUnavailable(kComponent);
  }
  // The engine starts its page and network processes for a first, empty page while the request is awaited.
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(browser->view), "about:blank");
  g_unix_fd_add(input_fd, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), on_input, &input);
  while (!input.done) g_main_context_iteration(nullptr, TRUE);
  const std::optional<WebViewWindow> spec = make_window(std::move(input.text));
  if (!spec) return false;
  if (!spec->load_rules.empty() && !apply_load_rules(*browser, profile_dir, spec->load_rules)) {
    throw WebViewUnavailable(std::string(kComponent) + ": filtr treści");
  }
  g_signal_connect(browser->view, "decide-policy", G_CALLBACK(decide_policy),
                   const_cast<std::function<bool(const std::string&)>*>(&spec->may_navigate));
  g_signal_connect(browser->view, "load-failed", G_CALLBACK(load_failed),
                   const_cast<std::string*>(&spec->failure_page));
  show(*browser, *spec);
  gtk_main();
  return true;
}

}  // namespace zv::platform
