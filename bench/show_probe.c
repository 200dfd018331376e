// What a showing of the panel is made of, seen from inside the program: a
// library preloaded into the program (LD_PRELOAD) that writes the monotonic
// time of each step to the file named by VELMOA_SHOW_PROBE, one line a step:
//
//   <seconds> reopen              a later start asked the program to show its panel
//   <seconds> show                the window is shown (gtk_widget_show)
//   <seconds> load                a web view starts loading its page
//   <seconds> request <path>      the page asks for one of its assets
//   <seconds> load-<event>        the web view's load: started, committed, finished
//   <seconds> message             the first bridge call of the loaded page
//
// The times are CLOCK_MONOTONIC, the clock of Python's time.monotonic(), so
// bench/page_cost.py puts them beside what it sees on the screen. It only
// looks: every call goes on to the real function. The program's children
// (its page and network processes) do not inherit it.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <gtk/gtk.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <webkit2/webkit2.h>

static FILE* out;
static int message_seen;

__attribute__((constructor)) static void probe_start(void) {
  const char* path = getenv("VELMOA_SHOW_PROBE");
  if (path && *path) out = fopen(path, "a");
  // Before the program starts any thread or child.
  unsetenv("LD_PRELOAD");
}

static void note(const char* what, const char* detail) {
  if (!out) return;
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  fprintf(out, "%.6f %s%s%s\n", ts.tv_sec + ts.tv_nsec / 1e9, what, detail ? " " : "", detail ? detail : "");
  fflush(out);
}

static void* real(const char* name) {
  void* f = dlsym(RTLD_NEXT, name);
  if (!f) abort();
  return f;
}

// ------------------------------------------------------------ the window

void gtk_widget_show(GtkWidget* widget) {
  static void (*next)(GtkWidget*);
  if (!next) next = real("gtk_widget_show");
  if (GTK_IS_WINDOW(widget) && !gtk_widget_get_visible(widget)) note("show", NULL);
  next(widget);
}

void webkit_web_view_load_uri(WebKitWebView* view, const gchar* uri) {
  static void (*next)(WebKitWebView*, const gchar*);
  if (!next) next = real("webkit_web_view_load_uri");
  note("load", NULL);
  message_seen = 0;
  next(view, uri);
}

// ------------------------------------------------------------ the page's requests

struct scheme {
  WebKitURISchemeRequestCallback callback;
  gpointer data;
  GDestroyNotify destroy;
};

static void on_request(WebKitURISchemeRequest* request, gpointer data) {
  struct scheme* s = data;
  note("request", webkit_uri_scheme_request_get_path(request));
  s->callback(request, s->data);
}

static void free_scheme(gpointer data) {
  struct scheme* s = data;
  if (s->destroy) s->destroy(s->data);
  g_free(s);
}

void webkit_web_context_register_uri_scheme(WebKitWebContext* context, const gchar* scheme,
                                            WebKitURISchemeRequestCallback callback, gpointer data,
                                            GDestroyNotify destroy) {
  static void (*next)(WebKitWebContext*, const gchar*, WebKitURISchemeRequestCallback, gpointer, GDestroyNotify);
  if (!next) next = real("webkit_web_context_register_uri_scheme");
  struct scheme* s = g_new0(struct scheme, 1);
  s->callback = callback;
  s->data = data;
  s->destroy = destroy;
  next(context, scheme, on_request, s, free_scheme);
}

// ------------------------------------------------------------ signals

static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  (void)view;
  (void)data;
  static const char* names[] = {"load-started", "load-redirected", "load-committed", "load-finished"};
  if ((unsigned)event < 4) note(names[event], NULL);
}

static void on_message(WebKitUserContentManager* m, WebKitJavascriptResult* r, gpointer data) {
  (void)m;
  (void)r;
  (void)data;
  if (!message_seen) note("message", NULL);
  message_seen = 1;
}

static void on_activate(GApplication* app, gpointer data) {
  (void)app;
  (void)data;
  note("reopen", NULL);
}

gulong g_signal_connect_data(gpointer instance, const gchar* signal, GCallback handler, gpointer data,
                             GClosureNotify destroy, GConnectFlags flags) {
  static gulong (*next)(gpointer, const gchar*, GCallback, gpointer, GClosureNotify, GConnectFlags);
  if (!next) next = real("g_signal_connect_data");
  // Ours first, so each step is noted before the program handles it.
  if (!strcmp(signal, "load-changed") && WEBKIT_IS_WEB_VIEW(instance))
    next(instance, signal, G_CALLBACK(on_load_changed), NULL, NULL, 0);
  else if (!strncmp(signal, "script-message-received::", 25))
    next(instance, signal, G_CALLBACK(on_message), NULL, NULL, 0);
  else if (!strcmp(signal, "activate") && G_IS_APPLICATION(instance))
    next(instance, signal, G_CALLBACK(on_activate), NULL, NULL, 0);
  return next(instance, signal, handler, data, destroy, flags);
}
