/*
 * Runs a local HTTPS server for tests: the constructor makes a temporary directory, a test CA and
 * a server certificate, starts a Python server as a child and reads its port. put and remove
 * change the served files, requests reads the server's log, and the destructor stops the child and
 * deletes the directory.
 */
#include "support/https_server.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

namespace velmoa::testing {
namespace fs = std::filesystem;
namespace {

// Runs a shell command with its output discarded; true only for exit status 0.
bool sh(const std::string& cmd) { return std::system((cmd + " >/dev/null 2>&1").c_str()) == 0; }

}  // namespace

LocalHttpsServer::LocalHttpsServer(bool plain) : plain_(plain) {
  std::string tmpl = (fs::temp_directory_path() / "velmoa-https-XXXXXX").string();
  dir_ = mkdtemp(tmpl.data());
  fs::create_directories(dir_ / "root");
  const std::string d = dir_.string();
  // A test CA and a server certificate signed by it.
  bool made = sh("cd '" + d +
                 "' && openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2 "
                 "-subj '/CN=Velmoa Test CA' -keyout ca.key -out ca.pem "
                 "-addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign"
                 " && openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -subj '/CN=127.0.0.1' "
                 "-keyout server.key -out server.csr"
                 " && printf 'subjectAltName=IP:127.0.0.1,DNS:localhost\\nbasicConstraints=CA:FALSE\\n' > ext.cnf"
                 " && openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 "
                 "-extfile ext.cnf -out server.pem");
  // The openssl steps are joined by &&, so the first failure stops them; then no server starts,
  // pid_ stays -1 and ok() is false.
  if (!made) return;

  int out[2];
  if (pipe(out) != 0) return;
  std::string script = std::string(VELMOA_SOURCE_DIR) + "/tests/support/https_server.py";
  pid_ = fork();
  // The child sends its standard output into the pipe so the parent can read the port the server
  // prints.
  if (pid_ == 0) {
    dup2(out[1], 1);
    close(out[0]);
    close(out[1]);
    std::string cert = d + "/server.pem", key = d + "/server.key", root = d + "/root", log = d + "/requests.jsonl";
    if (plain_)
      execlp("python3", "python3", script.c_str(), "--cert", cert.c_str(), "--key", key.c_str(), "--root",
             root.c_str(), "--log", log.c_str(), "--plain", (char*)nullptr);
    else
      execlp("python3", "python3", script.c_str(), "--cert", cert.c_str(), "--key", key.c_str(), "--root",
             root.c_str(), "--log", log.c_str(), (char*)nullptr);
    // Reached only when exec fails; _exit skips the parent's exit handlers in the child.
    _exit(127);
  }
  // Closing the parent's write end lets read see end of file if the child exits without printing.
  close(out[1]);
  std::string line;
  char c;
  while (read(out[0], &c, 1) == 1 && c != '\n') line += c;
  close(out[0]);
  // An empty or non-numeric line gives port 0, which ok() rejects.
  port_ = std::atoi(line.c_str());
}

LocalHttpsServer::~LocalHttpsServer() {
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
  std::error_code ec;
  fs::remove_all(dir_, ec);
}

std::string LocalHttpsServer::url(const std::string& path) const {
  return std::string(plain_ ? "http" : "https") + "://127.0.0.1:" + std::to_string(port_) + path;
}

void LocalHttpsServer::put(const std::string& path, const std::string& bytes, int status) const {
  // Leading slashes are dropped so the path stays under root: "/a/b.txt" is stored at
  // root/a/b.txt; a path of slashes only makes substr throw std::out_of_range.
  fs::path p = dir_ / "root" / path.substr(path.find_first_not_of('/'));
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
  fs::path sp = p;
  sp += ".status";
  // A non-200 status goes in a sidecar file named after the file plus ".status"; 200 removes it.
  if (status != 200)
    std::ofstream(sp) << status;
  else
    fs::remove(sp);
}

void LocalHttpsServer::remove(const std::string& path) const {
  fs::remove(dir_ / "root" / path.substr(path.find_first_not_of('/')));
}

std::vector<Json> LocalHttpsServer::requests() const {
  std::vector<Json> out;
  std::ifstream in(dir_ / "requests.jsonl");
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty()) continue;
    try {
      out.push_back(Json::parse(line));
    } catch (...) {
      break;  // a line still being written
    }
  }
  return out;
}

bool LocalHttpsServer::wait_for_requests(std::size_t n, int timeout_ms) const {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (std::chrono::steady_clock::now() < end) {
    if (requests().size() >= n) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return requests().size() >= n;
}

}  // namespace velmoa::testing
