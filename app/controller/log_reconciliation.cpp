#include "app/controller/log_reconciliation.h"

#include <algorithm>
#include <optional>
#include <unordered_set>
#include <utility>

#include <QPointer>

#include "app/controller/error_text.h"
#include "vantrel/operations/attendance.h"
#include "vantrel/operations/counters.h"

namespace rollmere {

namespace {

struct PunchKeyHash
{
    std::size_t operator()(const std::pair<std::string, long long> &key) const noexcept
    {
        return std::hash<std::string>{}(key.first) ^
               (std::hash<long long>{}(key.second) * 0x9E3779B97F4A7C15ull);
    }
};

} // namespace

LogReconciliation::LogReconciliation(std::shared_ptr<ActivityCount> activity, DebugSink debug,
                                     QObject *parent)
    : QObject(parent), activity_(activity ? std::move(activity) : std::make_shared<ActivityCount>()),
      debug_(std::move(debug))
{
    connect(&timer_, &QTimer::timeout, this, [this] { check(); });
}

void LogReconciliation::downloadStarted()
{
    downloading_ = true;
    liveDuringDownload_.clear();
}

void LogReconciliation::livePunch(const vantrel::AttendanceLog &punch)
{
    if (downloading_)
        liveDuringDownload_.push_back(punch);
    else
        ++live_;
}

void LogReconciliation::downloaded(const std::vector<vantrel::AttendanceLog> &log)
{
    base_ = log.size();
    live_ = 0;
    downloading_ = false;
    if (liveDuringDownload_.empty())
        return;
    // A punch whose event came while the log was read may be in that log too; it counts once.
    std::unordered_set<std::pair<std::string, long long>, PunchKeyHash> pending;
    for (const vantrel::AttendanceLog &punch : liveDuringDownload_)
        pending.emplace(punch.id, punch.timestamp.secondsSinceEpoch());
    for (const vantrel::AttendanceLog &punch : log)
        pending.erase({punch.id, punch.timestamp.secondsSinceEpoch()});
    live_ = pending.size();
    liveDuringDownload_.clear();
}

void LogReconciliation::forget()
{
    base_ = 0;
    live_ = 0;
    downloading_ = false;
    liveDuringDownload_.clear();
}

LogReconciliation::Verdict LogReconciliation::compare(std::uint64_t held)
{
    const std::uint64_t known = seen();
    if (held == known)
        return Verdict::InStep;
    if (held > known)
        return Verdict::Missing;
    // The terminal's log was cleared: what it holds from now on is counted from here; the server
    // keeps what it has.
    base_ = held;
    live_ = 0;
    return Verdict::Cleared;
}

void LogReconciliation::start(vantrel::SessionPtr session, std::chrono::milliseconds every)
{
    session_ = std::move(session);
    timer_.start(every);
}

void LogReconciliation::stop()
{
    timer_.stop();
    session_.reset();
}

QCoro::Task<> LogReconciliation::check()
{
    if (checking_ || !session_)
        co_return;
    QPointer<LogReconciliation> self(this);
    const ActivityCount::Token token(activity_);
    const vantrel::SessionPtr session = session_;
    checking_ = true;
    const auto gone = [&] { return !self || session_ != session; };
    // Ends the check, also when its owner has gone meanwhile.
    const auto done = [&] {
        if (self)
            checking_ = false;
    };

    std::optional<vantrel::MemoryReader> counters;
    std::exception_ptr failure;
    try {
        counters = co_await vantrel::Util::readSizes(session);
    } catch (...) {
        failure = std::current_exception();
    }
    if (gone()) {
        done();
        co_return;
    }
    if (failure) {
        debug_("Counter check of " + session->ip().toStdString() + " failed: " + errorText(failure));
        done();
        Q_EMIT checkFailed(failure);
        co_return;
    }
    const std::uint64_t held = counters ? static_cast<std::uint64_t>(std::max(counters->records, 0)) : 0;
    const std::uint64_t known = seen();
    if (!counters || compare(held) != Verdict::Missing) {
        done();
        co_return;
    }
    debug_("The terminal at " + session->ip().toStdString() + " holds " + std::to_string(held) + " punches, " +
          std::to_string(known) + " were seen: reading its log again");
    ++reconciliations_;
    downloadStarted();
    std::vector<vantrel::AttendanceLog> log;
    try {
        log = co_await vantrel::Attendance::get(session);
    } catch (...) {
        failure = std::current_exception();
    }
    if (gone()) {
        done();
        co_return;
    }
    done();
    if (failure) {
        forget();
        Q_EMIT checkFailed(failure);
        co_return;
    }
    downloaded(log);
    Q_EMIT logRead(log, log.size() > known ? log.size() - known : 0);
}

} // namespace rollmere
