// The thread pool extension "qkepdl": each pool owns a fixed set of worker threads that run the
// pool's routine once per queued item, and signals a wait object when the queue has drained.
#include <cfenv>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "host/qkepdl.h"
#include "platform/extensions/registry.h"

namespace qtx::platform {
namespace {

// More threads than this would only contend for the same rows.
constexpr int64_t kMaxPoolThreads = 256;

struct ThreadPool : QkepdlPool {
  QkepdlRoutine routine = nullptr;
  std::mutex mutex;
  std::condition_variable wake;     // workers: an item or the stop
  std::condition_variable drained;  // shutdown: nothing outstanding
  std::deque<void*> queue;
  int64_t outstanding = 0;  // queued or running
  HostWaitObject* waiter = nullptr;
  bool stopping = false;
  bool stopped = false;
  std::vector<std::thread> threads;

  void run() {
    // Workers compute with every floating-point exception masked, whatever the state of the
    // thread that created the pool: a trap must not land on a thread the host does not watch.
    std::fesetenv(FE_DFL_ENV);
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
      wake.wait(lock, [this] { return stopping || !queue.empty(); });
      if (queue.empty()) return;
      void* item = queue.front();
      queue.pop_front();
      lock.unlock();
      try {
        routine(this, item);
      } catch (...) {
        // A routine's failure must not end the worker; the caller sees its effects.
      }
      lock.lock();
      if (--outstanding == 0) {
        if (waiter) {
          HostWaitObject* w = waiter;
          waiter = nullptr;
          w->signal(w);
        }
        drained.notify_all();
      }
    }
  }

  int32_t stop() {
    {
      std::unique_lock<std::mutex> lock(mutex);
      if (stopped) return 0;
      drained.wait(lock, [this] { return outstanding == 0; });
      stopping = true;
    }
    wake.notify_all();
    for (std::thread& t : threads) t.join();
    stopped = true;
    return 0;
  }
};

ThreadPool* self(QkepdlPool* pool) { return static_cast<ThreadPool*>(pool); }

int32_t poolEnqueue(QkepdlPool* pool, void* item, int64_t, int64_t, int64_t) {
  ThreadPool* p = self(pool);
  {
    std::lock_guard<std::mutex> lock(p->mutex);
    if (p->stopping) return -1;
    p->queue.push_back(item);
    ++p->outstanding;
  }
  p->wake.notify_one();
  return 0;
}

int32_t poolShutdown(QkepdlPool* pool, int64_t, int64_t, int64_t) { return self(pool)->stop(); }

void poolReset(QkepdlPool* pool) {
  ThreadPool* p = self(pool);
  std::lock_guard<std::mutex> lock(p->mutex);
  p->waiter = nullptr;
}

int32_t poolNotifyWhenDone(QkepdlPool* pool, HostWaitObject* wait) {
  if (!wait || !wait->signal) return -1;
  ThreadPool* p = self(pool);
  std::lock_guard<std::mutex> lock(p->mutex);
  if (p->waiter) return -1;  // one completion wait at a time
  if (p->outstanding == 0) wait->signal(wait);
  else p->waiter = wait;
  return 0;
}

void poolRelease(QkepdlPool* pool) {
  ThreadPool* p = self(pool);
  p->stop();
  delete p;
}

QkepdlPool* createPool(QkepdlExtension*, const QkepdlPoolParameters* parameters, int64_t, int64_t) {
  if (!parameters || !parameters->routine || parameters->workers < 1) return nullptr;
  const int64_t count = parameters->workers < kMaxPoolThreads ? parameters->workers : kMaxPoolThreads;
  auto* pool = new ThreadPool();
  pool->word0 = pool->word1 = pool->word6 = nullptr;
  pool->release = &poolRelease;
  pool->enqueue = &poolEnqueue;
  pool->shutdown = &poolShutdown;
  pool->reset = &poolReset;
  pool->notifyWhenDone = &poolNotifyWhenDone;
  pool->routine = parameters->routine;
  try {
    for (int64_t i = 0; i < count; ++i) pool->threads.emplace_back([pool] { pool->run(); });
  } catch (const std::system_error&) {
    poolRelease(pool);
    return nullptr;
  }
  return pool;
}

struct Extension : QkepdlExtension {};

void extensionRelease(QkepdlExtension* extension) { delete static_cast<Extension*>(extension); }

HostExtensionObject* makePdlExtension(HostExtensionServices*) {
  auto* e = new Extension();
  e->word0 = e->word1 = nullptr;
  for (void*& w : e->word3to8) w = nullptr;
  e->release = &extensionRelease;
  e->createPool = &createPool;
  return reinterpret_cast<HostExtensionObject*>(static_cast<QkepdlExtension*>(e));
}

}  // namespace

QTX_EXTENSION(kQkepdlName, &makePdlExtension);

}  // namespace qtx::platform
