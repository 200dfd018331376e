#pragma once
// The desktop backend: the GTK main loop is the main thread, each window
// definition becomes a GtkWindow holding a WebKitWebView that shows the page
// from the application's asset table under the application's own scheme.
// Page calls arrive through the script message handler "velmoa"; answers and
// events go back with webkit_web_view_evaluate_javascript.
#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "host/backend.h"
#include "host/command.h"
#include "host/context.h"
#include "host/gtk/web_acceleration.h"
#include "util/json.h"
#include "util/result.h"

namespace velmoa::host::gtk {

class GtkWindows;

// Initialises GTK on the calling thread (the main thread, as the start has
// recorded it) and opens the display with the first of `backends` that opens
// (GDK's list, as "x11,wayland"; none: GDK's own order); false when there is
// none. The windows carry `desktop_entry` (the desktop entry's name without
// ".desktop") as their program name, so the desktop shows them as the
// program's; empty: the executable's name.
bool open_display(const std::optional<std::string>& backends = std::nullopt, const std::string& desktop_entry = {});

struct Options {
  bool console_to_stdout = false;  // the pages' console messages on standard output
  // Whether the web views composite with OpenGL; auto decides by the renderer.
  AccelerationSetting acceleration = AccelerationSetting::Auto;
  // How long a window stays hidden before its page is asked whether a fresh
  // page process may replace it (see `kMayReplaceQuestion`).
  std::chrono::milliseconds replace_hidden_page_after = std::chrono::seconds(20);
  // How long a window stays hidden before its page is let go, when the page
  // agrees (see `kMayReleaseQuestion`): its web view goes, and with the last
  // one the web context, so that no page process and no network process
  // remains; the next showing loads the page anew. Most showings come soon
  // after a hiding (a panel closed by a click elsewhere and opened again, a
  // second look at the same screen): two minutes keeps those as fast as
  // ever, and a panel left hidden longer costs the program alone. The
  // environment's VELMOA_RELEASE_HIDDEN_PAGE_MS, a whole number, replaces it.
  std::chrono::milliseconds release_hidden_page_after = std::chrono::minutes(2);
};

// What the host asks a page that has been hidden for a while: when the page
// answers true, it holds nothing the user would miss, and a fresh page
// process loads it again, giving back all its predecessor's memory. A page
// without the function is never replaced.
inline constexpr const char* kMayReplaceQuestion =
    "typeof window.__VELMOA_MAY_REPLACE__ === 'function' && window.__VELMOA_MAY_REPLACE__() === true";

// What the host asks a page that has been hidden for a while before it lets
// the page go: when the page answers true, nothing of it needs to live while
// the window is hidden, and its next showing loads it anew. A page without
// the function is kept.
inline constexpr const char* kMayReleaseQuestion =
    "typeof window.__VELMOA_MAY_RELEASE__ === 'function' && window.__VELMOA_MAY_RELEASE__() === true";

class GtkBackend : public Backend {
 public:
  // Needs open_display() to have succeeded.
  explicit GtkBackend(Options options = {});
  ~GtkBackend() override;

  void attach(const App& app) override;
  bool post_main(std::function<void()> task) override;
  void deliver_to_page(const std::string& event, const std::string& payload_json) override;
  int run(std::function<void(RunEvent)> on_event) override;
  void exit(int status) override;
  void showing_likely(const std::string& window, bool likely) override;

  // Hands a run event (the reopen request of a later start) to the loop's
  // handler on the main thread; any thread.
  void send_run_event(RunEvent ev);

  // The windows this backend creates, for the panel (a facility).
  std::shared_ptr<GtkWindows> windows() const;

  // Called from the web view's signal handlers (main thread).
  struct Page;
  void handle_message(Page& page, std::string_view text);  // one bridge call, as the page sent it
  void open_outside(const std::string& address);         // a link to another origin
  void page_replaced(Page& page);                        // a new document starts loading
  void page_process_ended(Page& page, const char* reason);  // the page's web process is gone
  void page_responsiveness_changed(Page& page);
  void page_window_hidden(Page& page, bool hidden);       // its window hides or shows

 private:
  void create_window(const WindowConfig& def);
  void answer(const std::string& window, std::uint64_t generation, std::uint64_t id, const Answer& answer);
  void send_event(Page& page, const std::string& event, const std::string& payload_json);
  void release_held(const std::string& window, std::uint64_t generation, const std::string& event);
  Page* page(const std::string& label) const;
  void ask_to_replace(Page& page);
  void ensure_web_context();              // gtk_backend.cpp
  void attach_view(Page& page);           // a web view for the window, loading its page (window_creation.cpp)
  void start_release_timer(Page& page);   // page_process.cpp
  void ask_to_release(Page& page);
  void release(Page& page);               // its web view goes, and the context with the last one
  void reattach(Page& page);              // a window about to show gets its page back

  struct State;
  std::unique_ptr<State> s_;
};

}  // namespace velmoa::host::gtk
