#pragma once
// What the files of the GTK backend share: a window's page, the backend's
// state, and what each file gives the others. Only the backend's own files
// include it.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "host/app.h"
#include "host/gtk/web_acceleration.h"
#include "host/gtk/gtk_backend.h"
#include "host/gtk/gtk_panel_window.h"
#include "host/main_thread_queue.h"
#include "host/page/page_recovery.h"
#include "util/threads.h"

namespace velmoa::host::gtk {

struct GtkBackend::Page {
  GtkBackend* backend = nullptr;
  std::string label;
  GtkWindow* window = nullptr;
  WebKitWebView* view = nullptr;  // none while the page is let go
  std::uint64_t generation = 0;  // counts the documents loaded; stale answers are dropped
  std::string address;           // the page the window shows
  PageRecovery recovery;
  guint unresponsive_timer = 0;  // running while the page process does not answer
  guint hidden_timer = 0;        // running while the window is hidden, until the page is asked
  guint release_timer = 0;       // running while the window is hidden, until its page is let go
  bool replacing = false;        // its page process is ended on purpose, to load the page afresh
  int showing_likely = 0;        // holds on the page: a showing may come at any moment
  bool transparent = false;      // the web view draws on a see-through background
  // Events emitted while the document was starting, before it listened to
  // them: each goes to the first listener registered for its name, while it
  // is fresh.
  struct Held {
    std::chrono::steady_clock::time_point at;
    std::string event, payload;
  };
  std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
  std::deque<Held> held;
  std::set<std::string> listened;  // the names the document has listened to
};

// How long and how much a starting document's events are held.
inline constexpr auto kHoldEventsFor = std::chrono::seconds(30);
inline constexpr std::size_t kMostHeldEvents = 32;

struct GtkBackend::State {
  Options options;
  std::weak_ptr<AppCore> app;
  std::shared_ptr<GtkWindows> windows =
      std::make_shared<GtkWindows>();
  WebKitWebContext* context = nullptr;
  bool hardware_acceleration = false;
  GMainLoop* loop = nullptr;
  std::vector<std::unique_ptr<Page>> pages;

  std::unique_ptr<MainThreadQueue> tasks;

  std::mutex mu;
  std::optional<int> exit_status;
  std::function<void(RunEvent)> on_event;  // main thread only
  [[no_unique_address]] ThreadChecker on_event_thread;

  std::optional<App> app_handle() const {
    if (auto core = app.lock()) return App(core);
    return std::nullopt;
  }
};

// The application's scheme on the web context: its pages from the asset
// table, under their content policy (asset_scheme.cpp).
void register_asset_scheme(WebKitWebContext* context, const std::weak_ptr<AppCore>& app);

// Runs `start`, which may have WebKit start a page process: that process gets
// the list of the media plugins it may load (gtk_backend.cpp). Main thread.
void with_page_media_plugins(const std::function<void()>& start);

// Whether an address is one of the application's own pages (navigation.cpp).
bool is_app_uri(const char* uri);

// The web view's signal handlers; `data` is the window's Page.
void on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data);  // bridge.cpp
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data);                                                   // navigation.cpp
void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data);                 // page_process.cpp
void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data);
void on_responsive_changed(GObject*, GParamSpec*, gpointer data);
void on_window_hide(GtkWidget*, gpointer data);  // page_process.cpp
void on_window_show(GtkWidget*, gpointer data);

}  // namespace velmoa::host::gtk
