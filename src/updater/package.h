#pragma once
// The installed application directory and its replacement by a release
// package.
//
// `cmake --install` gives one self-contained directory that holds the program
// "velmoa" and "release.json" ({"name","version","platform"}). A release
// package is a gzip-compressed tar archive holding one such directory as its
// only top-level folder. It is unpacked into a fresh folder beside the
// installation, checked, and swapped in with renames; until the swap the
// running installation is not touched, and a failed swap puts it back.
#include <filesystem>
#include <string>
#include <string_view>

#include "util/result.h"

namespace velmoa::updater {

inline constexpr std::string_view kProgramName = "velmoa";
inline constexpr std::string_view kReleaseFile = "release.json";
inline constexpr std::string_view kProductName = "Velmoa";

struct ReleaseInfo {
  std::string version;
  std::string platform;
};

// The directory that holds the running program.
Result<std::filesystem::path> running_installation_dir();

// Checks that `dir` is an installed application directory: "release.json"
// names the product and an executable program file is there. With `expected`,
// the release's version and platform must match too.
Status check_installation(const std::filesystem::path& dir, const ReleaseInfo* expected = nullptr);

// Replaces the installation at `install_dir` with the one in `archive`
// (already verified). On any error the installation is as it was before.
Status replace_installation(std::string_view archive, const std::filesystem::path& install_dir,
                            const ReleaseInfo& expected);

namespace detail {
// Unpacks the archive's regular files and folders below `into` (which must
// exist). Refuses absolute paths, "..", links and special files.
Status unpack(std::string_view archive, const std::filesystem::path& into);
// Moves `current` to `spare`, then `fresh` to `current`; when the second
// rename fails, `spare` goes back to `current`.
Status swap_by_renames(const std::filesystem::path& fresh, const std::filesystem::path& current,
                       const std::filesystem::path& spare);
}  // namespace detail

}  // namespace velmoa::updater
