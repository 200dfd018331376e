#pragma once
// The desktop's tray (status icon area): icons registered under an id, each
// with a picture, a tooltip, a menu that opens on a right click, and
// callbacks for the menu's items and for the icon's own events.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/tray_overlay.h"
#include "util/result.h"

namespace velmoa::platform {

// A square picture, four bytes per pixel in the order A, R, G, B, rows from
// the top.
struct IconPixmap {
  int width = 0, height = 0;
  std::vector<std::uint8_t> argb;
};

// One menu row; an empty id is a separator.
struct TrayMenuEntry {
  std::string id;
  std::string text;
};

// The icon's place on the screen, in physical pixels.
struct IconRect {
  double x = 0, y = 0, width = 0, height = 0;
};

struct TrayIconEvent {
  enum class Kind : std::uint8_t { Click, DoubleClick, Enter, Move, Leave };
  enum class Button : std::uint8_t { Left, Right, Middle };
  enum class ButtonState : std::uint8_t { Up, Down };
  Kind kind = Kind::Click;
  Button button = Button::Left;
  ButtonState state = ButtonState::Up;
  IconRect rect;
  std::uint32_t time = 0;  // the input event's time, 0 when unknown
};

struct TrayIconDefinition {
  std::string id;
  std::vector<IconPixmap> image;  // the same picture at several sizes
  std::string tooltip;
  std::vector<TrayMenuEntry> menu;
  // Draws the icon with an overlay look, at the given size in pixels.
  std::function<IconPixmap(const OverlayLook&, int size)> paint;
  // Both run on the main thread.
  std::function<void(const std::string& item_id)> on_menu;
  std::function<void(const TrayIconEvent&)> on_icon;
};

// A registered icon. Its overlay (TrayOverlay::show) repaints it with the
// definition's paint function. Main thread only.
class TrayIcon : public TrayOverlay {
 public:
  virtual void set_visible(bool visible) = 0;
};

class TrayIcons {
 public:
  virtual ~TrayIcons() = default;
  // Main thread. Builds and registers the icon; an error when it cannot be
  // built or the id is taken.
  virtual Result<std::shared_ptr<TrayIcon>> build(TrayIconDefinition definition) = 0;
  virtual std::shared_ptr<TrayIcon> find(std::string_view id) const = 0;
};

}  // namespace velmoa::platform
