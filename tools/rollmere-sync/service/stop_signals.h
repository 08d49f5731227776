#pragma once

#include <QObject>
#include <QSocketNotifier>

namespace rollmere::sync {

// Turns SIGINT and SIGTERM into a Qt signal on the event loop, and SIGHUP into a request to read
// the configuration again (which no longer ends the program). One instance per program.
class StopSignals : public QObject
{
    Q_OBJECT

public:
    explicit StopSignals(QObject *parent = nullptr);
    ~StopSignals() override;

Q_SIGNALS:
    void received(int signal);
    void reloadRequested();

private:
    QSocketNotifier *notifier_ = nullptr;
};

} // namespace rollmere::sync
