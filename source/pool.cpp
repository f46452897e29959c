// The threads of a ThreadPool: started with the interrupt signals blocked, so that only the run's
// own thread sees an interrupt.
#include "pool.h"

#include <pthread.h>     // pthread_sigmask
#include <sys/eventfd.h> // Wakeup
#include <unistd.h>      // read, write, close

#include <csignal>   // the interrupt signals
#include <cstdint>   // the eventfd counter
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

Wakeup::Wakeup() : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

Wakeup::~Wakeup() {
    if (fd_ >= 0) ::close(fd_);
}

void Wakeup::notify() {
    const std::uint64_t one = 1;
    ssize_t ignored = ::write(fd_, &one, sizeof one); // only a counter at its limit refuses
    (void)ignored;
}

void Wakeup::clear() {
    std::uint64_t count = 0;
    ssize_t ignored = ::read(fd_, &count, sizeof count); // nothing to read: it was clear
    (void)ignored;
}
