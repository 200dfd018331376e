/*
 * Tracks which application's window is active under KWin by having KWin report it. A Loop thread
 * opens its own session bus connection, records the unique name that owns org.kde.KWin, and
 * exports an Activated method. It then writes a small KWin script into a new temporary folder,
 * loads that script through KWin's scripting interface and runs it. The script calls Activated on
 * each window activation and once at load, and activated() stores the result under mu_ for
 * identifier() and available(). A failure in start() is reported once, and finish() undoes
 * whatever steps succeeded.
 */
#include "platform/linux/kde/kwin_frontmost_app.h"

#include <gio/gio.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace velmoa::platform::linux_impl::kde {
namespace {

constexpr const char* kSource = "frontmost application unavailable";
constexpr const char* kPath = "/com/velmoa/breathing/ActiveWindow";
constexpr const char* kInterface = "com.velmoa.breathing.ActiveWindow";
constexpr const char* kIntrospection =
    "<node><interface name='com.velmoa.breathing.ActiveWindow'>"
    "<method name='Activated'><arg type='s' direction='in'/><arg type='s' direction='in'/>"
    "<arg type='i' direction='in'/></method></interface></node>";
constexpr int kCallMs = 5000;

std::string error_text(GError* e) {
  std::string t = e ? e->message : "unknown error";
  if (e) g_error_free(e);
  return t;
}

}  // namespace

// When no window is active, the script sends empty strings and pid 0, which activated() turns into
// no identifier.
std::string KWinFrontmostApp::script_text(const std::string& bus_name, const std::string& path) {
  // KWin 5 names the active window activeClient and its signal
  // clientActivated; KWin 6 activeWindow and windowActivated.
  return "function report(w) {\n"
         "  callDBus('" + bus_name + "', '" + path + "', '" + kInterface + "', 'Activated',\n"
         "           w ? String(w.resourceClass) : '', w ? String(w.desktopFileName || '') : '',\n"
         "           w ? (w.pid || 0) : 0);\n"
         "}\n"
         "var activated = workspace.windowActivated || workspace.clientActivated;\n"
         "activated.connect(report);\n"
         "report(workspace.activeWindow !== undefined ? workspace.activeWindow : workspace.activeClient);\n";
}

// kwin, object, folder and loaded record how far start() got, so finish() can undo exactly that.
struct KWinFrontmostApp::Loop {
  KWinFrontmostApp* owner;
  GMainContext* ctx = g_main_context_new();
  GMainLoop* loop = g_main_loop_new(ctx, FALSE);
  GDBusConnection* conn = nullptr;
  guint object = 0;
  std::string kwin;  // the unique name that owns org.kde.KWin
  std::string plugin;
  std::filesystem::path folder, script;
  bool loaded = false;
  std::thread thread;

  explicit Loop(KWinFrontmostApp* o) : owner(o) {
    thread = std::thread([this] {
      g_main_context_push_thread_default(ctx);
      if (start()) g_main_loop_run(loop);
      finish();
      g_main_context_pop_thread_default(ctx);
    });
  }

  // If start() failed, the thread has already returned and join comes back at once.
  ~Loop() {
    g_main_context_invoke(
        ctx, [](gpointer d) -> gboolean { g_main_loop_quit(static_cast<GMainLoop*>(d)); return G_SOURCE_REMOVE; },
        loop);
    thread.join();
    g_main_loop_unref(loop);
    g_main_context_unref(ctx);
  }

  // Blocking call whose reply the caller owns. On failure it returns null and puts the error text
  // in *why when given, otherwise frees the error.
  GVariant* call(const char* dest, const char* path, const char* iface, const char* method, GVariant* args,
                 const GVariantType* type, std::string* why) {
    GError* e = nullptr;
    GVariant* r = g_dbus_connection_call_sync(conn, dest, path, iface, method, args, type, G_DBUS_CALL_FLAGS_NONE,
                                              kCallMs, nullptr, &e);
    if (!r && why) *why = error_text(e);
    else if (!r) g_error_free(e);
    return r;
  }

  // Any client on the bus can call the exported object, so only the unique name recorded at start
  // is accepted; every other caller gets AccessDenied. A KWin that restarted has a new unique
  // name, so its calls are refused too.
  static void on_call(GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar* method,
                      GVariant* params, GDBusMethodInvocation* inv, gpointer data) {
    auto* self = static_cast<Loop*>(data);
    if (self->kwin != sender) {
      g_dbus_method_invocation_return_dbus_error(inv, "org.freedesktop.DBus.Error.AccessDenied",
                                                 "only KWin reports the active window");
      return;
    }
    if (g_strcmp0(method, "Activated") == 0) {
      const gchar *cls = nullptr, *desktop = nullptr;
      gint32 pid = 0;
      // GDBus checks incoming arguments against the introspected signature (s, s, i) before this
      // handler runs.
      g_variant_get(params, "(&s&si)", &cls, &desktop, &pid);
      self->owner->activated(cls, desktop, static_cast<pid_t>(pid));
    }
    // Every accepted call gets an empty reply.
    g_dbus_method_invocation_return_value(inv, nullptr);
  }

  bool start() {
    GError* e = nullptr;
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &e);
    if (!address) return owner->report("no session bus: " + error_text(e)), false;
    conn = g_dbus_connection_new_for_address_sync(
        address,
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &e);
    g_free(address);
    if (!conn) return owner->report("no session bus: " + error_text(e)), false;
    std::string why;
    // Resolves the well-known name to KWin's unique name, which on_call then compares against.
    GVariant* owner_reply = call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                 "GetNameOwner", g_variant_new("(s)", "org.kde.KWin"), G_VARIANT_TYPE("(s)"), &why);
    if (!owner_reply) return owner->report("KWin does not answer on the session bus (org.kde.KWin)"), false;
    const gchar* unique = nullptr;
    g_variant_get(owner_reply, "(&s)", &unique);
    kwin = unique;
    g_variant_unref(owner_reply);

    GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
    static const GDBusInterfaceVTable vtable = {on_call, nullptr, nullptr, {}};
    object = g_dbus_connection_register_object(conn, kPath, info->interfaces[0], &vtable, this, nullptr, &e);
    g_dbus_node_info_unref(info);
    if (!object) return owner->report("cannot take KWin's calls: " + error_text(e)), false;

    // The script, in a new folder that only this user may enter.
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    std::string base = runtime && *runtime ? runtime : std::filesystem::temp_directory_path().string();
    std::string pattern = base + "/velmoa-kwin-XXXXXX";
    // mkdtemp replaces the XXXXXX and creates the folder with mode 0700.
    if (!mkdtemp(pattern.data())) return owner->report("cannot make a folder for KWin's script in " + base), false;
    folder = pattern;
    // The process id keeps each process's script under its own plugin name, for loading and for
    // unloading.
    plugin = "velmoa-active-window-" + std::to_string(getpid());
    script = folder / "active-window.js";
    {
      std::ofstream out(script, std::ios::trunc);
      // The script receives this connection's unique name, so KWin's calls come back to this
      // connection.
      out << script_text(g_dbus_connection_get_unique_name(conn), kPath);
      if (!out) return owner->report("cannot write KWin's script to " + script.string()), false;
    }
    GVariant* id_reply = call("org.kde.KWin", "/Scripting", "org.kde.kwin.Scripting", "loadScript",
                              g_variant_new("(ss)", script.c_str(), plugin.c_str()), G_VARIANT_TYPE("(i)"), &why);
    if (!id_reply) return owner->report("KWin's scripting does not answer: " + why), false;
    gint32 id = -1;
    g_variant_get(id_reply, "(i)", &id);
    g_variant_unref(id_reply);
    // A negative id means KWin did not load the script.
    if (id < 0) return owner->report("KWin did not load the active window's script"), false;
    loaded = true;
    // KWin 5.27 puts each script under /Scripting/Script<id>, older ones under /<id>.
    for (const std::string& path : {"/Scripting/Script" + std::to_string(id), "/" + std::to_string(id)}) {
      // The first path on which run succeeds ends start() successfully.
      if (GVariant* r = call("org.kde.KWin", path.c_str(), "org.kde.kwin.Script", "run", nullptr, nullptr, nullptr)) {
        g_variant_unref(r);
        return true;
      }
    }
    return owner->report("KWin did not run the active window's script"), false;
  }

  // Also runs after start() failed part way; each step is guarded by what start() recorded.
  void finish() {
    if (loaded)
      if (GVariant* r = call("org.kde.KWin", "/Scripting", "org.kde.kwin.Scripting", "unloadScript",
                             g_variant_new("(s)", plugin.c_str()), nullptr, nullptr))
        g_variant_unref(r);
    if (!folder.empty()) {
      std::error_code ec;
      std::filesystem::remove_all(folder, ec);
    }
    if (object) g_dbus_connection_unregister_object(conn, object);
    if (conn) {
      g_dbus_connection_close_sync(conn, nullptr, nullptr);
      g_object_unref(conn);
    }
  }
};

// A pid of 0 means this process. loop_ is made in the body so own_pid_ is already set when KWin's
// first report arrives.
KWinFrontmostApp::KWinFrontmostApp(pid_t own_pid) : own_pid_(own_pid ? own_pid : getpid()) {
  loop_ = std::make_unique<Loop>(this);
}

// Joins the loop thread in the body, before any member is destroyed, since its callbacks lock mu_
// and write current_.
KWinFrontmostApp::~KWinFrontmostApp() { loop_.reset(); }

// Only the first reason is printed; later failures are silent.
void KWinFrontmostApp::report(const std::string& reason) {
  std::lock_guard lock(mu_);
  if (reported_) return;
  reported_ = true;
  std::fprintf(stderr, "%s: %s\n", kSource, reason.c_str());
}

// Example: a report carrying this process's pid clears the identifier. Otherwise the window class
// wins, and the desktop file name is used only when the class is empty.
void KWinFrontmostApp::activated(const std::string& window_class, const std::string& desktop_file, pid_t pid) {
  std::lock_guard lock(mu_);
  heard_ = true;
  if (pid == own_pid_) {
    current_.reset();
  } else if (!window_class.empty()) {
    current_ = window_class;
  } else if (!desktop_file.empty()) {
    current_ = desktop_file;
  } else {
    current_.reset();
  }
}

// True once KWin has reported at least once, even if that report carried no identifier.
bool KWinFrontmostApp::available() {
  std::lock_guard lock(mu_);
  return heard_;
}

std::optional<std::string> KWinFrontmostApp::identifier() {
  std::lock_guard lock(mu_);
  return current_;
}

}  // namespace velmoa::platform::linux_impl::kde
