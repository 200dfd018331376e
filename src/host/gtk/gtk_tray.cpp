/*
 * Gives the GTK backend its tray. make_tray chooses a StatusNotifierItem when the session bus has
 * a watcher, a GtkStatusIcon when only an XEmbed tray runs, and otherwise the item, which
 * registers later. Each StatusIcon owns its GtkStatusIcon and a menu built once from the
 * definition, and its clicks and menu rows reach the definition's on_icon and on_menu.
 * StatusIconTray keeps the icons by id for find.
 */
#include "host/gtk/gtk_tray.h"

#include <gtk/gtk.h>

#include <algorithm>
#include <cstdio>
#include <map>

#include "platform/linux/status_notifier_item.h"
#include "platform/linux/x11/x11_screen_facts.h"
#include "util/threads.h"

// GtkStatusIcon and gtk_menu_popup are deprecated in GTK 3, and this pair of macros silences those
// warnings up to the file's end.
G_GNUC_BEGIN_IGNORE_DEPRECATIONS

namespace velmoa::host::gtk {
namespace {

using platform::IconPixmap;
using platform::TrayIconEvent;

// A GdkPixbuf (R, G, B, A bytes) from an A, R, G, B picture.
GdkPixbuf* to_pixbuf(const IconPixmap& img) {
  GdkPixbuf* pb = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, img.width, img.height);
  guchar* dst = gdk_pixbuf_get_pixels(pb);
  // Pixbuf rows may be padded past width * 4 bytes, so each destination row starts at y * stride,
  // while the source rows are packed.
  int stride = gdk_pixbuf_get_rowstride(pb);
  for (int y = 0; y < img.height; ++y)
    for (int x = 0; x < img.width; ++x) {
      const std::uint8_t* s = &img.argb[(static_cast<std::size_t>(y) * img.width + x) * 4];
      guchar* d = dst + y * stride + x * 4;
      // Each pixel moves from A, R, G, B to R, G, B, A: source bytes 0x80, 0xFF, 0x00, 0x00 become
      // 0xFF, 0x00, 0x00, 0x80.
      d[0] = s[1];
      d[1] = s[2];
      d[2] = s[3];
      d[3] = s[0];
    }
  return pb;
}

// The XEmbed icon: the tray tells its geometry, which is the rectangle.
class StatusIcon : public platform::TrayIcon {
 public:
  explicit StatusIcon(platform::TrayIconDefinition definition) : definition_(std::move(definition)) {
    icon_ = gtk_status_icon_new();
    set_image(definition_.image);
    gtk_status_icon_set_tooltip_text(icon_, definition_.tooltip.c_str());
    gtk_status_icon_set_title(icon_, "Velmoa");
    menu_ = gtk_menu_new();
    // The sink takes the floating reference, so the menu lives until the destructor's unref even
    // though no widget holds it.
    g_object_ref_sink(menu_);
    for (const auto& entry : definition_.menu) {
      // An entry with an empty id is a separator and gets neither an id nor a handler.
      GtkWidget* row = entry.id.empty() ? gtk_separator_menu_item_new() : gtk_menu_item_new_with_label(entry.text.c_str());
      if (!entry.id.empty()) {
        // The copied id lives on the row and is freed with it, and on_item reads it back.
        g_object_set_data_full(G_OBJECT(row), "velmoa-item-id", g_strdup(entry.id.c_str()), g_free);
        g_signal_connect(row, "activate", G_CALLBACK(&StatusIcon::on_item), this);
      }
      gtk_menu_shell_append(GTK_MENU_SHELL(menu_), row);
    }
    gtk_widget_show_all(menu_);
    g_signal_connect(icon_, "button-release-event", G_CALLBACK(&StatusIcon::on_release), this);
    g_signal_connect(icon_, "popup-menu", G_CALLBACK(&StatusIcon::on_popup), this);
  }
  ~StatusIcon() override {
    // After this, no handler still points at this object once it is freed.
    g_signal_handlers_disconnect_by_data(icon_, this);
    g_object_unref(icon_);
    gtk_widget_destroy(menu_);
    g_object_unref(menu_);
  }

  void show(const platform::OverlayLook& look) override {
    VELMOA_MAIN_THREAD_ONLY();
    // Without a paint function the picture stays the definition's image. With one, pictures are
    // painted at 22 and 44, and set_image keeps the wider.
    if (definition_.paint) set_image({definition_.paint(look, 22), definition_.paint(look, 44)});
  }
  void set_visible(bool visible) override {
    VELMOA_MAIN_THREAD_ONLY();
    gtk_status_icon_set_visible(icon_, visible);
  }

 private:
  void set_image(const std::vector<IconPixmap>& images) {
    if (images.empty()) return;
    // The largest picture; the tray scales it to its size.
    const IconPixmap* best = &images.front();
    for (const auto& img : images)
      if (img.width > best->width) best = &img;
    GdkPixbuf* pb = to_pixbuf(*best);
    gtk_status_icon_set_from_pixbuf(icon_, pb);
    g_object_unref(pb);
  }

  void event(TrayIconEvent::Button button, guint32 time) {
    if (!definition_.on_icon) return;
    TrayIconEvent ev;
    ev.button = button;
    ev.time = time;
    GdkRectangle area{};
    GdkScreen* screen = nullptr;
    // When the tray gives no geometry, the event goes out with the rectangle left at its default.
    if (gtk_status_icon_get_geometry(icon_, &screen, &area, nullptr)) {
      // GTK reports logical pixels; the rectangle is in physical ones.
      int scale = screen ? std::max(1, gdk_window_get_scale_factor(gdk_screen_get_root_window(screen))) : 1;
      // For example, a 24 by 24 icon at logical 10, 0 on a root window of scale 2 becomes 20, 0,
      // 48, 48.
      ev.rect = {double(area.x) * scale, double(area.y) * scale, double(area.width) * scale,
                 double(area.height) * scale};
    }
    definition_.on_icon(ev);
  }

  static gboolean on_release(GtkStatusIcon*, GdkEventButton* e, gpointer self) {
    auto* me = static_cast<StatusIcon*>(self);
    // Only buttons 1 and 2 become events here, because the right button arrives through
    // popup-menu. FALSE lets GTK's other handlers see the release.
    if (e->button == 1) me->event(TrayIconEvent::Button::Left, e->time);
    if (e->button == 2) me->event(TrayIconEvent::Button::Middle, e->time);
    return FALSE;
  }

  static void on_popup(GtkStatusIcon*, guint button, guint time, gpointer self) {
    auto* me = static_cast<StatusIcon*>(self);
    // The right-button event goes out first, and then the menu opens beside the icon with the
    // click's button and time.
    me->event(TrayIconEvent::Button::Right, time);
    gtk_menu_popup(GTK_MENU(me->menu_), nullptr, nullptr, gtk_status_icon_position_menu, me->icon_, button, time);
  }

  static void on_item(GtkMenuItem* row, gpointer self) {
    auto* me = static_cast<StatusIcon*>(self);
    const char* id = static_cast<const char*>(g_object_get_data(G_OBJECT(row), "velmoa-item-id"));
    // A row without an id, or a definition without on_menu, drops the choice.
    if (id && me->definition_.on_menu) me->definition_.on_menu(id);
  }

  platform::TrayIconDefinition definition_;
  GtkStatusIcon* icon_ = nullptr;
  GtkWidget* menu_ = nullptr;
};

class StatusIconTray : public platform::TrayIcons {
 public:
  Result<std::shared_ptr<platform::TrayIcon>> build(platform::TrayIconDefinition definition) override {
    VELMOA_MAIN_THREAD_ONLY();
    // Ids are unique: a second build with a taken id fails and leaves the first icon in place.
    if (icons_.count(definition.id)) return err("tray icon: the id '" + definition.id + "' is taken");
    std::string id = definition.id;
    auto icon = std::make_shared<StatusIcon>(std::move(definition));
    icons_.emplace(id, icon);
    return std::shared_ptr<platform::TrayIcon>(icon);
  }
  std::shared_ptr<platform::TrayIcon> find(std::string_view id) const override {
    auto it = icons_.find(id);
    return it == icons_.end() ? nullptr : it->second;
  }

 private:
  std::map<std::string, std::shared_ptr<StatusIcon>, std::less<>> icons_;
};

}  // namespace

std::shared_ptr<platform::TrayIcons> make_tray() {
  auto screen = std::make_shared<platform::linux_impl::X11ScreenFacts>();
  auto sni = std::make_shared<platform::linux_impl::SniTray>(screen);
  // Without a session bus no tray is returned at all, even where an XEmbed tray runs.
  if (!sni->bus()) {
    std::fputs("no session bus: Velmoa runs without a tray icon\n", stderr);
    return nullptr;
  }
  if (platform::linux_impl::watcher_present(sni->bus())) return sni;
  // The item wins over XEmbed, so the status icon is used only when no watcher exists but an
  // XEmbed manager does.
  if (screen->xembed_tray_present()) return std::make_shared<StatusIconTray>();
  std::fputs("no system tray is running: the tray icon appears once one starts\n", stderr);
  return sni;
}

}  // namespace velmoa::host::gtk

G_GNUC_END_IGNORE_DEPRECATIONS
