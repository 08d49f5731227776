#pragma once

#include <QByteArray>
#include <QObject>
#include <QSocketNotifier>
#include <QString>
#include <QStringList>

namespace vantrel::sim {

// Reads standard input line by line without blocking the event loop.
class StdinCommands : public QObject
{
    Q_OBJECT
public:
    explicit StdinCommands(QObject *parent = nullptr);

Q_SIGNALS:
    // The words of one non-empty line.
    void line(const QStringList &words);

private:
    void readAvailable();

    QSocketNotifier notifier_;
    QByteArray pending_;
};

} // namespace vantrel::sim
