// Desktop notifications: a nudge answered on dunst, and what reaches a
// notification server (actions, hints, expiry) as the server's capabilities
// decide, against a small server of the test's own.
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <thread>

#include "config/app_config.h"
#include "desktop_io.h"
#include "main/setup.h"
#include "main/startup.h"
#include "panel/panel.h"
#include "platform/linux/fdo_notifier.h"
#include "reminder/reminder.h"
#include "reminder/reminder_state.h"
#include "support/recording_windows.h"
#include "support/temp_home.h"
#include "support/test_backend.h"

namespace velmoa {
namespace {

using namespace std::chrono_literals;
using platform::Notification;
using platform::NotificationAnswer;
using testing::RecordingPanelWindow;
using testing::RecordingWindows;

// The nudge the tests show: title, message, then two button labels. As the capabilities test below
// shows, the first label is sent under both "default" and "action" and the second under "close",
// so dunst answers can be picked by those keys.
const Notification kNudge{"Velmoa", "We had a deal. Sixty seconds?", "Breathe now", "Snooze 30 min"};

// show() on a thread of its own, as the nudge and update threads call it.
std::future<NotificationAnswer> show_async(std::shared_ptr<platform::Notifier> n, Notification what) {
  // The lambda holds its own copies of the notifier pointer and the notification, so show() keeps
  // them alive on its thread. std::launch::async gives show() a real thread, so it can block
  // waiting for an answer while the test thread drives the server.
  return std::async(std::launch::async, [n, what] { return n->show(what); });
}

// True only if show() has returned within the bound (60 s by default), so a show() that never
// answers fails an assertion instead of stopping the test in get().
bool ready(std::future<NotificationAnswer>& f, std::chrono::seconds within = 60s) {
  return f.wait_for(within) == std::future_status::ready;
}

// --- A nudge on dunst ------------------------------------------------------------

struct NudgeOnDunst : ::testing::Test {
  testing::TempHome home;
  // The session bus the notifier talks to; it also starts and stops dunst, counts what dunst
  // displays, and answers through dunst.
  testing::NotificationDesk desk;
  // Main-thread tasks posted by the app run only when the test calls drain().
  std::shared_ptr<testing::TestBackend> backend = std::make_shared<testing::TestBackend>();
  std::shared_ptr<RecordingWindows> windows = std::make_shared<RecordingWindows>();
  // The recording panel window, 460 by 640, registered as "main", whose visibility the cases
  // check.
  std::shared_ptr<RecordingPanelWindow> main = std::make_shared<RecordingPanelWindow>(460, 640);
  std::shared_ptr<platform::linux_impl::FdoNotifier> notifier;
  // Empty until SetUp assembles the app with the facilities below.
  std::optional<host::App> app;

  void SetUp() override {
    ASSERT_TRUE(desk.start_dunst());
    // Built after dunst is up and aimed at the desk's bus, so every nudge in this fixture reaches
    // this dunst.
    notifier = std::make_shared<platform::linux_impl::FdoNotifier>(std::string(config::app_config::kIdentifier), desk.address());
    windows->add("main", main);
    main::startup::Platform p;
    p.backend = backend;
    // Puts the recording windows and the dunst-bound notifier in place of the platform's own when
    // the app is assembled.
    p.provide_facilities = [this](host::Builder& b) {
      b.provide<platform::Windows>(windows);
      b.provide<platform::Notifier>(notifier);
    };
    app = main::startup::assemble(p);
    panel::setup_panel(*app, main::startup::panel_wiring(*app));
  }

  // Runs the main-thread tasks until pred holds.
  bool drained_until(const std::function<bool()>& pred) {
    // Each try runs the queued main-thread tasks before testing pred, so work posted from the
    // nudge thread gets done on the test thread.
    return testing::eventually([&] {
      backend->drain();
      return pred();
    });
  }
  // nullopt means no snooze is set.
  std::optional<reminder::Instant> snoozed_until() { return app->try_state<reminder::SnoozedUntil>()->get(); }
};

TEST_F(NudgeOnDunst, EachAnswerDoesItsOwnThing) {
  struct Case {
    const char* name;
    std::function<bool(testing::NotificationDesk&)> answer;
    bool shows_panel;
    bool snoozes;
  };
  // Each answer is driven through dunst. "a click" invokes the first action, which is the
  // notifier's "default" key, so it opens the panel like "Breathe now". Only the "close" key
  // snoozes. A plain close opens nothing and snoozes nothing.
  const Case cases[] = {
      {"Breathe now", [](auto& d) { return d.pick("action"); }, true, false},
      {"a click on the notification", [](auto& d) { return d.dunstctl({"action", "0"}); }, true, false},
      {"Snooze 30 min", [](auto& d) { return d.pick("close"); }, false, true},
      {"closed", [](auto& d) { return d.dunstctl({"close"}); }, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // fire_notification blocks until the nudge is answered, so it runs on a thread of its own with
    // its own copy of the app handle.
    auto nudge = std::async(std::launch::async, [a = *app] {
      reminder::fire_notification(main::setup::reminder_wiring(a), *a.try_state<reminder::SnoozedUntil>(),
                                  kNudge.message);
    });
    ASSERT_TRUE(testing::eventually([&] { return desk.displayed() == 1; }));
    // The nudge waits for its answer, and the panel's page is held ready meanwhile.
    EXPECT_EQ(nudge.wait_for(0s), std::future_status::timeout);
    // The hold on the page is a main-thread task, so it is counted only after a drain. It must
    // drop back to 0 once the nudge is answered.
    EXPECT_TRUE(drained_until([&] { return backend->showings_likely("main") == 1; }));
    // Taken before the answer, so a snooze of 1800 s can end no earlier than before + 1800 s.
    auto before = reminder::MonoClock::now();
    ASSERT_TRUE(c.answer(desk));
    ASSERT_EQ(nudge.wait_for(60s), std::future_status::ready);
    // Answered: it does not stay on the screen, and the page is no longer held.
    EXPECT_TRUE(testing::eventually([&] { return desk.displayed() == 0; }));
    EXPECT_TRUE(drained_until([&] { return backend->showings_likely("main") == 0; }));

    if (c.shows_panel) {
      EXPECT_TRUE(drained_until([&] { return main->is_visible(); }));
      panel::toggle_panel(*app);  // hidden again for the next case
    } else {
      // The second drain lets a task queued by a task of the first drain run too, before the check
      // that the panel stayed hidden.
      backend->drain();
      backend->drain();
      EXPECT_FALSE(main->is_visible());
    }
    auto until = snoozed_until();
    EXPECT_EQ(until.has_value(), c.snoozes);
    if (until) {
      // Bounds for a 30-minute snooze: it started between before and now. For example, with before
      // = T and now = T + 2 s, until must lie in [T + 1800 s, T + 1802 s]. The event log must also
      // record that it came from the notification.
      EXPECT_GE(*until, before + 1800s);
      EXPECT_LE(*until, reminder::MonoClock::now() + 1800s);
      EXPECT_NE(home.read("events.jsonl").value_or("").find(R"("source":"notification")"), std::string::npos);
    }
    // Cleared so that the next case's has_value() check sees only its own snooze. close-all leaves
    // dunst with nothing displayed for the next case's count.
    app->try_state<reminder::SnoozedUntil>()->set(std::nullopt);
    desk.dunstctl({"close-all"});
  }
}

TEST(Notifications, NoServerOrAServerThatGoesAwayIsNoAnswerNotAHang) {
  testing::NotificationDesk desk;  // a bus, no server on it yet
  auto notifier = std::make_shared<platform::linux_impl::FdoNotifier>(std::string(config::app_config::kIdentifier), desk.address());
  // With no server owning the name, show() must still return, and with None.
  auto none = show_async(notifier, kNudge);
  ASSERT_TRUE(ready(none));
  EXPECT_EQ(none.get(), NotificationAnswer::None);

  ASSERT_TRUE(desk.start_dunst());
  auto waiting = show_async(notifier, kNudge);
  ASSERT_TRUE(testing::eventually([&] { return desk.displayed() == 1; }));
  // Stopping dunst while show() waits on an answer must end the wait with None.
  desk.stop_dunst();
  ASSERT_TRUE(ready(waiting));
  EXPECT_EQ(waiting.get(), NotificationAnswer::None);

  // A bus address whose socket does not exist: connecting fails, and show() still returns None.
  auto no_bus = show_async(std::make_shared<platform::linux_impl::FdoNotifier>(std::string(config::app_config::kIdentifier), "unix:path=/nonexistent/bus"), kNudge);
  ASSERT_TRUE(ready(no_bus));
  EXPECT_EQ(no_bus.get(), NotificationAnswer::None);
}

// --- A notification server of the test's own ----------------------------------

constexpr const char* kServerXml = R"(<node><interface name="org.freedesktop.Notifications">
  <method name="GetCapabilities"><arg type="as" direction="out"/></method>
  <method name="Notify"><arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
    <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
    <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="out"/></method>
  <method name="CloseNotification"><arg type="u" direction="in"/></method>
  <method name="GetServerInformation"><arg type="s" direction="out"/><arg type="s" direction="out"/>
    <arg type="s" direction="out"/><arg type="s" direction="out"/></method>
</interface></node>)";

// Answers with the capabilities it is given and keeps every Notify call.
class FakeServer {
 public:
  // One Notify call as received. Of the hints, only desktop-entry and suppress-sound are kept.
  struct Call {
    std::string app_name, icon, summary, body;
    std::vector<std::string> actions;
    std::string desktop_entry;
    bool suppress_sound = false;
    int expire_timeout = 0;
  };

  // Starts the server thread and returns only once that thread has connected, registered the
  // object and had its name request answered. Until then the local promise up, held by reference
  // in the thread, outlives its use.
  FakeServer(const std::string& address, std::vector<std::string> caps) : caps_(std::move(caps)) {
    std::promise<void> up;
    thread_ = std::thread([this, address, &up] {
      // Made the thread's default context before connecting and registering, so method calls for
      // the object are dispatched on ctx_ by the loop on this thread.
      g_main_context_push_thread_default(ctx_);
      conn_ = connect(address);
      GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kServerXml, nullptr);
      // Only method calls are handled. The interface has no properties.
      static const GDBusInterfaceVTable vtable = {on_call, nullptr, nullptr, {}};
      g_dbus_connection_register_object(conn_, "/org/freedesktop/Notifications", info->interfaces[0], &vtable, this,
                                        nullptr, nullptr);
      g_dbus_node_info_unref(info);
      GVariant* r = g_dbus_connection_call_sync(conn_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", "RequestName",
                                                g_variant_new("(su)", "org.freedesktop.Notifications", 4u), nullptr,
                                                G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
      if (r) g_variant_unref(r);
      // Reached only after the synchronous RequestName has returned, so a client started after
      // construction finds the name already requested.
      up.set_value();
      // Runs until the destructor quits it. The connection is then released on the same thread
      // that made it.
      g_main_loop_run(loop_);
      g_object_unref(conn_);
      g_main_context_pop_thread_default(ctx_);
    });
    up.get_future().wait();
  }
  ~FakeServer() {
    // The quit is queued on ctx_, so it runs on the server thread inside its own loop. The loop
    // and context are released only after join, when nothing uses them.
    g_main_context_invoke(
        ctx_, [](gpointer l) -> gboolean { g_main_loop_quit(static_cast<GMainLoop*>(l)); return G_SOURCE_REMOVE; },
        loop_);
    thread_.join();
    g_main_loop_unref(loop_);
    g_main_context_unref(ctx_);
  }

  // Connects as a bus client and registers with the bus. Each connection therefore gets a unique
  // name of its own, which lets the test make an "other" sender.
  static GDBusConnection* connect(const std::string& address) {
    return g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
  }

  // Returns a copy taken under the lock, because on_call appends on the server thread.
  std::vector<Call> calls() {
    std::lock_guard lock(mu_);
    return calls_;
  }
  // A null from sends from the server's own connection. The flush makes the signal leave before
  // emit returns.
  void emit(GDBusConnection* from, const char* signal, GVariant* params) {
    g_dbus_connection_emit_signal(from ? from : conn_, nullptr, "/org/freedesktop/Notifications",
                                  "org.freedesktop.Notifications", signal, params, nullptr);
    g_dbus_connection_flush_sync(from ? from : conn_, nullptr, nullptr);
  }

 private:
  static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                      GVariant* params, GDBusMethodInvocation* inv, gpointer self) {
    auto* s = static_cast<FakeServer*>(self);
    std::string_view m(method);
    if (m == "GetCapabilities") {
      GVariantBuilder b;
      g_variant_builder_init(&b, G_VARIANT_TYPE("as"));
      for (auto& c : s->caps_) g_variant_builder_add(&b, "s", c.c_str());
      g_dbus_method_invocation_return_value(inv, g_variant_new("(as)", &b));
    } else if (m == "Notify") {
      Call c;
      const gchar *app, *icon, *summary, *body;
      guint32 replaces;
      GVariantIter *acts, *hints;
      gint32 expire;
      // The & formats borrow strings from params, valid while the call lasts. The two iterators
      // are freed below.
      g_variant_get(params, "(&su&s&s&sasa{sv}i)", &app, &replaces, &icon, &summary, &body, &acts, &hints, &expire);
      c.app_name = app, c.icon = icon, c.summary = summary, c.body = body, c.expire_timeout = expire;
      const gchar* a;
      while (g_variant_iter_next(acts, "&s", &a)) c.actions.push_back(a);
      const gchar* key;
      GVariant* v;
      while (g_variant_iter_next(hints, "{&sv}", &key, &v)) {
        if (std::string_view(key) == "desktop-entry") c.desktop_entry = g_variant_get_string(v, nullptr);
        if (std::string_view(key) == "suppress-sound") c.suppress_sound = g_variant_get_boolean(v);
        g_variant_unref(v);
      }
      g_variant_iter_free(acts);
      g_variant_iter_free(hints);
      // The reply goes out first, as from a real server: what the test sends
      // once it sees the call then follows the id on the connection.
      g_dbus_method_invocation_return_value(inv, g_variant_new("(u)", 41u));
      std::lock_guard lock(s->mu_);
      s->calls_.push_back(c);
    } else {
      g_dbus_method_invocation_return_value(inv, nullptr);
    }
  }

  // Written only by the constructor and then read on the server thread.
  std::vector<std::string> caps_;
  GMainContext* ctx_ = g_main_context_new();
  GMainLoop* loop_ = g_main_loop_new(ctx_, FALSE);
  std::thread thread_;
  GDBusConnection* conn_ = nullptr;
  // Guards calls_ between the server thread and the test thread.
  std::mutex mu_;
  std::vector<Call> calls_;
};

TEST(Notifications, WhatTheServerGetsFollowsItsCapabilities) {
  using V = std::vector<std::string>;
  // Pairs of action key and label: default and action both carry the first label, close the
  // second.
  const V nudge_actions{"default", "Breathe now", "action", "Breathe now", "close", "Snooze 30 min"};
  struct Case {
    const char* name;
    V caps;
    Notification n;
    V actions;
    int expire;
    std::string body;
    bool waits;
  };
  // The body is escaped only when the server announces body-markup: "a < b & c" becomes "a &lt; b
  // &amp; c". With buttons, expire is 0. With no actions capability or no labels, no actions are
  // sent, expire is -1, and show() returns None at once.
  const Case cases[] = {
      {"buttons", {"actions", "body"}, {"Velmoa", "a < b & c", "Breathe now", "Snooze 30 min"},
       nudge_actions, 0, "a < b & c", true},
      {"buttons, markup in the body", {"actions", "body", "body-markup"},
       {"Velmoa", "a < b & c", "Breathe now", "Snooze 30 min"}, nudge_actions, 0, "a &lt; b &amp; c", true},
      {"a server without actions", {"body"}, {"Velmoa", "x", "Breathe now", "Snooze 30 min"}, {}, -1, "x", false},
      {"no buttons", {"actions", "body"}, {"Velmoa is up to date.", "", std::nullopt, std::nullopt}, {}, -1, "",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::NotificationDesk desk;
    FakeServer server(desk.address(), c.caps);
    auto notifier = std::make_shared<platform::linux_impl::FdoNotifier>(std::string(config::app_config::kIdentifier), desk.address());
    // The desktop-entry hint every case checks below.
    notifier->set_sender("com.velmoa.breathing");
    auto answer = show_async(notifier, c.n);
    ASSERT_TRUE(testing::eventually([&] { return server.calls().size() == 1; }));
    auto call = server.calls()[0];
    EXPECT_EQ(call.app_name, "Velmoa");
    EXPECT_EQ(call.summary, c.n.title);
    EXPECT_EQ(call.body, c.body);
    EXPECT_EQ(call.actions, c.actions);
    EXPECT_EQ(call.expire_timeout, c.expire);
    EXPECT_EQ(call.desktop_entry, "com.velmoa.breathing");
    EXPECT_TRUE(call.suppress_sound);
    // A notification without buttons has no answer to wait for.
    if (!c.waits) {
      ASSERT_TRUE(ready(answer));
      EXPECT_EQ(answer.get(), NotificationAnswer::None);
      continue;
    }
    // Another program cannot answer in the server's name; the server can.
    GDBusConnection* other = FakeServer::connect(desk.address());
    server.emit(other, "ActionInvoked", g_variant_new("(us)", 41u, "action"));
    g_object_unref(other);
    server.emit(nullptr, "ActionInvoked", g_variant_new("(us)", 41u, "close"));
    ASSERT_TRUE(ready(answer));
    EXPECT_EQ(answer.get(), NotificationAnswer::Later);
  }
}

}  // namespace
}  // namespace velmoa
