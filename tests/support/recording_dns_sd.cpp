/*
 * Hands out responders that write into the RecordingDnsSd that opened them, under that object's
 * one mutex, so a test can read counts and registered services from any thread. open_responder and
 * register_service each check their failure message first. A set message makes that step return
 * the error and leaves the counters and the list untouched.
 */
#include "support/recording_dns_sd.h"

namespace velmoa::testing {

class RecordingDnsSd::Responder : public platform::DnsSdResponder {
 public:
  explicit Responder(RecordingDnsSd* owner) : owner_(owner) {}
  ~Responder() override {
    std::lock_guard lock(owner_->mu_);
    // alive_ falls only when the last shared_ptr to this responder is released, so the
    // RecordingDnsSd must outlive every responder it handed out, because owner_ is a plain
    // pointer.
    --owner_->alive_;
  }
  Status register_service(const platform::DnsSdService& service) override {
    std::lock_guard lock(owner_->mu_);
    if (owner_->register_failure_) return err(*owner_->register_failure_);
    owner_->registered_.push_back(service);
    return {};
  }

 private:
  RecordingDnsSd* owner_;
};

Result<std::shared_ptr<platform::DnsSdResponder>> RecordingDnsSd::open_responder() {
  std::lock_guard lock(mu_);
  if (open_failure_) return err(*open_failure_);
  ++opened_;
  ++alive_;
  return std::shared_ptr<platform::DnsSdResponder>(std::make_shared<Responder>(this));
}

void RecordingDnsSd::fail_open(std::optional<std::string> message) {
  std::lock_guard lock(mu_);
  open_failure_ = std::move(message);
}

void RecordingDnsSd::fail_register(std::optional<std::string> message) {
  std::lock_guard lock(mu_);
  register_failure_ = std::move(message);
}

std::size_t RecordingDnsSd::opened() const {
  std::lock_guard lock(mu_);
  return opened_;
}

std::size_t RecordingDnsSd::alive() const {
  std::lock_guard lock(mu_);
  return alive_;
}

std::vector<platform::DnsSdService> RecordingDnsSd::registered() const {
  std::lock_guard lock(mu_);
  return registered_;
}

}  // namespace velmoa::testing
