#pragma once
// Helpers for the updater's tests: temporary folders, minisign keys and
// signatures made with the minisign tool, tar.gz archives made with tar, and
// snapshots of folder trees.
#include <filesystem>
#include <map>
#include <string>

namespace velmoa::testing {

// Runs a shell command; true when it exits 0. Its output goes to /dev/null.
bool run_quiet(const std::string& command);

// Single-quotes a text for the shell.
std::string shell_quote(const std::string& text);

std::string read_file(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, const std::string& bytes, bool executable = false);

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// A minisign key pair (no password), made by `minisign -G` in `dir`.
class MinisignKey {
 public:
  MinisignKey(const std::filesystem::path& dir, const std::string& name);
  bool ok() const { return ok_; }
  const std::filesystem::path& secret_file() const { return secret_; }
  // The public-key file's text and its base64 (the form the build setting holds).
  std::string public_text() const { return read_file(public_); }
  std::string public_base64() const;
  // The .minisig text for `file`; legacy: the "Ed" form instead of the prehashed "ED".
  std::string sign(const std::filesystem::path& file, const std::string& trusted_comment, bool legacy = false) const;

 private:
  std::filesystem::path public_, secret_;
  bool ok_ = false;
};

// `tar -czf archive -C parent name`: the folder as the archive's one top-level folder.
bool make_tar_gz(const std::filesystem::path& folder, const std::filesystem::path& archive);

// Every entry below root: relative path -> kind, permission bits and content.
std::map<std::string, std::string> snapshot(const std::filesystem::path& root);

// A minimal installed application directory: release.json, an executable
// "velmoa" (a shell script) and a file in a subfolder, all naming `version`.
void make_installation(const std::filesystem::path& dir, const std::string& version,
                       const std::string& platform = "linux-x86_64", const std::string& name = "Velmoa");

}  // namespace velmoa::testing
