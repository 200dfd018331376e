#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>

#include "host/gtk/backend_parts.h"
#include "host/page_listeners.h"
#include "util/threads.h"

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
                 "the page is not loaded again before the window's next showing\n",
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
  for (guint* timer : {&page.hidden_timer, &page.release_timer})
    if (*timer) {
      g_source_remove(*timer);
      *timer = 0;
    }
  if (!hidden) {
    reattach(page);
    return;
  }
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
  start_release_timer(page);
}

void GtkBackend::start_release_timer(Page& page) {
  if (page.release_timer) g_source_remove(page.release_timer);
  page.release_timer = 0;
  if (!page.view || page.showing_likely > 0) return;
  auto after = std::max<std::chrono::milliseconds::rep>(0, s_->options.release_hidden_page_after.count());
  page.release_timer = g_timeout_add(
      static_cast<guint>(after),
      [](gpointer data) -> gboolean {
        auto* p = static_cast<Page*>(data);
        p->release_timer = 0;
        p->backend->ask_to_release(*p);
        return G_SOURCE_REMOVE;
      },
      &page);
}

// A page the window has kept hidden for the while is let go when it says
// nothing of it needs to live meanwhile (an onboarding under way does), and
// asked again after each while until it does. A page given up after its
// process kept ending has no process to ask.
void GtkBackend::ask_to_release(Page& page) {
  if (!page.view || page.showing_likely > 0 || gtk_widget_get_visible(GTK_WIDGET(page.window))) return;
  if (page.recovery.given_up()) {
    release(page);
    return;
  }
  struct Question {
    Page* page;
    std::uint64_t generation;
  };
  auto* q = new Question{&page, page.generation};
  webkit_web_view_evaluate_javascript(
      page.view, kMayReleaseQuestion, -1, nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* res, gpointer data) {
        std::unique_ptr<Question> q(static_cast<Question*>(data));
        GError* error = nullptr;
        JSCValue* v = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), res, &error);
        if (error) g_error_free(error);
        bool yes = v && jsc_value_is_boolean(v) && jsc_value_to_boolean(v);
        if (v) g_object_unref(v);
        Page& p = *q->page;
        // Still the view asked, hidden all along (no new while begun), nothing
        // about to show it.
        if (p.view != WEBKIT_WEB_VIEW(source) || p.release_timer || p.showing_likely > 0 ||
            gtk_widget_get_visible(GTK_WIDGET(p.window)))
          return;
        if (yes && p.generation == q->generation && !p.replacing) {
          p.backend->release(p);
        } else {
          // Not yet (an onboarding under way, a document still starting):
          // asked again after the same while.
          p.backend->start_release_timer(p);
        }
      },
      q);
}

void GtkBackend::release(Page& page) {
  VELMOA_MAIN_THREAD_ONLY();
  for (guint* timer : {&page.unresponsive_timer, &page.hidden_timer, &page.release_timer})
    if (*timer) {
      g_source_remove(*timer);
      *timer = 0;
    }
  WebKitWebView* view = page.view;
  // Its process ends with it: no end to count, no document to answer.
  g_signal_handlers_disconnect_by_data(view, &page);
  g_signal_handlers_disconnect_by_data(webkit_web_view_get_user_content_manager(view), &page);
  page.view = nullptr;
  page.replacing = false;
  page_replaced(page);
  // The window held the view's only reference: the view goes, and with it
  // the page and its process.
  gtk_container_remove(GTK_CONTAINER(page.window), GTK_WIDGET(view));
  bool any_view = std::any_of(s_->pages.begin(), s_->pages.end(), [](const auto& p) { return p->view != nullptr; });
  if (!any_view && s_->context) {
    // The last view gone, the context and its data manager go too, and the
    // network process with them.
    g_object_unref(s_->context);
    s_->context = nullptr;
  }
  // What the program's heaps freed with them goes back to the system.
  malloc_trim(0);
}

// Main thread, when the window shows: a page let go is loaded anew; a page
// given up after its process kept ending gets one more try, since a showing
// is the user's own doing. Should that process end again at once, the page
// is given up again until the next showing.
void GtkBackend::reattach(Page& page) {
  bool given_up = page.recovery.given_up();
  if (given_up) {
    page.recovery.try_once_more();
    std::fprintf(stderr, "the window \"%s\" shows: loading its page once more\n", page.label.c_str());
  }
  if (!page.view) {
    attach_view(page);
  } else if (given_up) {
    with_page_media_plugins([&] { webkit_web_view_load_uri(page.view, page.address.c_str()); });
  }
}

void GtkBackend::showing_likely(const std::string& window, bool likely) {
  VELMOA_MAIN_THREAD_ONLY();
  Page* p = page(window);
  if (!p) return;
  if (likely) {
    ++p->showing_likely;
    if (p->release_timer) g_source_remove(p->release_timer);
    p->release_timer = 0;
    // (A page given up waits for the user's own showing.)
    if (!p->view && !p->recovery.given_up()) attach_view(*p);
    return;
  }
  if (p->showing_likely > 0) --p->showing_likely;
  if (p->showing_likely == 0 && !gtk_widget_get_visible(GTK_WIDGET(p->window))) start_release_timer(*p);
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
