#include "tools/vantrel-sim/output_pump.h"

#include <algorithm>

namespace vantrel::sim {

OutputPump::OutputPump(WriteFn write, CloseFn close, bool split, std::mt19937_64 &rng, QObject *parent)
    : QObject(parent), write_(std::move(write)), close_(std::move(close)), split_(split), rng_(rng)
{
    clock_.start();
    timer_.setSingleShot(true);
    timer_.setTimerType(Qt::PreciseTimer);
    connect(&timer_, &QTimer::timeout, this, &OutputPump::pump);
}

void OutputPump::push(QByteArray unit, int delayMs)
{
    enqueue({std::move(unit), clock_.elapsed() + std::max(delayMs, 0), false});
}

void OutputPump::pushClose(int delayMs)
{
    enqueue({{}, clock_.elapsed() + std::max(delayMs, 0), true});
}

void OutputPump::enqueue(Item item)
{
    // A unit never overtakes an earlier one, whatever its own delay.
    if (!queue_.empty()) {
        item.due = std::max(item.due, queue_.back().due);
    } else if (!split_ && !item.close && item.due <= clock_.elapsed()) {
        // A whole unit due now behind nothing goes out at once, without a turn of the event loop.
        write_(item.bytes);
        return;
    }
    queue_.push_back(std::move(item));
    if (!timer_.isActive())
        timer_.start(0);
}

qsizetype OutputPump::pieceSize(const Item &head)
{
    const qsizetype remaining = head.bytes.size() - offset_;
    // Tops, headers and the bytes around the ends of a unit come in pieces of 1 to 7 bytes; the
    // middle of a large data packet in larger pieces, so a big table still moves in seconds.
    if (offset_ >= 64 && remaining > 96) {
        std::uniform_int_distribution<qsizetype> size(1, std::min<qsizetype>(1460, remaining - 32));
        return size(rng_);
    }
    std::uniform_int_distribution<qsizetype> size(1, std::min<qsizetype>(7, remaining));
    return size(rng_);
}

void OutputPump::pump()
{
    while (!queue_.empty()) {
        Item &head = queue_.front();
        const qint64 now = clock_.elapsed();
        if (head.due > now) {
            timer_.start(static_cast<int>(head.due - now));
            return;
        }
        if (head.close) {
            queue_.clear();
            offset_ = 0;
            close_();
            return;
        }
        if (!split_) {
            const QByteArray bytes = std::move(head.bytes);
            queue_.pop_front();
            write_(bytes);
            continue;
        }

        std::uniform_real_distribution<double> chance(0, 1);
        const bool nextReady = queue_.size() > 1 && !queue_[1].close && queue_[1].due <= now;
        if (nextReady && chance(rng_) < 0.25) {
            QByteArray joined = head.bytes.mid(offset_) + queue_[1].bytes;
            queue_.pop_front();
            queue_.pop_front();
            offset_ = 0;
            write_(joined);
        } else {
            const qsizetype size = pieceSize(head);
            const QByteArray piece = head.bytes.mid(offset_, size);
            offset_ += size;
            if (offset_ >= head.bytes.size()) {
                queue_.pop_front();
                offset_ = 0;
            }
            write_(piece);
        }
        std::uniform_int_distribution<int> pause(0, 2);
        timer_.start(pause(rng_));
        return;
    }
}

} // namespace vantrel::sim
