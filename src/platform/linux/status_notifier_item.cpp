/*
 * Serves each tray icon as a StatusNotifierItem on the session bus. SniTray::build gives every
 * icon its own bus name and a StatusNotifierItem. That item's start exports the item object and a
 * dbusmenu, owns the name, and watches for the watcher, registering with it whenever it appears.
 * Panels read properties through on_get and call methods through on_call. Menu activations reach
 * the definition through on_item, and clicks through icon_event, which turns a point into a
 * rectangle with icon_rect_at and the ScreenFacts. show and set_visible change the stored picture
 * or status and emit a signal so panels read it again.
 */
#include "platform/linux/status_notifier_item.h"

#include <gio/gio.h>
#include <libdbusmenu-glib/client.h>
#include <libdbusmenu-glib/menuitem.h>
#include <libdbusmenu-glib/server.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>

#include "util/threads.h"

namespace velmoa::platform::linux_impl {
namespace {

constexpr const char* kItemInterface = "org.kde.StatusNotifierItem";
constexpr const char* kIdProperty = "velmoa-item-id";

constexpr const char* kIntrospection = R"xml(<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="OverlayIconName" type="s" access="read"/>
    <property name="OverlayIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionIconName" type="s" access="read"/>
    <property name="AttentionIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionMovieName" type="s" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="IconAccessibleDesc" type="s" access="read"/>
    <property name="AttentionAccessibleDesc" type="s" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewAttentionIcon"/>
    <signal name="NewOverlayIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus"><arg name="status" type="s"/></signal>
  </interface>
</node>)xml";

// Builds the a(iiay) array, skipping any image whose byte count is not width × height × 4; a 22×22
// image must hold 1936 bytes. An empty vector gives an empty array, which is what the overlay,
// attention and tooltip pixmaps send.
GVariant* pixmaps_variant(const std::vector<IconPixmap>& images) {
  GVariantBuilder b;
  g_variant_builder_init(&b, G_VARIANT_TYPE("a(iiay)"));
  for (const auto& img : images) {
    if (img.width <= 0 || img.argb.size() != static_cast<std::size_t>(img.width) * img.height * 4) continue;
    GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, img.argb.data(), img.argb.size(), 1);
    g_variant_builder_add(&b, "(ii@ay)", img.width, img.height, bytes);
  }
  return g_variant_builder_end(&b);
}

}  // namespace

// Pointer x 1000, work-area top 0 and scale 2 give size 44 and bottom 48, so the rectangle is x
// 978, y 0, 44 wide and 48 high. With a work-area top of 32 the height is 32 instead. A zero,
// negative or NaN scale counts as 1.
IconRect icon_rect_at(ScreenFacts::Point at, int work_area_top, double scale) {
  if (!(scale > 0)) scale = 1;
  const double size = 22 * scale;
  const double bottom = work_area_top > 0 ? work_area_top : 24 * scale;
  return IconRect{at.x - size / 2, 0, size, bottom};
}

bool watcher_present(GDBusConnection* bus) {
  if (!bus) return false;
  GError* error = nullptr;
  // The same NameHasOwner question with a 2000 ms timeout. Any failure, a timeout included, frees
  // the error and answers false.
  GVariant* r = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                            "org.freedesktop.DBus", "NameHasOwner", g_variant_new("(s)", kWatcherName),
                                            G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, &error);
  if (!r) {
    g_error_free(error);
    return false;
  }
  gboolean has = FALSE;
  g_variant_get(r, "(b)", &has);
  g_variant_unref(r);
  return has;
}

class StatusNotifierItem : public TrayIcon {
 public:
  // Takes its own reference on the bus, released in the destructor, so the connection stays valid
  // for the item's whole life whatever the tray does with its own. image_ starts as the
  // definition's still picture until show paints one.
  StatusNotifierItem(TrayIconDefinition definition, std::shared_ptr<ScreenFacts> screen, GDBusConnection* bus, std::string name)
      : definition_(std::move(definition)), screen_(std::move(screen)), bus_(G_DBUS_CONNECTION(g_object_ref(bus))),
        name_(std::move(name)), image_(definition_.image) {}

  // Undoes start: the watch and the name first, then the exported object and the menu. bus_ is
  // released last because unregistering the object still uses it.
  ~StatusNotifierItem() override {
    if (watch_) g_bus_unwatch_name(watch_);
    if (own_) g_bus_unown_name(own_);
    if (object_) g_dbus_connection_unregister_object(bus_, object_);
    if (menu_server_) g_object_unref(menu_server_);
    if (menu_root_) g_object_unref(menu_root_);
    g_object_unref(bus_);
  }

  Status start() {
    GError* error = nullptr;
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kIntrospection, &error);
    if (!node) return fail(error);
    // The vtable lives for the whole program, so it outlasts every registration that points at it.
    // `this` is the user data that each on_call and on_get receives.
    static const GDBusInterfaceVTable vtable = {&StatusNotifierItem::on_call, &StatusNotifierItem::on_get, nullptr, {}};
    object_ = g_dbus_connection_register_object(bus_, kItemPath, node->interfaces[0], &vtable, this, nullptr, &error);
    g_dbus_node_info_unref(node);
    if (!object_) return fail(error);
    // The menu is exported before the name is owned or any watcher is told, so a panel reading
    // Menu finds it there.
    build_menu();
    // The name is ours for good; registration follows the watcher.
    own_ = g_bus_own_name_on_connection(bus_, name_.c_str(), G_BUS_NAME_OWNER_FLAGS_NONE, nullptr, nullptr, nullptr,
                                        nullptr);
    // The appeared callback runs for a watcher already present as well as for each later owner,
    // and every run registers the item again. No vanished handler is needed, since the next
    // watcher brings the next registration.
    watch_ = g_bus_watch_name_on_connection(bus_, kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                            &StatusNotifierItem::on_watcher_appeared, nullptr, this, nullptr);
    // Success means only that the object is exported. Owning the name and registering with a
    // watcher finish later and report nothing here.
    return {};
  }

  void show(const OverlayLook& look) override {
    VELMOA_MAIN_THREAD_ONLY();
    if (!definition_.paint) return;
    // Without a paint function the stored picture stays as it is. NewIcon makes panels read
    // IconPixmap again through on_get.
    image_ = {definition_.paint(look, 22), definition_.paint(look, 44)};
    emit("NewIcon", nullptr);
  }

  void set_visible(bool visible) override {
    VELMOA_MAIN_THREAD_ONLY();
    status_ = visible ? "Active" : "Passive";
    // Becoming visible also registers again with the watcher; hiding keeps the registration and
    // only changes Status.
    emit("NewStatus", g_variant_new("(s)", status_.c_str()));
    if (visible) register_with_watcher();
  }

 private:
  // Takes ownership of the error and frees it; a null error still yields a message.
  static Status fail(GError* error) {
    std::string text = error ? error->message : "unknown error";
    if (error) g_error_free(error);
    return err("tray icon: " + text);
  }

  void build_menu() {
    menu_server_ = dbusmenu_server_new(kMenuPath);
    menu_root_ = dbusmenu_menuitem_new();
    for (const auto& entry : definition_.menu) {
      DbusmenuMenuitem* item = dbusmenu_menuitem_new();
      // An entry with an empty id becomes a separator, with no label and no handler.
      if (entry.id.empty()) {
        dbusmenu_menuitem_property_set(item, DBUSMENU_MENUITEM_PROP_TYPE, DBUSMENU_CLIENT_TYPES_SEPARATOR);
      } else {
        dbusmenu_menuitem_property_set(item, DBUSMENU_MENUITEM_PROP_LABEL, entry.text.c_str());
        // A copy of the id is stored on the menu item and freed with it, so on_item can read it
        // back.
        g_object_set_data_full(G_OBJECT(item), kIdProperty, g_strdup(entry.id.c_str()), g_free);
        g_signal_connect(item, DBUSMENU_MENUITEM_SIGNAL_ITEM_ACTIVATED, G_CALLBACK(&StatusNotifierItem::on_item),
                         this);
      }
      dbusmenu_menuitem_child_append(menu_root_, item);
      // The loop's reference is released; from here on the root holds the item.
      g_object_unref(item);
    }
    // The menu opening is the icon's right click: the pointer tells where.
    g_signal_connect(menu_root_, DBUSMENU_MENUITEM_SIGNAL_ABOUT_TO_SHOW, G_CALLBACK(&StatusNotifierItem::on_menu_opens),
                     this);
    dbusmenu_server_set_root(menu_server_, menu_root_);
  }

  // The item registers by its object path, so the watcher takes it by this
  // connection and that path. Registered by the well-known name, GNOME's
  // tray extension also watches that name, and when the name's appearance
  // reaches it after the item's properties it forgets the Id and the Menu it
  // has read and fails its read of them again: the icon never shows, or the
  // item is dropped.
  void register_with_watcher() {
    // Asynchronous with the default timeout. The reply goes to on_registered with null user data,
    // so the callback never touches the item, even one destroyed meanwhile.
    g_dbus_connection_call(bus_, kWatcherName, "/StatusNotifierWatcher", kWatcherName, "RegisterStatusNotifierItem",
                           g_variant_new("(s)", kItemPath), nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
                           &StatusNotifierItem::on_registered, nullptr);
  }

  static void on_registered(GObject* source, GAsyncResult* res, gpointer) {
    GError* error = nullptr;
    GVariant* r = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), res, &error);
    if (r) {
      g_variant_unref(r);
    } else {
      // A failure is only logged. The item registers again when a watcher next appears or
      // set_visible(true) is called.
      std::fprintf(stderr, "tray icon: registration failed: %s\n", error->message);
      g_error_free(error);
    }
  }

  static void on_watcher_appeared(GDBusConnection*, const gchar*, const gchar*, gpointer self) {
    static_cast<StatusNotifierItem*>(self)->register_with_watcher();
  }

  void emit(const char* signal, GVariant* args) {
    // A null destination broadcasts the signal rather than sending it to one peer.
    g_dbus_connection_emit_signal(bus_, nullptr, kItemPath, kItemInterface, signal, args, nullptr);
  }

  void icon_event(TrayIconEvent::Button button, std::optional<ScreenFacts::Point> at) {
    if (!definition_.on_icon) return;
    // Method calls bring coordinates; the menu's opening brings none, so the pointer is read then.
    if (!at && screen_) at = screen_->pointer();
    // Nowhere known (a menu opened where the pointer cannot be read): the
    // icon's last rectangle stays as it was.
    if (!at) return;
    TrayIconEvent ev;
    ev.kind = TrayIconEvent::Kind::Click;
    ev.button = button;
    ev.state = TrayIconEvent::ButtonState::Up;
    // Without ScreenFacts the scale is 1 and the work-area top 0, so icon_rect_at falls back to a
    // 24-point panel edge.
    double scale = screen_ ? screen_->scale() : 1;
    ev.rect = icon_rect_at(*at, screen_ ? screen_->work_area_top() : 0, scale);
    definition_.on_icon(ev);
  }

  static void on_item(DbusmenuMenuitem* item, guint, gpointer self) {
    auto* me = static_cast<StatusNotifierItem*>(self);
    const char* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), kIdProperty));
    // Separators carry no id and are ignored. So is every activation when the definition has no
    // menu handler.
    if (id && me->definition_.on_menu) me->definition_.on_menu(id);
  }

  static gboolean on_menu_opens(DbusmenuMenuitem*, gpointer self) {
    static_cast<StatusNotifierItem*>(self)->icon_event(TrayIconEvent::Button::Right, std::nullopt);
    return FALSE;  // the layout does not change
  }

  static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                      GVariant* params, GDBusMethodInvocation* invocation, gpointer self) {
    auto* me = static_cast<StatusNotifierItem*>(self);
    std::string m = method;
    // Every method gets an empty reply at once, before the event is handled. Scroll is
    // acknowledged and otherwise ignored.
    g_dbus_method_invocation_return_value(invocation, nullptr);
    if (m == "Scroll") return;
    gint x = 0, y = 0;
    // The three remaining methods all take (ii), the point the panel reports for the click.
    g_variant_get(params, "(ii)", &x, &y);
    ScreenFacts::Point at{x, y};
    if (m == "Activate")
      me->icon_event(TrayIconEvent::Button::Left, at);
    else if (m == "SecondaryActivate")
      me->icon_event(TrayIconEvent::Button::Middle, at);
    else if (m == "ContextMenu")
      me->icon_event(TrayIconEvent::Button::Right, at);
  }

  static GVariant* on_get(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* property, GError**,
                          gpointer self) {
    auto* me = static_cast<StatusNotifierItem*>(self);
    std::string p = property;
    // Each property is answered from fixed text or the item's current fields, so changes made by
    // show or set_visible appear on the next read.
    if (p == "Category") return g_variant_new_string("ApplicationStatus");
    if (p == "Id") return g_variant_new_string(me->definition_.id.c_str());
    if (p == "Title") return g_variant_new_string(kTitle);
    if (p == "Status") return g_variant_new_string(me->status_.c_str());
    if (p == "WindowId") return g_variant_new_int32(0);
    if (p == "IconPixmap") return pixmaps_variant(me->image_);
    if (p == "OverlayIconPixmap" || p == "AttentionIconPixmap") return pixmaps_variant({});
    if (p == "ToolTip") {
      GVariant* none = pixmaps_variant({});
      // The tooltip has no icon name, no pixmaps and an empty last string; the definition's
      // tooltip fills the third field.
      return g_variant_new("(s@a(iiay)ss)", "", none, me->definition_.tooltip.c_str(), "");
    }
    // What a screen reader says for the icon, in its usual look and in its
    // attention look (the tray's own description of the icon).
    if (p == "IconAccessibleDesc") return g_variant_new_string(kTitle);
    if (p == "AttentionAccessibleDesc") return g_variant_new_string(kAttentionDescription);
    if (p == "ItemIsMenu") return g_variant_new_boolean(FALSE);
    if (p == "Menu") return g_variant_new_object_path(kMenuPath);
    return g_variant_new_string("");  // the icon names: the pixmaps are the picture
  }

  static constexpr const char* kTitle = "Velmoa";
  static constexpr const char* kAttentionDescription = "Velmoa, a reminder waits";

  TrayIconDefinition definition_;
  std::shared_ptr<ScreenFacts> screen_;
  GDBusConnection* bus_;
  std::string name_;
  // The picture served as IconPixmap; show replaces it.
  std::vector<IconPixmap> image_;
  // Served as Status, either "Active" or "Passive"; a new item starts Active.
  std::string status_ = "Active";
  // Zero means not exported, not owned, not watched; the destructor skips each one that is zero.
  guint object_ = 0, own_ = 0, watch_ = 0;
  DbusmenuServer* menu_server_ = nullptr;
  DbusmenuMenuitem* menu_root_ = nullptr;
};

// Takes a reference on a given bus, or opens the default session bus. When that fails bus_ stays
// null and every build reports it.
SniTray::SniTray(std::shared_ptr<ScreenFacts> screen, GDBusConnection* bus) : screen_(std::move(screen)) {
  if (bus) {
    bus_ = G_DBUS_CONNECTION(g_object_ref(bus));
  } else {
    bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  }
}

// The map's hold on the items is dropped before the tray's bus reference. Each item keeps its own
// bus reference, and an item still shared elsewhere lives on.
SniTray::~SniTray() {
  icons_.clear();
  if (bus_) g_object_unref(bus_);
}

Result<std::shared_ptr<TrayIcon>> SniTray::build(TrayIconDefinition definition) {
  VELMOA_MAIN_THREAD_ONLY();
  if (!bus_) return err("tray icon: no session bus");
  // Ids are unique within the tray; a repeated id is refused before anything is exported.
  if (icons_.count(definition.id)) return err("tray icon: the id '" + definition.id + "' is taken");
  // The name the watcher expects: one per item of this process.
  std::string name = "org.kde.StatusNotifierItem-" + std::to_string(getpid()) + "-" + std::to_string(next_++);
  // The id is copied here because the definition is moved into the item on the next line.
  std::string id = definition.id;
  auto item = std::make_shared<StatusNotifierItem>(std::move(definition), screen_, bus_, name);
  // A failed start drops the item at once, its destructor undoing whatever was registered, and the
  // map keeps nothing.
  if (auto started = item->start(); !started) return err(started.error());
  icons_.emplace(id, item);
  return std::shared_ptr<TrayIcon>(item);
}

std::shared_ptr<TrayIcon> SniTray::find(std::string_view id) const {
  // The transparent comparator lets a string_view search the map without building a string.
  auto it = icons_.find(id);
  return it == icons_.end() ? nullptr : it->second;
}

}  // namespace velmoa::platform::linux_impl
