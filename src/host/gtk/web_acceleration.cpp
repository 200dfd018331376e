#include "host/gtk/web_acceleration.h"

#include <epoxy/gl.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <cctype>
#include <filesystem>
#include <system_error>

namespace velmoa::host::gtk {

Result<AccelerationSetting> parse_acceleration_setting(std::string_view text) {
  if (text == "auto") return AccelerationSetting::Auto;
  if (text == "off") return AccelerationSetting::Off;
  if (text == "on") return AccelerationSetting::On;
  return err("web acceleration must be auto, off or on, not \"" + std::string(text) + "\"");
}

bool renderer_is_emulated(std::string_view renderer) {
  std::string lower(renderer);
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  for (std::string_view soft : {"llvmpipe", "softpipe", "swrast", "software rasterizer"})
    if (lower.find(soft) != std::string::npos) return true;
  return false;
}

AccelerationChoice choose_acceleration(AccelerationSetting setting, const std::optional<std::string>& renderer,
                                       bool graphics_device) {
  switch (setting) {
    case AccelerationSetting::Off:
      return {false, "web view: hardware acceleration off (asked for)"};
    case AccelerationSetting::On:
      return {true, "web view: hardware acceleration on (asked for)"};
    case AccelerationSetting::Auto:
      break;
  }
  if (!graphics_device) return {false, "web view: hardware acceleration off (no graphics device)"};
  if (!renderer) return {false, "web view: hardware acceleration off (no OpenGL)"};
  if (renderer_is_emulated(*renderer))
    return {false, "web view: hardware acceleration off (OpenGL renderer \"" + *renderer + "\" is emulated)"};
  return {true, "web view: hardware acceleration on (OpenGL renderer \"" + *renderer + "\")"};
}

bool has_graphics_device(const std::string& dev) {
  std::error_code ec;
  if (std::filesystem::exists(dev + "/nvidiactl", ec)) return true;
  for (std::filesystem::directory_iterator it(dev + "/dri", ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    if (name.starts_with("renderD") || name.starts_with("card")) return true;
  }
  return false;
}

std::vector<WebKitSwitch> webkit_switches_without_opengl(bool graphics_device) {
  std::vector<WebKitSwitch> out = {
      // no compositing: GTK's OpenGL is not tried
      {"WEBKIT_DISABLE_COMPOSITING_MODE", "1"},
      // frames in shared memory: no EGL display to learn of graphics buffers
      {"WEBKIT_DMABUF_RENDERER_FORCE_SHM", "1"},
      // and no OpenGL context to learn the driver's vendor (Debian's WebKit
      // asks, to keep NVIDIA's driver off graphics buffers)
      {"WEBKIT_FORCE_DMABUF_RENDERER", "1"},
  };
  // The page process's graphics device, which WebKit otherwise asks of an
  // EGL display: without a device there is none to give it.
  if (!graphics_device) out.push_back({"WEBKIT_WEB_RENDER_DEVICE_FILE", "/dev/null"});
  return out;
}

namespace {

// The entries put into the environment, "_NAME=VALUE" while off, with the
// first letter of their name; they live as long as the process, as putenv()
// wants.
struct Entry {
  std::unique_ptr<char[]> text;
  char first;
};
std::vector<Entry>& drawing_entries() {
  static std::vector<Entry> entries;
  return entries;
}

}  // namespace

void add_webkit_drawing_entries(bool graphics_device) {
  for (const auto& w : webkit_switches_without_opengl(graphics_device)) {
    if (std::getenv(w.name)) continue;
    std::string text = std::string(w.name) + "=" + w.value;
    Entry e{std::make_unique<char[]>(text.size() + 1), text[0]};
    std::memcpy(e.text.get(), text.c_str(), text.size() + 1);
    e.text[0] = '_';
    if (putenv(e.text.get()) == 0) drawing_entries().push_back(std::move(e));
  }
}

void with_webkit_drawing(bool hardware, const std::function<void()>& start) {
  if (!hardware)
    for (auto& e : drawing_entries()) e.text[0] = e.first;
  start();
  if (!hardware)
    for (auto& e : drawing_entries()) e.text[0] = '_';
}

std::optional<std::string> read_gl_renderer() {
  GtkWidget* probe = gtk_window_new(GTK_WINDOW_POPUP);
  gtk_widget_realize(probe);
  std::optional<std::string> renderer;
  GError* error = nullptr;
  GdkGLContext* gl = gdk_window_create_gl_context(gtk_widget_get_window(probe), &error);
  if (gl && gdk_gl_context_realize(gl, &error)) {
    gdk_gl_context_make_current(gl);
    if (const auto* name = reinterpret_cast<const char*>(glGetString(GL_RENDERER))) renderer = name;
    gdk_gl_context_clear_current();
  }
  if (error) g_error_free(error);
  if (gl) g_object_unref(gl);
  gtk_widget_destroy(probe);
  return renderer;
}

}  // namespace velmoa::host::gtk
