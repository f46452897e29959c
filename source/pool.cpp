// The threads of a ThreadPool: started with the interrupt signals blocked, so that only the run's
// own thread sees an interrupt.
#include "pool.h"

#include <pthread.h>     // pthread_sigmask
#include <sys/eventfd.h> // Wakeup
#include <unistd.h>      // read, write, close

#include <csignal>   // the interrupt signals
#include <cstdint>   // the eventfd counter
#include <exception> // std::exception: no memory for a thread's record

int ThreadPool::start(int n, const std::function<void(int)>& body) noexcept {
    sigset_t signals, earlier;
    sigemptyset(&signals);
    for (int s : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&signals, s);
    pthread_sigmask(SIG_BLOCK, &signals, &earlier);
    int started = 0;
    try {
        threads_.reserve(threads_.size() + std::size_t(n));
        for (; started < n; ++started) {
            auto t = std::make_unique<Thread>();
            t->body = body;
            t->index = int(threads_.size());
            auto run = [](void* record) -> void* {
                const Thread& self = *static_cast<const Thread*>(record);
                self.body(self.index);
                return nullptr;
            };
            if (pthread_create(&t->id, nullptr, run, t.get()) != 0) break;
            threads_.push_back(std::move(t));
        }
    } catch (const std::exception&) {
        // std::bad_alloc: no memory for a thread's record; fewer threads.
    }
    pthread_sigmask(SIG_SETMASK, &earlier, nullptr);
    return started;
}

void ThreadPool::join() noexcept {
    for (const std::unique_ptr<Thread>& t : threads_) pthread_join(t->id, nullptr);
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
