/*
 * Decides whether the web view may composite with OpenGL. The setting text is parsed first.
 * choose_acceleration then honours an explicit off or on, and under auto turns acceleration off
 * when there is no graphics device, no renderer string, or an emulated one. has_graphics_device
 * only looks at the device folder, while read_gl_renderer makes a throwaway GL context to read the
 * renderer name.
 */
#include "host/gtk/web_acceleration.h"

#include <epoxy/gl.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <system_error>

namespace velmoa::host::gtk {

Result<AccelerationSetting> parse_acceleration_setting(std::string_view text) {
  // Matching is exact and case-sensitive: "Auto" or " on" is an error that quotes the text.
  if (text == "auto") return AccelerationSetting::Auto;
  if (text == "off") return AccelerationSetting::Off;
  if (text == "on") return AccelerationSetting::On;
  return err("web acceleration must be auto, off or on, not \"" + std::string(text) + "\"");
}

bool renderer_is_emulated(std::string_view renderer) {
  std::string lower(renderer);
  // Lowercased through unsigned char, since std::tolower on a negative char is undefined;
  // "LLVMpipe (LLVM 15.0.7)" then matches "llvmpipe".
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
  // The device is checked before the renderer: without one, any renderer could only be emulated.
  if (!graphics_device) return {false, "web view: hardware acceleration off (no graphics device)"};
  if (!renderer) return {false, "web view: hardware acceleration off (no OpenGL)"};
  if (renderer_is_emulated(*renderer))
    return {false, "web view: hardware acceleration off (OpenGL renderer \"" + *renderer + "\" is emulated)"};
  return {true, "web view: hardware acceleration on (OpenGL renderer \"" + *renderer + "\")"};
}

bool has_graphics_device(const std::string& dev) {
  std::error_code ec;
  if (std::filesystem::exists(dev + "/nvidiactl", ec)) return true;
  // A missing or unreadable dri folder sets ec, and the loop ends with false; an error
  // mid-iteration stops it too. Any entry named like renderD128 or card0 counts.
  for (std::filesystem::directory_iterator it(dev + "/dri", ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    if (name.starts_with("renderD") || name.starts_with("card")) return true;
  }
  return false;
}

std::optional<std::string> read_gl_renderer() {
  GtkWidget* probe = gtk_window_new(GTK_WINDOW_POPUP);
  // Realized but never shown, so a GdkWindow exists for the GL context without anything appearing
  // on screen.
  gtk_widget_realize(probe);
  std::optional<std::string> renderer;
  GError* error = nullptr;
  GdkGLContext* gl = gdk_window_create_gl_context(gtk_widget_get_window(probe), &error);
  if (gl && gdk_gl_context_realize(gl, &error)) {
    gdk_gl_context_make_current(gl);
    if (const auto* name = reinterpret_cast<const char*>(glGetString(GL_RENDERER))) renderer = name;
    gdk_gl_context_clear_current();
  }
  // Either the context creation or its realize may have set the error; it is freed once here.
  if (error) g_error_free(error);
  if (gl) g_object_unref(gl);
  gtk_widget_destroy(probe);
  return renderer;
}

}  // namespace velmoa::host::gtk
