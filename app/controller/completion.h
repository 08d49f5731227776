#pragma once

#include <coroutine>
#include <utility>
#include <vector>

#include <QTimer>

namespace rollmere {

// Something that happens once and that any number of coroutines wait for. Hold it by shared_ptr
// in the waiting frame, so it outlives whoever finishes it.
class Completion
{
public:
    bool done() const { return done_; }

    // Waiters resume from the event loop, never from inside finish(): a waiter runs on through its
    // callers and may drop what the finishing frame still refers to.
    void finish()
    {
        done_ = true;
        std::vector<std::coroutine_handle<>> waiters = std::exchange(waiters_, {});
        if (waiters.empty())
            return;
        QTimer::singleShot(0, [waiters = std::move(waiters)] {
            for (std::coroutine_handle<> waiter : waiters)
                waiter.resume();
        });
    }

    // Keep the awaiter in a named local: this compiler may destroy a co_await operand's temporaries
    // twice.
    struct Awaiter
    {
        Completion *completion;
        bool await_ready() const noexcept { return completion->done_; }
        void await_suspend(std::coroutine_handle<> handle) { completion->waiters_.push_back(handle); }
        void await_resume() const noexcept {}
    };
    Awaiter wait() { return Awaiter{this}; }

private:
    bool done_ = false;
    std::vector<std::coroutine_handle<>> waiters_;
};

} // namespace rollmere
