// How the desktop backend keeps its page alive: whether the web view
// composites with OpenGL, and when a page whose process ended is reloaded.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "host/gtk/web_acceleration.h"
#include "host/page/page_recovery.h"
#include "support/updater_fixture.h"

namespace velmoa::host {
namespace {

using gtk::AccelerationSetting;
using namespace std::chrono_literals;

TEST(WebAcceleration, EmulatedOpenGlTurnsCompositingOff) {
  struct Case {
    std::optional<std::string> renderer;
    bool hardware;
  };
  const Case cases[] = {
      {"llvmpipe (LLVM 15.0.6, 256 bits)", false},
      {"softpipe", false},
      {"Software Rasterizer", false},
      {"Mesa X11 swrast", false},
      {std::nullopt, false},
      {"Mesa Intel(R) UHD Graphics 620 (KBL GT2)", true},
      {"AMD Radeon RX 6600 (radeonsi, navi23, LLVM 15.0.6, DRM 3.49)", true},
  };
  for (const auto& c : cases) {
    auto choice = gtk::choose_acceleration(AccelerationSetting::Auto, c.renderer);
    EXPECT_EQ(choice.hardware, c.hardware) << c.renderer.value_or("(no OpenGL)");
    if (c.renderer) EXPECT_NE(choice.reason.find(*c.renderer), std::string::npos) << choice.reason;
  }
}

TEST(WebAcceleration, ASettingForcesEitherWay) {
  EXPECT_FALSE(gtk::choose_acceleration(AccelerationSetting::Off, "Mesa Intel(R) UHD Graphics 620").hardware);
  EXPECT_TRUE(gtk::choose_acceleration(AccelerationSetting::On, "llvmpipe (LLVM 15.0.6, 256 bits)").hardware);
  EXPECT_EQ(gtk::parse_acceleration_setting("off").value(), AccelerationSetting::Off);
  EXPECT_EQ(gtk::parse_acceleration_setting("auto").value(), AccelerationSetting::Auto);
  auto bad = gtk::parse_acceleration_setting("never");
  ASSERT_FALSE(bad.ok());
  EXPECT_NE(bad.error().find("\"never\""), std::string::npos);
}

// Without a graphics processor's device OpenGL can only be emulated: the
// renderer is not read (that would map the driver for good) and the view
// draws without it, unless the setting forces it on.
TEST(WebAcceleration, WithoutAGraphicsDeviceAutoStaysOff) {
  struct Case {
    std::vector<std::string> files;  // in the device folder; a trailing '/' is a folder
    bool device;
  };
  const Case cases[] = {
      {{}, false},
      {{"dri/"}, false},
      {{"dri/by-path/", "null"}, false},
      {{"dri/renderD128"}, true},
      {{"dri/card0"}, true},
      {{"nvidiactl"}, true},
  };
  for (const auto& c : cases) {
    testing::TempDir dev;
    for (const auto& f : c.files) {
      if (f.ends_with('/'))
        std::filesystem::create_directories(dev.path() / f);
      else
        testing::write_file(dev.path() / f, "");
    }
    EXPECT_EQ(gtk::has_graphics_device(dev.path().string()), c.device) << ::testing::PrintToString(c.files);
  }
  auto off = gtk::choose_acceleration(AccelerationSetting::Auto, std::nullopt, false);
  EXPECT_FALSE(off.hardware);
  EXPECT_NE(off.reason.find("no graphics device"), std::string::npos) << off.reason;
  EXPECT_TRUE(gtk::choose_acceleration(AccelerationSetting::On, std::nullopt, false).hardware);
}

TEST(PageRecovery, ReloadsUntilTheThirdEndWithinAMinute) {
  PageRecovery r;
  auto t0 = PageRecovery::Clock::time_point{} + 1h;
  EXPECT_TRUE(r.reload_after_end(t0));
  // Ends further apart than the window never add up.
  EXPECT_TRUE(r.reload_after_end(t0 + 61s));
  EXPECT_TRUE(r.reload_after_end(t0 + 122s));
  EXPECT_TRUE(r.reload_after_end(t0 + 150s));
  EXPECT_FALSE(r.reload_after_end(t0 + 160s));  // three within 60 s
  EXPECT_TRUE(r.given_up());
  EXPECT_FALSE(r.reload_after_end(t0 + 1h));  // and it stays given up
}

// A showing gives a page that was given up one more try: an end soon after
// gives up again at once, one after the ends have aged out of the window
// counts anew.
TEST(PageRecovery, OneMoreTryAfterGivingUp) {
  PageRecovery r;
  auto t0 = PageRecovery::Clock::time_point{} + 1h;
  for (auto at : {t0, t0 + 1s, t0 + 2s}) (void)r.reload_after_end(at);
  ASSERT_TRUE(r.given_up());
  r.try_once_more();
  EXPECT_FALSE(r.given_up());
  EXPECT_FALSE(r.reload_after_end(t0 + 10s));  // still three within the minute
  EXPECT_TRUE(r.given_up());

  r.try_once_more();
  EXPECT_TRUE(r.reload_after_end(t0 + 10min));  // the old ends have aged out
  EXPECT_TRUE(r.reload_after_end(t0 + 10min + 1s));
  EXPECT_FALSE(r.reload_after_end(t0 + 10min + 2s));
  EXPECT_TRUE(r.given_up());
}

}  // namespace
}  // namespace velmoa::host
