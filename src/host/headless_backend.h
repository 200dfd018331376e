#pragma once
// An in-process backend without display or bus: the event loop is a task
// queue run by whichever thread calls run() (or drain() in tests). It shows no
// page unless one is attached: events for the page go to the attached page,
// or nowhere.
#include <condition_variable>
#include <deque>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "host/app.h"
#include "host/backend.h"
#include "host/main_thread_queue.h"

namespace velmoa::host {

// A page for the headless backend: hears the events delivered to the page,
// on the main thread.
class HeadlessPage {
 public:
  struct Event {
    std::string event;
    Json payload;
    std::string payload_text;  // as the page receives it
  };
  virtual ~HeadlessPage() = default;
  virtual void receive(Event event) = 0;
};

class HeadlessBackend : public Backend {
 public:
  HeadlessBackend();

  bool post_main(std::function<void()> task) override;
  void deliver_to_page(const std::string& event, const std::string& payload_json) override;
  int run(std::function<void(RunEvent)> on_event) override;
  void exit(int status) override;

  // Runs the queued tasks on the calling thread (also those they post) and
  // returns how many ran. For tests that do not run the loop.
  std::size_t drain();
  // Waits until the queue is empty and no task is running (loop on another thread).
  void wait_idle();

  // Delivers a run event (for example Reopen) to the loop's handler.
  void send_run_event(RunEvent ev);

  // The page that hears the events from now on (nullptr: none, the start).
  void attach_page(std::shared_ptr<HeadlessPage> page);

  bool running() const;

 private:
  mutable std::mutex mu_;
  std::condition_variable cv_;
  bool woken_ = false;  // the queue has asked for a run
  std::shared_ptr<HeadlessPage> page_;
  std::function<void(RunEvent)> on_event_;
  std::optional<int> exit_status_;
  bool running_ = false;
  bool busy_ = false;
  bool ended_ = false;
  MainThreadQueue tasks_;  // last: its wake reaches the members above
};

// Calls a command as the page would and returns the future answer. The call
// is posted to the main thread; run or drain the loop to get the answer.
std::future<Answer> page_invoke(const App& app, std::string name, Json args = Json::object(),
                                bool bytes_payload = false);

// Sends one call's text as the page's side of the bridge sends it, read as
// the desktop's bridge reads it. `answered` gets the call's id and its one
// answer, or nothing at all when no id can be read. Posted to the main
// thread like page_invoke.
void page_send(const App& app, std::string text, std::function<void(std::uint64_t id, Answer)> answered);

// page_invoke + drain until the answer is there (for tests on one thread;
// task commands answer from the runtime's workers).
Answer page_invoke_sync(const App& app, HeadlessBackend& backend, std::string name, Json args = Json::object(),
                        bool bytes_payload = false);

}  // namespace velmoa::host
