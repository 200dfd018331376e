#include "platform/linux/x11/x11_signals.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <xcb/screensaver.h>
#include <xcb/xcb.h>
#include <xcb/xinput.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace velmoa::platform::linux_impl {
namespace {

template <class T>
struct Freed {
  T* p;
  explicit Freed(T* ptr) : p(ptr) {}
  ~Freed() { std::free(p); }
  T* operator->() const { return p; }
  explicit operator bool() const { return p != nullptr; }
};

const char* display_name(const std::optional<std::string>& d) { return d ? d->c_str() : nullptr; }

}  // namespace

XConnection::XConnection(std::optional<std::string> display, std::string source)
    : display_(std::move(display)), source_(std::move(source)) {}

XConnection::~XConnection() {
  if (conn_) xcb_disconnect(conn_);
}

void XConnection::report(const std::string& reason) {
  if (reported_) return;
  reported_ = true;
  std::fprintf(stderr, "%s: %s\n", source_.c_str(), reason.c_str());
}

xcb_connection_t* XConnection::get() {
  if (conn_ && !xcb_connection_has_error(conn_)) return conn_;
  if (conn_) {
    // The server went away; this source stays without it.
    report("lost the connection to the X display");
    return nullptr;
  }
  if (reported_) return nullptr;
  int screen = 0;
  xcb_connection_t* c = xcb_connect(display_name(display_), &screen);
  if (xcb_connection_has_error(c)) {
    xcb_disconnect(c);
    report("cannot connect to the X display");
    return nullptr;
  }
  xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c));
  for (int i = 0; i < screen && it.rem; ++i) xcb_screen_next(&it);
  root_ = it.data->root;
  conn_ = c;
  return conn_;
}

// --- Key presses ---------------------------------------------------------

X11KeyCounter::X11KeyCounter(std::optional<std::string> display) {
  stop_fd_ = eventfd(0, EFD_CLOEXEC);
  thread_ = std::thread([this, display] { run(display); });
}

X11KeyCounter::~X11KeyCounter() {
  std::uint64_t one = 1;
  if (write(stop_fd_, &one, sizeof one) < 0) {
  }
  thread_.join();
  close(stop_fd_);
}

void X11KeyCounter::run(std::optional<std::string> display) {
  XConnection x(std::move(display), "key counter unavailable");
  xcb_connection_t* c = x.get();
  if (!c) return;
  const xcb_query_extension_reply_t* ext = xcb_get_extension_data(c, &xcb_input_id);
  if (!ext || !ext->present) return x.report("the X server has no XInputExtension");
  // Raw events reach every listener, grabs or not, from version 2.1 on.
  Freed<xcb_input_xi_query_version_reply_t> ver(
      xcb_input_xi_query_version_reply(c, xcb_input_xi_query_version(c, 2, 2), nullptr));
  if (!ver || ver->major_version < 2 || (ver->major_version == 2 && ver->minor_version < 1))
    return x.report("the X server's XInputExtension is older than 2.1");
  struct {
    xcb_input_event_mask_t head;
    std::uint32_t mask;
  } select{{XCB_INPUT_DEVICE_ALL_MASTER, 1}, XCB_INPUT_XI_EVENT_MASK_RAW_KEY_PRESS};
  if (xcb_generic_error_t* e = xcb_request_check(c, xcb_input_xi_select_events_checked(c, x.root(), 1, &select.head))) {
    std::free(e);
    return x.report("cannot listen to key presses");
  }
  const std::uint8_t opcode = ext->major_opcode;
  listening_.store(true);
  pollfd fds[2] = {{xcb_get_file_descriptor(c), POLLIN, 0}, {stop_fd_, POLLIN, 0}};
  for (;;) {
    while (xcb_generic_event_t* ev = xcb_poll_for_event(c)) {
      if ((ev->response_type & 0x7f) == XCB_GE_GENERIC) {
        auto* ge = reinterpret_cast<xcb_ge_generic_event_t*>(ev);
        if (ge->extension == opcode && ge->event_type == XCB_INPUT_RAW_KEY_PRESS) count_.fetch_add(1);
      }
      std::free(ev);
    }
    if (xcb_connection_has_error(c)) {
      listening_.store(false);
      return x.report("lost the connection to the X display");
    }
    if (poll(fds, 2, -1) < 0) continue;
    if (fds[1].revents) return;
  }
}

// --- Idle time -----------------------------------------------------------

X11InputActivity::X11InputActivity(std::optional<std::string> display)
    : idle_(display, "idle time unavailable"), keys_(display) {}

std::optional<std::uint32_t> X11InputActivity::key_down_count() {
  if (!keys_.listening()) return std::nullopt;
  return keys_.count();
}

std::optional<double> X11InputActivity::seconds_since_last_input() {
  std::lock_guard lock(mu_);
  xcb_connection_t* c = idle_.get();
  if (!c) return std::nullopt;
  if (!checked_) {
    checked_ = true;
    const xcb_query_extension_reply_t* ext = xcb_get_extension_data(c, &xcb_screensaver_id);
    has_extension_ = ext && ext->present;
    if (!has_extension_) idle_.report("the X server has no MIT-SCREEN-SAVER extension");
  }
  if (!has_extension_) return std::nullopt;
  Freed<xcb_screensaver_query_info_reply_t> info(
      xcb_screensaver_query_info_reply(c, xcb_screensaver_query_info(c, idle_.root()), nullptr));
  if (!info) return std::nullopt;
  return info->ms_since_user_input / 1000.0;
}

// --- Frontmost application -------------------------------------------------

X11FrontmostApp::X11FrontmostApp(std::optional<std::string> display)
    : x_(std::move(display), "frontmost application unavailable") {}

std::uint32_t X11FrontmostApp::atom(const char* name) {
  xcb_connection_t* c = x_.get();
  Freed<xcb_intern_atom_reply_t> r(
      xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr));
  return r ? r->atom : 0;
}

namespace {

// A property's bytes; none when the window or the property is gone.
std::optional<std::string> property(xcb_connection_t* c, std::uint32_t window, std::uint32_t prop,
                                    std::uint32_t type) {
  Freed<xcb_get_property_reply_t> r(
      xcb_get_property_reply(c, xcb_get_property(c, 0, window, prop, type, 0, 1024), nullptr));
  if (!r || r->type == XCB_NONE || r->format == 0) return std::nullopt;
  int len = xcb_get_property_value_length(r.p);
  return std::string(static_cast<const char*>(xcb_get_property_value(r.p)), static_cast<std::size_t>(len));
}

std::optional<std::uint32_t> cardinal(const std::optional<std::string>& bytes) {
  if (!bytes || bytes->size() < 4) return std::nullopt;
  std::uint32_t v = 0;
  std::memcpy(&v, bytes->data(), 4);
  return v;
}

}  // namespace

std::optional<std::string> X11FrontmostApp::identifier() {
  std::lock_guard lock(mu_);
  xcb_connection_t* c = x_.get();
  if (!c) return std::nullopt;
  if (!active_) {
    active_ = atom("_NET_ACTIVE_WINDOW");
    pid_ = atom("_NET_WM_PID");
    app_id_ = atom("_GTK_APPLICATION_ID");
    utf8_ = atom("UTF8_STRING");
    if (!active_) return std::nullopt;
  }
  auto window = cardinal(property(c, x_.root(), active_, XCB_ATOM_WINDOW));
  if (!window || *window == XCB_NONE) return std::nullopt;
  // Our own panel is not an application the user works in.
  if (auto pid = cardinal(property(c, *window, pid_, XCB_ATOM_CARDINAL));
      pid && *pid == static_cast<std::uint32_t>(getpid()))
    return std::nullopt;
  if (auto id = property(c, *window, app_id_, utf8_); id && !id->empty()) return id;
  // WM_CLASS holds the instance name and the class name, each ending in a zero byte.
  auto cls = property(c, *window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING);
  if (!cls) return std::nullopt;
  std::size_t zero = cls->find('\0');
  if (zero == std::string::npos) return std::nullopt;
  std::string name = cls->substr(zero + 1);
  if (auto end = name.find('\0'); end != std::string::npos) name.resize(end);
  if (name.empty()) return std::nullopt;
  return name;
}

}  // namespace velmoa::platform::linux_impl
