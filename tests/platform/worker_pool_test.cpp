#include "platform/worker_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <chrono>
#include <future>
#include <thread>

namespace platform {
namespace {

using std::chrono::seconds;

// Waits for `f`, but fails instead of hanging the test run.
template <typename T>
bool Arrives(std::future<T>& f) {
  return f.wait_for(seconds(10)) == std::future_status::ready;
}

// A latch that may be opened more than once: a failing test opens it
// itself, so that the pool's destructor does not wait on a job for ever.
class Gate {
 public:
  void Open() {
    std::lock_guard<std::mutex> lock(mutex_);
    open_ = true;
    opened_.notify_all();
  }
  void Wait() {
    std::unique_lock<std::mutex> lock(mutex_);
    opened_.wait(lock, [this] { return open_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable opened_;
  bool open_ = false;
};

// With room for one running job, a job that waits on the next one: the pool
// must run the next one beyond its limit, at once when the first says it
// waits (BlockingRegion), after kStaleAfter when it does not.
TEST(WorkerPool, AJobWaitingOnAQueuedOneLetsItRunBeyondTheLimit) {
  for (const bool says_so : {true, false}) {
    SCOPED_TRACE(says_so ? "in a BlockingRegion" : "blocking silently");
    Gate second_ran;
    std::promise<void> first_done;
    WorkerPool pool(2, 16, /*running_limit=*/1);
    ASSERT_TRUE(pool.TryPost([&] {
      std::optional<BlockingRegion> waiting;
      if (says_so) waiting.emplace();
      second_ran.Wait();  // only the second job opens it
      first_done.set_value();
    }));
    ASSERT_TRUE(pool.TryPost([&] { second_ran.Open(); }));
    auto done = first_done.get_future();
    EXPECT_TRUE(Arrives(done)) << "the queued job stayed behind the waiting one";
    second_ran.Open();
  }
}

TEST(WorkerPool, RunsEveryJobOnceAndRefusesPastTheQueueLimit) {
  std::atomic<int> ran{0};
  {
    WorkerPool pool(4, 1000);
    for (int i = 0; i < 1000; ++i) ASSERT_TRUE(pool.TryPost([&] { ++ran; }));
    while (pool.QueueLength() > 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }  // the destructor joins the threads after the jobs they took
  EXPECT_EQ(ran.load(), 1000);

  WorkerPool pool(1, 2, 1);
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::promise<void> started;
  ASSERT_TRUE(pool.TryPost([&, released] {
    started.set_value();
    released.wait();
  }));
  auto s = started.get_future();
  ASSERT_TRUE(Arrives(s));
  EXPECT_TRUE(pool.TryPost([] {}));
  EXPECT_TRUE(pool.TryPost([] {}));
  EXPECT_FALSE(pool.TryPost([] {})) << "a third job past a queue of two";
  EXPECT_EQ(pool.QueueLength(), 2u);
  release.set_value();
}

}  // namespace
}  // namespace platform
