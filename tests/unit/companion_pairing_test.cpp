/*
 * Checks the pairing manager and what it hands to a phone. Pending pairings are one-shot and last
 * 90 seconds, with time measured from the clock value passed in. The payload is unpadded base64url
 * of compact JSON with its keys in a fixed order. The QR picture is checked against its SVG shape,
 * then rendered with rsvg-convert and read back with zbarimg, so those two tools must be
 * installed. Data too long for a code is refused.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <regex>

#include "support/run_command.h"
#include "companion_phone.h"
#include "companion_sync/pairing.h"
#include "support/temp_home.h"
#include "util/uuid.h"

namespace velmoa::companion_sync {
namespace {

using pairing::MonoClock;
using pairing::PairingManager;
using std::chrono::milliseconds;
using std::chrono::seconds;

TEST(CompanionPairing, PendingPairingsAreOneShotAndExpireAfter90s) {
  const auto t0 = MonoClock::now();
  PairingManager m;
  EXPECT_FALSE(m.time_remaining(t0).has_value());

  auto p = m.start("sid", "Desk", "10.1.2.3", 4000, t0);
  EXPECT_TRUE(std::regex_match(p.pairing_id, std::regex("[0-9a-f]{32}")));
  EXPECT_TRUE(std::regex_match(p.secret_hex, std::regex("[0-9a-f]{64}")));
  // Time left counts from the instant given to start: 400 ms later, 90 s − 400 ms remain.
  EXPECT_EQ(*m.time_remaining(t0 + milliseconds(400)), seconds(90) - milliseconds(400));

  std::string upper = p.pairing_id;
  for (auto& ch : upper) ch = static_cast<char>(std::toupper(ch));
  // Ids match case-sensitively, and a failed consume leaves the real pairing in place, as the next
  // consume shows.
  EXPECT_FALSE(m.consume(upper, t0 + seconds(1)).has_value());

  auto secret = m.consume(p.pairing_id, t0 + seconds(10));
  ASSERT_TRUE(secret.has_value());
  // consume yields the raw secret bytes; in hex they equal the payload's secret_hex.
  EXPECT_EQ(testing::hex_of(secret->data(), secret->size()), p.secret_hex);
  EXPECT_FALSE(m.consume(p.pairing_id, t0 + seconds(11)).has_value());

  // Expired but not purged: present and zero; the next consume purges it.
  auto q = m.start("sid", "Desk", "10.1.2.3", 4000, t0);
  EXPECT_EQ(*m.time_remaining(t0 + seconds(100)), MonoClock::duration::zero());
  // At exactly 90 s the pairing counts as expired, and this call purges it, so nothing is pending
  // afterwards.
  EXPECT_FALSE(m.consume(q.pairing_id, t0 + seconds(90)).has_value());
  EXPECT_FALSE(m.any_pending());

  // The longest time left among several.
  m.start("sid", "Desk", "h", 1, t0);
  m.start("sid", "Desk", "h", 1, t0 + seconds(30));
  // At t0+60 s the first has 30 s left and the second 60 s; the larger is reported.
  EXPECT_EQ(*m.time_remaining(t0 + seconds(60)), seconds(60));
  m.clear();
  EXPECT_FALSE(m.time_remaining(t0).has_value());
}

TEST(CompanionPairing, PayloadIsUnpaddedBase64UrlOfOrderedCompactJson) {
  PairingManager m;
  // A non-ASCII name and the characters '/', '+' and '?' must pass into the JSON verbatim while
  // the outer text stays URL-safe.
  auto p = m.start("3f2a", "Studio é/+?", "192.168.1.20", 53422);
  std::string text = p.encode().value();
  EXPECT_TRUE(std::regex_match(text, std::regex("[A-Za-z0-9_-]+")));
  std::string json = testing::base64url_decode(text);
  EXPECT_EQ(json, "{\"v\":1,\"server_id\":\"3f2a\",\"server_name\":\"Studio é/+?\",\"host\":\"192.168.1.20\","
                  "\"port\":53422,\"pairing_id\":\"" + p.pairing_id + "\",\"secret_hex\":\"" + p.secret_hex + "\"}");
  // The 16 bits split into 6-bit groups 62, 63 and 60 (padded), giving '-', '_' and '8', with no
  // '=' after them.
  EXPECT_EQ(pairing::base64url("\xfb\xff"), "-_8");
}

std::string run(const std::string& cmd) { return velmoa::testing::run_command(cmd); }

TEST(CompanionPairing, QrSvgDrawsThePayloadAtLevelM) {
  PairingManager m;
  std::string payload = m.start(util::uuid::new_v4(), "Velmoa Mac", "192.168.1.20", 53422).encode().value();
  std::string svg = pairing::qr_svg(payload).value();

  std::smatch size;
  ASSERT_TRUE(std::regex_search(svg, size, std::regex("width=\"(\\d+)\" height=\"(\\d+)\" viewBox=\"0 0 (\\d+) (\\d+)\"")));
  int w = std::stoi(size[1]);
  EXPECT_GE(w, 220);
  EXPECT_EQ(size[2], size[1]);
  EXPECT_EQ(size[3], size[1]);
  EXPECT_EQ(svg.rfind("<?xml", 0), 0u);
  EXPECT_NE(svg.find("xmlns=\"http://www.w3.org/2000/svg\" version=\"1.1\""), std::string::npos);
  EXPECT_NE(svg.find("shape-rendering=\"crispEdges\""), std::string::npos);
  std::set<std::string> colours;
  const std::regex fill("fill=\"([^\"]+)\"");
  for (std::sregex_iterator it(svg.begin(), svg.end(), fill), end; it != end; ++it)
    colours.insert((*it)[1]);
  EXPECT_EQ(colours, (std::set<std::string>{"#111", "#fff"}));
  EXPECT_EQ(std::count(svg.begin(), svg.end(), 'M') - 0, std::count(svg.begin(), svg.end(), 'z'));  // one square per dark module
  // Every dark module sits in a single path element.
  EXPECT_EQ(svg.find("<path"), svg.rfind("<path"));

  // Module side: picture side / (N + 8) must be max(1, ceil(220 / (N + 8))).
  bool side_ok = false;
  // QR sides run from 21 to 177 modules in steps of 4. The integer expression is ceil(220/(n+8)):
  // for n=25, 252/33 gives 7, so the width is 231.
  for (int n = 21; n <= 177; n += 4) {
    int s = std::max(1, (220 + n + 7) / (n + 8));
    if ((n + 8) * s == w) side_ok = true;
  }
  EXPECT_TRUE(side_ok) << w;

  // What a camera reads back is the payload.
  testing::TempHome home;
  auto svg_path = home.root() / "qr.svg";
  auto png_path = home.root() / "qr.png";
  std::ofstream(svg_path) << svg;
  ASSERT_EQ(std::system(("rsvg-convert -w 600 -b white -o '" + png_path.string() + "' '" + svg_path.string() + "'").c_str()), 0);
  std::string read = run("zbarimg --raw -q '" + png_path.string() + "'");
  while (!read.empty() && (read.back() == '\n' || read.back() == '\r')) read.pop_back();
  EXPECT_EQ(read, payload);
}

TEST(CompanionPairing, QrRefusesTooMuchData) {
  // 3000 bytes fit in no code; the exact error text is part of the contract.
  EXPECT_EQ(pairing::qr_svg(std::string(3000, 'a')).error(), "qr: data too long");
}

}  // namespace
}  // namespace velmoa::companion_sync
