#include "platform/linux/portal/portal_global_shortcuts.h"

#include <gio/gio.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cstdio>
#include <mutex>
#include <optional>
#include <utility>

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

std::optional<std::string> text_of(GVariant* dict, const char* key) {
  Variant v(g_variant_lookup_value(dict, key, nullptr));
  if (!v) return std::nullopt;
  if (g_variant_is_of_type(v.get(), G_VARIANT_TYPE_STRING) || g_variant_is_of_type(v.get(), G_VARIANT_TYPE_OBJECT_PATH))
    return g_variant_get_string(v.get(), nullptr);
  return std::nullopt;
}

}  // namespace

// Everything the registering holds. The calls and signals under way keep it
// alive (each holds a reference of its own); end() lets go of them.
struct PortalGlobalShortcuts::State {
  GDBusConnection* bus = nullptr;
  GCancellable* cancellable = g_cancellable_new();
  std::string portal;   // the portal's unique name: signals from any other sender are not its
  std::string session;  // the session's object path
  std::string id;
  Shortcut shortcut;
  Handler handler;
  guint activated = 0, deactivated = 0;
  // The request under way: its Response, its deadline, whether it binds, and
  // what a failure of it is said after.
  guint answer = 0, deadline = 0;
  bool binding = false;
  std::string asking;
  bool ended = false;
  mutable std::mutex mu;
  std::optional<std::string> trigger, failure;

  void end() {
    ended = true;
    g_cancellable_cancel(cancellable);
    for (guint* sub : {&answer, &activated, &deactivated})
      if (*sub) g_dbus_connection_signal_unsubscribe(bus, std::exchange(*sub, 0));
    if (deadline) g_source_remove(std::exchange(deadline, 0));
    if (!session.empty())
      g_dbus_connection_call(bus, portal.c_str(), session.c_str(), "org.freedesktop.portal.Session", "Close", nullptr,
                             nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
    g_dbus_connection_flush_sync(bus, nullptr, nullptr);
  }
  ~State() {
    g_object_unref(cancellable);
    if (bus) g_object_unref(bus);
  }
};

namespace {

using State = PortalGlobalShortcuts::State;
using Ref = std::shared_ptr<State>;

Ref* keep(const Ref& s) { return new Ref(s); }
void let_go(gpointer ref) { delete static_cast<Ref*>(ref); }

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

void stop_waiting(State& s) {
  if (s.answer) g_dbus_connection_signal_unsubscribe(s.bus, std::exchange(s.answer, 0));
  if (s.deadline) g_source_remove(std::exchange(s.deadline, 0));
}

// The one line that says why there is no shortcut.
void fail(State& s, const std::string& reason) {
  stop_waiting(s);
  {
    std::lock_guard lock(s.mu);
    if (s.failure) return;
    s.failure = reason;
  }
  std::fprintf(stderr, "global-shortcut register failed: %s\n", reason.c_str());
}

// A finished call's reply; none, and the failure said, when it failed (but
// nothing said once the registering has ended).
Variant reply_of(GObject* source, GAsyncResult* result, State& s, const std::string& asking) {
  GError* e = nullptr;
  Variant reply(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &e));
  if (!reply) {
    ErrorPtr owned(e);
    if (!s.ended && !g_error_matches(e, G_IO_ERROR, G_IO_ERROR_CANCELLED)) fail(s, asking + why(e));
  }
  return reply;
}

void on_shortcut(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* signal, GVariant* params,
                 gpointer data) {
  State& s = **static_cast<Ref*>(data);
  if (s.ended || !g_variant_is_of_type(params, G_VARIANT_TYPE("(osta{sv})"))) return;
  const gchar* session = nullptr;
  const gchar* id = nullptr;
  g_variant_get(params, "(&o&sta{sv})", &session, &id, nullptr, nullptr);
  if (s.session != session || s.id != id || !s.handler) return;
  // The portal's timestamp is not the display server's: the event has no time.
  bool pressed = g_strcmp0(signal, "Activated") == 0;
  s.handler(s.shortcut, pressed ? ShortcutState::Pressed : ShortcutState::Released, 0);
}

void on_answer(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* params,
               gpointer data);

void on_asked(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Ref> s(static_cast<Ref*>(data));
  reply_of(source, result, **s, (*s)->asking);
}

gboolean on_deadline(gpointer data) {
  State& s = **static_cast<Ref*>(data);
  s.deadline = 0;
  if (!s.ended) fail(s, s.asking + "the desktop portal did not answer");
  return G_SOURCE_REMOVE;
}

// Calls a portal method that answers through a request object; the answer
// comes to on_answer, on the main loop. Only a binding may take its time:
// the desktop may ask the user first.
void ask(const Ref& s, const char* method, GVariant* args, const std::string& token, bool binding,
         std::string asking) {
  s->binding = binding;
  s->asking = std::move(asking);
  s->answer = g_dbus_connection_signal_subscribe(s->bus, s->portal.c_str(), "org.freedesktop.portal.Request",
                                                 "Response", request_path(s->bus, token).c_str(), nullptr,
                                                 G_DBUS_SIGNAL_FLAGS_NONE, on_answer, keep(s), let_go);
  if (!binding) s->deadline = g_timeout_add_full(G_PRIORITY_DEFAULT, kAnswerMs, on_deadline, keep(s), let_go);
  g_dbus_connection_call(s->bus, s->portal.c_str(), kPath, kInterface, method, args, G_VARIANT_TYPE("(o)"),
                         G_DBUS_CALL_FLAGS_NONE, kAnswerMs, s->cancellable, on_asked, keep(s));
}

void created(const Ref& s, GVariant* results) {
  auto session = text_of(results, "session_handle");
  if (!session || !g_variant_is_object_path(session->c_str())) {
    fail(*s, "the desktop portal opened no shortcuts session");
    return;
  }
  s->session = *session;
  s->activated = g_dbus_connection_signal_subscribe(s->bus, s->portal.c_str(), kInterface, "Activated", kPath,
                                                    nullptr, G_DBUS_SIGNAL_FLAGS_NONE, on_shortcut, keep(s), let_go);
  s->deactivated = g_dbus_connection_signal_subscribe(s->bus, s->portal.c_str(), kInterface, "Deactivated", kPath,
                                                      nullptr, G_DBUS_SIGNAL_FLAGS_NONE, on_shortcut, keep(s),
                                                      let_go);

  // Bound already with keys: asking again would only make that backend open
  // its settings page at every start.
  if (auto keys = trigger_in(results, s->id); keys && !keys->empty()) {
    std::lock_guard lock(s->mu);
    s->trigger = *keys;
    return;
  }
  const std::string token = new_token();
  GVariantBuilder opts;
  g_variant_builder_init(&opts, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&opts, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
  ask(s, "BindShortcuts",
      g_variant_new("(o@a(sa{sv})sa{sv})", s->session.c_str(), shortcut_list(*s), "", &opts), token, true,
      "cannot bind the shortcut: ");
}

void on_answer(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* params,
               gpointer data) {
  Ref s = *static_cast<Ref*>(data);
  if (s->ended || !s->answer || !g_variant_is_of_type(params, G_VARIANT_TYPE("(ua{sv})"))) return;
  stop_waiting(*s);
  std::uint32_t code = 2;
  GVariant* results = nullptr;
  g_variant_get(params, "(u@a{sv})", &code, &results);
  Variant owned(results);
  const char* why_not = code == 1 ? "the user declined" : "the desktop portal ended the request";
  if (s->binding) {
    if (code != 0) {
      fail(*s, std::string("the desktop did not bind the shortcut (") + why_not + ")");
      return;
    }
    std::lock_guard lock(s->mu);
    s->trigger = trigger_in(results, s->id).value_or("");
    return;
  }
  if (code != 0) {
    fail(*s, s->asking + (code == 1 ? std::string(why_not) : std::string(why_not) + " (CreateSession)"));
    return;
  }
  created(s, results);
}

// A session of our own. Its token stays the same from start to start:
// KDE Plasma 5.27 keeps the keys under the application id and this token,
// so a new token at each start would leave the keys with the last start's
// name, where they block the preferred trigger. The shortcut goes with the
// request too: that backend binds only what it is given here, and lists
// what it bound in its answer.
void create_session(const Ref& s) {
  const std::string token = new_token();
  GVariantBuilder opts;
  g_variant_builder_init(&opts, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&opts, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
  g_variant_builder_add(&opts, "{sv}", "session_handle_token", g_variant_new_string(kSessionToken));
  g_variant_builder_add(&opts, "{sv}", "shortcuts", shortcut_list(*s));
  ask(s, "CreateSession", g_variant_new("(a{sv})", &opts), token, false, "cannot open a shortcuts session: ");
}

void on_owner(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Ref> s(static_cast<Ref*>(data));
  Variant owner = reply_of(source, result, **s, "");
  if (!owner) return;
  const gchar* unique = nullptr;
  g_variant_get(owner.get(), "(&s)", &unique);
  (*s)->portal = unique;
  create_session(*s);
}

void on_version(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Ref> s(static_cast<Ref*>(data));
  if (!reply_of(source, result, **s, "")) return;
  const Ref& state = *s;
  g_dbus_connection_call(state->bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                         "GetNameOwner", g_variant_new("(s)", kPortal), G_VARIANT_TYPE("(s)"),
                         G_DBUS_CALL_FLAGS_NONE, kAnswerMs, state->cancellable, on_owner, keep(state));
}

}  // namespace

PortalGlobalShortcuts::PortalGlobalShortcuts(std::optional<std::string> bus_address)
    : bus_address_(std::move(bus_address)) {}

PortalGlobalShortcuts::~PortalGlobalShortcuts() {
  if (state_) state_->end();
}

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

std::optional<std::string> PortalGlobalShortcuts::failure() const {
  if (!state_) return std::nullopt;
  std::lock_guard lock(state_->mu);
  return state_->failure;
}

Status PortalGlobalShortcuts::register_shortcut(const Shortcut& shortcut, Handler handler) {
  VELMOA_MAIN_THREAD_ONLY();
  if (state_) return err("the desktop portal's session already holds this program's shortcut");
  GError* e = nullptr;
  GDBusConnection* bus =
      bus_address_ ? g_dbus_connection_new_for_address_sync(
                         bus_address_->c_str(),
                         static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                           G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                         nullptr, nullptr, &e)
                   : g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &e);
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
  // Its answers come on the main loop, so a portal that hangs holds up
  // nothing but the shortcut.
  g_dbus_connection_call(bus, kPortal, kPath, "org.freedesktop.DBus.Properties", "Get",
                         g_variant_new("(ss)", kInterface, "version"), G_VARIANT_TYPE("(v)"),
                         G_DBUS_CALL_FLAGS_NONE, kAnswerMs, state->cancellable, on_version, keep(state));
  state_ = std::move(state);
  return {};
}

}  // namespace velmoa::platform::linux_impl::portal
