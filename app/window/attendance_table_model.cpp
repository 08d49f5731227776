/*
 * Presents a vector of attendance rows that belongs to someone else as a read-only Qt table.
 * sync() takes the pointer, a revision and the row count, and resets the model when one of them
 * differs; views then pull cells through data(), which reads the row through the pointer and hands
 * the display text to text(). As no rows are copied, the vector has to outlive its use here, and a
 * change to it has to be followed by sync() before a view reads again.
 */
#include "app/window/attendance_table_model.h"

#include <array>

#include <QFont>

#include "app/window/window_colors.h"

namespace rollmere::window {

namespace {

// The order has to match the cases in text() and the value of statusColumn; the array's size is
// also the column count.
const std::array<QString, 8> headings = {QStringLiteral("Sl."),
                                         QStringLiteral("Attendance ID"),
                                         QStringLiteral("Attendance Date"),
                                         QStringLiteral("User Name"),
                                         QStringLiteral("User Card Number"),
                                         QStringLiteral("Check In Time"),
                                         QStringLiteral("Check Out Time"),
                                         QStringLiteral("Attendance Status")};

// An absent value becomes an empty string, so its cell stays blank.
QString optionalText(const std::optional<std::string> &value)
{
    return value ? QString::fromStdString(*value) : QString();
}

} // namespace

AttendanceTableModel::AttendanceTableModel(QObject *parent) : QAbstractTableModel(parent) {}

// The codes here and in statusColor() have to stay in step, or a label appears in another status's
// colour.
QString AttendanceTableModel::statusLabel(std::optional<std::int64_t> status)
{
    switch (status.value_or(0)) {
    case 1:
        return QStringLiteral("Present");
    case 2:
        return QStringLiteral("Late");
    case 3:
        return QStringLiteral("Half");
    default:
        return QStringLiteral("Absent");
    }
}

QColor AttendanceTableModel::statusColor(std::optional<std::int64_t> status)
{
    switch (status.value_or(0)) {
    case 1:
        return presentColor;
    case 2:
        return lateColor;
    case 3:
        return halfColor;
    default:
        return absentColor;
    }
}

void AttendanceTableModel::sync(const std::vector<AttendanceListPaginatedDataModel> *rows,
                                std::uint64_t revision)
{
    // A null pointer counts as an empty table.
    const int count = rows ? static_cast<int>(rows->size()) : 0;
    // The pointer usually stays the same while the rows behind it change, so the revision has to
    // tell new contents from old. An unchanged call returns early, which spares the view a reset
    // and with it the loss of its selection.
    if (rows == rows_ && revision == revision_ && count == rowCount_)
        return;
    // The fields change between the begin and end calls, so that views drop their old indexes
    // before they ask for the new size.
    beginResetModel();
    rows_ = rows;
    revision_ = revision;
    rowCount_ = count;
    endResetModel();
}

int AttendanceTableModel::rowCount(const QModelIndex &parent) const
{
    // Rows have no children: Qt passes a valid parent when it asks for the rows below a cell, and
    // a flat table answers 0.
    return parent.isValid() ? 0 : rowCount_;
}

int AttendanceTableModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(headings.size());
}

QVariant AttendanceTableModel::text(const AttendanceListPaginatedDataModel &row, int rowNumber,
                                    int column) const
{
    switch (column) {
    case 0:
        // Numbering follows the position in the current vector, so row 0 shows " 1" whatever its
        // id is.
        return QString(QLatin1Char(' ') + QString::number(rowNumber + 1));
    case 1:
        return row.id ? QString::number(*row.id) : QString();
    case 2:
        return optionalText(row.date);
    case 3:
        return row.user ? optionalText(row.user->name) : QString();
    case 4:
        // The row's own card number is not shown: only the embedded user's.
        return row.user ? optionalText(row.user->cardNo) : QString();
    case 5:
        return optionalText(row.checkIn);
    case 6:
        return optionalText(row.checkOut);
    case statusColumn:
        return statusLabel(row.status);
    default:
        return {};
    }
}

QVariant AttendanceTableModel::data(const QModelIndex &index, int role) const
{
    // Covers the time before the first sync() and an invalid index, whose row is -1.
    if (!rows_ || index.row() < 0 || index.row() >= rowCount_)
        return {};
    const AttendanceListPaginatedDataModel &row = (*rows_)[static_cast<std::size_t>(index.row())];
    switch (role) {
    case Qt::DisplayRole:
        return text(row, index.row(), index.column());
    case Qt::ForegroundRole:
        if (index.column() == statusColumn)
            return statusColor(row.status);
        // An empty value leaves the view to use its own default.
        return {};
    case Qt::FontRole:
        if (index.column() == statusColumn) {
            QFont font;
            font.setBold(true);
            // Scales the default font's size, so 10 points become 11.5.
            font.setPointSizeF(font.pointSizeF() * 1.15);
            return font;
        }
        return {};
    default:
        return {};
    }
}

QVariant AttendanceTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 ||
        section >= static_cast<int>(headings.size()))
        return {};
    return headings[static_cast<std::size_t>(section)];
}

} // namespace rollmere::window
