#include "app/controller/download_progress.h"

#include <algorithm>

#include "vantrel/codec/codes.h"

namespace rollmere {

bool DownloadProgressMeter::step(int dataSet, std::uint32_t done, std::uint32_t total)
{
    DownloadProgress::Table table = DownloadProgress::Table::None;
    if (dataSet == vantrel::dataSetUsers)
        table = DownloadProgress::Table::Users;
    else if (dataSet == vantrel::dataSetAttendance)
        table = DownloadProgress::Table::Punches;
    if (table == DownloadProgress::Table::None || total == 0)
        return false;
    std::uint64_t records = 0;
    if (counters_)
        records = static_cast<std::uint64_t>(
            std::max(table == DownloadProgress::Table::Users ? counters_->users : counters_->records, 0));
    const DownloadProgress next{table, records * std::min(done, total) / total, records};
    // One redraw per percent is enough for a card.
    const std::uint64_t scale = std::max<std::uint64_t>(records, 1);
    const bool visible = next.table != progress_.table ||
                         next.done * 100 / scale != progress_.done * 100 / scale ||
                         (done >= total && progress_.done != next.done);
    progress_ = next;
    return visible;
}

void DownloadProgressMeter::reset()
{
    progress_ = {};
    counters_.reset();
}

} // namespace rollmere
