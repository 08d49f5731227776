// The window at every size it must serve, under the offscreen platform: no text cut without "…"
// and a tooltip, dates and statuses whole, nothing moving when a tab or a card's state changes, and
// a visible focus ring on every kind of control. ctest runs these once as they are and once with
// QT_SCALE_FACTOR=2.
#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include <QAbstractButton>
#include <QCheckBox>
#include <QHeaderView>
#include <QHelpEvent>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTabBar>
#include <QToolTip>

#include <gtest/gtest.h>

#include "app/window/attendance_table_model.h"
#include "app/window/elided_check_box.h"
#include "app/window/elided_label.h"
#include "app/window/elided_line_edit.h"
#include "app/window/fitted_table.h"
#include "app/window/focus_ring.h"
#include "app/window/labeled_field.h"
#include "app/window/window_colors.h"
#include "window_fixture.h"

namespace {

using namespace window_testing;
using rollmere::window::ElidedCheckBox;
using rollmere::window::ElidedLabel;
using rollmere::window::ElidedLineEdit;
using rollmere::window::FittedTable;
using rollmere::window::TerminalCard;

// The scale ctest sets for the second run. An unset, unreadable, zero or negative value counts as
// 1, so windowSizeOn never divides by zero.
double scaleFactor()
{
    bool ok = false;
    const double scale = qEnvironmentVariable("QT_SCALE_FACTOR").toDouble(&ok);
    return ok && scale > 0 ? scale : 1.0;
}

// The screens the window must serve, in device pixels: at scale 2 the same logical sizes, and a
// 1920x1080 screen too, which leaves less than 1024x600 of them.
std::vector<QSize> screens()
{
    // Halved, the first three are the logical sizes of the unscaled run: 2048x1200 becomes
    // 1024x600. The last becomes 960x540, the tightest of all.
    if (scaleFactor() >= 2)
        return {{2048, 1200}, {2732, 1536}, {3840, 2160}, {1920, 1080}};
    return {{1024, 600}, {1366, 768}, {1920, 1080}};
}

QSize windowSizeOn(QSize screen)
{
    const double scale = scaleFactor();
    // Turns device pixels into the logical ones widgets use, rounding down so that the result
    // never exceeds the screen.
    const QSize logical(static_cast<int>(screen.width() / scale), static_cast<int>(screen.height() / scale));
    return HomeWindow::openingSize(QRect(QPoint(0, 0), logical));
}

// Uses the fractional metrics, because whole-pixel widths would add rounding errors to comparisons
// that allow only half a pixel.
double advance(const QFont &font, const QString &text)
{
    return QFontMetricsF(font).horizontalAdvance(text);
}

// WCAG relative luminance and contrast ratio.
double luminance(const QColor &color)
{
    // Undoes the sRGB curve before weighting: dark values lie on a straight line, the rest on a
    // power curve. Black gives 0 and white 1, and the three weights add up to 1.
    const auto channel = [](double c) {
        return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(color.redF()) + 0.7152 * channel(color.greenF()) +
           0.0722 * channel(color.blueF());
}

double contrast(const QColor &a, const QColor &b)
{
    const double la = luminance(a);
    const double lb = luminance(b);
    // The lighter colour goes on top, so the order of the arguments does not matter. Equal colours
    // give 1, and white on black gives 1.05 / 0.05 = 21, the highest possible.
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

QString describe(const QWidget *w)
{
    QString path;
    // Walks outwards and puts each name in front, so the path reads from the outermost widget
    // inwards. Widgets without a name are left out.
    for (const QWidget *p = w; p; p = p->parentWidget())
        if (!p->objectName().isEmpty())
            path = p->objectName() + (path.isEmpty() ? QString() : QStringLiteral("/") + path);
    return QString::fromLatin1(w->metaObject()->className()) + QLatin1Char(' ') + path;
}

// The light text painted in `section` of a header picture: how wide it is, and how tall its last
// `tail` logical pixels are (the dots of an ellipsis are short, a cut letter is tall).
struct Ink
{
    // Both are logical pixels, and both stay 0 when the section holds no light pixel.
    double width = 0;
    double tailHeight = 0;
};

// Measures what was really drawn instead of trusting the font metrics: first the leftmost and
// rightmost inked columns, then the height of the ink in the last `tail` pixels.
Ink paintedText(const QImage &header, QRect section, double tail)
{
    const double dpr = header.devicePixelRatio();
    // Sections are given in logical pixels but the picture holds device pixels, so at scale 2 a
    // section starting at 50 is read from pixel 100.
    const QRect area(static_cast<int>(section.left() * dpr), static_cast<int>(section.top() * dpr),
                     static_cast<int>(section.width() * dpr), static_cast<int>(section.height() * dpr));
    // A pixel of lightness 200 or more counts as text. The bounds check comes first, because a
    // section may reach past the edge of the picture.
    const auto ink = [&](int x, int y) {
        return header.rect().contains(x, y) && header.pixelColor(x, y).lightness() >= 200;
    };
    int left = -1;
    int right = -1;
    for (int x = area.left(); x <= area.right(); ++x)
        for (int y = area.top(); y <= area.bottom(); ++y)
            if (ink(x, y)) {
                // The first hit fixes the left edge, and each later column with ink moves the
                // right edge. One inked pixel settles a column, hence the break.
                left = left < 0 ? x : left;
                right = x;
                break;
            }
    if (left < 0)
        return {};
    // Top and bottom start swapped, so the first inked pixel sets them both.
    int top = area.bottom();
    int bottom = area.top();
    // Looks only at the last columns, but never to the left of the ink, which matters when the
    // text is narrower than the tail.
    for (int x = std::max(left, right - static_cast<int>(tail * dpr)); x <= right; ++x)
        for (int y = area.top(); y <= area.bottom(); ++y)
            if (ink(x, y)) {
                top = std::min(top, y);
                bottom = std::max(bottom, y);
            }
    // Both ends are inclusive, hence the 1, and the division returns to logical pixels: ink from
    // 20 to 59 at ratio 2 is 40 / 2 = 20 wide.
    return {(right - left + 1) / dpr, (bottom - top + 1) / dpr};
}

// Every text of the window is painted whole, or shortened with "…" and shown whole in a tooltip.
// Dates, times, statuses and numbers in the tables are never shortened.
void expectNoTextCut(QWidget &window)
{
    for (QWidget *w : window.findChildren<QWidget *>()) {
        // Widgets on a hidden tab are skipped, so a caller has to run this once for each tab to
        // cover the window.
        if (!w->isVisibleTo(&window) || w->width() <= 0)
            continue;
        SCOPED_TRACE(describe(w).toStdString());
        // Tried before the plain QLabel branch, so a label that shortens its own text is judged by
        // what it shows and not by its full text.
        if (auto *label = qobject_cast<ElidedLabel *>(w)) {
            const QString shown = label->shownText();
            // Half a pixel is allowed for the rounding between fractional text widths and
            // whole-pixel widgets.
            EXPECT_LE(advance(label->font(), shown), label->contentsRect().width() + 0.5)
                << shown.toStdString();
            if (shown != label->text()) {
                EXPECT_TRUE(shown.contains(QStringLiteral("…"))) << shown.toStdString();
                // Only the start is compared, so a tooltip may say more after the full text.
                EXPECT_TRUE(label->toolTip().startsWith(label->text())) << label->toolTip().toStdString();
            }
        } else if (auto *label = qobject_cast<QLabel *>(w)) {
            if (label->text().isEmpty() || !label->pixmap().isNull())
                continue;
            // Wrapped text can take any width, so its height is what can be cut; unwrapped text is
            // checked by its width.
            if (label->wordWrap())
                EXPECT_LE(label->heightForWidth(label->width()), label->height())
                    << label->text().toStdString();
            else
                EXPECT_LE(advance(label->font(), label->text()), label->contentsRect().width() + 0.5)
                    << label->text().toStdString();
        } else if (auto *edit = qobject_cast<QLineEdit *>(w)) {
            auto *elided = qobject_cast<ElidedLineEdit *>(edit);
            // Ends the walk at the first field of another type, as the checks below need its
            // shownText and textSpace.
            ASSERT_NE(elided, nullptr) << "every field shortens its text with an ellipsis";
            // A field being edited is not judged. Callers that want a field checked move the focus
            // elsewhere first.
            if (elided->hasFocus())
                continue;
            const QString shown = elided->shownText();
            EXPECT_LE(advance(elided->font(), shown), elided->textSpace().width() + 0.5)
                << shown.toStdString();
            // Compared with displayText, which is the mask characters for a hidden key. The
            // tooltip is demanded only for normal echo, so a key is never expected to appear in
            // one.
            if (shown != elided->displayText()) {
                EXPECT_TRUE(shown.endsWith(QStringLiteral("…"))) << shown.toStdString();
                if (elided->echoMode() == QLineEdit::Normal) {
                    EXPECT_EQ(elided->toolTip(), elided->text());
                }
            }
        } else if (auto *box = qobject_cast<ElidedCheckBox *>(w)) {
            const QString shown = box->shownText();
            for (const QString &line : shown.split(QLatin1Char('\n')))
                EXPECT_LE(advance(box->font(), line), box->textSpace() + 0.5) << line.toStdString();
            // The title may be broken over lines, so breaks are turned back into spaces before
            // comparing: only a real shortening, not a wrap, asks for the ellipsis and tooltip.
            if (QString(shown).replace(QLatin1Char('\n'), QLatin1Char(' ')) != box->text()) {
                EXPECT_TRUE(shown.endsWith(QStringLiteral("…"))) << shown.toStdString();
                EXPECT_EQ(box->toolTip(), box->text());
            }
        } else if (auto *button = qobject_cast<QPushButton *>(w)) {
            EXPECT_LE(button->sizeHint().width(), button->width()) << button->text().toStdString();
        } else if (auto *tabs = qobject_cast<QTabBar *>(w)) {
            QFont bold = tabs->font();
            // Each tab is measured in semibold, selected or not, so its width must have room for
            // the heavier text.
            bold.setWeight(QFont::DemiBold);
            for (int i = 0; i < tabs->count(); ++i)
                EXPECT_LE(advance(bold, tabs->tabText(i)), tabs->tabRect(i).width())
                    << tabs->tabText(i).toStdString();
        } else if (auto *table = qobject_cast<FittedTable *>(w)) {
            const QAbstractItemModel *model = table->model();
            QHeaderView *header = table->horizontalHeader();
            const QFont headingFont = header->font();
            // One picture of the header serves all columns; each is then cut out by its section's
            // position and size.
            const QImage painted = header->grab().toImage();
            for (int c = 0; c < model->columnCount(); ++c) {
                const QString heading = model->headerData(c, Qt::Horizontal).toString();
                SCOPED_TRACE(heading.toStdString());
                // What is painted is what was measured: the heading's font, within its space.
                const QRect section(header->sectionViewportPosition(c), 0, header->sectionSize(c),
                                    header->height());
                // The tail is four fifths of an ellipsis: if "…" is 10 pixels wide, the last 8 are
                // examined. That keeps the letter before it out of the height measured below.
                const Ink ink =
                    paintedText(painted, section, advance(headingFont, QStringLiteral("…")) * 0.8);
                const double width = ink.width;
                EXPECT_LE(width, table->headingSpace(c) + 1);
                // A heading that fits must be painted at about its measured width, from 5 pixels
                // less to 1 more. This catches a header drawn in another font than the one
                // measured.
                if (advance(headingFont, heading) <= table->headingSpace(c)) {
                    // The ink of a text may stop short of its advance by its side bearings.
                    EXPECT_LE(width, advance(headingFont, heading) + 1) << "painted in a wider font";
                    EXPECT_GE(width, advance(headingFont, heading) - 5) << "painted in a narrower font";
                    continue;
                }
                // Shortened: it ends in the dots of "…", not in a cut letter, and its tooltip has it whole.
                EXPECT_TRUE(table->shownHeading(c).endsWith(QStringLiteral("…")));
                // Dots rise only a little from the baseline. With a font 16 pixels high the tail
                // may be 4 high, which a cut letter would exceed.
                EXPECT_LE(ink.tailHeight, QFontMetricsF(headingFont).height() / 4)
                    << "cut without an ellipsis";
                EXPECT_EQ(table->headingTip(c), heading);
            }
            EXPECT_EQ(table->textElideMode(), Qt::ElideRight);
            // The first 200 rows are enough to show a fault and keep long tables from slowing
            // every size.
            for (int r = 0; r < std::min(model->rowCount(), 200); ++r)
                for (int c = 0; c < model->columnCount(); ++c) {
                    const QModelIndex index = model->index(r, c);
                    const QString text = index.data().toString();
                    const QVariant font = index.data(Qt::FontRole);
                    // A cell's own font may set only some attributes, such as the weight;
                    // resolve() takes the others from the table, so the width is measured in the
                    // font that results.
                    const QFont cellFont =
                        font.isValid() ? qvariant_cast<QFont>(font).resolve(table->font()) : table->font();
                    if (advance(cellFont, text) <= table->cellSpace(index))
                        continue;
                    SCOPED_TRACE(text.toStdString());
                    // A cell that does not fit is a failure in a column that must stay whole; in
                    // other columns it is accepted as long as the tooltip has the full text.
                    EXPECT_FALSE(table->keptWhole(c)) << "a date, time, status or number is cut";
                    EXPECT_EQ(table->cellTip(index), text);
                }
        }
    }
}

// Cards that are hidden, or sit in a hidden parent, are left out, so the number of cards is what
// the operator would see.
QList<TerminalCard *> visibleCards(QWidget &window)
{
    QList<TerminalCard *> cards = window.findChildren<TerminalCard *>();
    cards.removeIf([&](TerminalCard *c) { return !c->isVisibleTo(&window); });
    return cards;
}

// Where every visible widget of `root` lies in the window.
std::vector<std::pair<QString, QRect>> placesOf(QWidget &window, QWidget &root)
{
    std::vector<std::pair<QString, QRect>> places;
    // The focus ring is left out because it follows the focus and may move although the layout has
    // not. The rest are keyed by describe(), so a mismatch names the widget.
    for (QWidget *w : root.findChildren<QWidget *>())
        if (w->isVisibleTo(&window) && w->objectName() != QStringLiteral("focusRing"))
            places.emplace_back(describe(w), QRect(w->mapTo(&window, QPoint(0, 0)), w->size()));
    return places;
}

// A window in every state a card can have: connected, reconnecting with a reason and its next
// attempt, refused with the key field, and a remembered terminal whose key was not kept; the users
// table and an attendance page filled by a real Connect.
class WindowLayoutTest : public WindowConnectTest
{
protected:
    void SetUp() override
    {
        // A failed ASSERT in the base returns only from the base's SetUp, so without the check
        // below this one would carry on with no simulator or server.
        WindowConnectTest::SetUp();
        if (HasFatalFailure())
            return;
        // Saved before the first connect, so that the connects below already have the reference
        // server's address.
        saveBaseUrl(server_.baseUrl());
        connectTerminal(QStringLiteral("Front door"), QStringLiteral("127.0.0.1"), simulator_->port(),
                        QStringLiteral("0"));
        ASSERT_TRUE(connected(QStringLiteral("127.0.0.1")));

        // Every simulator gets its own loopback address, because a terminal is looked up by its
        // address.
        lost_ = listen(QStringLiteral("127.0.0.3"), {});
        ASSERT_NE(lost_, nullptr);
        connectTerminal(QStringLiteral("Warehouse gate beside the loading bays"), QStringLiteral("127.0.0.3"),
                        lost_->port(), QStringLiteral("0"));
        // It must have been connected once before it is closed: only then is it a lost terminal
        // that reconnects, not one that never answered.
        ASSERT_TRUE(connected(QStringLiteral("127.0.0.3")));
        // The terminal goes away: its card reconnects and says when it tries next.
        lost_->close();
        // Waits for the time of the next attempt as well as the status, since the reason line is
        // tested against that time.
        ASSERT_TRUE(waitUntil([&] {
            const auto *t = controller_->state().terminal(QStringLiteral("127.0.0.3"));
            return t && t->status == rollmere::ConnectionStatus::Reconnecting && t->nextAttempt.isValid();
        }));

        refusing_ = listen(QStringLiteral("127.0.0.4"), QStringLiteral("4321"));
        ASSERT_NE(refusing_, nullptr);
        // The form sends key 1 to a simulator that asks for 4321, which brings up the card's key
        // field.
        connectTerminal(QStringLiteral("Canteen"), QStringLiteral("127.0.0.4"), refusing_->port(),
                        QStringLiteral("1"));
        ASSERT_TRUE(waitUntil([&] {
            const auto *t = controller_->state().terminal(QStringLiteral("127.0.0.4"));
            return t && t->needsCommKey;
        }));

        addCardsAskingForKeys(
            {QStringLiteral("Main entrance, north wing, beside the visitors' desk and the lifts")});
        ASSERT_EQ(visibleCards(*window_).size(), 4);
        ASSERT_GT(child<QTableView>(*window_, "attendanceTable")->model()->rowCount(), 0);
        activate();
    }

    // Starts a small simulator on the given address and a free port. On failure it records the
    // reason and returns null, which the ASSERT_NE in SetUp turns into a stop.
    std::unique_ptr<vantrel::sim::TerminalSimulator> listen(const QString &address,
                                                            std::optional<QString> commKey)
    {
        vantrel::sim::SimulatorOptions options;
        options.bindAddress = address;
        options.port = 0;
        options.users = 3;
        options.punches = 6;
        options.commKey = std::move(commKey);
        auto simulator = std::make_unique<vantrel::sim::TerminalSimulator>(options);
        QString error;
        if (!simulator->listen(&error)) {
            ADD_FAILURE() << error.toStdString();
            return nullptr;
        }
        return simulator;
    }

    // Goes straight to the controller, without the window's form. It returns when the task ends,
    // whatever the outcome, so callers wait on the state for the result they need.
    void connectTerminal(const QString &name, const QString &address, quint16 port, const QString &commKey)
    {
        rollmere::ConnectionForm form;
        form.terminalName = name;
        form.address = address;
        form.port = QString::number(port);
        form.commKey = commKey;
        runTask(controller_->connectTerminal(form));
    }

    bool connected(const QString &id)
    {
        return waitUntil([&] {
            // The state is asked again on each round, as the terminal may not be listed yet and an
            // earlier pointer may no longer hold.
            const auto *t = controller_->state().terminal(id);
            return t && t->connected();
        });
    }

    // The first wait lets the resize arrive, the flush then carries out layout requests still
    // queued, and the second wait handles what those set off. Measuring sooner could read old
    // positions.
    void resizeTo(QSize size)
    {
        window_->resize(size);
        QTest::qWait(30);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        QTest::qWait(30);
    }

    // Owned by the fixture so that they last through the test; the refusing one has to keep
    // listening.
    std::unique_ptr<vantrel::sim::TerminalSimulator> lost_;
    std::unique_ptr<vantrel::sim::TerminalSimulator> refusing_;
};

TEST_F(WindowLayoutTest, NoTextIsCutWithoutAnEllipsisAndATooltipAtAnySize)
{
    auto *tabs = child<QTabBar>(*window_, "tabBar");
    for (const QSize screen : screens()) {
        const QSize size = windowSizeOn(screen);
        SCOPED_TRACE(QStringLiteral("screen %1x%2, window %3x%4")
                         .arg(screen.width())
                         .arg(screen.height())
                         .arg(size.width())
                         .arg(size.height())
                         .toStdString());
        resizeTo(size);
        // A window whose contents need more room would stay larger than asked, and every check
        // below would then pass at the wrong size.
        ASSERT_EQ(window_->size(), size) << "the window takes the size of its screen";
        for (const int tab : {0, 1}) {
            SCOPED_TRACE(tab);
            tabs->setCurrentIndex(tab);
            QTest::qWait(30);
            expectNoTextCut(*window_);
        }
        // The form's texts as typed by an operator, and an address that does not fit at all.
        tabs->setCurrentIndex(0);
        // Takes the focus off the form, because a field being edited need not show its shortened
        // text.
        child<QPushButton>(*window_, "connectButton")->setFocus();
        // Ordinary values must be shown in full at every size, a stricter demand than an ellipsis
        // with a tooltip.
        controller_->setConnectionForm({QStringLiteral("Device"), QStringLiteral("192.168.0.5"),
                                        QStringLiteral("4370"), QStringLiteral("0"), true});
        QTest::qWait(10);
        for (const char *name : {"terminalName", "ipAddress", "port"}) {
            auto *field = child<ElidedLineEdit>(*window_, name);
            EXPECT_EQ(field->shownText(), field->text()) << name << " is cut at this size";
        }
        EXPECT_FALSE(child<ElidedCheckBox>(*window_, "useTcp")->shownText().contains(QStringLiteral("…")))
            << "the check box's title is whole on its two lines";
        for (auto *label : window_->findChildren<ElidedLabel *>(QStringLiteral("fieldLabel")))
            EXPECT_EQ(label->shownText(), label->text()) << "a field's label is cut at this size";
        // The address is 9 + 60 + 8 = 77 characters, too long for the field at these sizes, so the
        // shortening itself is put to the test.
        controller_->setConnectionForm(
            {QStringLiteral("Device"),
             QStringLiteral("terminal-") + QString(60, QLatin1Char('x')) + QStringLiteral(".example"),
             QStringLiteral("4370"), QStringLiteral("0"), true});
        QTest::qWait(10);
        expectNoTextCut(*window_);
        auto *ip = child<ElidedLineEdit>(*window_, "ipAddress");
        EXPECT_TRUE(ip->shownText().startsWith(QStringLiteral("terminal-"))) << "the start names it";
        EXPECT_TRUE(ip->shownText().endsWith(QStringLiteral("…")));
        EXPECT_EQ(ip->toolTip(), ip->text());
    }
}

TEST_F(WindowLayoutTest, DatesAndStatusesAreWholeAndColumnsFillTheTable)
{
    auto *attendance = child<FittedTable>(*window_, "attendanceTable");
    // The attendance table is on the second tab and has to be showing for its columns to be laid
    // out at the new size.
    child<QTabBar>(*window_, "tabBar")->setCurrentIndex(1);
    for (const QSize screen : screens()) {
        SCOPED_TRACE(QStringLiteral("%1x%2").arg(screen.width()).arg(screen.height()).toStdString());
        resizeTo(windowSizeOn(screen));
        const QAbstractItemModel *model = attendance->model();
        ASSERT_GT(model->rowCount(), 0);
        // A real page: each date and status fits its cell, and the columns fill the view exactly.
        for (const int column : {2, 5, 6, rollmere::window::AttendanceTableModel::statusColumn})
            for (int r = 0; r < model->rowCount(); ++r)
                EXPECT_EQ(attendance->cellTip(model->index(r, column)), QString())
                    << model->index(r, column).data().toString().toStdString();
        int total = 0;
        for (int c = 0; c < model->columnCount(); ++c)
            total += attendance->columnWidth(c);
        // A smaller sum would leave an empty strip at the right and a larger one would need
        // scrolling, which the next check rules out as well.
        EXPECT_EQ(total, attendance->viewport()->width());
        EXPECT_EQ(attendance->horizontalScrollBar()->maximum(), 0);
    }
}

TEST_F(WindowLayoutTest, ATooltipShowsWhatAShortenedCellOrHeadingHolds)
{
    auto *users = child<FittedTable>(*window_, "usersTable");
    resizeTo(windowSizeOn(screens().front()));
    // Forces the column far below the width of a name, so the text must be shortened whatever the
    // window's size.
    users->setColumnWidth(2, 30);
    const QModelIndex name = users->model()->index(0, 2);
    const QString whole = name.data().toString();
    ASSERT_FALSE(whole.isEmpty());
    EXPECT_EQ(users->cellTip(name), whole);
    const QRect cell = users->visualRect(name);
    // The event is sent straight to the viewport, as if the pointer had rested there, so the test
    // needs neither a real pointer nor the hover delay.
    QHelpEvent help(QEvent::ToolTip, cell.center(), users->viewport()->mapToGlobal(cell.center()));
    QCoreApplication::sendEvent(users->viewport(), &help);
    EXPECT_EQ(QToolTip::text(), whole);

    users->setColumnWidth(3, 30);
    EXPECT_EQ(users->headingTip(3), QStringLiteral("Card Number"));
    // A point 10 pixels into the 30-pixel column and halfway down the header, so it falls on this
    // heading and not on its neighbour.
    const QPoint heading(users->columnViewportPosition(3) + 10, users->horizontalHeader()->height() / 2);
    QHelpEvent onHeading(QEvent::ToolTip, heading,
                         users->horizontalHeader()->viewport()->mapToGlobal(heading));
    QCoreApplication::sendEvent(users->horizontalHeader()->viewport(), &onHeading);
    EXPECT_EQ(QToolTip::text(), QStringLiteral("Card Number"));
    // The tooltip belongs to the whole application, so it is cleared to keep it out of later
    // tests.
    QToolTip::hideText();
}

TEST_F(WindowLayoutTest, TheReasonLineNeverCutsTheNextAttemptAndItsTooltipHoldsItWhole)
{
    for (const QSize screen : screens()) {
        SCOPED_TRACE(QStringLiteral("%1x%2").arg(screen.width()).arg(screen.height()).toStdString());
        resizeTo(windowSizeOn(screen));
        TerminalCard *card = nullptr;
        for (TerminalCard *c : visibleCards(*window_))
            if (c->terminalId() == QStringLiteral("127.0.0.3"))
                card = c;
        ASSERT_NE(card, nullptr);
        auto *reason = child<ElidedLabel>(*card, "terminalProgress");
        const auto *terminal = controller_->state().terminal(QStringLiteral("127.0.0.3"));
        ASSERT_TRUE(terminal && terminal->nextAttempt.isValid());
        // Built from the state's own time, not from the label. No events run between reading it
        // and the checks, so a new attempt cannot change it halfway.
        const QString next =
            QStringLiteral("Trying again at ") + terminal->nextAttempt.toString(QStringLiteral("HH:mm:ss"));
        EXPECT_TRUE(reason->text().endsWith(next)) << reason->text().toStdString();
        // The end is compared in the shown text too: shortening has to take from the reason in
        // front and leave the time alone.
        EXPECT_TRUE(reason->shownText().endsWith(next)) << reason->shownText().toStdString();
        // However narrow the card, the time stays whole and the tooltip says it all.
        reason->resize(reason->fontMetrics().horizontalAdvance(next) + 40, reason->height());
        // The shortened part keeps its space before the time.
        EXPECT_TRUE(reason->shownText().endsWith(QStringLiteral("… ") + next))
            << reason->shownText().toStdString();
        EXPECT_TRUE(reason->toolTip().startsWith(reason->text())) << reason->toolTip().toStdString();
        card->layout()->activate();
    }
}

TEST_F(WindowLayoutTest, SwitchingTabsMovesNothingAboveTheTabs)
{
    auto *tabs = child<QTabBar>(*window_, "tabBar");
    auto *title = child<QWidget>(*window_, "titleArea");
    for (const QSize screen : screens()) {
        SCOPED_TRACE(QStringLiteral("%1x%2").arg(screen.width()).arg(screen.height()).toStdString());
        resizeTo(windowSizeOn(screen));
        tabs->setCurrentIndex(0);
        // From the top of the page: a page shorter than the other may only scroll less far.
        child<QScrollArea>(*window_, "page")->verticalScrollBar()->setValue(0);
        QTest::qWait(30);
        // Names and rectangles are recorded in window coordinates, so the comparison notices a
        // widget that moves, changes size, appears or disappears.
        const auto before = placesOf(*window_, *title);
        tabs->setCurrentIndex(1);
        QTest::qWait(30);
        EXPECT_EQ(placesOf(*window_, *title), before);
        // QRect's bottom is the last row inside it: in a window 600 high, a footer flush with the
        // lower edge ends at 599.
        EXPECT_EQ(child<QWidget>(*window_, "footer")->geometry().bottom(), window_->height() - 1);
        // Back to the first tab, so that the next size starts from the same page.
        tabs->setCurrentIndex(0);
    }
}

TEST_F(WindowLayoutTest, CardsKeepOneHeightWhateverTheirStateAndMoveNothingBelowThem)
{
    resizeTo(windowSizeOn(screens().front()));
    const QList<TerminalCard *> cards = visibleCards(*window_);
    ASSERT_EQ(cards.size(), 4);
    // The four cards are in four different states, so equal heights here mean that the state does
    // not affect the height.
    for (TerminalCard *card : cards)
        EXPECT_EQ(card->height(), cards.front()->height()) << card->terminalId().toStdString();
    auto *users = child<QTableView>(*window_, "usersTable");
    // Taken in window coordinates before the change, so growth in anything above the table would
    // show as a shift.
    const QPoint tableAt = users->mapTo(window_.get(), QPoint(0, 0));

    // The connected terminal goes: its card reconnects, with a reason and a time, and grows not.
    TerminalCard *front = nullptr;
    for (TerminalCard *c : cards)
        if (c->terminalId() == QStringLiteral("127.0.0.1"))
            front = c;
    ASSERT_NE(front, nullptr);
    const int height = front->height();
    // Closing the simulator drops a live connection, which makes the card change state while the
    // window is on screen.
    simulator_->close();
    ASSERT_TRUE(waitUntil([&] {
        const auto *t = controller_->state().terminal(QStringLiteral("127.0.0.1"));
        return t && t->status == rollmere::ConnectionStatus::Reconnecting;
    }));
    // Gives the card time to take up its new texts and the layout time to react; otherwise an
    // unchanged height would prove nothing.
    QTest::qWait(30);
    EXPECT_EQ(child<QLabel>(*front, "terminalStatus")->text(), QStringLiteral("Reconnecting"));
    EXPECT_FALSE(child<ElidedLabel>(*front, "terminalProgress")->text().isEmpty());
    EXPECT_EQ(front->height(), height);
    EXPECT_EQ(users->mapTo(window_.get(), QPoint(0, 0)), tableAt);
}

// What the focus ring's pixels look like around `rect` of `widget` in a picture of the window.
struct RingSeen
{
    // `perimeter` counts the points looked at and `ringPixels` those in the ring's colour. The
    // contrast starts at 100, above the possible 21, so the first ring pixel replaces it.
    int ringPixels = 0;
    int perimeter = 0;
    double worstContrast = 100;
};

// Only what lies in `visible` (window coordinates) is looked at: the page may hide part of a table.
RingSeen ringAround(const QImage &picture, QWidget &window, QWidget *widget, QRect rect, QRect visible)
{
    RingSeen seen;
    const double dpr = picture.devicePixelRatio();
    // How far the ring's outer edge lies from the control: its width plus the gap.
    const int out = rollmere::window::FocusRing::width + rollmere::window::FocusRing::gap;
    // Grown by that distance on each side: if it were 4, a control of 100x30 would give 108x38.
    const QRect outer(widget->mapTo(&window, rect.topLeft()) - QPoint(out, out),
                      rect.size() + QSize(2 * out, 2 * out));
    // Along the middle of each straight side, away from the rounded corners: the ring's colour, and
    // just outside it the surface it sits on.
    const auto look = [&](QPoint ring, QPoint beyond) {
        // A point counts only if both it and the surface beyond it are in view; a hidden part of
        // the ring is neither found nor missed.
        if (!visible.contains(ring) || !visible.contains(beyond))
            return;
        // Counted before the colour is read, so a point in view without the ring lowers the share
        // that is found.
        ++seen.perimeter;
        const QPoint r(static_cast<int>(ring.x() * dpr), static_cast<int>(ring.y() * dpr));
        const QPoint b(static_cast<int>(beyond.x() * dpr), static_cast<int>(beyond.y() * dpr));
        if (!picture.rect().contains(r) || !picture.rect().contains(b))
            return;
        const QColor colour = picture.pixelColor(r);
        // An exact match, so pixels blended with the background do not count as ring.
        if (colour != rollmere::window::focusRingColor)
            return;
        ++seen.ringPixels;
        seen.worstContrast = std::min(seen.worstContrast, contrast(colour, picture.pixelColor(b)));
    };
    // Starts and stops 10 pixels from the corners, where the ring curves away from the straight
    // line. The surface is read 2 pixels further out, clear of the ring.
    for (int x = outer.left() + 10; x < outer.right() - 10; ++x) {
        look({x, outer.top()}, {x, outer.top() - 2});
        look({x, outer.bottom()}, {x, outer.bottom() + 2});
    }
    for (int y = outer.top() + 10; y < outer.bottom() - 10; ++y) {
        look({outer.left(), y}, {outer.left() - 2, y});
        look({outer.right(), y}, {outer.right() + 2, y});
    }
    return seen;
}

TEST(FocusRingColours, TheRingStandsOutFromEverySurfaceAControlSitsOn)
{
    using namespace rollmere::window;
    // 3:1 is the least contrast WCAG accepts for parts of a control that are not text.
    for (const QColor &surface : {pageBackground, titleAreaBackground, cardBackground})
        EXPECT_GE(contrast(focusRingColor, surface), 3.0) << surface.name().toStdString();
    // The ring is not one of the colours that carry a meaning.
    for (const QColor &meaning : {connectedColor, disconnectedColor, reconnectingColor, lateColor, halfColor})
        EXPECT_NE(focusRingColor, meaning);
}

TEST_F(WindowLayoutTest, EveryKindOfControlShowsAFocusRing)
{
    resizeTo(windowSizeOn(screens().front()));
    auto *page = child<QScrollArea>(*window_, "page");
    // The part of the window the page shows. Scrolling moves the contents and not the viewport, so
    // it is worked out once for all controls.
    const QRect visible(page->viewport()->mapTo(window_.get(), QPoint(0, 0)), page->viewport()->size());
    TerminalCard *card = visibleCards(*window_).front();
    auto *tabs = child<QTabBar>(*window_, "tabBar");
    const struct
    {
        const char *kind;
        // The widget given the focus is not always the one marked: focus in a card's button also
        // rings the card, and an input is ringed round its whole field.
        QWidget *focus;
        // The widget and its part the ring goes round.
        QWidget *marked;
        // Left empty to mean the whole widget; only the tab bar names a part, its current tab.
        QRect rect;
    } kinds[] = {
        {"button",
         child<QPushButton>(*window_, "connectButton"),
         child<QPushButton>(*window_, "connectButton"),
         {}},
        {"field", child<QLineEdit>(*window_, "ipAddress"), child<QWidget>(*window_, "ipAddressField"), {}},
        {"check box", child<QCheckBox>(*window_, "useTcp"), child<QCheckBox>(*window_, "useTcp"), {}},
        {"tab", tabs, tabs, tabs->tabRect(tabs->currentIndex())},
        {"card's button",
         child<QPushButton>(*card, "disconnectButton"),
         child<QPushButton>(*card, "disconnectButton"),
         {}},
        {"card", child<QPushButton>(*card, "disconnectButton"), card, {}},
        {"table", child<QTableView>(*window_, "usersTable"), child<QTableView>(*window_, "usersTable"), {}},
    };
    for (const auto &k : kinds) {
        SCOPED_TRACE(k.kind);
        // Focus is given as the Tab key would give it, the case in which a keyboard user depends
        // on the ring.
        k.focus->setFocus(Qt::TabFocusReason);
        // Scrolls the control into view with a margin of 10 pixels, so that the ring outside its
        // edges is visible too. The wait lets both scroll and ring be painted.
        page->ensureWidgetVisible(k.marked, 10, 10);
        QTest::qWait(30);
        ASSERT_TRUE(k.focus->hasFocus());
        const QRect rect = k.rect.isEmpty() ? k.marked->rect() : k.rect;
        const RingSeen seen = ringAround(window_->grab().toImage(), *window_, k.marked, rect, visible);
        // With no points looked at, the share below would be 0 of 0 and pass without having seen
        // anything.
        ASSERT_GT(seen.perimeter, 0);
        // Nine tenths are enough: of 200 points 180 must be ring, which leaves room for a few that
        // rounding puts beside it.
        EXPECT_GE(seen.ringPixels, seen.perimeter * 9 / 10) << seen.ringPixels << " of " << seen.perimeter;
        EXPECT_GE(seen.worstContrast, 3.0);
    }
    // Without the focus, no ring.
    QWidget *button = child<QPushButton>(*window_, "connectButton");
    // The focus goes to another control instead of just being cleared, so this also shows that the
    // ring moves on and leaves nothing behind.
    child<QLineEdit>(*window_, "terminalName")->setFocus(Qt::TabFocusReason);
    QTest::qWait(30);
    const RingSeen none = ringAround(window_->grab().toImage(), *window_, button, button->rect(), visible);
    EXPECT_EQ(none.ringPixels, 0);
}

} // namespace
