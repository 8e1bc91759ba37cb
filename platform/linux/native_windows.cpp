#include "zelvaro/platform/native_windows.h"

#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

namespace zv::platform {

namespace {

// How long a window manager gets to let go of a withdrawn window (it usually takes a few milliseconds).
constexpr auto kReleaseWait = std::chrono::seconds(2);

template <typename T>
using Reply = std::unique_ptr<T, decltype(&std::free)>;

template <typename T>
Reply<T> own(T* reply) {
  return Reply<T>(reply, &std::free);
}

// A connection of this module's own, closed when the call ends.
class Connection {
 public:
  Connection() : c_(xcb_connect(nullptr, nullptr)) {}
  ~Connection() {
    if (c_) xcb_disconnect(c_);
  }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  bool ok() const { return c_ && !xcb_connection_has_error(c_); }
  xcb_connection_t* get() const { return c_; }

 private:
  xcb_connection_t* c_;
};

xcb_atom_t atom(xcb_connection_t* c, std::string_view name) {
  auto reply = own(
      xcb_intern_atom_reply(c, xcb_intern_atom(c, 1, static_cast<std::uint16_t>(name.size()), name.data()), nullptr));
  return reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
}

struct Atoms {
  xcb_atom_t pid = XCB_ATOM_NONE;
  xcb_atom_t net_name = XCB_ATOM_NONE;
};

std::optional<std::uint32_t> window_pid(xcb_connection_t* c, const Atoms& atoms, xcb_window_t w) {
  if (atoms.pid == XCB_ATOM_NONE) return std::nullopt;
  auto reply = own(xcb_get_property_reply(c, xcb_get_property(c, 0, w, atoms.pid, XCB_ATOM_CARDINAL, 0, 1), nullptr));
  if (!reply || reply->format != 32 || xcb_get_property_value_length(reply.get()) < 4) return std::nullopt;
  std::uint32_t value = 0;
  std::memcpy(&value, xcb_get_property_value(reply.get()), sizeof value);
  return value;
}

bool has_text(xcb_connection_t* c, xcb_window_t w, xcb_atom_t property) {
  if (property == XCB_ATOM_NONE) return false;
  auto reply =
      own(xcb_get_property_reply(c, xcb_get_property(c, 0, w, property, XCB_GET_PROPERTY_TYPE_ANY, 0, 1), nullptr));
  return reply && reply->type != XCB_ATOM_NONE && (reply->value_len > 0 || reply->bytes_after > 0);
}

WindowCandidate describe(xcb_connection_t* c, const Atoms& atoms, xcb_window_t w) {
  WindowCandidate out;
  out.handle = w;
  if (auto attrs = own(xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, w), nullptr))) {
    out.visible = attrs->map_state == XCB_MAP_STATE_VIEWABLE;
  }
  if (auto geo = own(xcb_get_geometry_reply(c, xcb_get_geometry(c, w), nullptr))) {
    out.area = static_cast<std::int64_t>(geo->width) * geo->height;
  }
  out.titled = has_text(c, w, atoms.net_name) || has_text(c, w, XCB_ATOM_WM_NAME);
  return out;
}

// Top-level windows sit directly under the root, or under a window manager's frame; a window that names
// its process is a client window and is not searched further.
void visit(xcb_connection_t* c, const Atoms& atoms, xcb_window_t w, int depth, std::uint32_t pid,
           std::vector<WindowCandidate>& out) {
  auto tree = own(xcb_query_tree_reply(c, xcb_query_tree(c, w), nullptr));
  if (!tree) return;
  const xcb_window_t* children = xcb_query_tree_children(tree.get());
  const int n = xcb_query_tree_children_length(tree.get());
  for (int i = 0; i < n; ++i) {
    auto owner = window_pid(c, atoms, children[i]);
    if (owner) {
      if (*owner == pid) out.push_back(describe(c, atoms, children[i]));
    } else if (depth < 2) {
      visit(c, atoms, children[i], depth + 1, pid, out);
    }
  }
}

// Where a window sits in the tree: its parent and the root of its screen.
struct Place {
  xcb_window_t parent = XCB_WINDOW_NONE;
  xcb_window_t root = XCB_WINDOW_NONE;
};

std::optional<Place> place_of(xcb_connection_t* c, xcb_window_t w) {
  auto tree = own(xcb_query_tree_reply(c, xcb_query_tree(c, w), nullptr));
  if (!tree) return std::nullopt;
  return Place{tree->parent, tree->root};
}

// A window manager marks each window it manages with WM_STATE (Normal or Iconic) and drops the mark, or sets
// it to Withdrawn (0), when it lets the window go.
bool has_wm_state(xcb_connection_t* c, xcb_window_t w) {
  const xcb_atom_t wm_state = atom(c, "WM_STATE");
  if (wm_state == XCB_ATOM_NONE) return false;
  auto reply = own(xcb_get_property_reply(c, xcb_get_property(c, 0, w, wm_state, wm_state, 0, 1), nullptr));
  if (!reply || reply->format != 32 || xcb_get_property_value_length(reply.get()) < 4) return false;
  std::uint32_t state = 0;
  std::memcpy(&state, xcb_get_property_value(reply.get()), sizeof state);
  return state != 0;
}

// The window manager of the window's screen, if one runs, owns the selection WM_S<screen number>.
bool window_manager_runs(xcb_connection_t* c, xcb_window_t root) {
  int screen = 0;
  for (auto it = xcb_setup_roots_iterator(xcb_get_setup(c)); it.rem; xcb_screen_next(&it), ++screen) {
    if (it.data->root != root) continue;
    const xcb_atom_t selection = atom(c, "WM_S" + std::to_string(screen));
    if (selection == XCB_ATOM_NONE) return false;
    auto owner = own(xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, selection), nullptr));
    return owner && owner->owner != XCB_WINDOW_NONE;
  }
  return false;
}

bool held_by_window_manager(xcb_connection_t* c, xcb_window_t w, const Place& place) {
  return place.parent != place.root || has_wm_state(c, w) || window_manager_runs(c, place.root);
}

// Withdraws a top-level window as its own client would: unmapped, and the synthetic UnmapNotify on the root
// that tells the window manager to let it go also when it was not mapped (iconified).
void withdraw(xcb_connection_t* c, xcb_window_t w, xcb_window_t root) {
  xcb_unmap_window(c, w);
  char buffer[32] = {};
  auto* event = reinterpret_cast<xcb_unmap_notify_event_t*>(buffer);
  event->response_type = XCB_UNMAP_NOTIFY;
  event->event = root;
  event->window = w;
  event->from_configure = 0;
  xcb_send_event(c, 0, root, XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY, buffer);
  xcb_flush(c);
}

}  // namespace

// The worker program beside the desktop program carries WebKitGTK; whether it starts is its own report.
std::optional<std::string> missing_web_view_component() { return std::nullopt; }

std::vector<WindowCandidate> top_level_windows_of(int pid) {
  std::vector<WindowCandidate> out;
  if (pid <= 0) return out;
  Connection conn;
  if (!conn.ok()) return out;
  xcb_connection_t* c = conn.get();
  Atoms atoms{atom(c, "_NET_WM_PID"), atom(c, "_NET_WM_NAME")};
  for (auto it = xcb_setup_roots_iterator(xcb_get_setup(c)); it.rem; xcb_screen_next(&it)) {
    visit(c, atoms, it.data->root, 0, static_cast<std::uint32_t>(pid), out);
  }
  return out;
}

void embed_window(WindowHandle window, std::uint64_t parent, int width, int height) {
  Connection conn;
  if (!conn.ok()) return;
  xcb_connection_t* c = conn.get();
  const auto host = static_cast<xcb_window_t>(parent);
  std::optional<Place> place = place_of(c, window);
  if (!place) return;
  if (place->parent != host) {
    // A window that a window manager holds is withdrawn first, and taken only once the manager has let it
    // go: taken from under it, the manager's own reparent (back to the root, when it drops its frame) or map
    // would race ours, leaving the window unmapped under the root or as a bare top-level over everything.
    if (held_by_window_manager(c, window, *place)) {
      withdraw(c, window, place->root);
      const auto deadline = std::chrono::steady_clock::now() + kReleaseWait;
      while (std::chrono::steady_clock::now() < deadline) {
        place = place_of(c, window);
        if (!place) return;
        if (place->parent == place->root && !has_wm_state(c, window)) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
    }
    xcb_reparent_window(c, window, host, 0, 0);
  }
  const auto w = static_cast<std::uint32_t>(std::max(1, width));
  const auto h = static_cast<std::uint32_t>(std::max(1, height));
  const std::uint32_t values[] = {0, 0, w, h, 0};
  xcb_configure_window(c, window,
                       XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y | XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT |
                           XCB_CONFIG_WINDOW_BORDER_WIDTH,
                       values);
  // Under a parent that is not the root no window manager intercepts the map.
  xcb_map_window(c, window);
  // Waits until the server has carried out the requests, so the caller sees the new parent.
  free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
}

std::optional<std::uint64_t> parent_window(std::uint64_t window) {
  Connection conn;
  if (!conn.ok()) return std::nullopt;
  std::optional<Place> place = place_of(conn.get(), static_cast<xcb_window_t>(window));
  if (!place || place->parent == XCB_WINDOW_NONE || place->parent == place->root) return std::nullopt;
  return place->parent;
}

bool resize_window(WindowHandle window, int width, int height) {
  Connection conn;
  if (!conn.ok()) return false;
  xcb_connection_t* c = conn.get();
  const std::uint32_t values[] = {0, 0, static_cast<std::uint32_t>(std::max(1, width)),
                                  static_cast<std::uint32_t>(std::max(1, height))};
  auto cookie = xcb_configure_window_checked(
      c, window, XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y | XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT,
      values);
  if (xcb_generic_error_t* error = xcb_request_check(c, cookie)) {
    free(error);
    return false;
  }
  return true;
}

}  // namespace zv::platform
