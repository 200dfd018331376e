#pragma once
// The main thread's task queue, one for every backend: tasks from any thread,
// run on the main thread in posting order. The backend says how its main
// thread is woken to run them.
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>

namespace velmoa::host {

class MainThreadQueue {
 public:
  // `wake` asks the main thread to call run() soon; it is called outside the
  // queue's lock, once for each stretch of work: by the post that finds no
  // run pending, and by a run that leaves tasks behind.
  explicit MainThreadQueue(std::function<void()> wake);

  // Queues a task; false once the queue is closed.
  bool post(std::function<void()> task);

  // Runs the tasks queued when it began, in posting order (tasks they post
  // wait for the next run, so input and drawing are not starved); stops
  // early when `stop` says so after a task. Returns how many ran.
  std::size_t run(const std::function<bool()>& stop = {});

  bool empty() const;

  // Refuses later posts and drops what is queued (the loop has ended).
  void close();

 private:
  std::function<void()> wake_;
  mutable std::mutex mu_;
  std::deque<std::function<void()>> tasks_;
  bool pending_ = false;  // a run has been asked for and has not finished
  bool closed_ = false;
};

}  // namespace velmoa::host
