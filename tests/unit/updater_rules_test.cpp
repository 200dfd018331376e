// The updater's pure rules: version order, the prompt's message and the
// manifest format.
#include <gtest/gtest.h>

#include "config/app_config.h"
#include "support/updater_fixture.h"
#include "util/json.h"
#include "updater/manifest.h"
#include "updater/updater.h"
#include "updater/version.h"

namespace velmoa {
namespace {

// Parses with the program's own config parser. An unparsable literal fails the test but still
// returns a default SemVer.
host::SemVer v(const char* text) {
  host::SemVer out;
  EXPECT_TRUE(config::app_config::parse_semver(text, out)) << text;
  return out;
}

// The last case has a 24-digit numeric identifier. That is above 2^64, which is about 1.8e19 and
// 20 digits long, and it must still outrank 99.
TEST(UpdaterVersion, OrdersBySemanticVersionPrecedence) {
  struct Case {
    const char* a;
    const char* b;
    int order;
  } cases[] = {
      {"0.4.1", "0.4.0", 1},
      {"0.5.0", "0.4.9", 1},
      {"1.0.0", "0.99.99", 1},
      {"0.10.0", "0.9.0", 1},  // numbers, not text
      {"0.4.0", "0.4.0", 0},
      {"0.4.0+build.7", "0.4.0", 0},  // build metadata does not count
      {"0.4.0-rc.1", "0.4.0", -1},    // a pre-release comes before its release
      {"0.4.1-rc.1", "0.4.0", 1},
      {"0.4.0-alpha", "0.4.0-alpha.1", -1},
      {"0.4.0-alpha.1", "0.4.0-alpha.beta", -1},  // numeric below alphanumeric
      {"0.4.0-beta.2", "0.4.0-beta.11", -1},
      {"0.4.0-rc.1", "0.4.0-beta", 1},
      {"0.4.0-123456789012345678901234", "0.4.0-99", 1},  // longer than 64 bits
  };
  // Each pair is checked in both orders, so swapping the arguments must negate the result.
  for (const auto& c : cases) {
    EXPECT_EQ(updater::compare_versions(v(c.a), v(c.b)), c.order) << c.a << " vs " << c.b;
    EXPECT_EQ(updater::compare_versions(v(c.b), v(c.a)), -c.order) << c.b << " vs " << c.a;
  }
}

// Notes count as empty when they are absent or made only of white space, including U+00A0, U+2003
// and U+3000. Any other notes are returned byte for byte, with their surrounding space kept.
TEST(UpdaterPrompt, NotesWithContentAreShownUnchangedOthersGiveTheFixedText) {
  const std::string fixed = "A new version of Velmoa is available.";
  struct Case {
    std::optional<std::string> notes;
    std::string message;
  } cases[] = {
      {std::nullopt, fixed},
      {"", fixed},
      {"  \n\t\r\n ", fixed},
      {"\u00a0\u2003\u3000\n", fixed},  // wide and no-break spaces are white space too
      {"Calmer reminders.", "Calmer reminders."},
      {"\n  Calmer reminders.\n\n", "\n  Calmer reminders.\n\n"},  // kept as they are
      {" \u00e9 ", " \u00e9 "},
  };
  // value_or labels the absent case in a failure message.
  for (const auto& c : cases) EXPECT_EQ(updater::prompt_message(c.notes), c.message) << c.notes.value_or("<none>");
}

TEST(UpdaterManifest, ReadsVersionNotesAndPackages) {
  // The unknown "pub_date" key is accepted and ignored, and a platform without "signature" gets an
  // empty one.
  auto m = updater::parse_manifest(R"({
    "version": "0.5.0-rc.2", "notes": "Softer chimes.", "pub_date": "ignored",
    "platforms": {
      "linux-x86_64": {"url": "https://example.test/v.tar.gz", "signature": "sig"},
      "linux-aarch64": {"url": "https://example.test/a.tar.gz"}
    }})");
  ASSERT_TRUE(m.ok()) << m.error();
  EXPECT_EQ(m->version_text, "0.5.0-rc.2");
  // The pre-release part is stored without its leading hyphen.
  EXPECT_EQ(m->version.pre, "rc.2");
  EXPECT_EQ(m->notes, "Softer chimes.");
  ASSERT_EQ(m->platforms.size(), 2u);
  EXPECT_EQ(m->platforms.at("linux-x86_64").url, "https://example.test/v.tar.gz");
  EXPECT_EQ(m->platforms.at("linux-x86_64").signature, "sig");
  EXPECT_EQ(m->platforms.at("linux-aarch64").signature, "");

  // Explicit null notes read as no notes at all, not as an empty string.
  auto no_notes = updater::parse_manifest(R"({"version":"1.0.0","notes":null,"platforms":{}})");
  ASSERT_TRUE(no_notes.ok()) << no_notes.error();
  EXPECT_FALSE(no_notes->notes.has_value());
}

TEST(UpdaterManifest, RefusesMalformedDocuments) {
  // Refused cases: a non-object; a missing or non-string version; a version not in full semantic
  // form, such as "0.5" or "v0.5.0"; missing platforms; non-string notes; a repeated key; and
  // platform entries that are not objects, lack a url or have a non-string signature.
  const char* cases[] = {
      "not json",
      "[]",
      R"({"platforms":{}})",
      R"({"version":5,"platforms":{}})",
      R"({"version":"0.5","platforms":{}})",
      R"({"version":"v0.5.0","platforms":{}})",
      R"({"version":"0.5.0"})",
      R"({"version":"0.5.0","notes":3,"platforms":{}})",
      R"({"version":"0.5.0","version":"9.0.0","platforms":{}})",
      R"({"version":"0.5.0","platforms":{"linux-x86_64":"https://x"}})",
      R"({"version":"0.5.0","platforms":{"linux-x86_64":{"signature":"s"}}})",
      R"({"version":"0.5.0","platforms":{"linux-x86_64":{"url":"https://x","signature":1}}})",
  };
  for (const char* text : cases) {
    auto m = updater::parse_manifest(text);
    ASSERT_FALSE(m.ok()) << text;
    // Every refusal must carry the "invalid manifest: " prefix.
    EXPECT_EQ(m.error().rfind("invalid manifest: ", 0), 0u) << m.error();
  }
}

// The installed release.json is what the updater compares a package with: it
// must name the version and platform that the program itself carries.
TEST(UpdaterInstallLayout, ReleaseFileMatchesTheCompiledInVersionAndPlatform) {
  // VELMOA_BINARY_DIR comes from the build, and the generated release.json must parse strictly.
  auto doc = parse_json_strict(testing::read_file(std::string(VELMOA_BINARY_DIR) + "/generated/release.json"));
  ASSERT_TRUE(doc.has_value());
  EXPECT_EQ((*doc)["name"], "Velmoa");
  // The file's version and platform must equal the constants compiled into the program.
  EXPECT_EQ((*doc)["version"], std::string(config::app_config::kVersion));
  EXPECT_EQ((*doc)["platform"], std::string(updater::platform_name()));
}

}  // namespace
}  // namespace velmoa
