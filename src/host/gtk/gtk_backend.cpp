#include "host/gtk/gtk_backend.h"

#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdio>
#include <set>

#include "host/page_recovery.h"

#include "host/access.h"
#include "host/app.h"
#include "host/asset_serving.h"
#include "host/bridge_script.h"
#include "host/main_thread_queue.h"
#include "host/page_listeners.h"
#include "host/runtime.h"
#include "host/gtk/panel_window.h"
#include "platform/url_opener.h"
#include "util/fatal.h"

namespace velmoa::host::gtk {

struct GtkBackend::Page {
  GtkBackend* backend = nullptr;
  std::string label;
  GtkWindow* window = nullptr;
  WebKitWebView* view = nullptr;
  std::uint64_t generation = 0;  // counts the documents loaded; stale answers are dropped
  std::string address;           // the page the window shows
  PageRecovery recovery;
  guint unresponsive_timer = 0;  // running while the page process does not answer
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

namespace {
// How long and how much a starting document's events are held.
constexpr auto kHoldEventsFor = std::chrono::seconds(30);
constexpr std::size_t kMostHeldEvents = 32;
}  // namespace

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

  std::optional<App> app_handle() const {
    if (auto core = app.lock()) return App(core);
    return std::nullopt;
  }
};

namespace {

bool is_app_uri(const char* uri) {
  if (!uri) return false;
  std::string_view u(uri);
  std::string prefix = std::string(assets::kScheme) + "://";
  return u.starts_with(prefix);
}

// What the application's pages may load: their own scheme only (and the Blob
// addresses the sound tracks play from), no frame, plugin, worker or form
// target at all. The bridge cannot tell which frame calls it, and the
// navigation policy cannot tell which frame navigates: keeping frames out is
// what keeps both to the page itself.
const std::string& content_security_policy() {
  static const std::string policy = [] {
    std::string own = std::string(assets::kScheme) + ":";
    return "default-src 'none'; script-src " + own + "; style-src " + own + "; font-src " + own + "; img-src " + own +
           "; media-src " + own + " blob:; connect-src " + own +
           "; frame-src 'none'; child-src 'none'; worker-src 'none'; object-src 'none'; base-uri 'none'; "
           "form-action 'none'; frame-ancestors 'none'";
  }();
  return policy;
}

// JSON text that is also a safe JavaScript expression: ASCII only, damaged
// UTF-8 replaced.
std::string js_literal(const Json& v) { return v.dump(-1, ' ', true, Json::error_handler_t::replace); }

void on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
  auto core = static_cast<std::weak_ptr<AppCore>*>(data)->lock();
  if (!core) {
    GError* e = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_CLOSED, "the application is gone");
    webkit_uri_scheme_request_finish_error(request, e);
    g_error_free(e);
    return;
  }
  App app(core);
  const AssetTable* table = app.context().assets;
  std::string path = webkit_uri_scheme_request_get_path(request) ? webkit_uri_scheme_request_get_path(request) : "";
  g_object_ref(request);
  // Decoding a large entry takes a while: off the main thread, answered on it.
  app.runtime().post([app, table, path, request] {
    auto served = table ? std::make_shared<std::optional<assets::Served>>(assets::serve(*table, path))
                        : std::make_shared<std::optional<assets::Served>>();
    bool posted = app.run_on_main_thread([served, request, path] {
      if (!*served) {
        std::string text = "\"" + path + "\" is not in the application's pages";
        GError* e = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, text.c_str());
        webkit_uri_scheme_request_finish_error(request, e);
        g_error_free(e);
      } else {
        assets::Served& sv = **served;
        std::size_t size = sv.body.size();
        std::uint8_t* bytes = sv.body.release();
        GBytes* gb = g_bytes_new_with_free_func(bytes, size, std::free, bytes);
        GInputStream* stream = g_memory_input_stream_new_from_bytes(gb);
        WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
        webkit_uri_scheme_response_set_status(response, 200, "OK");
        webkit_uri_scheme_response_set_content_type(response, sv.media_type.c_str());
        // The header too, so the page's fetch() sees the type (a Blob made
        // from the answer takes it over).
        SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
        soup_message_headers_append(headers, "Content-Type", sv.media_type.c_str());
        soup_message_headers_append(headers, "Content-Security-Policy", content_security_policy().c_str());
        webkit_uri_scheme_response_set_http_headers(response, headers);
        webkit_uri_scheme_request_finish_with_response(request, response);
        g_object_unref(response);
        g_object_unref(stream);
        g_bytes_unref(gb);
      }
      g_object_unref(request);
    });
    if (!posted) g_object_unref(request);
  });
}

}  // namespace

bool open_display() { return gtk_init_check(nullptr, nullptr); }

GtkBackend::GtkBackend(Options options) : s_(std::make_unique<State>()) {
  s_->options = options;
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

void GtkBackend::deliver_to_page(const std::string& event, const std::string& payload_json) {
  post_main([this, event, payload_json] {
    for (const auto& p : s_->pages) send_event(*p, event, payload_json);
  });
}

void GtkBackend::send_event(Page& page, const std::string& event, const std::string& payload_json) {
  auto app = s_->app_handle();
  if (!app) return;
  auto listeners = app->facility<PageListeners>();
  if (!listeners) return;
  auto targets = listeners->targets(page.label, event);
  if (targets.empty()) {
    // A document that is still starting may not have listened yet.
    auto now = std::chrono::steady_clock::now();
    while (!page.held.empty() && now - page.held.front().at >= kHoldEventsFor) page.held.pop_front();
    if (now - page.started < kHoldEventsFor && page.held.size() < kMostHeldEvents && !page.listened.count(event))
      page.held.push_back({now, event, payload_json});
    return;
  }
  Json t = Json::array();
  for (const auto& target : targets) t.push_back(Json::array({target.event_id, target.handler}));
  std::string js = "window.__VELMOA_IPC__&&window.__VELMOA_IPC__.event(" + js_literal(event) + "," + payload_json +
                   "," + js_literal(t) + ")";
  webkit_web_view_evaluate_javascript(page.view, js.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
}

void GtkBackend::release_held(const std::string& window, std::uint64_t generation, const std::string& event) {
  Page* p = page(window);
  if (!p || p->generation != generation) return;
  p->listened.insert(event);
  auto now = std::chrono::steady_clock::now();
  std::deque<Page::Held> keep, release;
  for (auto& h : p->held) {
    if (now - h.at >= kHoldEventsFor) continue;  // too old to mean anything to the page now
    (h.event == event ? release : keep).push_back(std::move(h));
  }
  p->held = std::move(keep);
  for (const auto& h : release) send_event(*p, h.event, h.payload);
}

void GtkBackend::answer(const std::string& window, std::uint64_t generation, std::uint64_t id, const Answer& a) {
  Page* p = page(window);
  if (!p || p->generation != generation) return;  // the calling document is gone
  // A value keeps the key order its command gave it (JSON text is a valid
  // JavaScript expression); an error is the text as a string.
  std::string value = a.ok ? a.wire_text() : js_literal(a.value);
  std::string js = "window.__VELMOA_IPC__&&window.__VELMOA_IPC__.answer(" + std::to_string(id) + "," +
                   (a.ok ? "true" : "false") + "," + value + ")";
  webkit_web_view_evaluate_javascript(p->view, js.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
}

void GtkBackend::handle_message(Page& page, const Json& msg) {
  auto app = s_->app_handle();
  if (!app) return;
  CommandRequest r;
  r.name = msg["cmd"].get<std::string>();
  if (msg.contains("bytes")) {
    r.bytes_payload = true;
  } else if (msg.contains("args")) {
    r.args = msg["args"];
  }
  r.window = page.label;
  r.local_page = true;  // only the application's own pages get here
  std::uint64_t id = msg["id"].get<std::uint64_t>();
  std::string label = page.label;
  std::uint64_t generation = page.generation;
  // A new listener hears what was held for it (its callback is known to the
  // page before the page asks to listen).
  std::optional<std::string> listened;
  if (r.name == "event:listen" && r.args.is_object() && r.args.contains("event") && r.args["event"].is_string())
    listened = r.args["event"].get<std::string>();
  r.respond = [this, label, generation, id, listened](Answer a) {
    auto deliver = [this, label, generation, id, listened, a] {
      if (a.ok && listened) release_held(label, generation, *listened);
      answer(label, generation, id, a);
    };
    if (on_main_thread()) {
      deliver();
    } else {
      post_main(deliver);
    }
  };
  app->handle_page_call(std::move(r));
}

void GtkBackend::open_outside(const std::string& address) {
  auto app = s_->app_handle();
  if (!app || !access::url_allowed(access::application_table().opener, address)) return;
  if (auto opener = app->facility<platform::UrlOpener>()) (void)opener->open(address);
}

void GtkBackend::page_replaced(Page& page) {
  ++page.generation;
  page.started = std::chrono::steady_clock::now();
  page.listened.clear();
  if (auto app = s_->app_handle())
    if (auto listeners = app->facility<PageListeners>()) listeners->clear(page.label);
}

void GtkBackend::page_process_ended(Page& page, const char* reason) {
  if (page.unresponsive_timer) {
    g_source_remove(page.unresponsive_timer);
    page.unresponsive_timer = 0;
  }
  // The document is gone with its process: its calls and listeners too.
  page_replaced(page);
  if (page.recovery.reload_after_end(PageRecovery::Clock::now())) {
    std::fprintf(stderr, "the page process of window \"%s\" ended (%s); loading the page again\n", page.label.c_str(),
                 reason);
    webkit_web_view_load_uri(page.view, page.address.c_str());
  } else {
    std::fprintf(stderr,
                 "the page process of window \"%s\" ended (%s), the third time within a minute; "
                 "the page is not loaded again\n",
                 page.label.c_str(), reason);
  }
}

void GtkBackend::page_responsiveness_changed(Page& page) {
  // A page process that stays unresponsive is ended; its end then reloads the
  // page like a crash does.
  constexpr guint kPatienceSeconds = 5;
  if (webkit_web_view_get_is_web_process_responsive(page.view)) {
    if (page.unresponsive_timer) g_source_remove(page.unresponsive_timer);
    page.unresponsive_timer = 0;
    return;
  }
  if (page.unresponsive_timer) return;
  page.unresponsive_timer = g_timeout_add_seconds(
      kPatienceSeconds,
      [](gpointer data) -> gboolean {
        auto* p = static_cast<Page*>(data);
        p->unresponsive_timer = 0;
        if (!webkit_web_view_get_is_web_process_responsive(p->view)) {
          std::fprintf(stderr, "the page process of window \"%s\" has not answered for %u s; ending it\n",
                       p->label.c_str(), kPatienceSeconds);
          webkit_web_view_terminate_web_process(p->view);
        }
        return G_SOURCE_REMOVE;
      },
      &page);
}

namespace {

void on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
  auto* page = static_cast<GtkBackend::Page*>(data);
  // Only the application's own pages reach the commands. The message does
  // not say which frame sent it: the pages' policy admits no frames.
  if (!is_app_uri(webkit_web_view_get_uri(page->view))) return;
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  if (!jsc_value_is_string(value)) return;
  gchar* text = jsc_value_to_string(value);
  Json msg = Json::parse(text, nullptr, false);
  g_free(text);
  if (!msg.is_object() || !msg.contains("id") || !msg["id"].is_number_unsigned() || !msg.contains("cmd") ||
      !msg["cmd"].is_string())
    return;
  page->backend->handle_message(*page, msg);
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
    return FALSE;
  auto* page = static_cast<GtkBackend::Page*>(data);
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  std::string address = uri ? uri : "";
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && (is_app_uri(uri) || address == "about:blank")) {
    webkit_policy_decision_use(decision);
    return TRUE;
  }
  // Any other origin is refused, and so is a frame's inline document. A link
  // the user followed goes to the URL opener under its rules; a form's target
  // never does.
  webkit_policy_decision_ignore(decision);
  WebKitNavigationType kind = webkit_navigation_action_get_navigation_type(action);
  bool form = kind == WEBKIT_NAVIGATION_TYPE_FORM_SUBMITTED || kind == WEBKIT_NAVIGATION_TYPE_FORM_RESUBMITTED;
  if (webkit_navigation_action_is_user_gesture(action) && !form) page->backend->open_outside(address);
  return TRUE;
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  auto* page = static_cast<GtkBackend::Page*>(data);
  if (event == WEBKIT_LOAD_STARTED) page->backend->page_replaced(*page);
}

const char* termination_reason(WebKitWebProcessTerminationReason reason) {
  switch (reason) {
    case WEBKIT_WEB_PROCESS_CRASHED:
      return "crashed";
    case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT:
      return "exceeded its memory limit";
    case WEBKIT_WEB_PROCESS_TERMINATED_BY_API:
      return "ended by the program";
  }
  return "ended";
}

void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data) {
  auto* page = static_cast<GtkBackend::Page*>(data);
  page->backend->page_process_ended(*page, termination_reason(reason));
}

void on_responsive_changed(GObject*, GParamSpec*, gpointer data) {
  auto* page = static_cast<GtkBackend::Page*>(data);
  page->backend->page_responsiveness_changed(*page);
}

gboolean on_draw_clear(GtkWidget*, cairo_t* cr, gpointer) {
  cairo_save(cr);
  cairo_set_source_rgba(cr, 0, 0, 0, 0);
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  cairo_paint(cr);
  cairo_restore(cr);
  return FALSE;
}

}  // namespace

int GtkBackend::run(std::function<void(RunEvent)> on_event) {
  mark_main_thread();
  auto app = s_->app_handle();
  if (!app) fatal("the desktop backend runs without an application");
  // Every byte of the page comes from the compiled-in table: the web view
  // keeps no caches or website data on disk.
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new_ephemeral();
  s_->context = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);
  webkit_web_context_set_cache_model(s_->context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  webkit_web_context_register_uri_scheme(s_->context, std::string(assets::kScheme).c_str(), on_scheme_request,
                                         new std::weak_ptr<AppCore>(s_->app), [](gpointer p) {
                                           delete static_cast<std::weak_ptr<AppCore>*>(p);
                                         });
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(s_->context);
  webkit_security_manager_register_uri_scheme_as_secure(security, std::string(assets::kScheme).c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, std::string(assets::kScheme).c_str());

  // Decided once for all windows, and said once.
  auto choice = choose_acceleration(s_->options.acceleration, s_->options.acceleration == AccelerationSetting::Auto
                                                                   ? read_gl_renderer()
                                                                   : std::nullopt);
  s_->hardware_acceleration = choice.hardware;
  std::fprintf(stderr, "%s\n", choice.reason.c_str());

  for (const auto& def : app->context().windows)
    if (def.create) create_window(def);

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
    if (s_->on_event) s_->on_event(ev);
  });
}

void GtkBackend::create_window(const WindowConfig& def) {
  auto page = std::make_unique<Page>();
  page->backend = this;
  page->label = def.label;

  GtkWidget* win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* w = GTK_WINDOW(win);
  gtk_window_set_title(w, def.title.c_str());
  gtk_window_set_default_size(w, static_cast<int>(def.width), static_cast<int>(def.height));
  // "Not resizable" means by the user: the window manager gets min = max,
  // and the program can still change the size.
  gtk_window_set_resizable(w, TRUE);
  if (!def.resizable)
    GtkPanelWindow::fix_size(w, static_cast<int>(def.width), static_cast<int>(def.height));
  gtk_window_set_decorated(w, def.decorations);
  gtk_window_set_keep_above(w, def.always_on_top);
  gtk_window_set_skip_taskbar_hint(w, def.skip_taskbar);
  gtk_window_set_accept_focus(w, TRUE);
  gtk_window_set_focus_on_map(w, def.focus);
  if (def.visible_on_all_workspaces) gtk_window_stick(w);

  auto app = s_->app_handle();
  const auto& icon = app->context().default_window_icon;
  if (icon.size() == 32 * 32 * 4) {
    GBytes* bytes = g_bytes_new(icon.data(), icon.size());
    GdkPixbuf* pb = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, 32, 32, 32 * 4);
    gtk_window_set_icon(w, pb);
    g_object_unref(pb);
    g_bytes_unref(bytes);
  }

  if (def.transparent) {
    GdkScreen* screen = gtk_widget_get_screen(win);
    if (GdkVisual* rgba = gdk_screen_get_rgba_visual(screen)) gtk_widget_set_visual(win, rgba);
    gtk_widget_set_app_paintable(win, TRUE);
    g_signal_connect(win, "draw", G_CALLBACK(on_draw_clear), nullptr);
  }

  WebKitUserContentManager* ucm = webkit_user_content_manager_new();
  std::string allow = std::string(assets::kScheme) + "://*/*";
  const gchar* allow_list[] = {allow.c_str(), nullptr};
  std::string script(bridge_script());
  WebKitUserScript* us = webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list, nullptr);
  webkit_user_content_manager_add_script(ucm, us);
  webkit_user_script_unref(us);
  std::string signal = "script-message-received::" + std::string(kBridgeHandlerName);
  g_signal_connect(ucm, signal.c_str(), G_CALLBACK(on_script_message), page.get());
  webkit_user_content_manager_register_script_message_handler(ucm, std::string(kBridgeHandlerName).c_str());

  WebKitWebsitePolicies* policies = webkit_website_policies_new_with_policies("autoplay", WEBKIT_AUTOPLAY_ALLOW, nullptr);
  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_enable_javascript(settings, TRUE);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_enable_write_console_messages_to_stdout(settings, s_->options.console_to_stdout);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  if (!s_->hardware_acceleration)
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", s_->context, "user-content-manager",
                                            ucm, "website-policies", policies, "settings", settings, nullptr));
  g_object_unref(settings);
  g_object_unref(policies);
  g_object_unref(ucm);
  page->view = WEBKIT_WEB_VIEW(view);
  page->window = w;
  if (def.transparent) {
    GdkRGBA clear = {0, 0, 0, 0};
    webkit_web_view_set_background_color(page->view, &clear);
  }
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), page.get());
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), page.get());
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), page.get());
  g_signal_connect(view, "notify::is-web-process-responsive", G_CALLBACK(on_responsive_changed), page.get());

  gtk_container_add(GTK_CONTAINER(win), view);
  gtk_widget_show(view);
  gtk_widget_realize(win);
  // Closing the window by the window manager hides it; the window lives on.
  g_signal_connect(win, "delete-event", G_CALLBACK(gtk_widget_hide_on_delete), nullptr);

  s_->windows->add(def.label, std::make_shared<GtkPanelWindow>(w, view, !def.resizable));
  page->address = assets::page_address(def.url);
  webkit_web_view_load_uri(page->view, page->address.c_str());
  if (def.visible) gtk_widget_show(win);
  s_->pages.push_back(std::move(page));
}

void GtkBackend::evaluate_in_page(const std::string& window, const std::string& body,
                                  std::function<void(Result<std::string>)> done) {
  Page* p = page(window);
  if (!p) {
    done(err("no window labeled '" + window + "'"));
    return;
  }
  std::string wrapped = "return JSON.stringify(await (async () => {" + body + "})());";
  auto* cb = new std::function<void(Result<std::string>)>(std::move(done));
  webkit_web_view_call_async_javascript_function(
      p->view, wrapped.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* res, gpointer data) {
        std::unique_ptr<std::function<void(Result<std::string>)>> fn(
            static_cast<std::function<void(Result<std::string>)>*>(data));
        GError* error = nullptr;
        JSCValue* v = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), res, &error);
        if (!v) {
          std::string msg = error ? error->message : "evaluation failed";
          if (error) g_error_free(error);
          (*fn)(err(msg));
          return;
        }
        std::string out;
        if (jsc_value_is_string(v)) {
          gchar* s = jsc_value_to_string(v);
          out = s;
          g_free(s);
        } else {
          out = "null";
        }
        g_object_unref(v);
        (*fn)(out);
      },
      cb);
}

}  // namespace velmoa::host::gtk
