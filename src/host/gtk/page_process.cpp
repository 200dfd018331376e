#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdio>

#include "host/gtk/backend_parts.h"
#include "host/page_listeners.h"

namespace velmoa::host::gtk {

void GtkBackend::page_replaced(Page& page) {
  ++page.generation;
  page.started = std::chrono::steady_clock::now();
  page.listened.clear();
  if (auto app = s_->app_handle())
    app->page_listeners().clear(page.label);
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

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  auto* page = static_cast<GtkBackend::Page*>(data);
  if (event == WEBKIT_LOAD_STARTED) page->backend->page_replaced(*page);
}

namespace {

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

}  // namespace

void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data) {
  auto* page = static_cast<GtkBackend::Page*>(data);
  page->backend->page_process_ended(*page, termination_reason(reason));
}

void on_responsive_changed(GObject*, GParamSpec*, gpointer data) {
  auto* page = static_cast<GtkBackend::Page*>(data);
  page->backend->page_responsiveness_changed(*page);
}

}  // namespace velmoa::host::gtk
