/*
 * Shows desktop notifications over D-Bus and turns the user's response into a NotificationAnswer.
 * A caller of show() builds a Pending, posts it to a private GLib main loop on its own thread, and
 * blocks on the Pending's promise. On that thread, start() asks the server for its capabilities,
 * notify() sends Notify, and on_notified records the notification id and the unique name of the
 * server that answered. A notification with buttons then waits in `waiting` until one of these
 * ends it: a matching signal from that server, a closed connection, the server's name vanishing,
 * or the loop's end. resolve() lets only the first answer through, so these several paths never
 * set a promise twice.
 */
#include "platform/linux/fdo_notifier.h"

#include <gio/gio.h>

#include <algorithm>
#include <filesystem>
#include <future>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <vector>


namespace velmoa::platform::linux_impl {
namespace {

constexpr const char* kName = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";
constexpr const char* kInterface = "org.freedesktop.Notifications";
constexpr int kCallTimeoutMs = 10000;

// The action keys of our notifications.
constexpr const char* kDefaultKey = "default";  // a click on the body
constexpr const char* kActionKey = "action";
constexpr const char* kLaterKey = "close";  // the second button

// Held at once by the caller's future side, the loop's `active` set, the `waiting` map and the
// data of an in-flight call. The shared_ptr keeps it alive until the last of these lets go.
struct Pending {
  Notification n;
  std::string sender;
  std::promise<NotificationAnswer> promise;
  bool resolved = false;
  bool waits = false;  // shown with buttons; answered by the user
  std::string server;  // the unique bus name of the server that showed it

  // The flag turns every later call into a no-op, because a second set_value on a std::promise
  // would throw.
  void resolve(NotificationAnswer a) {
    if (resolved) return;
    resolved = true;
    promise.set_value(a);
  }
};
using PendingPtr = std::shared_ptr<Pending>;

// Maps the key carried by ActionInvoked to an answer. For example, "close" gives Later and
// "default" gives Click; any key not listed gives None.
NotificationAnswer answer_for(const char* key) {
  std::string_view k(key);
  if (k == kActionKey) return NotificationAnswer::Action;
  if (k == kLaterKey) return NotificationAnswer::Later;
  if (k == kDefaultKey) return NotificationAnswer::Click;
  return NotificationAnswer::None;
}

// The icon installed beside the program, else the icon of that name in the desktop's theme.
std::string app_icon(const std::string& identifier) {
  // Example: a program at /opt/app/bin/prog with identifier "a.b" looks for
  // /opt/app/bin/share/icons/hicolor/scalable/apps/a.b.svg and passes it as a file URI.
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (!ec) {
    auto svg = exe.parent_path() / "share/icons/hicolor/scalable/apps" / (identifier + ".svg");
    if (std::filesystem::is_regular_file(svg, ec)) {
      gchar* uri = g_filename_to_uri(svg.c_str(), nullptr, nullptr);
      if (uri) {
        std::string u(uri);
        g_free(uri);
        return u;
      }
    }
  }
  // The bare identifier, which the server looks up as an icon name in the theme.
  return identifier;
}

}  // namespace

// Owns the GLib context, the loop and the thread. Only `sender` is shared with caller threads,
// under `mu`; `icon` is fixed at construction.
struct FdoNotifier::Loop {
  std::string address;
  GMainContext* ctx = g_main_context_new();
  GMainLoop* loop = g_main_loop_new(ctx, FALSE);
  std::thread thread;

  std::mutex mu;
  std::string sender;
  const std::string icon;

  // Only on the loop's thread from here on.
  GDBusConnection* conn = nullptr;
  // Ids of the signal subscription and the name watch, removed by drop_connection; 0 means none.
  guint signal_sub = 0;
  guint watch = 0;
  std::set<PendingPtr> active;                  // every notification not yet answered
  std::map<guint32, PendingPtr> waiting;        // those shown with buttons, by id

  // The thread is started in the body, after every member is initialized, because it uses ctx,
  // loop and the containers. Once the loop stops, it drops the connection and answers None to
  // every active notification, so no caller of show() stays blocked.
  Loop(std::string a, const std::string& app_id) : address(std::move(a)), sender(app_id), icon(app_icon(app_id)) {
    thread = std::thread([this] {
      // Making ctx the thread-default context means the connection and the async calls created on
      // this thread deliver their callbacks and signals through ctx.
      g_main_context_push_thread_default(ctx);
      g_main_loop_run(loop);
      drop_connection();
      for (auto& p : active) p->resolve(NotificationAnswer::None);
      active.clear();
      waiting.clear();
      g_main_context_pop_thread_default(ctx);
    });
  }

  // The quit runs on the loop's thread. join then waits for the thread's cleanup, which answers
  // every notification still active.
  ~Loop() {
    post([this] { g_main_loop_quit(loop); });
    thread.join();
    // Callbacks of calls still in flight run here, with nobody left to wait for them.
    while (g_main_context_iteration(ctx, FALSE)) {
    }
    // Those late callbacks see conn null and Pendings already resolved, so none of them can set a
    // promise again.
    g_main_loop_unref(loop);
    g_main_context_unref(ctx);
  }

  // The callable is copied to the heap and freed by the destroy notify once it has run.
  // G_SOURCE_REMOVE makes it run only once, on the thread that owns ctx.
  void post(std::function<void()> fn) {
    auto* heap = new std::function<void()>(std::move(fn));
    g_main_context_invoke_full(
        ctx, G_PRIORITY_DEFAULT,
        [](gpointer d) -> gboolean {
          (*static_cast<std::function<void()>*>(d))();
          return G_SOURCE_REMOVE;
        },
        heap, [](gpointer d) { delete static_cast<std::function<void()>*>(d); });
  }

  // Removing the Pending from `waiting` is left to the caller, as on_signal and fail_all_waiting
  // do.
  void finish(const PendingPtr& p, NotificationAnswer a) {
    p->resolve(a);
    active.erase(p);
  }

  // Runs when the connection closes or the server leaves the bus. Only notifications already shown
  // with buttons are answered here, with None.
  void fail_all_waiting() {
    for (auto& [id, p] : waiting) finish(p, NotificationAnswer::None);
    waiting.clear();
  }

  // The signal subscription, the name watch and the "closed" handler are all removed before the
  // connection is released, so nothing reaches this Loop through the old connection. The ids are
  // reset so the next connection starts clean.
  void drop_connection() {
    if (!conn) return;
    if (watch) g_bus_unwatch_name(watch);
    if (signal_sub) g_dbus_connection_signal_unsubscribe(conn, signal_sub);
    g_signal_handlers_disconnect_by_data(conn, this);
    g_object_unref(conn);
    conn = nullptr;
    watch = signal_sub = 0;
  }

  // An open connection is reused. Otherwise a private one is made to the given address, or to the
  // session bus's address, so a closed connection is replaced on the next show(). The flags make
  // it authenticate and register as an ordinary bus client with a unique name.
  bool ensure_connection() {
    if (conn && !g_dbus_connection_is_closed(conn)) return true;
    drop_connection();
    GError* error = nullptr;
    gchar* addr = address.empty() ? g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error)
                                  : g_strdup(address.c_str());
    if (!addr) {
      g_clear_error(&error);
      return false;
    }
    conn = g_dbus_connection_new_for_address_sync(
        addr,
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    g_free(addr);
    if (!conn) {
      g_clear_error(&error);
      return false;
    }
    // With exit-on-close off, losing the bus only fails the waiting notifications instead of
    // ending the process.
    g_dbus_connection_set_exit_on_close(conn, FALSE);
    g_signal_connect(conn, "closed", G_CALLBACK(+[](GDBusConnection*, gboolean, GError*, gpointer self) {
                       static_cast<Loop*>(self)->fail_all_waiting();
                     }),
                     this);
    // The subscription takes any sender on this interface and path; on_signal filters by the
    // server recorded for each notification.
    signal_sub = g_dbus_connection_signal_subscribe(conn, nullptr, kInterface, nullptr, kPath, nullptr,
                                                    G_DBUS_SIGNAL_FLAGS_NONE, on_signal, this, nullptr);
    // If the notification server leaves the bus, on_vanished answers None for everything it
    // showed.
    watch = g_bus_watch_name_on_connection(conn, kName, G_BUS_NAME_WATCHER_FLAGS_NONE, nullptr, on_vanished, this,
                                           nullptr);
    return true;
  }

  static void on_vanished(GDBusConnection*, const gchar*, gpointer self) {
    // The server went away: nobody will answer what it showed.
    static_cast<Loop*>(self)->fail_all_waiting();
  }

  // Example: ActionInvoked(7, "action") from the server that showed id 7 ends it with Action and
  // then closes it on screen. NotificationClosed(7, reason) ends it with None, whatever the
  // reason. Signals for unknown ids, such as other programs' notifications, or with other argument
  // types are ignored.
  static void on_signal(GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar* member,
                        GVariant* params, gpointer self) {
    auto* l = static_cast<Loop*>(self);
    std::string_view m(member);
    guint32 id = 0;
    NotificationAnswer a = NotificationAnswer::None;
    if (m == "ActionInvoked" && g_variant_is_of_type(params, G_VARIANT_TYPE("(us)"))) {
      const gchar* key = nullptr;
      g_variant_get(params, "(u&s)", &id, &key);
      a = answer_for(key);
    } else if (m == "NotificationClosed" && g_variant_is_of_type(params, G_VARIANT_TYPE("(uu)"))) {
      guint32 reason = 0;
      g_variant_get(params, "(uu)", &id, &reason);
    } else {
      return;
    }
    auto it = l->waiting.find(id);
    // Only the server that showed a notification answers for it.
    if (it == l->waiting.end() || !sender || it->second->server != sender) return;
    // The copy keeps the Pending alive across the erase while finish uses it.
    PendingPtr p = it->second;
    l->waiting.erase(it);
    l->finish(p, a);
    // An answered notification does not linger on the screen.
    if (m == "ActionInvoked")
      g_dbus_connection_call(l->conn, kName, kPath, kInterface, "CloseNotification", g_variant_new("(u)", id),
                             nullptr, G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, nullptr, nullptr);
  }

  // Passed as the user data of an async call. The callback takes ownership through a unique_ptr
  // and frees it.
  struct CallData {
    Loop* loop;
    PendingPtr p;
  };

  // The Pending goes into `active` first, so every failure path, including the end of the loop,
  // answers it.
  void start(PendingPtr p) {
    active.insert(p);
    if (!ensure_connection()) return finish(p, NotificationAnswer::None);
    g_dbus_connection_call(conn, kName, kPath, kInterface, "GetCapabilities", nullptr, G_VARIANT_TYPE("(as)"),
                           G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, on_capabilities,
                           new CallData{this, std::move(p)});
  }

  // A failed call answers None. Otherwise the capability list is scanned for "actions" and
  // "body-markup".
  static void on_capabilities(GObject* source, GAsyncResult* res, gpointer data) {
    std::unique_ptr<CallData> d(static_cast<CallData*>(data));
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), res, &error);
    if (!reply) {
      g_clear_error(&error);
      return d->loop->finish(d->p, NotificationAnswer::None);
    }
    bool actions = false, markup = false;
    GVariantIter* iter = nullptr;
    const gchar* cap = nullptr;
    g_variant_get(reply, "(as)", &iter);
    while (g_variant_iter_next(iter, "&s", &cap)) {
      actions = actions || std::string_view(cap) == "actions";
      markup = markup || std::string_view(cap) == "body-markup";
    }
    g_variant_iter_free(iter);
    g_variant_unref(reply);
    d->loop->notify(std::move(d->p), actions, markup);
  }

  // The connection is checked again because it can close between the two calls. Buttons are asked
  // for only when the server supports actions; otherwise the notification goes out plain and is
  // answered None once it has been sent.
  void notify(PendingPtr p, bool server_has_actions, bool body_markup) {
    if (!conn || g_dbus_connection_is_closed(conn)) return finish(p, NotificationAnswer::None);
    const Notification& n = p->n;
    bool buttons = n.action_button || n.later_button;
    p->waits = buttons && server_has_actions;

    GVariantBuilder acts;
    g_variant_builder_init(&acts, G_VARIANT_TYPE("as"));
    // Actions are key and label pairs. The action button's label appears twice: under "default",
    // for a click on the body, and under "action".
    if (p->waits) {
      if (n.action_button) {
        g_variant_builder_add(&acts, "s", kDefaultKey);
        g_variant_builder_add(&acts, "s", n.action_button->c_str());
        g_variant_builder_add(&acts, "s", kActionKey);
        g_variant_builder_add(&acts, "s", n.action_button->c_str());
      }
      if (n.later_button) {
        g_variant_builder_add(&acts, "s", kLaterKey);
        g_variant_builder_add(&acts, "s", n.later_button->c_str());
      }
    }
    GVariantBuilder hints;
    g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
    // desktop-entry carries the sender that was copied when show() was called.
    g_variant_builder_add(&hints, "{sv}", "desktop-entry", g_variant_new_string(p->sender.c_str()));
    g_variant_builder_add(&hints, "{sv}", "suppress-sound", g_variant_new_boolean(TRUE));

    // A server that reads markup in the body would otherwise take "<" and "&" in the text for tags.
    gchar* body = body_markup ? g_markup_escape_text(n.message.c_str(), -1) : g_strdup(n.message.c_str());
    // The arguments, in order: app name, replaces_id 0 for a new notification, icon, summary,
    // body, actions, hints, and the expire timeout. The timeout is 0 (never expires) for a waiting
    // notification and -1 (the server's default) otherwise.
    GVariant* params = g_variant_new("(susssasa{sv}i)", "Velmoa", 0u, icon.c_str(), n.title.c_str(), body, &acts,
                                     &hints, p->waits ? 0 : -1);
    g_free(body);
    // Sent as a message to learn which connection answers: only that one may answer for it later.
    GDBusMessage* msg = g_dbus_message_new_method_call(kName, kPath, kInterface, "Notify");
    g_dbus_message_set_body(msg, params);
    g_dbus_connection_send_message_with_reply(conn, msg, G_DBUS_SEND_MESSAGE_FLAGS_NONE, kCallTimeoutMs, nullptr,
                                              nullptr, on_notified, new CallData{this, std::move(p)});
    g_object_unref(msg);
  }

  // An error reply, a body of the wrong type or a missing sender answers None. Otherwise the
  // sender's unique name becomes the Pending's server, and the id keys it in `waiting`.
  static void on_notified(GObject* source, GAsyncResult* res, gpointer data) {
    std::unique_ptr<CallData> d(static_cast<CallData*>(data));
    GError* error = nullptr;
    GDBusMessage* reply = g_dbus_connection_send_message_with_reply_finish(G_DBUS_CONNECTION(source), res, &error);
    GVariant* body = reply && g_dbus_message_get_message_type(reply) == G_DBUS_MESSAGE_TYPE_METHOD_RETURN
                         ? g_dbus_message_get_body(reply)
                         : nullptr;
    if (!body || !g_variant_is_of_type(body, G_VARIANT_TYPE("(u)")) || !g_dbus_message_get_sender(reply)) {
      g_clear_error(&error);
      if (reply) g_object_unref(reply);
      return d->loop->finish(d->p, NotificationAnswer::None);
    }
    guint32 id = 0;
    g_variant_get(body, "(u)", &id);
    d->p->server = g_dbus_message_get_sender(reply);
    g_object_unref(reply);
    // Sent; one without buttons has nothing to wait for.
    if (!d->p->waits) return d->loop->finish(d->p, NotificationAnswer::None);
    d->loop->waiting[id] = d->p;
  }
};

// The loop thread starts at once. app_id serves as both the first sender and the icon's name.
FdoNotifier::FdoNotifier(std::string app_id, std::string bus_address)
    : loop_(std::make_unique<Loop>(std::move(bus_address), app_id)) {}

FdoNotifier::~FdoNotifier() = default;

// Only notifications shown after this call pick up the new identifier, since show() copies the
// sender under the same lock.
void FdoNotifier::set_sender(const std::string& identifier) {
  std::lock_guard lock(loop_->mu);
  loop_->sender = identifier;
}

// Blocks until the loop resolves the promise. For a notification with buttons that means until the
// user answers or closes it, the server leaves, the connection closes, or the notifier is
// destroyed.
NotificationAnswer FdoNotifier::show(const Notification& n) {
  auto p = std::make_shared<Pending>();
  p->n = n;
  {
    std::lock_guard lock(loop_->mu);
    p->sender = loop_->sender;
  }
  auto answer = p->promise.get_future();
  loop_->post([l = loop_.get(), p] { l->start(p); });
  return answer.get();
}

}  // namespace velmoa::platform::linux_impl
