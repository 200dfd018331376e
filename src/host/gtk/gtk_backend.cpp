#include "host/gtk/gtk_backend.h"

#include <gtk/gtk.h>
#include <malloc.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <functional>

#include "host/gtk/backend_parts.h"
#include "util/fatal.h"

// The backend in files by job: the main loop and its task queue (here), the
// asset scheme, the bridge transport, window creation, the navigation policy
// and the page process's lifecycle.
namespace velmoa::host::gtk {

bool open_display(const std::optional<std::string>& backends, const std::string& desktop_entry) {
  // The windows' WM_CLASS instance and Wayland app id: the desktop matches
  // them to the program's desktop entry (its name and icon in the shell).
  if (!desktop_entry.empty()) g_set_prgname(desktop_entry.c_str());
  // GDK_BACKEND, when the user set it, still wins.
  if (backends) gdk_set_allowed_backends(backends->c_str());
  return gtk_init_check(nullptr, nullptr);
}

namespace {

// Memory the page's processes may use before WebKit's memory pressure
// handling sets in: above a third of it (conservative) the process collects
// its garbage and trims its caches, above half (strict) it also drops its
// decoded images, fonts and compiled code. No process is ever killed for its
// memory. Each check reads the process's whole memory map, most of what a
// hidden page costs the processor (every 30 s, WebKit's default, a hidden
// panel spent 0.20 s per 120 s; every 120 s, 0.09 s, as a bare page): so once
// every two minutes. A practice's leftovers go with a fresh page process once
// the panel is hidden anyway.
constexpr guint kPageMemoryLimitMb = 300;
constexpr guint kPageMemoryCheckSeconds = 120;

WebKitMemoryPressureSettings* page_memory_pressure() {
  WebKitMemoryPressureSettings* s = webkit_memory_pressure_settings_new();
  webkit_memory_pressure_settings_set_memory_limit(s, kPageMemoryLimitMb);
  webkit_memory_pressure_settings_set_conservative_threshold(s, 0.33);
  webkit_memory_pressure_settings_set_strict_threshold(s, 0.5);
  webkit_memory_pressure_settings_set_kill_threshold(s, 0);
  webkit_memory_pressure_settings_set_poll_interval(s, kPageMemoryCheckSeconds);
  return s;
}

// The media plugins the page processes may load. The pages play their
// ambient tracks (MP3 and WAV) and nothing else: the plugins of GStreamer
// itself, its base and good sets (the MP3 decoder, the WAV parser, the audio
// sinks) and PipeWire's are all they need, with two plugins of the bad set
// that the web view asks for at every media element and warns without (the
// fake video sink of an audio element, the WebVTT encoder). Without the list
// a track's playback loaded the FFmpeg decoders with a hundred libraries behind them
// (about 80 more files mapped, 4 MB more of the page process's own memory,
// its share of each library besides), chosen over the good set's MP3 decoder
// by the name alone.
// The list reaches a page process through its environment, taken over when
// WebKit starts it, by an entry of ours that is switched on only meanwhile:
// the programs the application starts (a browser for a link, the updater's
// installer) keep all their plugins. It is switched by its first byte, in
// place, so a thread reading the environment at that moment never sees the
// entry move. A list the user set stays as it is, for all.
char media_plugins_entry[] = "_ST_PLUGIN_LOADING_WHITELIST=gstreamer:gst-plugins-base:gst-plugins-good:pipewire:"
                              "debugutilsbad:subenc";
bool media_plugins_entry_ours = false;

void add_media_plugins_entry() {
  if (g_getenv("GST_PLUGIN_LOADING_WHITELIST")) return;
  media_plugins_entry_ours = putenv(media_plugins_entry) == 0;
}

// The answers to the page's large assets make and free their big buffers
// (a track's decoder window of 4 MiB, its pieces) on worker threads, each of
// which allocates from a heap of its own. Left to itself glibc raises its
// mmap threshold to the largest buffer freed so far and then keeps the next
// ones in those heaps, whose free space at the top malloc_trim() never gives
// back (it trims only the main heap's top): after three practices the program
// kept two such heaps of 6.6 MB, 10 MB of it resident and all but 0.1 MB
// free. With fixed thresholds a buffer of 256 KiB or more has a mapping of its
// own, gone when it is freed, and a heap's free top beyond 1 MiB goes back.
void fix_heap_thresholds() {
  mallopt(M_MMAP_THRESHOLD, 256 * 1024);
  mallopt(M_TRIM_THRESHOLD, 1024 * 1024);
}

}  // namespace

void with_page_media_plugins(const std::function<void()>& start) {
  if (media_plugins_entry_ours) media_plugins_entry[0] = 'G';
  start();
  if (media_plugins_entry_ours) media_plugins_entry[0] = '_';
}

GtkBackend::GtkBackend(Options options) : s_(std::make_unique<State>()) {
  s_->options = options;
  if (const char* ms = g_getenv("VELMOA_RELEASE_HIDDEN_PAGE_MS")) {
    char* end = nullptr;
    long long v = std::strtoll(ms, &end, 10);
    if (*ms && end && !*end && v >= 0) s_->options.release_hidden_page_after = std::chrono::milliseconds(v);
  }
  // Before other threads read the environment.
  add_media_plugins_entry();
  fix_heap_thresholds();
  s_->loop = g_main_loop_new(nullptr, FALSE);
  // The queued main-thread tasks run from the GTK main loop when it is idle.
  s_->tasks = std::make_unique<MainThreadQueue>([this] {
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer self) -> gboolean {
          static_cast<GtkBackend*>(self)->s_->tasks->run();
          return G_SOURCE_REMOVE;
        },
        this, nullptr);
  });
}

GtkBackend::~GtkBackend() {
  if (s_->loop) g_main_loop_unref(s_->loop);
}

void GtkBackend::attach(const App& app) { s_->app = app.core(); }

std::shared_ptr<GtkWindows> GtkBackend::windows() const { return s_->windows; }

bool GtkBackend::post_main(std::function<void()> task) { return s_->tasks->post(std::move(task)); }

GtkBackend::Page* GtkBackend::page(const std::string& label) const {
  for (const auto& p : s_->pages)
    if (p->label == label) return p.get();
  return nullptr;
}

void GtkBackend::ensure_web_context() {
  if (s_->context) return;
  // Every byte of the page comes from the compiled-in table: the web view
  // keeps no caches or website data on disk. The context, with its data
  // manager, lives while a window has a web view: the network process goes
  // with them.
  WebKitMemoryPressureSettings* pressure = page_memory_pressure();
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new_ephemeral();
  s_->context = WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", data,
                                                "memory-pressure-settings", pressure, nullptr));
  webkit_memory_pressure_settings_free(pressure);
  g_object_unref(data);
  webkit_web_context_set_cache_model(s_->context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  register_asset_scheme(s_->context, s_->app);
}

int GtkBackend::run(std::function<void(RunEvent)> on_event) {
  VELMOA_MAIN_THREAD_ONLY();
  auto app = s_->app_handle();
  if (!app) fatal("the desktop backend runs without an application");
  // The page process and the network process give memory back under
  // pressure long before WebKit's defaults (a third of 3 GB) would: the
  // panel is hidden nearly all day, and what a hidden page keeps after a
  // practice (its garbage, decoded media and caches) is what the user pays.
  WebKitMemoryPressureSettings* pressure = page_memory_pressure();
  webkit_website_data_manager_set_memory_pressure_settings(pressure);
  webkit_memory_pressure_settings_free(pressure);

  // Decided once for all windows, and said once.
  bool device = true;
  std::optional<std::string> renderer;
  if (s_->options.acceleration == AccelerationSetting::Auto) {
    device = has_graphics_device();
    if (device) renderer = read_gl_renderer();
  }
  auto choice = choose_acceleration(s_->options.acceleration, renderer, device);
  s_->hardware_acceleration = choice.hardware;
  std::fprintf(stderr, "%s\n", choice.reason.c_str());

  for (const auto& def : app->context().windows)
    if (def.create) create_window(def);

  VELMOA_SAME_THREAD(s_->on_event_thread);
  s_->on_event = on_event;
  if (on_event) on_event(RunEvent::Ready);
  bool quit_now;
  {
    std::lock_guard lock(s_->mu);
    quit_now = s_->exit_status.has_value();
  }
  if (!quit_now) g_main_loop_run(s_->loop);
  if (on_event) on_event(RunEvent::Exit);
  s_->tasks->close();
  int status;
  {
    std::lock_guard lock(s_->mu);
    status = s_->exit_status.value_or(0);
  }
  for (auto& p : s_->pages) gtk_widget_hide(GTK_WIDGET(p->window));
  return status;
}

void GtkBackend::exit(int status) {
  {
    std::lock_guard lock(s_->mu);
    if (s_->exit_status) return;
    s_->exit_status = status;
  }
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer loop) -> gboolean {
        g_main_loop_quit(static_cast<GMainLoop*>(loop));
        return G_SOURCE_REMOVE;
      },
      g_main_loop_ref(s_->loop), [](gpointer loop) { g_main_loop_unref(static_cast<GMainLoop*>(loop)); });
}

void GtkBackend::send_run_event(RunEvent ev) {
  post_main([this, ev] {
    VELMOA_SAME_THREAD(s_->on_event_thread);
    if (s_->on_event) s_->on_event(ev);
  });
}

}  // namespace velmoa::host::gtk
