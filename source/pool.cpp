// The threads of a ThreadPool: started with the interrupt signals blocked, so that only the run's
// own thread sees an interrupt.
#include "pool.h"

#include <pthread.h> // pthread_sigmask

#include <csignal>   // the interrupt signals
#include <exception> // std::exception: a thread or its memory refused

int ThreadPool::start(int n, const std::function<void(int)>& body) noexcept {
    sigset_t signals, earlier;
    sigemptyset(&signals);
    for (int s : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&signals, s);
    pthread_sigmask(SIG_BLOCK, &signals, &earlier);
    int started = 0;
    try {
        threads_.reserve(threads_.size() + std::size_t(n));
        for (; started < n; ++started) {
            const int i = int(threads_.size());
            threads_.emplace_back([body, i] { body(i); });
        }
    } catch (const std::exception&) {
        // std::system_error (no thread) or std::bad_alloc (no memory for one): fewer threads.
    }
    pthread_sigmask(SIG_SETMASK, &earlier, nullptr);
    return started;
}

void ThreadPool::join() noexcept {
    for (std::thread& t : threads_)
        if (t.joinable()) t.join();
    threads_.clear();
}
