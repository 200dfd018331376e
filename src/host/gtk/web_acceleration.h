#pragma once
// Whether the web view composites its pages with OpenGL. Where OpenGL is only
// emulated on the processor (Mesa's llvmpipe, softpipe or swrast) compositing
// costs several cores and has brought the page process down, so the view then
// draws without it; a real graphics processor keeps the web view's default.
#include <optional>
#include <string>
#include <string_view>

#include "util/result.h"

namespace velmoa::host::gtk {

// What the build setting or the command line asks for.
enum class AccelerationSetting { Auto, Off, On };

// "auto", "off" or "on".
Result<AccelerationSetting> parse_acceleration_setting(std::string_view text);

struct AccelerationChoice {
  bool hardware = false;  // false: the web view never composites with OpenGL
  std::string reason;     // one line for standard error
};

// True for the renderer names of OpenGL emulated on the processor.
bool renderer_is_emulated(std::string_view renderer);

// renderer: the OpenGL renderer string, or none when there is no OpenGL;
// graphics_device: whether the machine has a graphics processor's device at
// all (without one OpenGL can only be emulated, and the renderer is not read).
AccelerationChoice choose_acceleration(AccelerationSetting setting, const std::optional<std::string>& renderer,
                                       bool graphics_device = true);

// Whether the device folder (normally /dev) holds a graphics processor's
// device: a DRM node in dri/ or NVIDIA's control device. Without one, OpenGL
// is at best Mesa's emulation. Reading the renderer maps the driver into the
// process for good (libLLVM, which Mesa's drivers load, is never unloaded:
// 8 MB of the process's own memory and 26 MB PSS on Debian 12), so the
// renderer is read only where a device may give a real one.
bool has_graphics_device(const std::string& dev = "/dev");

// The renderer string of an OpenGL context made on the default display; none
// when no context can be made. Main thread, after GTK is initialised.
std::optional<std::string> read_gl_renderer();

}  // namespace velmoa::host::gtk
