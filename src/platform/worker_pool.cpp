#include "platform/worker_pool.h"

#include <algorithm>

#include "platform/log.h"

namespace platform {

namespace {

// The pool whose thread this is, for BlockingRegion; each worker thread
// sets its own once and nothing else writes it.
thread_local WorkerPool* current_pool = nullptr;
// Regions open on this thread: only the outermost one tells the pool.
thread_local int blocking_depth = 0;

}  // namespace

struct WorkerPool::Sleeper {
  std::condition_variable wake;
  bool woken = false;  // set, with running_ counted, by whoever wakes it
};

WorkerPool::WorkerPool(size_t threads, size_t queue_limit, size_t running_limit)
    : queue_limit_(queue_limit),
      running_limit_(running_limit > 0 ? running_limit
                                       : std::max<size_t>(2, std::thread::hardware_concurrency())),
      // Every thread's sleeper exists before the first thread starts.
      sleepers_(std::max<size_t>(threads, 1)) {
  threads = sleepers_.size();
  std::lock_guard<std::mutex> lock(mutex_);
  running_ = threads;  // each goes idle on its own when it finds no job
  threads_.reserve(threads);
  for (size_t i = 0; i < threads; ++i) threads_.emplace_back([this, i] { Work(i); });
}

WorkerPool::~WorkerPool() { Stop(); }

void WorkerPool::WakeOneLocked() {
  Sleeper* s = nullptr;
  if (!idle_.empty()) {
    s = idle_.back();
    idle_.pop_back();
  } else if (watchman_ != nullptr) {
    s = watchman_;
    watchman_ = nullptr;
  } else {
    return;
  }
  s->woken = true;
  ++running_;
  s->wake.notify_one();
}

bool WorkerPool::TryPost(std::function<void()> job) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (stopping_ || jobs_.size() >= queue_limit_) return false;
  jobs_.push_back({std::move(job), std::chrono::steady_clock::now()});
  if (running_ < running_limit_) {
    WakeOneLocked();
  } else if (watchman_ == nullptr && !idle_.empty()) {
    // Someone must notice if the running threads do not come back soon.
    watchman_ = idle_.back();
    idle_.pop_back();
    watchman_->wake.notify_one();
  }
  return true;
}

size_t WorkerPool::QueueLength() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return jobs_.size();
}

void WorkerPool::Stop() {
  std::call_once(stopped_, [this] {
    std::deque<Job> dropped;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
      dropped.swap(jobs_);
      for (Sleeper& s : sleepers_) s.wake.notify_one();
      idle_.clear();
      watchman_ = nullptr;
    }
    for (auto& t : threads_) t.join();
  });
}

bool WorkerPool::SleepLocked(Sleeper& me, std::unique_lock<std::mutex>& lock) {
  --running_;
  me.woken = false;
  for (;;) {
    if (stopping_) return false;
    if (me.woken) return true;
    if (watchman_ == nullptr && !jobs_.empty()) watchman_ = &me;
    if (watchman_ != &me) {
      idle_.push_back(&me);
      me.wake.wait(lock, [&] { return me.woken || stopping_ || watchman_ == &me; });
      continue;
    }
    // The watchman: takes the oldest job once it has waited kStaleAfter,
    // whatever the limit; stands down when the queue empties.
    if (jobs_.empty()) {
      watchman_ = nullptr;
      continue;
    }
    const auto due = jobs_.front().posted + kStaleAfter;
    if (std::chrono::steady_clock::now() >= due) {
      watchman_ = nullptr;
      ++running_;
      return true;
    }
    me.wake.wait_until(lock, due);
  }
}

void WorkerPool::Work(size_t index) {
  current_pool = this;
  Sleeper& me = sleepers_[index];
  std::unique_lock<std::mutex> lock(mutex_);
  bool just_woken = false;
  for (;;) {
    if (stopping_) return;
    // Over the limit (a blocked job came back), a thread leaves the queue
    // to the others and sleeps; one just woken for the queue takes a job.
    if (jobs_.empty() || (running_ > running_limit_ && !just_woken)) {
      just_woken = SleepLocked(me, lock);
      continue;
    }
    just_woken = false;
    Job job = std::move(jobs_.front());
    jobs_.pop_front();
    lock.unlock();
    try {
      job.run();
    } catch (const std::exception& e) {
      log::Error("panic: worker: %s", e.what());
    } catch (...) {
      log::Error("panic: worker: unknown failure");
    }
    job.run = nullptr;  // the request's memory goes before the lock is taken
    lock.lock();
  }
}

void WorkerPool::EnterBlocking() {
  std::lock_guard<std::mutex> lock(mutex_);
  --running_;
  if (!jobs_.empty() && running_ < running_limit_) WakeOneLocked();
}

void WorkerPool::LeaveBlocking() {
  std::lock_guard<std::mutex> lock(mutex_);
  ++running_;
}

BlockingRegion::BlockingRegion() : pool_(blocking_depth++ == 0 ? current_pool : nullptr) {
  if (pool_ != nullptr) pool_->EnterBlocking();
}

BlockingRegion::~BlockingRegion() {
  --blocking_depth;
  if (pool_ != nullptr) pool_->LeaveBlocking();
}

}  // namespace platform
