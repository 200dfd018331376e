#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>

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
  if (page.replacing) {
    // Ended on purpose: no failure to count.
    page.replacing = false;
    with_page_media_plugins([&] { webkit_web_view_load_uri(page.view, page.address.c_str()); });
    return;
  }
  if (page.recovery.reload_after_end(PageRecovery::Clock::now())) {
    std::fprintf(stderr, "the page process of window \"%s\" ended (%s); loading the page again\n", page.label.c_str(),
                 reason);
    with_page_media_plugins([&] { webkit_web_view_load_uri(page.view, page.address.c_str()); });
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

void GtkBackend::page_window_hidden(Page& page, bool hidden) {
  if (page.hidden_timer) {
    g_source_remove(page.hidden_timer);
    page.hidden_timer = 0;
  }
  if (!hidden) return;
  auto after = std::max<std::chrono::milliseconds::rep>(0, s_->options.replace_hidden_page_after.count());
  page.hidden_timer = g_timeout_add(
      static_cast<guint>(after),
      [](gpointer data) -> gboolean {
        auto* p = static_cast<Page*>(data);
        p->hidden_timer = 0;
        p->backend->ask_to_replace(*p);
        return G_SOURCE_REMOVE;
      },
      &page);
}

// A page that has been hidden a while may hold what a practice left behind:
// decoded media and pictures, its garbage, the engine's caches. Memory
// pressure gives back only some of it; a fresh process gives back all, and
// the page, reset at every showing anyway, starts as it would at the next one.
void GtkBackend::ask_to_replace(Page& page) {
  struct Question {
    Page* page;
    std::uint64_t generation;
  };
  auto* q = new Question{&page, page.generation};
  webkit_web_view_evaluate_javascript(
      page.view, kMayReplaceQuestion, -1, nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* res, gpointer data) {
        std::unique_ptr<Question> q(static_cast<Question*>(data));
        GError* error = nullptr;
        JSCValue* v = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), res, &error);
        if (!v) {
          if (error) g_error_free(error);
          return;
        }
        bool yes = jsc_value_is_boolean(v) && jsc_value_to_boolean(v);
        g_object_unref(v);
        Page& p = *q->page;
        // Still the document that answered, still hidden, still answering.
        if (!yes || p.generation != q->generation || p.replacing || gtk_widget_get_visible(GTK_WIDGET(p.window)) ||
            !webkit_web_view_get_is_web_process_responsive(p.view))
          return;
        p.replacing = true;
        webkit_web_view_terminate_web_process(p.view);
      },
      q);
}

void on_window_hide(GtkWidget*, gpointer data) {
  auto* page = static_cast<GtkBackend::Page*>(data);
  page->backend->page_window_hidden(*page, true);
}

void on_window_show(GtkWidget*, gpointer data) {
  auto* page = static_cast<GtkBackend::Page*>(data);
  page->backend->page_window_hidden(*page, false);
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
