#pragma once
// The update client: finds a newer release in the manifest at the configured
// endpoint, downloads its package over HTTPS, verifies the package's minisign
// signature against the configured public key, replaces the installed
// application directory with it and starts the new program.
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/app.h"
#include "platform/http.h"
#include "updater/minisign.h"
#include "util/result.h"

namespace velmoa::updater {

// Where the running application is installed and how it starts again. The
// program hands the default (the directory of the running program, and
// exec); tests hand their own.
struct Installation {
  std::filesystem::path dir;  // empty: the running program's directory
  // Starts `program` in place of this process; returns only on failure.
  // Empty: exec.
  std::function<Status(const std::filesystem::path& program)> restart;
};

// Bounds of the two downloads.
inline constexpr long kManifestTimeoutMs = 30'000;
inline constexpr std::size_t kManifestMaxBytes = 1024 * 1024;
inline constexpr long kPackageTimeoutMs = 10 * 60'000;
inline constexpr std::size_t kPackageMaxBytes = 512 * 1024 * 1024;

struct ClientConfig {
  std::vector<std::string> endpoints;  // manifest addresses, tried in order
  std::string pubkey;                  // base64 of the minisign public-key file
  host::SemVer current;                // the running version
  std::shared_ptr<platform::HttpClient> http;
  Installation installation;
  std::size_t package_max_bytes = kPackageMaxBytes;  // a longer package is refused
};

struct UpdateOffer;

class Client {
 public:
  // The client for an application: the updater settings of its context
  // (endpoints and pubkey), its package version, and the HTTP client and
  // installation it is handed.
  static Result<Client> for_app(const host::App& app, std::shared_ptr<platform::HttpClient> http,
                                Installation installation);
  static Result<Client> create(ClientConfig config);

  // None when the manifest's release is not newer than the running version.
  Result<std::optional<UpdateOffer>> check() const;
  // Downloads, verifies and installs the offer in place of the installation.
  Status download_and_install(const UpdateOffer& offer) const;
  // Starts the installed program in place of this process; returns only on
  // failure.
  Status restart() const;

 private:
  struct State {
    ClientConfig config;
    minisign::PublicKey key;
  };
  explicit Client(std::shared_ptr<const State> s) : state_(std::move(s)) {}
  Result<std::filesystem::path> install_dir() const;
  std::shared_ptr<const State> state_;
};

struct UpdateOffer {
  std::string version;
  std::optional<std::string> notes;
  std::string package_url;
  std::string signature;  // the .minisig text; empty when the manifest has none
  Client client;          // the client that found the offer installs it
};

// exec() of `program` with this process's environment; every descriptor
// beyond standard input, output and error is closed on the way. Returns only
// on failure.
Status exec_program(const std::filesystem::path& program);

}  // namespace velmoa::updater
