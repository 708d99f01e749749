#pragma once
// A fixed set of threads that run jobs from one bounded queue: where the
// server runs complete requests, whose gates and actions may block on
// backend commands.
//
//   WorkerPool pool(32, 1024);
//   if (!pool.TryPost([] { ... })) { /* queue full: answer 503 */ }
//
//   // in a job, around a wait for a child process or a database:
//   { BlockingRegion waiting; ... poll(...) ... }
//
// Of the threads, only about as many as the machine has cores run jobs at a
// time (`running_limit`); the others sleep until a running one blocks. A
// job announces a wait with BlockingRegion, and the pool then wakes a
// sleeping thread for the queued jobs, so that 32 threads still serve 32
// requests that wait on backend commands. Waking a sleeping thread for every
// request when the running ones would take it next anyway costs two context
// switches a request and on a 2-core machine a quarter of the throughput.
// A job that blocks without saying so delays the queue by `kStaleAfter` at
// most: while jobs wait, one sleeping thread watches the queue with a
// timeout and takes a job that has waited that long, whatever the limit.
//
// Thread-safe. The destructor stops the threads after their current job;
// jobs still queued are dropped (destroyed without running).

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace platform {

class WorkerPool {
 public:
  // How long a queued job may wait before a thread beyond the running
  // limit takes it.
  static constexpr std::chrono::milliseconds kStaleAfter{2};

  // Starts `threads` threads (at least one); at most `queue_limit` jobs
  // wait; at most `running_limit` threads (0: the number of cores, at least
  // 2) run jobs outside a BlockingRegion at once.
  WorkerPool(size_t threads, size_t queue_limit, size_t running_limit = 0);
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
  friend class BlockingRegion;
  struct Sleeper;
  struct Job {
    std::function<void()> run;
    std::chrono::steady_clock::time_point posted;
  };

  void Work(size_t index);
  // With the lock held: sleeps until woken for a job (true, counted in
  // running_) or the pool stops (false). Takes the watchman's turn when the
  // queue holds jobs and nobody else watches it.
  bool SleepLocked(Sleeper& me, std::unique_lock<std::mutex>& lock);
  // With mutex_ held: wakes the most recently idle thread, if any.
  void WakeOneLocked();
  void EnterBlocking();
  void LeaveBlocking();

  const size_t queue_limit_;
  const size_t running_limit_;
  mutable std::mutex mutex_;
  std::deque<Job> jobs_;
  // Threads awake and not in a BlockingRegion (woken ones included).
  size_t running_ = 0;
  // The sleeping threads, most recently idle last.
  std::vector<Sleeper*> idle_;
  // The one sleeper that watches a non-empty queue with a timeout, so that
  // no job waits on threads that block without saying so; not in idle_.
  Sleeper* watchman_ = nullptr;
  std::vector<Sleeper> sleepers_;  // one a thread, made once: never moves
  bool stopping_ = false;
  std::once_flag stopped_;
  std::vector<std::thread> threads_;
};

// Marks the calling job as waiting (on a child process, a database) until
// the scope ends, so that its pool may run another job meanwhile. Does
// nothing outside a pool's thread. Not for use across threads.
class BlockingRegion {
 public:
  BlockingRegion();
  ~BlockingRegion();
  BlockingRegion(const BlockingRegion&) = delete;
  BlockingRegion& operator=(const BlockingRegion&) = delete;

 private:
  WorkerPool* pool_;
};

}  // namespace platform
