#pragma once

#include <cstdint>
#include <vector>

#include <QAbstractTableModel>

#include "wire/user_data_model.h"

namespace rollmere::window {

// The server's users as the users table shows them. Reads the controller's list in place; the
// window calls sync() on every redraw and the rows are reset only when the list was replaced.
class UsersTableModel : public QAbstractTableModel
{
    Q_OBJECT

public:
    explicit UsersTableModel(QObject *parent = nullptr);

    // Row number and user id: never shortened.
    static std::vector<int> wholeColumns() { return {0, 1}; }

    void sync(const std::vector<UserDataModel> *users, std::uint64_t revision);

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

private:
    const std::vector<UserDataModel> *users_ = nullptr;
    std::uint64_t revision_ = 0;
    int rows_ = 0;
};

} // namespace rollmere::window
