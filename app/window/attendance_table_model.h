#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include <QAbstractTableModel>
#include <QColor>

#include "wire/attendance_list_response_model.h"

namespace rollmere::window {

// The attendance page the server sent, as the attendance table shows it.
class AttendanceTableModel : public QAbstractTableModel
{
    Q_OBJECT

public:
    static constexpr int statusColumn = 7;

    explicit AttendanceTableModel(QObject *parent = nullptr);

    // Row number, id, date, check-in and check-out times and status: never shortened.
    static std::vector<int> wholeColumns() { return {0, 1, 2, 5, 6, statusColumn}; }

    // "Present", "Late", "Half" or "Absent" (absent and unknown values count as 0).
    static QString statusLabel(std::optional<std::int64_t> status);
    static QColor statusColor(std::optional<std::int64_t> status);

    void sync(const std::vector<AttendanceListPaginatedDataModel> *rows, std::uint64_t revision);

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

private:
    QVariant text(const AttendanceListPaginatedDataModel &row, int rowNumber, int column) const;

    const std::vector<AttendanceListPaginatedDataModel> *rows_ = nullptr;
    std::uint64_t revision_ = 0;
    int rowCount_ = 0;
};

} // namespace rollmere::window
