/*
 * Builds an update client from the application's updater settings, checks the configured manifest
 * endpoints for a newer release for this platform, then downloads, verifies and installs its
 * package and restarts the program. Copies of a Client share one immutable State holding the
 * configuration and the parsed public key. An UpdateOffer therefore carries a copy of the client
 * that found it, and download_and_install uses the same key and HTTP client. Calls go check, then
 * download_and_install with the offer, then restart. download_and_install first repairs any
 * half-done swap, stages the download beside the installation and hands the verified file to
 * replace_installation.
 */
#include "updater/client.h"

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>

#include "updater/manifest.h"
#include "updater/package.h"
#include "updater/version.h"
#include "util/files.h"

namespace velmoa::updater {
namespace fs = std::filesystem;
namespace {

bool is_https(std::string_view url) {
  constexpr std::string_view scheme = "https://";
  if (url.size() <= scheme.size()) return false;
  for (std::size_t i = 0; i < scheme.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(url[i])) != scheme[i]) return false;
  return true;
}

// The host part of an https address, lower-cased.
std::string host_of(std::string_view url) {
  // Callers pass only addresses that is_https accepted, so the first eight characters are the
  // scheme, whatever their case.
  url.remove_prefix(std::string_view("https://").size());
  std::string host(url.substr(0, url.find_first_of("/?#")));
  if (auto at = host.rfind('@'); at != std::string::npos) host.erase(0, at + 1);
  // A bracketed IPv6 literal keeps its brackets and drops what follows ']', because cutting at its
  // own colons would break it. Other hosts lose everything from the first ':', so the example
  // becomes "Host.Example" and then "host.example" after lower-casing.
  if (!host.empty() && host.front() == '[') {
    host = host.substr(0, host.find(']') + 1);
  } else if (auto colon = host.find(':'); colon != std::string::npos) {
    host.erase(colon);
  }
  for (auto& c : host) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return host;
}

}  // namespace

// Reads the "updater" object from the context's plugin settings. "endpoints" is optional here but
// each entry must be a string, and "pubkey" is required. A wrong type fails at once instead of
// skipping the entry; the remaining checks belong to create.
Result<Client> Client::for_app(const host::App& app, std::shared_ptr<platform::HttpClient> http,
                               Installation installation) {
  const auto& plugins = app.context().plugins;
  auto it = plugins.find("updater");
  if (it == plugins.end() || !it->is_object()) return err("no updater settings in the application configuration");
  ClientConfig config;
  auto endpoints = it->find("endpoints");
  if (endpoints != it->end()) {
    if (!endpoints->is_array()) return err("the updater's \"endpoints\" is not a list");
    for (const auto& e : *endpoints) {
      if (!e.is_string()) return err("the updater's \"endpoints\" holds something that is not a text");
      config.endpoints.push_back(e.get<std::string>());
    }
  }
  auto pubkey = it->find("pubkey");
  if (pubkey == it->end() || !pubkey->is_string()) return err("the updater has no \"pubkey\"");
  config.pubkey = pubkey->get<std::string>();
  // The running version comes from the application's package metadata, not from the updater
  // settings, so check compares manifests against that.
  config.current = app.context().package.version;
  config.http = std::move(http);
  config.installation = std::move(installation);
  return create(std::move(config));
}

// Validates every endpoint first, so one bad entry refuses the whole configuration. A Client
// exists only with at least one HTTPS endpoint, a usable key and an HTTP client.
Result<Client> Client::create(ClientConfig config) {
  if (config.endpoints.empty()) return err("no update endpoint is configured");
  for (const auto& e : config.endpoints) {
    if (!is_https(e)) return err("the update endpoint is not an HTTPS address: " + e);
    // Names under .invalid never resolve: such an endpoint is the build's placeholder.
    std::string host = host_of(e);
    if (host == "invalid" || host.ends_with(".invalid")) return err("the update endpoint is a placeholder: " + e);
  }
  auto key = minisign::parse_public_key_base64(config.pubkey);
  if (!key) return err("the update public key is unusable: " + key.error());
  if (!config.http) return err("no HTTP client");
  // State is shared and const: copies of the client, including those inside offers, see the same
  // configuration and key.
  auto state = std::make_shared<State>(State{std::move(config), *key});
  return Client(std::move(state));
}

// Tries endpoints in order and moves on after a transport error, a non-200 status or an unparsable
// manifest, keeping only the last reason. The first endpoint whose manifest parses decides the
// outcome: an equal or older version gives no offer, a missing platform entry is an error, and no
// later endpoints are tried.
Result<std::optional<UpdateOffer>> Client::check() const {
  const ClientConfig& c = state_->config;
  std::string last_error;
  for (const auto& endpoint : c.endpoints) {
    platform::HttpRequest req = platform::HttpRequest::get(endpoint);
    req.timeout_ms = kManifestTimeoutMs;
    req.max_response = kManifestMaxBytes;
    req.headers.emplace_back("Accept", "application/json");
    auto resp = c.http->send(req);
    if (!resp) {
      last_error = resp.error();
      continue;
    }
    if (resp->status != 200) {
      last_error = "the update server answered HTTP " + std::to_string(resp->status);
      continue;
    }
    auto manifest = parse_manifest(resp->body);
    if (!manifest) {
      last_error = manifest.error();
      continue;
    }
    // A result of zero or below means the release is the running one or older. For example, a
    // manifest at 0.5.0 while 0.5.0 runs yields an empty optional, not an error.
    if (compare_versions(manifest->version, c.current) <= 0) return std::optional<UpdateOffer>();
    auto pkg = manifest->platforms.find(std::string(platform_name()));
    if (pkg == manifest->platforms.end())
      return err("release " + manifest->version_text + " has no package for " + std::string(platform_name()));
    return std::optional<UpdateOffer>(
        UpdateOffer{manifest->version_text, manifest->notes, pkg->second.url, pkg->second.signature, *this});
  }
  // Reached only when every endpoint failed; the message is that of the last one.
  return err(last_error);
}

// An explicit directory in the installation settings wins; otherwise the directory of the running
// executable is used.
Result<fs::path> Client::install_dir() const {
  const auto& dir = state_->config.installation.dir;
  if (!dir.empty()) return dir;
  return running_installation_dir();
}

// The offer is checked before any file-system work. On every early return below, the staging
// folder removes itself and the download with it; only replace_installation may keep it.
Status Client::download_and_install(const UpdateOffer& offer) const {
  const ClientConfig& c = state_->config;
  if (!is_https(offer.package_url)) return err("the package address is not HTTPS: " + offer.package_url);
  if (offer.signature.empty()) return err("the package is not signed");
  auto dir = install_dir();
  if (!dir) return err(dir.error());
  // A swap that an earlier update left half done is put back first.
  restore_interrupted_swap(*dir);
  // Nothing is downloaded for an installation that could not be replaced anyway.
  if (auto st = check_installation(*dir); !st)
    return err("\"" + dir->string() + "\" is not an installed application directory: " + st.error());

  // The body goes straight to a file in the staging folder: memory does not
  // grow with the package.
  auto staging = Staging::beside(*dir);
  if (!staging) return err(staging.error());
  if (detail::reached) detail::reached("staged");
  fs::path package = staging->path() / "package.tar.gz";
  // O_EXCL with mode 0600: the staging folder is freshly made, so the file must not exist yet, and
  // only the owner can read the unverified download.
  int fd = ::open(package.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return err("cannot store the download: " + util::files::errno_text(errno));
  std::string write_error;
  platform::HttpRequest req = platform::HttpRequest::get(offer.package_url);
  req.timeout_ms = kPackageTimeoutMs;
  req.max_response = c.package_max_bytes;
  // Each chunk is written as it arrives. The first write failure is recorded in write_error, and
  // the checks after send report it ahead of the response.
  req.on_body = [fd, &write_error](std::string_view chunk) {
    if (Status st = util::files::write_all(fd, chunk); !st) {
      write_error = st.error();
      return false;
    }
    return true;
  };
  auto resp = c.http->send(req);
  // The descriptor is closed whether or not send succeeded. A close failure counts as a storage
  // error only when no write error came first.
  if (::close(fd) != 0 && write_error.empty()) write_error = util::files::errno_text(errno);
  if (!write_error.empty()) return err("cannot store the download: " + write_error);
  if (!resp) return err("download failed: " + resp.error());
  if (resp->status != 200) return err("download failed: the server answered HTTP " + std::to_string(resp->status));
  if (detail::reached) detail::reached("downloaded");

  // Verification reads the stored file, so the bytes checked are the bytes later unpacked.
  // replace_installation then requires the offer's version and this platform to match the
  // package's release file.
  if (auto verified = minisign::verify_file(state_->key, offer.signature, package); !verified)
    return err(verified.error());
  if (detail::reached) detail::reached("verified");
  return replace_installation(staging.value(), package, ReleaseInfo{offer.version, std::string(platform_name())});
}

Status Client::restart() const {
  auto dir = install_dir();
  if (!dir) return err(dir.error());
  fs::path program = *dir / kProgramName;
  const auto& hook = state_->config.installation.restart;
  return hook ? hook(program) : exec_program(program);
}

// Marks descriptors close-on-exec instead of closing them, so they are still usable if execv fails
// and this function returns.
Status exec_program(const fs::path& program) {
  // Descriptors of this process (sockets, files) must not live on in the new one.
  if (DIR* d = opendir("/proc/self/fd")) {
    int own = dirfd(d);
    while (dirent* e = readdir(d)) {
      char* end = nullptr;
      long fd = std::strtol(e->d_name, &end, 10);
      // Entries "." and ".." stop strtol at once and leave end on a non-terminator, so they are
      // skipped. Descriptors 0 to 2 stay open for the new program, and own is the one reading this
      // listing.
      if (*end != '\0' || fd < 3 || fd == own) continue;
      int flags = fcntl(static_cast<int>(fd), F_GETFD);
      if (flags >= 0) fcntl(static_cast<int>(fd), F_SETFD, flags | FD_CLOEXEC);
    }
    closedir(d);
  }
  // The new program starts with no signal blocked, whatever this thread had.
  sigset_t none;
  sigemptyset(&none);
  pthread_sigmask(SIG_SETMASK, &none, nullptr);
  // stdio buffers live in this process's memory and vanish at exec, so pending output is written
  // first.
  std::fflush(stdout);
  std::fflush(stderr);
  std::string path = program.string();
  // The program gets only its path as argv[0]; execv passes this process's environment along.
  char* argv[] = {path.data(), nullptr};
  execv(path.c_str(), argv);
  return err("cannot start " + path + ": " + util::files::errno_text(errno));
}

}  // namespace velmoa::updater
