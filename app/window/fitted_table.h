#pragma once

#include <vector>

#include <QTableView>

namespace rollmere::window {

// A table whose columns are first as wide as their headings and cells want; what the view has left
// is shared among them. When it has too little, each column keeps its least (the cells of a column
// kept whole: dates, times, statuses, numbers; a few characters of any other) and what is left goes
// in proportion to what each lacks. A text that does not fit ends in "…" and shows whole in its
// tooltip, in a heading as in a cell. Tab leaves the table instead of walking its cells.
class FittedTable : public QTableView
{
    Q_OBJECT

public:
    explicit FittedTable(QWidget *parent = nullptr);

    void setModel(QAbstractItemModel *model) override;
    // The columns that are never shortened.
    void keepWhole(std::vector<int> columns);
    bool keptWhole(int column) const;
    // A column that takes no more than it needs when the view has room to spare (row numbers).
    void keepNarrow(int column);

    // The width a heading's text has in its section, and a cell's text in its cell.
    int headingSpace(int column) const;
    int cellSpace(const QModelIndex &index) const;
    // The heading as painted now.
    QString shownHeading(int column) const;
    // The whole text when it does not fit its space (then painted ending in "…"), else "".
    QString headingTip(int column) const;
    QString cellTip(const QModelIndex &index) const;

    // Gives every column its width again from the contents and the view's width.
    void fitColumns();

protected:
    void resizeEvent(QResizeEvent *event) override;
    void changeEvent(QEvent *event) override;
    bool viewportEvent(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void measure();
    QFont cellFont(const QModelIndex &index) const;

    std::vector<int> keptWhole_;
    int narrow_ = -1;
    // The least width of each column and what its heading and cells want; empty until measured
    // for the rows on hand.
    std::vector<int> least_;
    std::vector<int> wanted_;
};

} // namespace rollmere::window
