#pragma once
// Namespace linux_impl, not linux: GNU C++ predefines `linux` as a macro.
// The microphone counts as in use while the sound server's default source is
// running, that is while some program records from it. A monitor source (the
// sound going to a sink) never counts. Each query is one short connection to
// the sound server; it never starts a server. No server, or one that does not
// answer within a few seconds: not in use, said once on standard error.
#include <optional>
#include <string>

#include "platform/microphone.h"

namespace velmoa::platform::linux_impl {

class PulseMicrophone : public Microphone {
 public:
  // `server`: a sound server address; none means the default one.
  explicit PulseMicrophone(std::optional<std::string> server = std::nullopt) : server_(std::move(server)) {}
  bool in_use() override;

 private:
  std::optional<std::string> server_;
  bool reported_ = false;
};

}  // namespace velmoa::platform::linux_impl
