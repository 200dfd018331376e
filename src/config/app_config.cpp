/*
 * Assembles the compiled-in application context the host starts from: product identity, a package
 * record whose version is parsed from the build version, one main window and the updater plugin
 * settings. Compile-time checks reject a build whose version is not three dot-separated digit
 * groups, or whose window label is empty or holds a glob character. parse_semver cuts off
 * "+build", then "-pre", and then reads the three numeric parts. build_context throws when the
 * version does not parse.
 */
#include "config/app_config.h"

#include <charconv>
#include <stdexcept>

#include "build_settings.h"

namespace velmoa::config::app_config {
namespace {

// Compile-time checks of the values that must parse.
constexpr bool is_plain_version(std::string_view v) {
  // Counts the dots that follow at least one digit. "1.2.3" ends with digit true and parts 2.
  // "1..2" and ".1.2" fail at a dot with no digit before it, and "1.2." fails because it must end
  // on a digit.
  int parts = 0;
  bool digit = false;
  for (char c : v) {
    if (c >= '0' && c <= '9') {
      digit = true;
    } else if (c == '.' && digit) {
      ++parts;
      digit = false;
    } else {
      return false;
    }
  }
  return digit && parts == 2;
}
// Suffixes such as "1.2.3-rc" fail here because '-' is neither a digit nor a dot, even though
// parse_semver accepts them.
static_assert(is_plain_version(kVersion), "the version must be a semantic version");
static_assert(!kMainWindow.empty() && kMainWindow.find_first_of("*?[]") == std::string_view::npos,
              "the window label must be a plain window pattern");

// Accepts plain decimal only. Empty text and leading zeros such as "07" fail, while "0" alone
// passes. from_chars must consume every character and fit in 64 bits, so "1x" is rejected.
bool parse_number(std::string_view s, std::uint64_t& out) {
  if (s.empty() || (s.size() > 1 && s[0] == '0')) return false;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return ec == std::errc() && p == s.data() + s.size();
}

// Each pixel centre is tested against a circle of radius 15 around the image centre. Pixels inside
// get one fixed opaque colour, and all others stay zero, that is, fully transparent.
std::vector<std::uint8_t> make_window_icon() {
  // 32 x 32 RGBA: a soft teal disc, opaque in the middle, clear corners.
  std::vector<std::uint8_t> px(32 * 32 * 4, 0);
  for (int y = 0; y < 32; ++y) {
    for (int x = 0; x < 32; ++x) {
      // The 0.5 offset measures from the pixel centre, so pixels (15,15) and (16,16) both lie 0.5
      // by 0.5 from the middle and the disc stays symmetric.
      double dx = x + 0.5 - 16, dy = y + 0.5 - 16;
      double d = dx * dx + dy * dy;
      std::uint8_t* p = &px[(y * 32 + x) * 4];
      if (d <= 15.0 * 15.0) {
        p[0] = 0x5f;
        p[1] = 0xc9;
        p[2] = 0xbf;
        p[3] = 0xff;
      }
    }
  }
  return px;
}

}  // namespace

bool parse_semver(std::string_view text, host::SemVer& out) {
  host::SemVer v;
  std::string_view core = text;
  // Build metadata is cut first, so a '-' inside it, as in "1.2.3+build-7", is not taken for a
  // pre-release. For "1.2.3-rc.1+b5" the build is "b5", pre is "rc.1" and the core is "1.2.3".
  if (auto plus = core.find('+'); plus != std::string_view::npos) {
    v.build = std::string(core.substr(plus + 1));
    if (v.build.empty()) return false;
    core = core.substr(0, plus);
  }
  if (auto dash = core.find('-'); dash != std::string_view::npos) {
    v.pre = std::string(core.substr(dash + 1));
    if (v.pre.empty()) return false;
    core = core.substr(0, dash);
  }
  auto d1 = core.find('.');
  if (d1 == std::string_view::npos) return false;
  auto d2 = core.find('.', d1 + 1);
  if (d2 == std::string_view::npos) return false;
  if (!parse_number(core.substr(0, d1), v.major) || !parse_number(core.substr(d1 + 1, d2 - d1 - 1), v.minor) ||
      !parse_number(core.substr(d2 + 1), v.patch))
    return false;
  // out is written only on success, so a failed parse leaves the caller's value untouched.
  out = v;
  return true;
}

std::string_view update_endpoint() { return build::kUpdateEndpoint; }
std::string_view update_pubkey() { return build::kUpdatePubkey; }

host::AppContext build_context() {
  host::AppContext c;
  c.product_name = std::string(kProductName);
  c.version = std::string(kVersion);
  c.identifier = std::string(kIdentifier);
  c.package.name = "Velmoa";
  // An unparsable version ends context building with an exception instead of leaving a default
  // version in the package.
  if (!parse_semver(kVersion, c.package.version)) throw std::runtime_error("invalid package version");
  c.package.authors = "Mira Talvik";
  c.package.description = "A privacy-first breathing and mindfulness app for the Linux desktop.";
  c.default_window_icon = make_window_icon();

  host::WindowConfig w;
  w.label = std::string(kMainWindow);
  w.url = "index.html";
  w.title = "Velmoa";
  w.width = 460;
  w.height = 640;
  w.resizable = false;
  w.decorations = false;
  w.transparent = true;
  // visible is false, so the window is created hidden.
  w.visible = false;
  w.always_on_top = true;
  c.windows.push_back(w);

  // OrderedJson keeps keys in insertion order, so the updater section lists endpoints before
  // pubkey.
  c.plugins = OrderedJson::object();
  c.plugins["updater"] = OrderedJson::object();
  c.plugins["updater"]["endpoints"] = OrderedJson::array({std::string(build::kUpdateEndpoint)});
  c.plugins["updater"]["pubkey"] = std::string(build::kUpdatePubkey);
  return c;
}

}  // namespace velmoa::config::app_config
