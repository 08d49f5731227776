#pragma once

#include <QObject>

#include "app/controller/attendance_sync.h"
#include "tools/rollmere-sync/service/health_report.h"

namespace rollmere::sync {

// Follows the terminals and the submissions of one AttendanceSync for the status endpoint and the
// service manager.
class ServiceHealth : public QObject
{
    Q_OBJECT

public:
    // `sync` must outlive this object.
    explicit ServiceHealth(AttendanceSync &sync, QObject *parent = nullptr);

    HealthReport report() const;

Q_SIGNALS:
    // A terminal changed or a submission ended.
    void changed();

private:
    void onSubmitted(const SubmissionOutcome &outcome);

    AttendanceSync &sync_;
    PostHealth posts_;
};

} // namespace rollmere::sync
