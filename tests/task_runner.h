#pragma once

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <functional>
#include <string>
#include <optional>

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <qcoro/qcorotask.h>

namespace testing_support {

// The application object every Qt test needs; made on first use.
inline void ensureApp()
{
    if (QCoreApplication::instance())
        return;
    static int argc = 1;
    static char name[] = "rollmere-tests";
    static char *argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
}

template <typename T> struct Outcome
{
    std::optional<T> value;
    std::exception_ptr error;
    bool done = false;
};
template <> struct Outcome<void>
{
    std::exception_ptr error;
    bool done = false;
};

template <typename T>
QCoro::Task<void> completeInto(QCoro::Task<T> task, Outcome<T> *outcome, QEventLoop *loop)
{
    try {
        if constexpr (std::is_void_v<T>)
            co_await std::move(task);
        else
            outcome->value.emplace(co_await std::move(task));
    } catch (...) {
        outcome->error = std::current_exception();
    }
    outcome->done = true;
    loop->quit();
}

// Runs a task to completion on the event loop and returns its value or rethrows its error. A task
// still running after the watchdog is a hang: the test run stops there.
template <typename T>
T runTask(QCoro::Task<T> task, std::chrono::milliseconds watchdog = std::chrono::seconds(60))
{
    ensureApp();
    QEventLoop loop;
    Outcome<T> outcome;
    auto runner = completeInto(std::move(task), &outcome, &loop);
    QTimer timer;
    timer.setSingleShot(true);
    QObject::connect(&timer, &QTimer::timeout, &loop, [&] {
        std::fprintf(stderr, "watchdog: task still running after %lld ms\n",
                     static_cast<long long>(watchdog.count()));
        std::abort();
    });
    timer.start(watchdog);
    if (!outcome.done)
        loop.exec();
    if (outcome.error)
        std::rethrow_exception(outcome.error);
    if constexpr (!std::is_void_v<T>)
        return std::move(*outcome.value);
}

// The printed form of what `call` throws, or "no error".
inline std::string errorText(const std::function<void()> &call)
{
    try {
        call();
    } catch (const std::exception &e) {
        return e.what();
    }
    return "no error";
}

// Lets the event loop run for a while (packets in flight, timers).
inline void spinFor(std::chrono::milliseconds duration)
{
    QEventLoop loop;
    QTimer::singleShot(duration, &loop, &QEventLoop::quit);
    loop.exec();
}

} // namespace testing_support
