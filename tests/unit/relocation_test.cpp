/*
 * Checks the guard that moves the app bundle off a mounted disk image. plan_for derives the bundle
 * and its destination from the executable's path. script renders the shell text that replaces the
 * installed copy, and escape_double_quoted keeps paths literal inside it. The script is also
 * parsed and run with fake tools that print their arguments. Finally the built program is run from
 * a /Volumes path to check its hand-over.
 */
#include "main/relocation.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "support/run_command.h"
#include "support/temp_home.h"

namespace velmoa {
namespace {

// Only paths under the case-sensitive "/Volumes/" prefix relocate, and they need a named,
// lowercase ".app" component. With nested bundles the innermost one is used. The path may end at
// the bundle itself, and a name holding the byte 0xff is refused.
TEST(RelocationGuard, FindsTheBundleOnlyOnAMountedVolume) {
  struct Case {
    std::string exe;
    bool relocates;
    std::string destination, source;
  };
  const Case cases[] = {
      {"/Volumes/Velmoa/Velmoa.app/Contents/MacOS/velmoa", true, "/Applications/Velmoa.app",
       "/Volumes/Velmoa/Velmoa.app"},
      {"/Volumes/Disk/Outer.app/Inner.app/Contents/MacOS/velmoa", true, "/Applications/Inner.app",
       "/Volumes/Disk/Outer.app/Inner.app"},
      {"/Volumes/Velmoa/velmoa", false, "", ""},
      {"/Volumes/Velmoa/Velmoa.APP/Contents/MacOS/velmoa", false, "", ""},
      {"/Volumes/Velmoa/.app/Contents/MacOS/velmoa", false, "", ""},
      {"/Applications/Velmoa.app/Contents/MacOS/velmoa", false, "", ""},
      {"/volumes/Velmoa/Velmoa.app/Contents/MacOS/velmoa", false, "", ""},
      {"/Volumes/Velmoa/Velmoa.app", true, "/Applications/Velmoa.app", "/Volumes/Velmoa/Velmoa.app"},
      {"/Volumes/Velmoa/V\xff.app/Contents/MacOS/velmoa", false, "", ""},
  };
  for (const auto& c : cases) {
    auto plan = main::relocation::plan_for(c.exe);
    ASSERT_EQ(plan.has_value(), c.relocates) << c.exe;
    if (plan) {
      EXPECT_EQ(plan->destination, c.destination);
      EXPECT_EQ(plan->source, c.source);
    }
  }
}

TEST(RelocationGuard, ScriptTextIsExact) {
  main::relocation::Plan p{"/Applications/Velmoa.app", "/Volumes/Velmoa/Velmoa.app"};
  EXPECT_EQ(main::relocation::script(p),
            "sleep 0.4\n"
            "pkill -f \"/Applications/Velmoa.app/Contents/MacOS/\" 2>/dev/null || true\n"
            "sleep 0.2\n"
            "if rm -rf \"/Applications/Velmoa.app\" \\\n"
            "  && /usr/bin/ditto \"/Volumes/Velmoa/Velmoa.app\" \"/Applications/Velmoa.app\" \\\n"
            "  && /usr/bin/open -n \"/Applications/Velmoa.app\"; then\n"
            "    exit 0\n"
            "fi\n"
            "/usr/bin/osascript -e 'display dialog \"Velmoa could not move itself to your Applications folder. "
            "Open Finder, drag Velmoa.app from the Velmoa disk to your Applications folder, then open it from "
            "there.\" with title \"Velmoa\" buttons {\"OK\"} default button 1 with icon caution'\n");
  // Backslash, double quote, dollar and backtick each get a backslash; everything else passes
  // through, spaces included.
  EXPECT_EQ(main::relocation::escape_double_quoted("a\\b\"c$d`e f"), "a\\\\b\\\"c\\$d\\`e f");
  EXPECT_EQ(main::relocation::escape_double_quoted("/plain/path"), "/plain/path");
}

// The script is wrapped in single quotes, so callers must pass text without them.
std::string run_sh(const std::string& script) { return testing::run_command("/bin/sh -c '" + script + "'"); }

TEST(RelocationGuard, TheShellSeesAwkwardPathsUnchanged) {
  const std::string awkward = "/Volumes/Disk \"$HOME\" `x` \\n/Velmoa.app";
  main::relocation::Plan p{"/Applications/Velmoa.app", awkward};
  std::string script = main::relocation::script(p);
  // The script parses.
  testing::TempHome home;
  auto file = home.root() / "script.sh";
  std::ofstream(file) << script;
  // sh -n only parses, so nothing in the script runs here.
  EXPECT_EQ(std::system(("/bin/sh -n '" + file.string() + "'").c_str()), 0);
  // Run it with stand-ins that print their arguments instead of acting.
  auto bin = home.root() / "bin";
  std::filesystem::create_directories(bin);
  std::string patched = script;
  // Each tool path is redirected into bin, and rm loses its -rf flag. sleep becomes true, so the
  // run does not wait.
  for (auto [from, to] : {std::pair<std::string, std::string>{"/usr/bin/ditto", (bin / "ditto").string()},
                          {"/usr/bin/open", (bin / "open").string()},
                          {"/usr/bin/osascript", (bin / "osascript").string()},
                          {"rm -rf", (bin / "rm").string()},
                          {"sleep", "true"}}) {
    // The search resumes after the inserted text, so a replacement that contains its own pattern
    // is not matched again.
    for (size_t at = patched.find(from); at != std::string::npos; at = patched.find(from, at + to.size()))
      patched.replace(at, from.size(), to);
  }
  // pkill keeps its bare name in the script; it is found in bin first through the PATH set below.
  for (const char* tool : {"ditto", "open", "osascript", "rm", "pkill"}) {
    // Each fake tool prints its arguments on one line, each followed by "|".
    std::ofstream(bin / tool) << "#!/bin/sh\nfor a in \"$@\"; do printf '%s|' \"$a\"; done; echo\n";
    std::filesystem::permissions(bin / tool, std::filesystem::perms::owner_all);
  }
  std::ofstream(file) << patched;
  std::string out = run_sh("PATH=" + bin.string() + ":$PATH; . " + file.string());
  EXPECT_NE(out.find("-f|/Applications/Velmoa.app/Contents/MacOS/|"), std::string::npos) << out;
  // ditto got the awkward source path unchanged, followed by the destination.
  EXPECT_NE(out.find(awkward + "|/Applications/Velmoa.app|"), std::string::npos) << out;
  EXPECT_NE(out.find("-n|/Applications/Velmoa.app|"), std::string::npos) << out;
}

TEST(RelocationGuard, HandOverFromADiskImageLeavesTheMarkerAndExitsZero) {
  // The real program, copied to where a mounted disk image would hold it.
  const std::filesystem::path volume = "/Volumes/Velmoa/Velmoa.app/Contents/MacOS";
  std::error_code ec;
  std::filesystem::create_directories(volume, ec);
  // The test is skipped where /Volumes cannot be created.
  if (ec) GTEST_SKIP() << "cannot create /Volumes here";
  std::filesystem::copy_file(VELMOA_EXECUTABLE, volume / "velmoa", std::filesystem::copy_options::overwrite_existing);
  testing::TempHome home;
  auto bin = home.root() / "bin";
  std::filesystem::create_directories(bin);
  std::ofstream(bin / "pkill") << "#!/bin/sh\nexit 0\n";
  std::filesystem::permissions(bin / "pkill", std::filesystem::perms::owner_all);
  // HOME points into the temp folder and XDG_DATA_HOME is set empty, so the marker is read back
  // from there. The pkill script makes the relocation script's kill a no-op.
  std::string cmd = "PATH=" + bin.string() + ":$PATH HOME=" + home.root().string() + " XDG_DATA_HOME= " +
                    (volume / "velmoa").string() + " </dev/null";
  int st = std::system(cmd.c_str());
  ASSERT_TRUE(WIFEXITED(st));
  EXPECT_EQ(WEXITSTATUS(st), 0);
  // The hand-over writes "1" into the marker file and exits with status 0.
  EXPECT_EQ(home.read(".show_panel_on_next_launch"), "1");
  std::filesystem::remove_all("/Volumes/Velmoa", ec);
}

}  // namespace
}  // namespace velmoa
