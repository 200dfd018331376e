/*
 * Implements the built-in page commands and the handler that routes them. A known name is refused
 * unless it has a body and the access table grants the caller; otherwise its body's Answer goes to
 * respond(). The bodies read their arguments through required(), which turns a missing, mistyped
 * or byte-payload argument into an error text.
 */
#include "host/page/builtins.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <map>

#include "host/page/access.h"
#include "host/page_listeners.h"
#include "platform/url_opener.h"
#include "util/utf8.h"

namespace velmoa::host::builtins {
namespace {

using Body = std::function<Answer(const App&, const CommandRequest&)>;

// Built-in names the host knows but this program never grants (they change a
// window or web view, or belong to notifications, the global shortcut, the
// panel support, or open local paths). The access rules refuse them, so no
// body is compiled in.
constexpr std::array<std::string_view, 24> kRefusedOnly = {
    "window:set_size",        "window:set_position",     "window:set_min_size",
    "window:set_max_size",    "window:show",             "window:hide",
    "window:close",           "window:set_focus",        "window:set_always_on_top",
    "window:set_decorations", "window:minimize",         "window:maximize",
    "window:start_dragging",  "window:set_title",        "webview:set_size",
    "webview:set_position",   "webview:close",           "notification:notify",
    "notification:request_permission",                   "global_shortcut:register",
    "global_shortcut:unregister",                        "panel:show",
    "panel:hide",             "opener:open_path",
};

// Reads a required argument of one JSON kind; an error text when it is not there.
template <class Check>
const Json* required(const CommandRequest& r, const std::string& key, Check is_kind, const char* kind,
                     std::string& error) {
  // A byte payload has no named arguments, so every required argument fails with this text.
  if (r.bytes_payload) {
    error = bytes_payload_text(r.name, key);
    return nullptr;
  }
  if (!r.args.is_object() || !r.args.contains(key)) {
    error = missing_key_text(r.name, key);
    return nullptr;
  }
  const Json& v = r.args.at(key);
  if (!is_kind(v)) {
    error = arg_error_text(r.name, key, std::string("invalid type: expected ") + kind);
    return nullptr;
  }
  return &v;
}

bool is_string(const Json& v) { return v.is_string(); }
// A non-negative number parsed as signed also counts, so 7 is accepted either way; negative and
// fractional numbers fail.
bool is_id(const Json& v) { return v.is_number_unsigned() || (v.is_number_integer() && v.get<std::int64_t>() >= 0); }


Answer version(const App& app, const CommandRequest&) {
  return Answer::success(app.context().package.version.text());
}

Answer listen(const App& app, const CommandRequest& r) {
  std::string e;
  const Json* event = required(r, "event", is_string, "a string", e);
  if (!event) return Answer::failure(e);
  const Json* handler = required(r, "handler", is_id, "a callback number", e);
  if (!handler) return Answer::failure(e);
  // The page's script takes this answer as the listener id it later passes to unlisten.
  return Answer::success(app.page_listeners().listen(r.window, event->get<std::string>(), handler->get<std::uint64_t>()));
}

Answer unlisten(const App& app, const CommandRequest& r) {
  std::string e;
  const Json* event = required(r, "event", is_string, "a string", e);
  if (!event) return Answer::failure(e);
  const Json* id = required(r, "eventId", is_id, "a listener id", e);
  if (!id) return Answer::failure(e);
  app.page_listeners().unlisten(r.window, event->get<std::string>(), id->get<std::uint64_t>());
  // The answer is null whenever both arguments read.
  return Answer::success(nullptr);
}

Answer open_url(const App& app, const CommandRequest& r) {
  std::string e;
  const Json* url = required(r, "url", is_string, "a string", e);
  if (!url) return Answer::failure(e);
  const std::string address = url->get<std::string>();
  if (!access::url_allowed(access::application_table().opener, address))
    return Answer::failure("Not allowed to open url " + util::utf8::quoted_prefix(address));
  const auto& opener = app.url_opener();
  if (!opener) return Answer::failure("no URL opener on this system");
  Status st = opener->open(address);
  // The opener's own error text goes back to the page as the failure.
  if (!st.ok()) return Answer::failure(st.error());
  return Answer::success(nullptr);
}

// Built once; std::less<> lets find() take a string_view without building a string.
const std::map<std::string, Body, std::less<>>& bodies() {
  static const std::map<std::string, Body, std::less<>> m = {
      {"app:version", version},
      {"event:listen", listen},
      {"event:unlisten", unlisten},
      {"opener:open_url", open_url},
  };
  return m;
}

}  // namespace

bool is_known(std::string_view name) {
  return bodies().count(name) != 0 || std::find(kRefusedOnly.begin(), kRefusedOnly.end(), name) != kRefusedOnly.end();
}

App::BuiltinHandler handler() {
  return [](App& app, CommandRequest& request) {
    // A name that is neither a body nor refused-only returns false without responding.
    if (!is_known(request.name)) return false;
    const std::string& key = request.name;
    auto it = bodies().find(key);
    // A refused-only name has no body, so it gets the same refusal text as a call the table does
    // not grant, and the handler returns true because it responded.
    if (it == bodies().end() ||
        !access::allows(access::application_table(), key, request.window, request.window, request.local_page)) {
      request.respond(Answer::failure("Command " + key + " not allowed by ACL"));
      return true;
    }
    request.respond(it->second(app, request));
    return true;
  };
}

}  // namespace velmoa::host::builtins
