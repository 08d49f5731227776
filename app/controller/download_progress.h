#pragma once

#include <cstdint>
#include <optional>

#include "vantrel/codec/memory_reader.h"

namespace rollmere {

// Which table of a terminal is downloading and how far it got, in records.
struct DownloadProgress
{
    enum class Table {
        None,
        Users,
        Punches,
    };

    Table table = Table::None;
    std::uint64_t done = 0;
    // 0 while the terminal's counters are not known: the table shows without a count.
    std::uint64_t total = 0;

    bool active() const { return table != Table::None; }
    bool operator==(const DownloadProgress &) const = default;
};

// Turns the steps of a terminal's table transfers, each naming its table and counting bytes, into
// records of that table, as the terminal's counters give them.
class DownloadProgressMeter
{
public:
    const DownloadProgress &progress() const { return progress_; }

    // The counters read before the downloads; without them the tables show without a count.
    void setCounters(std::optional<vantrel::MemoryReader> counters) { counters_ = std::move(counters); }

    // One step of a transfer of the data set `dataSet`: `done` of `total` bytes. True when it is
    // worth a redraw: another table, one percent more, or the table's end. Tables that are neither
    // the users nor the punches are not shown.
    bool step(int dataSet, std::uint32_t done, std::uint32_t total);

    // No download runs (any more); the counters stay for the next.
    void clear() { progress_ = {}; }
    // Forgets the counters too: another session.
    void reset();

private:
    DownloadProgress progress_;
    std::optional<vantrel::MemoryReader> counters_;
};

} // namespace rollmere
