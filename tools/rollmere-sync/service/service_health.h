#pragma once

#include <QObject>
#include <QTimer>

#include "app/controller/attendance_sync.h"
#include "tools/rollmere-sync/service/health_report.h"

namespace rollmere::sync {

// Follows the terminals, the submissions and the server requests of one AttendanceSync for the
// status endpoint and the service manager.
class ServiceHealth : public QObject
{
    Q_OBJECT

public:
    // `sync` must outlive this object.
    explicit ServiceHealth(AttendanceSync &sync, QObject *parent = nullptr);

    HealthReport report() const;

Q_SIGNALS:
    // A terminal changed, a submission ended, a server request failed or was answered again, or a
    // punch is still waiting.
    void changed();

private:
    void onSubmitted(const SubmissionOutcome &outcome);

    AttendanceSync &sync_;
    PostHealth posts_;
    // A punch's wait grows without any event.
    QTimer waiting_;
};

} // namespace rollmere::sync
