#pragma once
// An in-process backend without display or bus: the event loop is a task
// queue run by whichever thread calls run() (or drain() in tests), and the
// "page" is a recorder of delivered events.
#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <optional>
#include <vector>

#include "host/app.h"
#include "host/backend.h"

namespace velmoa::host {

class HeadlessBackend : public Backend {
 public:
  struct PageEvent {
    std::string event;
    Json payload;
    std::string payload_text;  // as the page receives it
  };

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

  std::vector<PageEvent> page_events() const;
  void clear_page_events();

  bool running() const;

 private:
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> tasks_;
  std::vector<PageEvent> page_events_;
  std::function<void(RunEvent)> on_event_;
  std::optional<int> exit_status_;
  bool running_ = false;
  bool busy_ = false;
  bool ended_ = false;
};

// Calls a command as the page would and returns the future answer. The call
// is posted to the main thread; run or drain the loop to get the answer.
std::future<Answer> page_invoke(const App& app, std::string name, Json args = Json::object(),
                                bool bytes_payload = false);

// page_invoke + drain until the answer is there (for tests on one thread;
// task commands answer from the runtime's workers).
Answer page_invoke_sync(const App& app, HeadlessBackend& backend, std::string name, Json args = Json::object(),
                        bool bytes_payload = false);

}  // namespace velmoa::host
