#include "platform/linux/portal/portal_global_shortcuts.h"

#include <gio/gio.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cstdio>
#include <mutex>
#include <optional>

#include "util/threads.h"

namespace velmoa::platform::linux_impl::portal {
namespace {

constexpr const char* kPortal = "org.freedesktop.portal.Desktop";
constexpr const char* kPath = "/org/freedesktop/portal/desktop";
constexpr const char* kInterface = "org.freedesktop.portal.GlobalShortcuts";
constexpr int kAnswerMs = 10000;
constexpr const char* kDescription = "Show Velmoa";
constexpr const char* kSessionToken = "velmoa_shortcuts";

struct Unref {
  void operator()(GVariant* v) const { g_variant_unref(v); }
  void operator()(GError* e) const { g_error_free(e); }
};
using Variant = std::unique_ptr<GVariant, Unref>;
using ErrorPtr = std::unique_ptr<GError, Unref>;

// The error text of a failed portal call, in the words of what is missing.
std::string why(GError* e) {
  if (g_error_matches(e, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
      g_error_matches(e, G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER))
    return std::string("no desktop portal answers on the session bus (") + kPortal + ")";
  if (g_error_matches(e, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_INTERFACE) ||
      g_error_matches(e, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS) ||
      g_error_matches(e, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY) ||
      g_error_matches(e, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD))
    return std::string("the desktop portal has no GlobalShortcuts interface (") + kInterface + ")";
  if (g_error_matches(e, G_DBUS_ERROR, G_DBUS_ERROR_TIMED_OUT) || g_error_matches(e, G_DBUS_ERROR, G_DBUS_ERROR_NO_REPLY) ||
      g_error_matches(e, G_IO_ERROR, G_IO_ERROR_TIMED_OUT))
    return "the desktop portal did not answer";
  gchar* remote = g_dbus_error_get_remote_error(e);
  std::string text = e->message;
  if (remote) {
    g_dbus_error_strip_remote_error(e);
    text = std::string(remote) + ": " + e->message;
    g_free(remote);
  }
  return "the desktop portal refused: " + text;
}

// The last part of a request's object path: ":1.42" gives "1_42".
std::string sender_part(const char* unique) {
  std::string s = unique && *unique == ':' ? unique + 1 : (unique ? unique : "");
  for (char& c : s)
    if (c == '.') c = '_';
  return s;
}

std::string new_token() {
  static std::atomic<unsigned> n{0};
  return "velmoa_" + std::to_string(getpid()) + "_" + std::to_string(++n);
}

std::string request_path(GDBusConnection* bus, const std::string& token) {
  return std::string(kPath) + "/request/" + sender_part(g_dbus_connection_get_unique_name(bus)) + "/" + token;
}

struct Answer {
  bool done = false;
  bool timed_out = false;
  std::uint32_t code = 2;
  Variant results;
};

void on_answer(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* params, gpointer data) {
  auto* a = static_cast<Answer*>(data);
  if (a->done || !g_variant_is_of_type(params, G_VARIANT_TYPE("(ua{sv})"))) return;
  GVariant* results = nullptr;
  g_variant_get(params, "(u@a{sv})", &a->code, &results);
  a->results.reset(results);
  a->done = true;
}

// Calls a portal method that answers through a request object and waits for
// that answer; the answer's results, or why there are none.
Result<Variant> call_and_wait(GDBusConnection* bus, const std::string& portal, const char* method, GVariant* args,
                              const std::string& token) {
  Answer answer;
  GMainContext* ctx = g_main_context_new();
  g_main_context_push_thread_default(ctx);
  const std::string path = request_path(bus, token);
  guint sub = g_dbus_connection_signal_subscribe(bus, portal.c_str(), "org.freedesktop.portal.Request", "Response",
                                                 path.c_str(), nullptr, G_DBUS_SIGNAL_FLAGS_NONE, on_answer, &answer,
                                                 nullptr);
  GError* e = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(bus, portal.c_str(), kPath, kInterface, method, args,
                                                G_VARIANT_TYPE("(o)"), G_DBUS_CALL_FLAGS_NONE, kAnswerMs, nullptr, &e);
  if (reply) {
    GSource* deadline = g_timeout_source_new(kAnswerMs);
    g_source_set_callback(
        deadline, [](gpointer d) -> gboolean { static_cast<Answer*>(d)->timed_out = true; return G_SOURCE_REMOVE; },
        &answer, nullptr);
    g_source_attach(deadline, ctx);
    while (!answer.done && !answer.timed_out) g_main_context_iteration(ctx, TRUE);
    g_source_destroy(deadline);
    g_source_unref(deadline);
    g_variant_unref(reply);
  }
  g_dbus_connection_signal_unsubscribe(bus, sub);
  g_main_context_pop_thread_default(ctx);
  g_main_context_unref(ctx);
  if (e) {
    ErrorPtr owned(e);
    return err(why(e));
  }
  if (!answer.done) return err("the desktop portal did not answer");
  if (answer.code == 1) return err("the user declined");
  if (answer.code != 0) return err(std::string("the desktop portal ended the request (") + method + ")");
  return std::move(answer.results);
}

std::optional<std::string> text_of(GVariant* dict, const char* key) {
  Variant v(g_variant_lookup_value(dict, key, nullptr));
  if (!v) return std::nullopt;
  if (g_variant_is_of_type(v.get(), G_VARIANT_TYPE_STRING) || g_variant_is_of_type(v.get(), G_VARIANT_TYPE_OBJECT_PATH))
    return g_variant_get_string(v.get(), nullptr);
  return std::nullopt;
}

}  // namespace

struct PortalGlobalShortcuts::State {
  GDBusConnection* bus = nullptr;
  std::string portal;   // the portal's unique name: signals from any other sender are not its
  std::string session;  // the session's object path
  std::string id;
  Shortcut shortcut;
  Handler handler;
  guint activated = 0, deactivated = 0, bound = 0;
  mutable std::mutex mu;
  std::optional<std::string> trigger;

  ~State() {
    if (!bus) return;
    for (guint s : {activated, deactivated, bound})
      if (s) g_dbus_connection_signal_unsubscribe(bus, s);
    if (!session.empty())
      g_dbus_connection_call(bus, portal.c_str(), session.c_str(), "org.freedesktop.portal.Session", "Close", nullptr,
                             nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
    g_dbus_connection_flush_sync(bus, nullptr, nullptr);
    g_object_unref(bus);
  }
};

namespace {

using State = PortalGlobalShortcuts::State;

// The program's one shortcut as the portal takes it: its id, what it does
// and the combination it would like.
GVariant* shortcut_list(const State& s) {
  GVariantBuilder props;
  g_variant_builder_init(&props, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&props, "{sv}", "description", g_variant_new_string(kDescription));
  g_variant_builder_add(&props, "{sv}", "preferred_trigger",
                        g_variant_new_string(PortalGlobalShortcuts::trigger_of(s.shortcut).c_str()));
  GVariantBuilder list;
  g_variant_builder_init(&list, G_VARIANT_TYPE("a(sa{sv})"));
  g_variant_builder_add(&list, "(s@a{sv})", s.id.c_str(), g_variant_builder_end(&props));
  return g_variant_builder_end(&list);
}

// The keys an answer's "shortcuts" list gives the shortcut `id` (empty while
// it has none); none when the list does not name it.
std::optional<std::string> trigger_in(GVariant* results, const std::string& id) {
  Variant list(g_variant_lookup_value(results, "shortcuts", G_VARIANT_TYPE("a(sa{sv})")));
  if (!list) return std::nullopt;
  std::optional<std::string> found;
  GVariantIter it;
  g_variant_iter_init(&it, list.get());
  const gchar* name = nullptr;
  GVariant* props = nullptr;
  while (g_variant_iter_next(&it, "(&s@a{sv})", &name, &props)) {
    Variant p(props);
    if (id == name) found = text_of(p.get(), "trigger_description").value_or("");
  }
  return found;
}

void on_shortcut(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* signal, GVariant* params,
                 gpointer data) {
  auto* s = static_cast<State*>(data);
  if (!g_variant_is_of_type(params, G_VARIANT_TYPE("(osta{sv})"))) return;
  const gchar* session = nullptr;
  const gchar* id = nullptr;
  g_variant_get(params, "(&o&sta{sv})", &session, &id, nullptr, nullptr);
  if (s->session != session || s->id != id || !s->handler) return;
  // The portal's timestamp is not the display server's: the event has no time.
  bool pressed = g_strcmp0(signal, "Activated") == 0;
  s->handler(s->shortcut, pressed ? ShortcutState::Pressed : ShortcutState::Released, 0);
}

void on_bound(GDBusConnection* bus, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* params,
              gpointer data) {
  auto* s = static_cast<State*>(data);
  if (!g_variant_is_of_type(params, G_VARIANT_TYPE("(ua{sv})"))) return;
  std::uint32_t code = 2;
  GVariant* results = nullptr;
  g_variant_get(params, "(u@a{sv})", &code, &results);
  Variant owned(results);
  g_dbus_connection_signal_unsubscribe(bus, s->bound);
  s->bound = 0;
  if (code != 0) {
    std::fprintf(stderr, "global-shortcut register failed: the desktop did not bind the shortcut (%s)\n",
                 code == 1 ? "the user declined" : "the desktop portal ended the request");
    return;
  }
  std::lock_guard lock(s->mu);
  s->trigger = trigger_in(results, s->id).value_or("");
}

}  // namespace

PortalGlobalShortcuts::PortalGlobalShortcuts() = default;
PortalGlobalShortcuts::~PortalGlobalShortcuts() = default;

std::string PortalGlobalShortcuts::trigger_of(const Shortcut& s) {
  std::string t;
  if (s.control) t += "CTRL+";
  if (s.alt) t += "ALT+";
  if (s.shift) t += "SHIFT+";
  if (s.super) t += "LOGO+";
  t += static_cast<char>(std::tolower(static_cast<unsigned char>(s.key)));
  return t;
}

std::string PortalGlobalShortcuts::id_of(const Shortcut& s) {
  std::string id;
  if (s.super) id += "super-";
  if (s.control) id += "control-";
  if (s.alt) id += "alt-";
  if (s.shift) id += "shift-";
  id += static_cast<char>(std::tolower(static_cast<unsigned char>(s.key)));
  return id;
}

std::optional<std::string> PortalGlobalShortcuts::bound_trigger() const {
  if (!state_) return std::nullopt;
  std::lock_guard lock(state_->mu);
  return state_->trigger;
}

Status PortalGlobalShortcuts::register_shortcut(const Shortcut& shortcut, Handler handler) {
  VELMOA_MAIN_THREAD_ONLY();
  if (state_) return err("the desktop portal's session already holds this program's shortcut");
  GError* e = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &e);
  if (!bus) {
    ErrorPtr owned(e);
    return err(std::string("no session bus: ") + e->message);
  }
  auto state = std::make_shared<State>();
  state->bus = bus;
  state->id = id_of(shortcut);
  state->shortcut = shortcut;
  state->handler = std::move(handler);

  // Is there a portal, and does it hand out shortcuts? (Asking starts it.)
  Variant version(g_dbus_connection_call_sync(bus, kPortal, kPath, "org.freedesktop.DBus.Properties", "Get",
                                              g_variant_new("(ss)", kInterface, "version"), G_VARIANT_TYPE("(v)"),
                                              G_DBUS_CALL_FLAGS_NONE, kAnswerMs, nullptr, &e));
  if (!version) {
    ErrorPtr owned(e);
    return err(why(e));
  }
  Variant owner(g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                            "org.freedesktop.DBus", "GetNameOwner", g_variant_new("(s)", kPortal),
                                            G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE, kAnswerMs, nullptr, &e));
  if (!owner) {
    ErrorPtr owned(e);
    return err(why(e));
  }
  const gchar* unique = nullptr;
  g_variant_get(owner.get(), "(&s)", &unique);
  state->portal = unique;

  // A session of our own. Its token stays the same from start to start:
  // KDE Plasma 5.27 keeps the keys under the application id and this token,
  // so a new token at each start would leave the keys with the last start's
  // name, where they block the preferred trigger. The shortcut goes with the
  // request too: that backend binds only what it is given here, and lists
  // what it bound in its answer.
  GVariantBuilder opts;
  g_variant_builder_init(&opts, G_VARIANT_TYPE("a{sv}"));
  const std::string token = new_token();
  g_variant_builder_add(&opts, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
  g_variant_builder_add(&opts, "{sv}", "session_handle_token", g_variant_new_string(kSessionToken));
  g_variant_builder_add(&opts, "{sv}", "shortcuts", shortcut_list(*state));
  auto created = call_and_wait(bus, state->portal, "CreateSession", g_variant_new("(a{sv})", &opts), token);
  if (!created) return err("cannot open a shortcuts session: " + created.error());
  auto session = text_of(created.value().get(), "session_handle");
  if (!session || !g_variant_is_object_path(session->c_str()))
    return err("the desktop portal opened no shortcuts session");
  state->session = *session;

  state->activated = g_dbus_connection_signal_subscribe(bus, state->portal.c_str(), kInterface, "Activated", kPath,
                                                        nullptr, G_DBUS_SIGNAL_FLAGS_NONE, on_shortcut, state.get(),
                                                        nullptr);
  state->deactivated = g_dbus_connection_signal_subscribe(bus, state->portal.c_str(), kInterface, "Deactivated",
                                                          kPath, nullptr, G_DBUS_SIGNAL_FLAGS_NONE, on_shortcut,
                                                          state.get(), nullptr);

  // Bound already with keys: asking again would only make that backend open
  // its settings page at every start.
  if (auto keys = trigger_in(created.value().get(), state->id); keys && !keys->empty()) {
    std::lock_guard lock(state->mu);
    state->trigger = *keys;
    state_ = std::move(state);
    return {};
  }

  // The binding: the desktop may ask the user first, so its answer comes
  // whenever it comes, on the main loop.
  const std::string bind_token = new_token();
  state->bound = g_dbus_connection_signal_subscribe(bus, state->portal.c_str(), "org.freedesktop.portal.Request",
                                                    "Response", request_path(bus, bind_token).c_str(), nullptr,
                                                    G_DBUS_SIGNAL_FLAGS_NONE, on_bound, state.get(), nullptr);
  GVariantBuilder bind_opts;
  g_variant_builder_init(&bind_opts, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&bind_opts, "{sv}", "handle_token", g_variant_new_string(bind_token.c_str()));
  Variant bound(g_dbus_connection_call_sync(
      bus, state->portal.c_str(), kPath, kInterface, "BindShortcuts",
      g_variant_new("(o@a(sa{sv})sa{sv})", state->session.c_str(), shortcut_list(*state), "", &bind_opts),
      G_VARIANT_TYPE("(o)"), G_DBUS_CALL_FLAGS_NONE, kAnswerMs, nullptr, &e));
  if (!bound) {
    ErrorPtr owned(e);
    return err("cannot bind the shortcut: " + why(e));
  }
  state_ = std::move(state);
  return {};
}

}  // namespace velmoa::platform::linux_impl::portal
