#pragma once
// The installed application directory and its replacement by a release
// package.
//
// `cmake --install` gives one self-contained directory that holds the program
// "velmoa" and "release.json" ({"name","version","platform"}). A release
// package is a gzip-compressed tar archive holding one such directory as its
// only top-level folder. It is downloaded into a fresh staging folder
// ".velmoa-update-XXXXXX" beside the installation, unpacked there, checked,
// and swapped in; until the swap the running installation is not touched, and
// a failed swap puts it back.
//
// The swap is one atomic exchange where the file system offers it. Where it
// does not, it is two renames (the installation aside to "previous" in the
// staging folder, the new one in), and a process ended between them would
// leave no installation at all: a guard process started for the swap puts the
// previous installation back when this one dies in between, and the next start
// or update does the same when it finds the swap half done.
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

inline constexpr std::string_view kStagingPrefix = ".velmoa-update-";

// The staging folder of one update, beside the installation (so that renames
// stay on one file system). It goes, with everything in it, when the object
// goes, unless it still holds the previous installation after a swap that
// could not be undone.
class Staging {
 public:
  static Result<Staging> beside(const std::filesystem::path& install_dir);
  ~Staging();
  Staging(Staging&& other) noexcept;
  Staging(const Staging&) = delete;
  Staging& operator=(const Staging&) = delete;
  Staging& operator=(Staging&&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // The installation, absolute and lexically normal.
  const std::filesystem::path& install_dir() const { return install_dir_; }
  void keep() { keep_ = true; }

 private:
  Staging(std::filesystem::path path, std::filesystem::path install_dir)
      : path_(std::move(path)), install_dir_(std::move(install_dir)) {}
  std::filesystem::path path_, install_dir_;
  bool keep_ = false;
};

// Replaces the installation of `staging` with the one in the package file
// `archive_file` (already verified), unpacking it inside the staging folder. On any
// error the installation is as it was before.
Status replace_installation(Staging& staging, const std::filesystem::path& archive_file, const ReleaseInfo& expected);

// Removes the staging folders that updates cut short by a crash left beside
// the installation. Errors are dropped. Nothing is removed while the
// installation itself is missing: a staging folder may hold its only copy.
void remove_stale_staging(const std::filesystem::path& install_dir);

// When the installation is missing and a staging folder beside it holds the
// installation that a swap moved aside ("previous"), moves that back (the
// most recently moved one when there are several). True when it did.
bool restore_interrupted_swap(const std::filesystem::path& install_dir);

// Puts back a swap cut short, then removes the stale staging folders.
void repair_after_crash(const std::filesystem::path& install_dir);

namespace detail {
// Unpacks the archive file's regular files and folders below `into` (which
// must exist), with plain modes: folders 0755, files 0755 when executable,
// else 0644. Refuses absolute paths, "..", links and special files.
Status unpack(const std::filesystem::path& archive_file, const std::filesystem::path& into);
// Moves `current` to `spare`, then `fresh` to `current`; when the second
// rename fails, `spare` goes back to `current`. A guard process puts `spare`
// back should this process end between the two renames.
Status swap_by_renames(const std::filesystem::path& fresh, const std::filesystem::path& current,
                       const std::filesystem::path& spare);

// Seams for tests; the program leaves them as they are.
// The atomic exchange of two paths: renameat2 with RENAME_EXCHANGE (0, or -1
// with errno).
extern int (*exchange_paths)(const char* a, const char* b);
// Called with the name of each step of an installation as it is reached:
// "staged", "downloaded", "verified", "unpacked", "checked", "synced", then
// "exchanged", or "guarded", "moved-aside", "moved-in", then "installed".
// None in the program.
extern void (*reached)(const char* step);
}  // namespace detail

}  // namespace velmoa::updater
