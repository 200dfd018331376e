#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <memory>
#include <string>

#include "host/page/bridge_message.h"
#include "host/gtk/backend_parts.h"
#include "host/page_listeners.h"
#include "util/json.h"
#include "util/threads.h"

namespace velmoa::host::gtk {

namespace {

// JSON text that is also a safe JavaScript expression: ASCII only, damaged
// UTF-8 replaced.
std::string js_literal(const Json& v) { return v.dump(-1, ' ', true, Json::error_handler_t::replace); }

}  // namespace

void GtkBackend::deliver_to_page(const std::string& event, const std::string& payload_json) {
  post_main([this, event, payload_json] {
    for (const auto& p : s_->pages) send_event(*p, event, payload_json);
  });
}

void GtkBackend::send_event(Page& page, const std::string& event, const std::string& payload_json) {
  auto app = s_->app_handle();
  if (!app) return;
  auto targets = app->page_listeners().targets(page.label, event);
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

void GtkBackend::handle_message(Page& page, std::string_view text) {
  VELMOA_MAIN_THREAD_ONLY();
  auto app = s_->app_handle();
  if (!app) return;
  PageMessage m = read_page_message(text);
  if (!m.refusal.empty()) {
    // Without an id nothing can be answered; the page's side gives up on
    // its call after a while.
    if (m.id) answer(page.label, page.generation, *m.id, Answer::failure(m.refusal));
    return;
  }
  CommandRequest r = std::move(m.request);
  r.window = page.label;
  r.local_page = true;  // only the application's own pages get here
  std::uint64_t id = *m.id;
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

void on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
  auto* page = static_cast<GtkBackend::Page*>(data);
  // Only the application's own pages reach the commands. The message does
  // not say which frame sent it: the pages' policy admits no frames.
  if (!is_app_uri(webkit_web_view_get_uri(page->view))) return;
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  if (!jsc_value_is_string(value)) return;
  // The whole string, NUL bytes included.
  GBytes* bytes = jsc_value_to_string_as_bytes(value);
  gsize size = 0;
  const char* chars = static_cast<const char*>(g_bytes_get_data(bytes, &size));
  page->backend->handle_message(*page, std::string_view(chars ? chars : "", size));
  g_bytes_unref(bytes);
}

}  // namespace velmoa::host::gtk
