#include "platform/linux/avahi_dns_sd.h"

#include <avahi-client/client.h>
#include <avahi-client/publish.h>
#include <avahi-common/alternative.h>
#include <avahi-common/error.h>
#include <avahi-common/malloc.h>
#include <avahi-common/thread-watch.h>

#include <cstdio>
#include <list>
#include <string>

namespace velmoa::platform::linux_impl {
namespace {

std::string without_final_dot(std::string s) {
  if (!s.empty() && s.back() == '.') s.pop_back();
  return s;
}

// One registered service and the names it currently goes by (Avahi may have
// to pick other ones after a name conflict on the network).
struct Registration {
  AvahiEntryGroup* group = nullptr;
  std::string name;    // instance name
  std::string type;    // "_velmoa._tcp"
  std::string domain;  // "local"
  std::string host;    // "velmoa-mac.local"
  std::string ipv4;
  std::uint16_t port = 0;
  bool committed = false;
};

void rename(Registration& r) {
  char* n = avahi_alternative_service_name(r.name.c_str());
  char* h = avahi_alternative_host_name(r.host.c_str());
  if (n) r.name = n;
  if (h) r.host = h;
  avahi_free(n);
  avahi_free(h);
}

// Fills and commits the group; a name already taken on this host makes it try
// the next alternative names.
int fill(Registration& r) {
  int e = 0;
  for (int attempt = 0; attempt < 16; ++attempt) {
    avahi_entry_group_reset(r.group);
    AvahiAddress addr;
    if (!avahi_address_parse(r.ipv4.c_str(), AVAHI_PROTO_INET, &addr)) return AVAHI_ERR_INVALID_ADDRESS;
    e = avahi_entry_group_add_address(r.group, AVAHI_IF_UNSPEC, AVAHI_PROTO_INET, AVAHI_PUBLISH_NO_REVERSE,
                                      r.host.c_str(), &addr);
    if (e == 0)
      e = avahi_entry_group_add_service(r.group, AVAHI_IF_UNSPEC, AVAHI_PROTO_INET, static_cast<AvahiPublishFlags>(0),
                                        r.name.c_str(), r.type.c_str(), r.domain.c_str(), r.host.c_str(), r.port,
                                        nullptr);
    if (e == AVAHI_ERR_COLLISION) {
      rename(r);
      continue;
    }
    if (e == 0) e = avahi_entry_group_commit(r.group);
    r.committed = e == 0;
    return e;
  }
  return e;
}

class AvahiResponder : public DnsSdResponder {
 public:
  ~AvahiResponder() override {
    if (poll_) avahi_threaded_poll_stop(poll_);
    if (client_) avahi_client_free(client_);  // frees the entry groups too
    if (poll_) avahi_threaded_poll_free(poll_);
  }

  Status open() {
    poll_ = avahi_threaded_poll_new();
    if (!poll_) return err("could not create the event loop");
    // Without the no-fail flag a client dies with the daemon; with it, it
    // waits for the daemon to come back. A daemon that is not there at all
    // still counts as a failure here.
    int error = 0;
    client_ = avahi_client_new(avahi_threaded_poll_get(poll_), AVAHI_CLIENT_NO_FAIL, &on_client, this, &error);
    if (!client_) return err(avahi_strerror(error));
    if (avahi_client_get_state(client_) == AVAHI_CLIENT_CONNECTING) return err(avahi_strerror(AVAHI_ERR_NO_DAEMON));
    if (avahi_threaded_poll_start(poll_) < 0) return err("could not start the event loop");
    return {};
  }

  Status register_service(const DnsSdService& s) override {
    avahi_threaded_poll_lock(poll_);
    regs_.emplace_back();
    Registration& r = regs_.back();
    r.name = s.instance_name;
    std::string type = without_final_dot(s.service_type);  // "_velmoa._tcp.local"
    auto cut = type.rfind('.');
    r.type = type.substr(0, cut);
    r.domain = type.substr(cut + 1);
    r.host = without_final_dot(s.host_name);
    r.ipv4 = s.ipv4;
    r.port = s.port;
    r.group = avahi_entry_group_new(client_, &on_group, &r);
    int e = r.group ? 0 : avahi_client_errno(client_);
    // While the daemon still establishes its own records the group waits for
    // it to be running (see on_client).
    if (e == 0 && avahi_client_get_state(client_) == AVAHI_CLIENT_S_RUNNING) e = fill(r);
    if (e != 0) {
      if (r.group) avahi_entry_group_free(r.group);
      regs_.pop_back();
    }
    avahi_threaded_poll_unlock(poll_);
    if (e != 0) return err(avahi_strerror(e));
    return {};
  }

 private:
  // Called on the event loop's thread (or inside avahi_client_new).
  static void on_client(AvahiClient* c, AvahiClientState state, void* self) {
    auto* me = static_cast<AvahiResponder*>(self);
    if (!me->client_) me->client_ = c;
    if (state == AVAHI_CLIENT_S_RUNNING) {
      // Also after the daemon came back: its entry groups are new ones.
      for (auto& r : me->regs_) {
        if (!r.group) r.group = avahi_entry_group_new(c, &on_group, &r);
        if (!r.committed && r.group) (void)fill(r);
      }
    } else if (state == AVAHI_CLIENT_FAILURE && avahi_client_errno(c) == AVAHI_ERR_DISCONNECTED) {
      // The daemon went away (a restart, say), and the client with it: a new
      // client waits for the daemon and registers everything again once it
      // runs. Not from inside this client's own callback, though.
      for (auto& r : me->regs_) {
        r.group = nullptr;  // freed with the old client
        r.committed = false;
      }
      const AvahiPoll* api = avahi_threaded_poll_get(me->poll_);
      timeval now{};
      if (me->reconnect_)
        api->timeout_update(me->reconnect_, &now);
      else
        me->reconnect_ = api->timeout_new(api, &now, &reconnect, me);
    } else if (state == AVAHI_CLIENT_S_COLLISION || state == AVAHI_CLIENT_S_REGISTERING) {
      // The daemon renames or re-announces its host: our records go and come
      // back once it runs again.
      for (auto& r : me->regs_) {
        if (r.group) avahi_entry_group_reset(r.group);
        r.committed = false;
      }
    }
  }

  // On the event loop's thread, after the old client reported its end.
  static void reconnect(AvahiTimeout* t, void* self) {
    auto* me = static_cast<AvahiResponder*>(self);
    avahi_threaded_poll_get(me->poll_)->timeout_update(t, nullptr);
    if (me->client_) avahi_client_free(me->client_);
    me->client_ = nullptr;
    int error = 0;
    AvahiClient* c =
        avahi_client_new(avahi_threaded_poll_get(me->poll_), AVAHI_CLIENT_NO_FAIL, &on_client, me, &error);
    if (!c) std::fprintf(stderr, "[dns_sd] could not reconnect to avahi-daemon: %s\n", avahi_strerror(error));
    me->client_ = c;
  }

  static void on_group(AvahiEntryGroup* g, AvahiEntryGroupState state, void* reg) {
    auto* r = static_cast<Registration*>(reg);
    if (state == AVAHI_ENTRY_GROUP_COLLISION) {
      // Another host on the network has these names: take the next ones.
      r->group = g;
      rename(*r);
      (void)fill(*r);
    }
  }

  AvahiThreadedPoll* poll_ = nullptr;
  AvahiClient* client_ = nullptr;
  AvahiTimeout* reconnect_ = nullptr;  // freed with the event loop
  std::list<Registration> regs_;  // stable addresses for the group callbacks
};

}  // namespace

Result<std::shared_ptr<DnsSdResponder>> AvahiDnsSd::open_responder() {
  auto r = std::make_shared<AvahiResponder>();
  Status st = r->open();
  if (!st.ok()) return err(st.error());
  return std::shared_ptr<DnsSdResponder>(r);
}

}  // namespace velmoa::platform::linux_impl
