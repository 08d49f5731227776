/*
 * Measures what each column needs and divides the viewport's width among the columns. measure
 * fills least_ and wanted_ from the headings and a sample of rows, shareWidths turns them into
 * widths, and fitColumns applies these to the header. Clearing least_ is the signal to measure
 * again: changes of model content, font or style do so, while a plain resize only shares out the
 * widths already measured. The tooltips use the same space calculations as the measuring, for
 * headings through the header class and for cells through cellSpace.
 */
#include "app/window/fitted_table.h"

#include <algorithm>
#include <cmath>
#include <numeric>

#include <QEvent>
#include <QFontMetricsF>
#include <QHeaderView>
#include <QHelpEvent>
#include <QPainter>
#include <QStyleOptionHeaderV2>
#include <QStyleOptionViewItem>
#include <QToolTip>

namespace rollmere::window {

namespace {

// Rows measured for a column's width: all of a page; of a long list its start and its end, where the
// row numbers are widest (100,000 users take 2 ms so, 5 ms with 1000 rows).
constexpr int measuredRows = 400;
// A shortened column still shows this many characters of its texts.
constexpr int shortestShownCharacters = 6;

// The header: the room its style leaves a heading, and headings that end in "…" when they must (a
// style sheet's header clips them instead).
class HeadingBar final : public QHeaderView
{
public:
    explicit HeadingBar(QWidget *parent) : QHeaderView(Qt::Horizontal, parent) {}

    // Takes the section width as an argument so that measure can ask about a width the section
    // does not have. The height of 30 serves while the header has none yet, so the style never
    // lays out an empty rectangle.
    int labelSpace(int column, int sectionWidth) const
    {
        QStyleOptionHeaderV2 option;
        initStyleOption(&option);
        initStyleOptionForIndex(&option, column);
        option.rect = QRect(0, 0, sectionWidth, height() > 0 ? height() : 30);
        return style()->subElementRect(QStyle::SE_HeaderLabel, &option, this).width();
    }

    QString shownHeading(int column) const
    {
        const QString heading = model() ? model()->headerData(column, orientation()).toString() : QString();
        return fontMetrics().elidedText(heading, Qt::ElideRight, labelSpace(column, sectionSize(column)));
    }

protected:
    void paintSection(QPainter *painter, const QRect &rect, int column) const override
    {
        if (!rect.isValid())
            return;
        QStyleOptionHeaderV2 option;
        initStyleOption(&option);
        initStyleOptionForIndex(&option, column);
        option.rect = rect;
        // The text is shortened before the style sees it, so the style has nothing left to clip.
        option.text = shownHeading(column);
        style()->drawControl(QStyle::CE_Header, &option, painter, this);
    }
};

int textWidth(const QFontMetricsF &metrics, const QString &text)
{
    // Rounds up, so a text 41.2 pixels wide asks for 42 and is not cut for a fraction.
    return static_cast<int>(std::ceil(metrics.horizontalAdvance(text)));
}

// Gives `extra` to the columns `takes` says may grow, equally; what rounding leaves goes to the last.
void spread(std::vector<int> &widths, int extra, const std::vector<bool> &takes)
{
    const int growing = static_cast<int>(std::count(takes.begin(), takes.end(), true));
    int given = 0;
    for (std::size_t c = 0, g = 0; c < widths.size() && growing > 0; ++c) {
        if (!takes[c])
            continue;
        // For 10 pixels and three growing columns the shares are 3, 3 and 4: the last growing
        // column takes what the division dropped, so the sum is exact.
        const int share = static_cast<int>(++g) == growing ? extra - given : extra / growing;
        widths[c] += share;
        given += share;
    }
}

// Widths sharing `available`: every column what it wants when that fits, and the rest spread
// equally but to the narrow column; else every column its least, and what is left given in
// proportion to what each still lacks.
std::vector<int> shareWidths(const std::vector<int> &least, const std::vector<int> &wanted, int narrow,
                             int available)
{
    const std::size_t count = wanted.size();
    const int totalWanted = std::accumulate(wanted.begin(), wanted.end(), 0);
    if (totalWanted <= available) {
        std::vector<int> widths = wanted;
        std::vector<bool> takes(count, true);
        // A narrow_ of -1 or past the last column exempts none, and a lone column takes the spare
        // room even if it is the narrow one.
        if (narrow >= 0 && static_cast<std::size_t>(narrow) < count && count > 1)
            takes[static_cast<std::size_t>(narrow)] = false;
        spread(widths, available - totalWanted, takes);
        return widths;
    }
    std::vector<int> widths = least;
    const int totalLeast = std::accumulate(least.begin(), least.end(), 0);
    // When even the least widths do not fit, they stand, and the columns together are wider than
    // the view.
    if (totalLeast >= available)
        return widths;
    // From here the available width lies between the two totals, so both differences are above
    // zero and the division below has a divisor. The wide type keeps the product of two widths
    // from overflowing.
    const long long left = available - totalLeast;
    const long long lacking = totalWanted - totalLeast;
    int given = 0;
    std::size_t last = 0;
    for (std::size_t c = 0; c < count; ++c) {
        const int lack = wanted[c] - least[c];
        if (lack <= 0)
            continue;
        // With least 40 and 60, wanted 100 and 180, and 200 available, 100 is left and 180
        // lacking. The columns lack 60 and 120, so they get 33 and 66.
        const int share = static_cast<int>(left * lack / lacking);
        widths[c] += share;
        given += share;
        last = c;
    }
    // The pixel lost to rounding in that example goes to the last column that lacked anything,
    // giving 73 and 127, which fill the 200 exactly.
    widths[last] += static_cast<int>(left) - given;
    return widths;
}

} // namespace

FittedTable::FittedTable(QWidget *parent) : QTableView(parent)
{
    // headingSpace, shownHeading and measure cast the header to HeadingBar without a check, so a
    // header set in its place must be one too.
    setHorizontalHeader(new HeadingBar(this));
    // Fixed stops the user from dragging a section; resizeSection still works, so fitColumns can
    // set the widths.
    horizontalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    horizontalHeader()->setStretchLastSection(false);
    horizontalHeader()->setMinimumSectionSize(8);
    // The header receives its own font and style changes, but its viewport receives the tooltip
    // requests, so both are watched.
    horizontalHeader()->installEventFilter(this);
    horizontalHeader()->viewport()->installEventFilter(this);
    setTextElideMode(Qt::ElideRight);
    setWordWrap(false);
    // Tab leaves the table for the next control instead of walking its cells.
    setTabKeyNavigation(false);
}

void FittedTable::setModel(QAbstractItemModel *model)
{
    if (this->model())
        disconnect(this->model(), nullptr, this, nullptr);
    QTableView::setModel(model);
    if (!model)
        return;
    const auto remeasure = [this] {
        least_.clear();
        fitColumns();
    };
    connect(model, &QAbstractItemModel::modelReset, this, remeasure);
    connect(model, &QAbstractItemModel::layoutChanged, this, remeasure);
    connect(model, &QAbstractItemModel::rowsInserted, this, remeasure);
    connect(model, &QAbstractItemModel::rowsRemoved, this, remeasure);
    connect(model, &QAbstractItemModel::dataChanged, this, remeasure);
    connect(model, &QAbstractItemModel::headerDataChanged, this, remeasure);
    remeasure();
}

void FittedTable::keepWhole(std::vector<int> columns)
{
    // Being kept whole changes a column's least width, so the measured widths no longer hold.
    keptWhole_ = std::move(columns);
    least_.clear();
    fitColumns();
}

bool FittedTable::keptWhole(int column) const
{
    return std::find(keptWhole_.begin(), keptWhole_.end(), column) != keptWhole_.end();
}

void FittedTable::keepNarrow(int column)
{
    // The narrow column matters only when spare room is shared out, so nothing needs measuring
    // again.
    narrow_ = column;
    fitColumns();
}

int FittedTable::headingSpace(int column) const
{
    const auto *bar = static_cast<const HeadingBar *>(horizontalHeader());
    return bar->labelSpace(column, horizontalHeader()->sectionSize(column));
}

QString FittedTable::shownHeading(int column) const
{
    return static_cast<const HeadingBar *>(horizontalHeader())->shownHeading(column);
}

int FittedTable::cellSpace(const QModelIndex &index) const
{
    QStyleOptionViewItem option;
    initViewItemOption(&option);
    option.rect = visualRect(index);
    if (!option.rect.isValid())
        option.rect = QRect(0, 0, columnWidth(index.column()), rowHeight(index.row()));
    // The style sets aside room for a text only in an item flagged as having one.
    option.features |= QStyleOptionViewItem::HasDisplay;
    option.text = index.data(Qt::DisplayRole).toString();
    option.font = cellFont(index);
    option.fontMetrics = QFontMetrics(option.font);
    // The item's text rectangle keeps a margin on each side that the text itself does not get.
    const int textMargin = style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, this) + 1;
    // With a text rectangle of 100 and a frame margin of 2, the margin on each side is 3 and 94
    // remain for the text.
    return style()->subElementRect(QStyle::SE_ItemViewItemText, &option, this).width() - 2 * textMargin;
}

QFont FittedTable::cellFont(const QModelIndex &index) const
{
    const QVariant font = index.data(Qt::FontRole);
    // Attributes the model's font leaves unset come from the table's: a font that only sets bold
    // keeps the table's family and size.
    return font.isValid() ? qvariant_cast<QFont>(font).resolve(this->font()) : this->font();
}

QString FittedTable::headingTip(int column) const
{
    const QString heading = model() ? model()->headerData(column, Qt::Horizontal).toString() : QString();
    return shownHeading(column) != heading ? heading : QString();
}

QString FittedTable::cellTip(const QModelIndex &index) const
{
    if (!index.isValid())
        return {};
    const QString text = index.data(Qt::DisplayRole).toString();
    return QFontMetricsF(cellFont(index)).horizontalAdvance(text) > cellSpace(index) ? text : QString();
}

void FittedTable::measure()
{
    const int columns = model() ? model()->columnCount() : 0;
    least_.assign(static_cast<std::size_t>(columns), 0);
    wanted_.assign(static_cast<std::size_t>(columns), 0);
    if (columns == 0)
        return;
    const auto *bar = static_cast<const HeadingBar *>(horizontalHeader());
    const QFontMetricsF headingMetrics(horizontalHeader()->font());
    const QFontMetricsF cellMetrics(font());
    const int rows = model()->rowCount();
    std::vector<int> sample;
    for (int r = 0; r < rows && r < measuredRows / 2; ++r)
        sample.push_back(r);
    // Starting no earlier than row 200 keeps the two loops apart. 300 rows are all taken once; of
    // 1000 rows, 0 to 199 and 800 to 999 are, and a wider text between them does not count.
    for (int r = std::max(measuredRows / 2, rows - measuredRows / 2); r < rows; ++r)
        sample.push_back(r);
    const int ellipsis = textWidth(headingMetrics, QStringLiteral("…"));
    for (int c = 0; c < columns; ++c) {
        // What the style leaves around a text: measured on a wide section and a wide cell. One
        // pixel more than measured: the text layout may round up where the metrics did not.
        const int headingPadding = 1000 - bar->labelSpace(c, 1000) + 1;
        const int heading = textWidth(headingMetrics, model()->headerData(c, Qt::Horizontal).toString());
        int cellPadding = 0;
        if (!sample.empty()) {
            const QModelIndex first = model()->index(sample.front(), c);
            cellPadding = columnWidth(c) - cellSpace(first) + 1;
        }
        int cells = 0;
        for (const int r : sample) {
            const QModelIndex index = model()->index(r, c);
            const QString text = index.data(Qt::DisplayRole).toString();
            // Metrics are built anew only for a cell with a font of its own; the others share the
            // table's, which keeps measuring cheap.
            const int width = index.data(Qt::FontRole).isValid()
                                  ? textWidth(QFontMetricsF(cellFont(index)), text)
                                  : textWidth(cellMetrics, text);
            cells = std::max(cells, width);
        }
        // Cells without any text ask for nothing, not even their padding, and leave the width to
        // the heading.
        const int cellNeed = cells > 0 ? cells + cellPadding : 0;
        wanted_[static_cast<std::size_t>(c)] = std::max(heading + headingPadding, cellNeed);
        // A column kept whole needs its cells whole, and of its heading at least a letter and "…";
        // another at least a few characters of each.
        const int headingLeast = headingPadding + 3 * ellipsis;
        const int shortest = cellPadding + shortestShownCharacters * cellMetrics.averageCharWidth();
        const int least = keptWhole(c) ? std::max(cellNeed, headingLeast) : std::max(headingLeast, shortest);
        // The least never exceeds what the column wants: one that wants 40 is not held at 50
        // because six average characters would need it. shareWidths then never sees a negative
        // lack.
        least_[static_cast<std::size_t>(c)] = std::min(least, wanted_[static_cast<std::size_t>(c)]);
    }
}

void FittedTable::fitColumns()
{
    if (!model())
        return;
    if (least_.size() != static_cast<std::size_t>(model()->columnCount()))
        measure();
    // The viewport's width already leaves out the frame and a vertical scroll bar that takes up
    // room.
    const std::vector<int> widths = shareWidths(least_, wanted_, narrow_, viewport()->width());
    for (std::size_t c = 0; c < widths.size(); ++c)
        if (horizontalHeader()->sectionSize(static_cast<int>(c)) != widths[c])
            horizontalHeader()->resizeSection(static_cast<int>(c), widths[c]);
}

void FittedTable::resizeEvent(QResizeEvent *event)
{
    QTableView::resizeEvent(event);
    // A scroll bar that comes or goes also resizes the viewport and so leads here.
    fitColumns();
}

void FittedTable::changeEvent(QEvent *event)
{
    QTableView::changeEvent(event);
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) {
        least_.clear();
        fitColumns();
    }
}

bool FittedTable::viewportEvent(QEvent *event)
{
    if (event->type() == QEvent::ToolTip) {
        const auto *help = static_cast<QHelpEvent *>(event);
        const QModelIndex index = indexAt(help->pos());
        const QString tip = cellTip(index);
        if (tip.isEmpty())
            QToolTip::hideText();
        else
            QToolTip::showText(help->globalPos(), tip, viewport(), visualRect(index));
        // Handled here even without a tip, so the base class does not go on to show a tooltip of
        // its own.
        return true;
    }
    return QTableView::viewportEvent(event);
}

bool FittedTable::eventFilter(QObject *watched, QEvent *event)
{
    // The header's font can change without the table's, and the headings were measured with it.
    // The event still goes on to the base class below.
    if (watched == horizontalHeader() &&
        (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange)) {
        least_.clear();
        fitColumns();
    } else if (watched == horizontalHeader()->viewport() && event->type() == QEvent::ToolTip) {
        const auto *help = static_cast<QHelpEvent *>(event);
        // Gives -1 past the last section, where no heading can have a tip.
        const int column = horizontalHeader()->logicalIndexAt(help->pos());
        const QString tip = column >= 0 ? headingTip(column) : QString();
        if (tip.isEmpty())
            QToolTip::hideText();
        else
            QToolTip::showText(help->globalPos(), tip, horizontalHeader()->viewport());
        return true;
    }
    return QTableView::eventFilter(watched, event);
}

} // namespace rollmere::window
