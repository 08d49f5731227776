#pragma once

#include <deque>
#include <functional>
#include <random>

#include <QByteArray>
#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

namespace vantrel::sim {

// Sends a peer's outgoing units in order, each after its delay. In split mode the bytes go out
// in small pieces with short pauses, and now and then two units leave in one write, so that a
// client sees every way a TCP stream can be cut.
class OutputPump : public QObject
{
    Q_OBJECT
public:
    using WriteFn = std::function<void(const QByteArray &)>;
    using CloseFn = std::function<void()>;

    OutputPump(WriteFn write, CloseFn close, bool split, std::mt19937_64 &rng, QObject *parent = nullptr);

    void push(QByteArray unit, int delayMs);
    // Closes the link once everything pushed before has gone out.
    void pushClose(int delayMs);
    bool idle() const { return queue_.empty(); }

private:
    struct Item
    {
        QByteArray bytes;
        qint64 due = 0;
        bool close = false;
    };

    void enqueue(Item item);
    void pump();
    qsizetype pieceSize(const Item &head);

    WriteFn write_;
    CloseFn close_;
    bool split_;
    std::mt19937_64 &rng_;
    std::deque<Item> queue_;
    qsizetype offset_ = 0; // bytes of the head unit already written (split mode)
    QElapsedTimer clock_;
    QTimer timer_;
};

} // namespace vantrel::sim
