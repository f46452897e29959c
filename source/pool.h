// Threads that each run one function, started together and joined together, with the interrupt
// signals blocked in them; and Event, the wait of a thread for a change that another one makes.
// Nothing here knows what the threads do.
#pragma once

#include <atomic>             // the waiters of an event
#include <chrono>             // timed waits
#include <condition_variable> // the wait itself
#include <functional>         // the threads' function
#include <mutex>              // the wait itself
#include <thread>             // the threads
#include <vector>             // the threads

// A change that threads wait for. The waiter gives the condition it waits for; whoever changes
// what the condition reads (atomics, stored with memory_order_seq_cst) calls notify(), which
// costs nothing while nobody waits.
class Event {
  public:
    // Waits until ready() holds or the timeout has passed; returns ready().
    template <typename Ready>
    bool wait_for(Ready ready, std::chrono::milliseconds timeout) {
        if (ready()) return true;
        waiters_.fetch_add(1, std::memory_order_seq_cst);
        bool now;
        {
            std::unique_lock lock(mutex_);
            now = changed_.wait_for(lock, timeout, ready);
        }
        waiters_.fetch_sub(1, std::memory_order_seq_cst);
        return now;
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

// Threads that run body(i), i = 0, 1, ...; they are joined by join() or at the end of the pool.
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
    std::vector<std::thread> threads_;
};
