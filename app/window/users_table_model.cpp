/*
 * Presents a list of users that lives elsewhere as a flat, read-only table for Qt views. sync()
 * records the list's address, revision and length, and the other methods answer from those values
 * until the next sync().
 */
#include "app/window/users_table_model.h"

#include <array>

namespace rollmere::window {

namespace {

const std::array<QString, 4> headings = {QStringLiteral("Sl."), QStringLiteral("User ID"),
                                         QStringLiteral("Name"), QStringLiteral("Card Number")};

} // namespace

UsersTableModel::UsersTableModel(QObject *parent) : QAbstractTableModel(parent) {}

void UsersTableModel::sync(const std::vector<UserDataModel> *users, std::uint64_t revision)
{
    const int rows = users ? static_cast<int>(users->size()) : 0;
    // The revision catches changes that leave address and length alike, such as an edited name.
    if (users == users_ && revision == revision_ && rows == rows_)
        return;
    // All three fields change inside the reset, so views never pair an old row count with a new
    // list.
    beginResetModel();
    users_ = users;
    revision_ = revision;
    rows_ = rows;
    endResetModel();
}

int UsersTableModel::rowCount(const QModelIndex &parent) const
{
    // A valid parent is a cell, and cells have no children here.
    return parent.isValid() ? 0 : rows_;
}

int UsersTableModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(headings.size());
}

QVariant UsersTableModel::data(const QModelIndex &index, int role) const
{
    if (role != Qt::DisplayRole || !users_ || index.row() < 0 || index.row() >= rows_)
        return {};
    const UserDataModel &user = (*users_)[static_cast<std::size_t>(index.row())];
    switch (index.column()) {
    case 0:
        // Numbers start at one: row 0 shows " 1".
        return QString(QLatin1Char(' ') + QString::number(index.row() + 1));
    case 1:
        // A missing id, name or card number leaves its cell blank.
        return user.id ? QString::number(*user.id) : QString();
    case 2:
        return user.name ? QString::fromStdString(*user.name) : QString();
    case 3:
        return user.cardNo ? QString::fromStdString(*user.cardNo) : QString();
    default:
        return {};
    }
}

QVariant UsersTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 ||
        section >= static_cast<int>(headings.size()))
        return {};
    return headings[static_cast<std::size_t>(section)];
}

} // namespace rollmere::window
