/*
 * Runs a script in a window's WebKit view, found through the app's window facility, and reports an
 * error or the result as JSON text.
 */
#include "support/page_script.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <memory>

#include "host/gtk/gtk_panel_window.h"
#include "platform/panel_window.h"

namespace velmoa::testing {

void evaluate_in_page(const host::App& app, const std::string& window, const std::string& body,
                      std::function<void(Result<std::string>)> done) {
  auto windows = app.facility<platform::Windows>();
  auto panel = std::dynamic_pointer_cast<host::gtk::GtkPanelWindow>(windows ? windows->find(window) : nullptr);
  GtkWidget* child = panel ? gtk_bin_get_child(GTK_BIN(panel->window())) : nullptr;
  // A window that is missing, not a GTK panel or not holding a web view fails at once, before any
  // script runs.
  if (!child || !WEBKIT_IS_WEB_VIEW(child)) {
    done(err("no window labeled '" + window + "'"));
    return;
  }
  // The body runs inside an awaited async function and its result is stringified: "return 1 + 1"
  // gives "2".
  std::string wrapped = "return JSON.stringify(await (async () => {" + body + "})());";
  // Heap-owned across the asynchronous call; the callback's unique_ptr frees it on every path.
  auto* cb = new std::function<void(Result<std::string>)>(std::move(done));
  webkit_web_view_call_async_javascript_function(
      WEBKIT_WEB_VIEW(child), wrapped.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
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
          // A non-string value, as JSON.stringify gives for undefined, is reported as "null".
          out = "null";
        }
        g_object_unref(v);
        (*fn)(out);
      },
      cb);
}

}  // namespace velmoa::testing
