#pragma once
// What a windowing backend gives the host: an event loop on the main thread,
// one-shot main-thread tasks, delivery of events to the page, exit.
#include <functional>
#include <string>

#include "util/json.h"

namespace velmoa::host {

class App;

enum class RunEvent {
  Ready,   // the loop runs; the window exists
  Reopen,  // the user opened the running application again
  Exit,    // the loop is about to end
};

class Backend {
 public:
  virtual ~Backend() = default;

  // Called once when the application is built, before run(): a backend that
  // serves pages needs the application (context, page calls, listeners).
  // It must not keep the handle itself alive (the application owns it).
  virtual void attach(const App& app) { (void)app; }

  // Queues a task for the main thread; tasks run in posting order. False when
  // the loop is gone (posters may ignore it).
  virtual bool post_main(std::function<void()> task) = 0;

  // Hands an event to the page's listeners; asynchronous. The payload is
  // compact JSON text (ASCII only), keys in the order the emitter gave them.
  virtual void deliver_to_page(const std::string& event, const std::string& payload_json) = 0;

  // Creates the windows and runs the loop on the calling thread until exit();
  // on_event sees Ready once the loop runs. Returns the exit status.
  virtual int run(std::function<void(RunEvent)> on_event) = 0;

  // Asks the loop to end with the status; callable from any thread.
  virtual void exit(int status) = 0;

  // A showing of the window is likely from now on (likely = true) or no
  // longer (false; the calls pair up): a backend that lets the page of a
  // hidden window go loads it again and keeps it meanwhile. Main thread.
  virtual void showing_likely(const std::string& window, bool likely) {
    (void)window;
    (void)likely;
  }
};

}  // namespace velmoa::host
