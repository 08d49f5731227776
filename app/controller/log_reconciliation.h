#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <vector>

#include <QObject>
#include <QTimer>

#include <qcoro/qcorotask.h>

#include "app/controller/activity_count.h"
#include "app/processing/debug_sink.h"
#include "vantrel/codec/attendance_log.h"
#include "vantrel/session/terminal_session.h"

namespace rollmere {

// Finds the punches of a connected terminal whose events never arrived. The terminal's record
// counter is compared, at every check, with the punches this connection has seen: the last
// download's and the live ones since, a live punch that came while the log was read and that the log
// also held counted once. When the terminal holds more, its log is read again; when it holds fewer,
// it was cleared and its count is the new base.
class LogReconciliation : public QObject
{
    Q_OBJECT

public:
    enum class Verdict {
        // The terminal holds what was seen.
        InStep,
        // It holds fewer: its log was cleared; what it holds is the new base.
        Cleared,
        // It holds more: punches whose events were lost.
        Missing,
    };

    // A check under way counts in `activity`, so an orderly shutdown lets it end; `debug` receives
    // its debug lines.
    LogReconciliation(std::shared_ptr<ActivityCount> activity, DebugSink debug, QObject *parent = nullptr);

    // ---- The count ----

    // A download of the log begins: a live punch from now on may be in it too.
    void downloadStarted();
    void livePunch(const vantrel::AttendanceLog &punch);
    // The download's log is the new base, with the live punches that came meanwhile and are not in it.
    void downloaded(const std::vector<vantrel::AttendanceLog> &log);
    // No download: nothing is known of the terminal's log, and the next check reads it.
    void forget();
    bool downloading() const { return downloading_; }
    std::uint64_t seen() const { return base_ + live_; }
    // Compares what the terminal holds with what was seen; a cleared log becomes the new base.
    Verdict compare(std::uint64_t held);

    // ---- The checks ----

    // Checks `session` every `every` from now on, until stop().
    void start(vantrel::SessionPtr session, std::chrono::milliseconds every);
    void stop();
    // Times the log was read again because punches were missing.
    int reconciliations() const { return reconciliations_; }

Q_SIGNALS:
    // The log was read again; `missing` punches more than were seen.
    void logRead(const std::vector<vantrel::AttendanceLog> &log, std::size_t missing);
    // The counter or the log could not be read: the terminal is likely gone.
    void checkFailed(std::exception_ptr error);

private:
    QCoro::Task<> check();

    std::shared_ptr<ActivityCount> activity_;
    DebugSink debug_;
    std::uint64_t base_ = 0;
    std::uint64_t live_ = 0;
    bool downloading_ = false;
    std::vector<vantrel::AttendanceLog> liveDuringDownload_;

    vantrel::SessionPtr session_;
    QTimer timer_;
    bool checking_ = false;
    int reconciliations_ = 0;
};

} // namespace rollmere
