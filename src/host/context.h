#pragma once
// The application context the host needs before it can start: configuration,
// package information, the window definition, plug-in settings and the pages'
// assets, which the kernel carries without reading them.
#include <cstdint>
#include <string>
#include <vector>

#include "util/json.h"

namespace velmoa::host {

class AssetTable;  // the page bridge's (host/page/assets.h)

struct SemVer {
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::string pre, build;
  std::string text() const;
};

struct WindowConfig {
  std::string label = "main";
  std::string url = "index.html";
  std::string title;
  double width = 800, height = 600;
  bool resizable = true;
  bool decorations = true;
  bool transparent = false;
  bool visible = true;
  bool always_on_top = false;
  bool create = true;
  bool focus = true;
  bool shadow = true;
  bool visible_on_all_workspaces = false;
  bool skip_taskbar = false;
  bool maximizable = true, minimizable = true, closable = true;
};

struct PackageInfo {
  std::string name;
  SemVer version;
  std::string authors;
  std::string description;
};

struct AppContext {
  std::string product_name;
  std::string version;
  std::string identifier;
  PackageInfo package;
  std::vector<std::uint8_t> default_window_icon;  // 32 x 32 RGBA
  std::vector<WindowConfig> windows;
  OrderedJson plugins = OrderedJson::object();
  const AssetTable* assets = nullptr;

  const WindowConfig* window(const std::string& label) const {
    for (const auto& w : windows)
      if (w.label == label) return &w;
    return nullptr;
  }
};

}  // namespace velmoa::host
