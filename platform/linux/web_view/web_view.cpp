#include "zelvaro/platform/web_view.h"

#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdlib>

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

}  // namespace

void run_web_view_window(const WebViewWindow& spec) {
  // Re-parenting into the owner's window needs X11, also on a Wayland desktop (through XWayland).
  setenv("GDK_BACKEND", "x11", 1);
  if (!gtk_init_check(nullptr, nullptr)) throw WebViewUnavailable(kComponent);

  std::string base = spec.profile_dir.string();
  std::string cache = (spec.profile_dir / "cache").string();
  if (!spec.profile_dir.empty()) create_private_dirs(spec.profile_dir);
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new("base-data-directory", base.c_str(),
                                                                   "base-cache-directory", cache.c_str(), nullptr);
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);
  if (!spec.profile_dir.empty()) {
    std::string cookies = (spec.profile_dir / "cookies.sqlite").string();
    webkit_cookie_manager_set_persistent_storage(webkit_web_context_get_cookie_manager(context), cookies.c_str(),
                                                 WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
  }

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWidget* view = webkit_web_view_new_with_context(context);
  g_object_unref(context);
  if (!window || !view) throw WebViewUnavailable(kComponent);

  gtk_window_set_title(GTK_WINDOW(window), spec.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window), spec.width, spec.height);
  GdkGeometry hints{};
  hints.min_width = spec.min_width;
  hints.min_height = spec.min_height;
  gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &hints, GDK_HINT_MIN_SIZE);
  gtk_window_move(GTK_WINDOW(window), spec.x, spec.y);
  GdkRGBA background{};
  if (gdk_rgba_parse(&background, spec.background.c_str())) {
    webkit_web_view_set_background_color(WEBKIT_WEB_VIEW(view), &background);
  }
  WebKitSettings* settings = webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view));
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_enable_javascript(settings, TRUE);

  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(view, "button-press-event", G_CALLBACK(take_focus), nullptr);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), spec.url.c_str());
  gtk_widget_show_all(window);
  gtk_main();
}

}  // namespace zv::platform
