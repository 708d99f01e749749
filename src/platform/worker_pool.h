#pragma once
// A fixed set of threads that run jobs from one bounded queue: where the
// server runs complete requests, whose gates and actions may block on
// backend commands.
//
//   WorkerPool pool(32, 1024);
//   if (!pool.TryPost([] { ... })) { /* queue full: answer 503 */ }
//
// Thread-safe. The destructor stops the threads after their current job;
// jobs still queued are dropped (destroyed without running).

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace platform {

class WorkerPool {
 public:
  // Starts `threads` threads (at least one); at most `queue_limit` jobs wait.
  WorkerPool(size_t threads, size_t queue_limit);
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Queues `job`; false, without queueing it, when the queue is full or the
  // pool is stopping.
  bool TryPost(std::function<void()> job);

  // Stops taking jobs and joins the threads. Idempotent.
  void Stop();

  // Jobs waiting for a thread now (for the metrics).
  size_t QueueLength() const;

 private:
  void Work();

  const size_t queue_limit_;
  mutable std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> jobs_;
  bool stopping_ = false;
  std::once_flag stopped_;
  std::vector<std::thread> threads_;
};

}  // namespace platform
