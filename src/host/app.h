#pragma once
// The application handle. Cheap to copy: every copy reaches the same
// application (shared state, events, main-thread tasks, runtime, exit).
#include <functional>
#include <memory>
#include <string>

#include "host/backend.h"
#include "host/command.h"
#include "host/context.h"
#include "host/type_map.h"
#include "platform/url_opener.h"
#include "util/json.h"
#include "util/result.h"

namespace velmoa::host {

class PageListeners;
class Runtime;
using ListenerId = std::uint64_t;
using EventListener = std::function<void(const Json& payload)>;

struct AppCore;

class App {
 public:
  explicit App(std::shared_ptr<AppCore> core) : core_(std::move(core)) {}

  // Per-type shared state.
  template <class T>
  bool manage(std::shared_ptr<T> value) const {
    return state().put(std::move(value));
  }
  template <class T>
  std::shared_ptr<T> try_state() const {
    return state().get<T>();
  }
  TypeMap& state() const;

  // Platform facilities (notifications, panel window, tray, ...), by interface type.
  template <class T>
  std::shared_ptr<T> facility() const {
    return facilities().get<T>();
  }
  TypeMap& facilities() const;

  // Events: native listeners hear emit() at once on the emitting thread; the
  // page hears it asynchronously.
  void emit(const std::string& event, const Json& payload = nullptr) const;
  // The same, with the payload's keys reaching the page in declaration order.
  void emit_ordered(const std::string& event, const OrderedJson& payload) const;
  ListenerId listen(const std::string& event, EventListener listener) const;
  void unlisten(ListenerId id) const;

  // One-shot main-thread task; tasks run in posting order. False when it
  // could not be posted (callers may ignore that).
  bool run_on_main_thread(std::function<void()> task) const;

  // The events the pages listen to (the built-in listen command's).
  PageListeners& page_listeners() const;
  // What opens the addresses the page may leave for (null: none on this
  // system), as the builder was handed it.
  const std::shared_ptr<platform::UrlOpener>& url_opener() const;

  Runtime& runtime() const;
  const AppContext& context() const;
  Backend& backend() const;

  // A call from the page: built-in host commands first, then the
  // application's command handler; unknown names are rejected.
  void handle_page_call(CommandRequest request) const;

  // Built-in host commands (the page bridge's, which its access rules
  // guard). Returns true when it handled the name.
  using BuiltinHandler = std::function<bool(App& app, CommandRequest& request)>;

  void exit(int status) const;

  const std::shared_ptr<AppCore>& core() const { return core_; }

 private:
  void emit_to(const std::string& event, const Json& payload, const std::string& page_json) const;

  std::shared_ptr<AppCore> core_;
};

// Builds an application. Values registered and facilities provided on the
// builder are there before anything runs.
class Builder {
 public:
  Builder();

  template <class T>
  Builder& manage(std::shared_ptr<T> value) {
    state_->put(std::move(value));
    return *this;
  }
  template <class T>
  Builder& provide(std::shared_ptr<T> facility) {
    facilities_->replace(std::move(facility));
    return *this;
  }
  // The facility provided so far, or null.
  template <class T>
  std::shared_ptr<T> provided() const {
    return facilities_->get<T>();
  }
  // What opens the addresses the page may leave for; none by default.
  Builder& url_opener(std::shared_ptr<platform::UrlOpener> opener);
  Builder& invoke_handler(CommandHandler handler);
  // The host's built-in commands, which a page call tries before the
  // application's; none by default (the start installs the page bridge's).
  Builder& builtin_handler(App::BuiltinHandler handler);
  // Runs once on the main thread when the loop is ready and the window exists.
  // An error ends the program.
  Builder& setup(std::function<Status(App&)> step);

  // Fails when no backend was given.
  Result<App> build(AppContext context, std::shared_ptr<Backend> backend, unsigned runtime_workers = 0);

  // Runs the event loop of a built app on the calling thread; returns the exit status.
  static int run(App& app, std::function<void(App&, RunEvent)> on_event = nullptr);

 private:
  std::shared_ptr<TypeMap> state_;
  std::shared_ptr<TypeMap> facilities_;
  CommandHandler handler_;
  App::BuiltinHandler builtins_;
  std::function<Status(App&)> setup_;
  std::shared_ptr<platform::UrlOpener> opener_;
};

}  // namespace velmoa::host
