// How the desktop backend keeps its page alive: whether the web view
// composites with OpenGL, and when a page whose process ended is reloaded.
#include <gtest/gtest.h>

#include "host/gtk/web_acceleration.h"
#include "host/page/page_recovery.h"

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

}  // namespace
}  // namespace velmoa::host
