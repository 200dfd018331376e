/*
 * Builds each configured window and its web view. create_window makes the GTK window from the
 * definition, registers it as a panel window under its label, hooks hide and show to the page's
 * hiding logic and attaches a view; the Page then joins the backend's list. attach_view builds a
 * fresh content manager holding the bridge script, plus the optional ambient track script, limited
 * to the asset scheme. It also makes settings that follow the acceleration choice and a web view
 * on the shared context, connects its signals and loads the page address. It runs again whenever a
 * page let go needs a view.
 */
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "host/page/asset_serving.h"
#include "host/page/bridge_script.h"
#include "host/gtk/backend_parts.h"
#include "util/threads.h"

namespace velmoa::host::gtk {

namespace {

// SOURCE replaces the pixels instead of blending over them, so painting alpha 0 leaves the window
// fully transparent. FALSE lets the web view draw on top.
gboolean on_draw_clear(GtkWidget*, cairo_t* cr, gpointer) {
  cairo_save(cr);
  cairo_set_source_rgba(cr, 0, 0, 0, 0);
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  cairo_paint(cr);
  cairo_restore(cr);
  return FALSE;
}

// VELMOA_AMBIENT_TRACK names the ambient track every practice plays (the
// page picks one at random otherwise), so that measured runs compare: a
// script giving the page that name, or nothing. Only a plain file name.
std::string ambient_track_script() {
  const char* name = std::getenv("VELMOA_AMBIENT_TRACK");
  // Unset or empty: no script.
  if (!name || !*name) return {};
  for (const char* c = name; *c; ++c)
    if (!g_ascii_isalnum(*c) && *c != '.' && *c != '-' && *c != '_') return {};
  return std::string("window.__VELMOA_AMBIENT_TRACK__ = '") + name + "';";
}

}  // namespace

void GtkBackend::create_window(const WindowConfig& def) {
  // Signal handlers get the Page's raw address before the unique_ptr moves into pages; moving the
  // unique_ptr leaves the Page where it is, so those addresses stay valid.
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
  // The icon is used only when it holds exactly 32×32 RGBA pixels, 4096 bytes; any other size
  // keeps the default icon.
  if (icon.size() == 32 * 32 * 4) {
    GBytes* bytes = g_bytes_new(icon.data(), icon.size());
    // Row stride 128 is 32 pixels of 4 bytes. The pixbuf and the window keep their own references,
    // so both local ones are dropped right after.
    GdkPixbuf* pb = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, 32, 32, 32 * 4);
    gtk_window_set_icon(w, pb);
    g_object_unref(pb);
    g_bytes_unref(bytes);
  }

  if (def.transparent) {
    GdkScreen* screen = gtk_widget_get_screen(win);
    // Without an RGBA visual the window keeps its default visual; the clearing draw handler is
    // connected either way.
    if (GdkVisual* rgba = gdk_screen_get_rgba_visual(screen)) gtk_widget_set_visual(win, rgba);
    gtk_widget_set_app_paintable(win, TRUE);
    g_signal_connect(win, "draw", G_CALLBACK(on_draw_clear), nullptr);
  }

  page->transparent = def.transparent;
  page->address = assets::page_address(def.url);
  gtk_widget_realize(win);
  // Closing the window by the window manager hides it; the window lives on.
  g_signal_connect(win, "delete-event", G_CALLBACK(gtk_widget_hide_on_delete), nullptr);
  g_signal_connect(win, "hide", G_CALLBACK(on_window_hide), page.get());
  g_signal_connect(win, "show", G_CALLBACK(on_window_show), page.get());
  // The focus goes to the window's child: its web view, which a page let go
  // while hidden replaces at the next showing.
  s_->windows->add(def.label, std::make_shared<GtkPanelWindow>(w, nullptr, !def.resizable));
  page->window = w;
  // Needs page.window set first: the view is added into that window.
  attach_view(*page);
  if (def.visible) {
    gtk_widget_show(win);
  } else {
    // Hidden from the start: its page is let go after the same while as at
    // a hiding, unless a showing comes first.
    start_release_timer(*page);
  }
  // From here the backend owns the Page, and the window's signal handlers point at it.
  s_->pages.push_back(std::move(page));
}

void GtkBackend::attach_view(Page& page) {
  VELMOA_MAIN_THREAD_ONLY();
  // Comes before the view is built with s_->context, since release drops that context once no view
  // is left and a page attached again needs one.
  ensure_web_context();
  WebKitUserContentManager* ucm = webkit_user_content_manager_new();
  std::string allow = std::string(assets::kScheme) + "://*/*";
  // Scripts run only in documents of the asset scheme, any host and path; the list ends with
  // nullptr as GLib expects.
  const gchar* allow_list[] = {allow.c_str(), nullptr};
  std::string script(bridge_script());
  // Top frame only, at document start, so the bridge exists before the page's own scripts run.
  WebKitUserScript* us = webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list, nullptr);
  webkit_user_content_manager_add_script(ucm, us);
  webkit_user_script_unref(us);
  if (std::string track = ambient_track_script(); !track.empty()) {
    us = webkit_user_script_new(track.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list, nullptr);
    webkit_user_content_manager_add_script(ucm, us);
    webkit_user_script_unref(us);
  }
  std::string signal = "script-message-received::" + std::string(kBridgeHandlerName);
  // The handler carries &page as data, which is how release later disconnects it from this content
  // manager.
  g_signal_connect(ucm, signal.c_str(), G_CALLBACK(on_script_message), &page);
  webkit_user_content_manager_register_script_message_handler(ucm, std::string(kBridgeHandlerName).c_str());

  // Autoplay is allowed so the page's media may play without a user gesture.
  WebKitWebsitePolicies* policies = webkit_website_policies_new_with_policies("autoplay", WEBKIT_AUTOPLAY_ALLOW, nullptr);
  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_enable_javascript(settings, TRUE);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_enable_write_console_messages_to_stdout(settings, s_->options.console_to_stdout);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  // Only the never policy is set; otherwise WebKit's default policy stays.
  if (!s_->hardware_acceleration)
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  GtkWidget* view = nullptr;
  with_page_media_plugins([&] {
    view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", s_->context, "user-content-manager", ucm,
                                   "website-policies", policies, "settings", settings, nullptr));
  });
  g_object_unref(settings);
  g_object_unref(policies);
  // The view holds its own references to settings, policies and content manager, so the local ones
  // are dropped.
  g_object_unref(ucm);
  page.view = WEBKIT_WEB_VIEW(view);
  if (page.transparent) {
    GdkRGBA clear = {0, 0, 0, 0};
    // A transparent window also clears the view's background, so the cleared window shows through
    // the page.
    webkit_web_view_set_background_color(page.view, &clear);
  }
  // Every view handler gets &page as data, so release can disconnect them all at once by that
  // data.
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), &page);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), &page);
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), &page);
  g_signal_connect(view, "notify::is-web-process-responsive", G_CALLBACK(on_responsive_changed), &page);
  // The container takes the view's only reference: removing the view from the window destroys it.
  gtk_container_add(GTK_CONTAINER(page.window), view);
  gtk_widget_show(view);
  // Loaded last, after the handlers are connected, so the first load's start also reaches
  // page_replaced.
  with_page_media_plugins([&] { webkit_web_view_load_uri(page.view, page.address.c_str()); });
}

}  // namespace velmoa::host::gtk
