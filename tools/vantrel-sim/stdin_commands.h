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
    // A pipe or terminal on standard input was closed by its writer: whoever started the program
    // is gone. End of a file or /dev/null is not reported (the program keeps serving).
    void closed();

private:
    void readAvailable();

    QSocketNotifier notifier_;
    QByteArray pending_;
    bool interactive_ = false;
};

} // namespace vantrel::sim
