// Threads that each run one function, started together and joined together, with the interrupt
// signals blocked in them; Event, the wait of a thread for a change that another one makes, and
// Wakeup, the same for a thread that also waits for a file descriptor.
// Nothing here knows what the threads do.
#pragma once

#include <atomic>             // the waiters of an event
#include <condition_variable> // the wait itself
#include <functional>         // the threads' function
#include <memory>             // the threads' records
#include <mutex>              // the wait itself
#include <vector>             // the threads

#include <pthread.h> // the threads

// A change that threads wait for. The waiter gives the condition it waits for; whoever changes
// what the condition reads (atomics, stored with memory_order_seq_cst) calls notify(), which
// costs nothing while nobody waits. A waiter counts itself before it tests the condition under
// the lock, and a notifier looks at the count after its change: either the waiter sees the
// change, or the notifier sees the waiter and wakes it.
class Event {
  public:
    // Waits until ready() holds.
    template <typename Ready>
    void wait(Ready ready) {
        if (ready()) return;
        waiters_.fetch_add(1, std::memory_order_seq_cst);
        {
            std::unique_lock lock(mutex_);
            changed_.wait(lock, ready);
        }
        waiters_.fetch_sub(1, std::memory_order_seq_cst);
    }

    // Wakes every waiter, if there is one.
    void notify() {
        if (waiters_.load(std::memory_order_seq_cst) == 0) return;
        { std::lock_guard lock(mutex_); } // a waiter is either before its test or waiting
        changed_.notify_all();
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::atomic<int> waiters_{0};
};

// A change that a thread waits for together with a file descriptor (the interrupt's pipe): a
// descriptor of its own that turns readable on notify() and stays so until clear().
class Wakeup {
  public:
    Wakeup();
    ~Wakeup();
    Wakeup(const Wakeup&) = delete;
    Wakeup& operator=(const Wakeup&) = delete;

    bool valid() const { return fd_ >= 0; } // false when the system refused the descriptor
    int fd() const { return fd_; }
    void notify();
    void clear();

  private:
    int fd_ = -1;
};

// Threads that run body(i), i = 0, 1, ...; they are joined by join() or at the end of the pool.
// A thread neither takes nor returns memory of its own to start or end: the pool's thread keeps
// what each one needs, so that no thread makes the allocator set up an arena for it.
class ThreadPool {
  public:
    ThreadPool() = default;
    ThreadPool(const ThreadPool&) = delete;
    ThreadPool& operator=(const ThreadPool&) = delete;
    ~ThreadPool() { join(); }

    // Starts up to n more threads, numbered on from those already running; returns how many
    // started: fewer when the system refuses a thread or the memory for it.
    int start(int n, const std::function<void(int)>& body) noexcept;

    // Waits for every thread to return.
    void join() noexcept;

    int size() const { return int(threads_.size()); }

  private:
    struct Thread {
        std::function<void(int)> body; // a copy of the pool's thread's, read by the thread
        int index = 0;
        pthread_t id{};
    };
    std::vector<std::unique_ptr<Thread>> threads_; // started; each one's record stays in place
};
