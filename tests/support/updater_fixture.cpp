/*
 * Builds the files the updater's tests need by running outside tools through the shell: minisign
 * for key pairs and signatures, tar for archives. Every path and comment goes through shell_quote,
 * and run_quiet reports only whether the command exited 0. snapshot turns a folder tree into a map
 * that can be compared before and after a step. make_installation writes a small installed
 * application in which every file names the version.
 */
#include "support/updater_fixture.h"

#include <sodium.h>
#include <stdlib.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <vector>

namespace velmoa::testing {
namespace fs = std::filesystem;

// std::system returns the shell's wait status, so any non-zero exit, a signal, or a shell that
// cannot run counts as failure.
bool run_quiet(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

std::string shell_quote(const std::string& text) {
  std::string out = "'";
  for (char c : text) {
    // Inside single quotes only the quote itself is special, so each one closes the quoting, adds
    // an escaped quote and reopens it: it's becomes 'it'\''s'.
    if (c == '\'')
      out += "'\\''";
    else
      out += c;
  }
  return out + "'";
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void write_file(const fs::path& path, const std::string& bytes, bool executable) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
  // The mode is set outright rather than masked: 0755 for executables, 0644 otherwise, whatever
  // the umask made at creation.
  fs::permissions(path, executable ? fs::perms(0755) : fs::perms(0644));
}

TempDir::TempDir() {
  std::string tmpl = (fs::temp_directory_path() / "velmoa-updater-XXXXXX").string();
  char* made = mkdtemp(tmpl.data());
  // canonical resolves any symlinks in the temporary directory's own path, so paths built from
  // path() have no linked parts.
  path_ = made ? fs::canonical(made) : fs::path(tmpl);
}

TempDir::~TempDir() {
  std::error_code ec;
  fs::remove_all(path_, ec);
}

MinisignKey::MinisignKey(const fs::path& dir, const std::string& name)
    : public_(dir / (name + ".pub")), secret_(dir / (name + ".key")) {
  fs::create_directories(dir);
  // -W makes a key with no password, so sign never prompts, and -f overwrites a pair of the same
  // name; ok_ is false if minisign is absent or fails.
  ok_ = run_quiet("minisign -G -W -f -p " + shell_quote(public_.string()) + " -s " + shell_quote(secret_.string()));
}

std::string MinisignKey::public_base64() const {
  std::string text = public_text();
  std::vector<char> out(sodium_base64_ENCODED_LEN(text.size(), sodium_base64_VARIANT_ORIGINAL));
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(text.data()), text.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  // sodium_base64_ENCODED_LEN counts the terminating NUL that sodium_bin2base64 writes, so the
  // string ends exactly at the encoded text.
  return std::string(out.data());
}

std::string MinisignKey::sign(const fs::path& file, const std::string& trusted_comment, bool legacy) const {
  fs::path sig = file.string() + ".minisig";
  // Any old signature is removed first, so a failed signing cannot hand back a stale file; on
  // failure the result is empty.
  fs::remove(sig);
  if (!run_quiet(std::string("minisign -S") + (legacy ? " -l" : "") + " -s " + shell_quote(secret_.string()) + " -m " +
                 shell_quote(file.string()) + " -x " + shell_quote(sig.string()) + " -t " +
                 shell_quote(trusted_comment)))
    return {};
  return read_file(sig);
}

bool make_tar_gz(const fs::path& folder, const fs::path& archive) {
  return run_quiet("tar -czf " + shell_quote(archive.string()) + " -C " + shell_quote(folder.parent_path().string()) +
                   " " + shell_quote(folder.filename().string()));
}

std::map<std::string, std::string> snapshot(const fs::path& root) {
  std::map<std::string, std::string> out;
  std::error_code ec;
  // A root that does not exist gives an empty map instead of an error.
  if (!fs::exists(fs::symlink_status(root, ec))) return out;
  for (auto it = fs::recursive_directory_iterator(root, ec); it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    const auto& e = *it;
    auto st = e.symlink_status();
    std::string rel = fs::relative(e.path(), root).string();
    std::ostringstream v;
    v << (fs::is_directory(st) ? "dir "
          : fs::is_symlink(st) ? "link "
                               : "file ")
      << std::oct << static_cast<unsigned>(st.permissions()) << " ";
    if (fs::is_regular_file(st)) v << read_file(e.path());
    out[rel] = v.str();
  }
  return out;
}

void make_installation(const fs::path& dir, const std::string& version, const std::string& platform,
                       const std::string& name) {
  write_file(dir / "release.json",
             "{\"name\":\"" + name + "\",\"version\":\"" + version + "\",\"platform\":\"" + platform + "\"}\n");
  write_file(dir / "velmoa", "#!/bin/sh\necho velmoa " + version + "\n", true);
  write_file(dir / "share" / "notes.txt", "release " + version + "\n");
}

}  // namespace velmoa::testing
