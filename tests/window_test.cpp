/*
 * Works the home window through key, mouse and wheel events and compares what its widgets show
 * with the controller's state. The tests on WindowTest need a window and a controller, those on
 * WindowConnectTest also talk to a web server and a simulated terminal, and some plain tests build
 * a single widget or table model. Network work ends later, so those tests run events in waitUntil
 * or runTask before reading a result, while a check right after a click sees the running state.
 * The last three tests start the program itself as a child process.
 */
#include <chrono>
#include <memory>

#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QHeaderView>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QProcessEnvironment>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSettings>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTabBar>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "app/controller/home_controller.h"
#include "app/controller/operator_wording.h"
#include "app/controller/remembered_terminals.h"
#include "app/services/base_url_store.h"
#include "app/window/attendance_table_model.h"
#include "app/window/elided_check_box.h"
#include "app/window/elided_label.h"
#include "app/window/home_window.h"
#include "app/window/quellmark_logo.h"
#include "app/window/snack_bar.h"
#include "app/window/theme.h"
#include "app/window/users_table_model.h"
#include "app/window/window_colors.h"
#include "server_process.h"
#include "task_runner.h"
#include "tools/vantrel-sim/terminal_simulator.h"
#include "window_fixture.h"

namespace {

using namespace window_testing;
using rollmere::SnackBarBackground;

TEST_F(WindowTest, FirstStartShowsEveryTextAndDefault)
{
    HomeWindow &w = *window_;
    EXPECT_EQ(w.windowTitle(), QStringLiteral("Rollmere"));
    EXPECT_EQ(child<QLabel>(w, "title")->text(), QStringLiteral("Rollmere"));
    EXPECT_EQ(child<QLabel>(w, "subtitle")->text(), QStringLiteral("Real Time Data"));
    EXPECT_EQ(child<QWidget>(w, "titleBlock")->height(), 220);

    // Nothing stored: the bar is in edit mode with an empty field and Save.
    auto *bar = child<QStackedWidget>(w, "baseUrlBar");
    EXPECT_EQ(bar->currentWidget()->objectName(), QStringLiteral("baseUrlEdit"));
    auto *baseUrl = child<QLineEdit>(w, "baseUrl");
    EXPECT_TRUE(baseUrl->text().isEmpty());
    EXPECT_TRUE(baseUrl->isEnabled());
    EXPECT_EQ(child<rollmere::window::LabeledField>(w, "baseUrlField")->label(), QStringLiteral("Base URL"));
    EXPECT_EQ(child<QPushButton>(w, "saveButton")->text(), QStringLiteral("Save"));

    // Each row pairs the caption of a field with the default text in its edit. The loop below
    // checks both through the LabeledField, so a caption attached to the wrong edit fails.
    const struct
    {
        const char *field;
        const char *label;
        QString text;
    } form[] = {
        {"terminalNameField", "Device Name", QStringLiteral("Device")},
        {"ipAddressField", "IP Address", QStringLiteral("192.168.0.5")},
        {"portField", "Port", QStringLiteral("4370")},
        {"formCommKeyField", "Password", QStringLiteral("0")},
    };
    for (const auto &f : form) {
        auto *field = child<rollmere::window::LabeledField>(w, f.field);
        EXPECT_EQ(field->label(), QString::fromLatin1(f.label));
        EXPECT_EQ(field->edit()->text(), f.text) << f.field;
    }
    // Checked apart from the table because text() returns the real characters whatever the echo
    // mode is: the loop above reads "0" although the screen shows a mask.
    EXPECT_EQ(child<QLineEdit>(w, "formCommKey")->echoMode(), QLineEdit::Password);
    auto *tcp = child<QCheckBox>(w, "useTcp");
    EXPECT_EQ(tcp->text(), QStringLiteral("Uncheck to use UDP"));
    EXPECT_TRUE(tcp->isChecked());
    EXPECT_EQ(child<QPushButton>(w, "connectButton")->text(), QStringLiteral("Connect"));

    auto *tabs = child<QTabBar>(w, "tabBar");
    ASSERT_EQ(tabs->count(), 2);
    EXPECT_EQ(tabs->tabText(0), QStringLiteral("Users Data"));
    EXPECT_EQ(tabs->tabText(1), QStringLiteral("Attendances Data From Server"));
    EXPECT_EQ(tabs->currentIndex(), 0);
    auto *refresh = child<QPushButton>(w, "refreshButton");
    EXPECT_EQ(refresh->text(), QStringLiteral("Refresh"));
    EXPECT_EQ(refresh->size(), QSize(150, 35));

    auto *noTerminals = child<QLabel>(w, "noTerminals");
    // isVisible() is true only when every ancestor is shown too, so this check relies on the
    // fixture having shown the window.
    EXPECT_TRUE(noTerminals->isVisible());
    EXPECT_EQ(noTerminals->text(), QStringLiteral("Fill in the form and press Connect to add a terminal."));
    // The headings come joined with a bar, so one comparison covers the wording, the number and
    // the order of the columns.
    EXPECT_EQ(headings(child<QTableView>(w, "usersTable")), QStringLiteral("Sl.|User ID|Name|Card Number"));
    EXPECT_EQ(headings(child<QTableView>(w, "attendanceTable")),
              QStringLiteral("Sl.|Attendance ID|Attendance Date|User Name|User Card Number|Check In Time|"
                             "Check Out Time|Attendance Status"));
    for (const char *name : {"firstButton", "previousButton", "nextButton", "lastButton"})
        EXPECT_NE(child<QPushButton>(w, name), nullptr);
    EXPECT_EQ(child<QPushButton>(w, "previousButton")->text(), QStringLiteral("Previous"));
    EXPECT_EQ(child<QLabel>(w, "pageIndicator")->text(), QString()) << "no page count before any list";

    EXPECT_EQ(child<QWidget>(w, "footer")->height(), 50);
    EXPECT_EQ(child<QLabel>(w, "poweredBy")->text(), QStringLiteral("Powered by "));
    EXPECT_EQ(child<QLabel>(w, "brand")->text(), QStringLiteral(" Quellmark"));
    auto *logo = child<QWidget>(w, "logo");
    EXPECT_EQ(logo->size(), QSize(50, 50));
}

TEST_F(WindowTest, LogoIsRoundAndPaintedInCode)
{
    // A circle that fills the 50-pixel square has its centre near (25, 25) and a radius of 25. The
    // corner (0, 0) is about 35 pixels away and must be transparent, while (25, 2) and (3, 25) are
    // 23 and 22 pixels away and must be opaque.
    const QImage image = rollmere::window::QuellmarkLogo::picture(50).toImage();
    EXPECT_EQ(image.pixelColor(0, 0).alpha(), 0) << "corners lie outside the circle";
    EXPECT_EQ(image.pixelColor(49, 49).alpha(), 0);
    EXPECT_EQ(image.pixelColor(25, 2).alpha(), 255);
    EXPECT_EQ(image.pixelColor(3, 25).alpha(), 255);
}

TEST_F(WindowTest, TypingAndTheCheckBoxReachTheController)
{
    auto *ip = child<QLineEdit>(*window_, "ipAddress");
    // The field starts with the default address, and typed keys would be added to that text.
    ip->clear();
    QTest::keyClicks(ip, QStringLiteral("127.0.0.1"));
    EXPECT_EQ(controller_->state().addressText, QStringLiteral("127.0.0.1"));
    // Two clicks, so that both directions are seen to reach the controller and the box ends as it
    // began.
    child<QCheckBox>(*window_, "useTcp")->click();
    EXPECT_FALSE(controller_->state().useTcp);
    child<QCheckBox>(*window_, "useTcp")->click();
    EXPECT_TRUE(controller_->state().useTcp);
}

TEST_F(WindowTest, EnterInAnyConnectionFieldPressesConnect)
{
    QSignalSpy said(controller_.get(), &HomeController::messageShown);
    for (const char *name : {"terminalName", "ipAddress", "port", "formCommKey"}) {
        SCOPED_TRACE(name);
        // Starting each field from zero lets the count of 1 prove that this field's own Enter
        // worked, and that one press did not run Connect twice.
        said.clear();
        QTest::keyClick(child<QLineEdit>(*window_, name), Qt::Key_Return);
        // Connect's first check answers: no base URL is saved.
        ASSERT_EQ(said.count(), 1);
        EXPECT_EQ(said.first().at(0).value<rollmere::HomeMessage>().text,
                  QStringLiteral("PLease save base URL first"));
    }
}

TEST_F(WindowTest, OpensAtASizeThatFitsItsScreen)
{
    // The sizes expected here fit one pattern: the smaller of 1280x860 and the available area less
    // 24 in width and 48 in height. For 1366x740 the width stays 1280, since 1342 is larger, and
    // the height is 740 - 48 = 692.
    const struct
    {
        QRect available;
        QSize size;
    } cases[] = {
        {QRect(0, 0, 1920, 1040), QSize(1280, 860)},
        {QRect(0, 0, 1366, 740), QSize(1280, 692)},
        {QRect(0, 27, 1024, 573), QSize(1000, 525)},
        // 2048x1200 at a scale factor of 2.
        {QRect(0, 0, 1024, 600), QSize(1000, 552)},
    };
    for (const auto &c : cases)
        EXPECT_EQ(HomeWindow::openingSize(c.available), c.size)
            << c.available.width() << "x" << c.available.height();
    // geometry() is the window without its frame, so the title bar and borders of the window
    // manager are not covered by this check.
    const QRect screen = window_->screen()->availableGeometry();
    EXPECT_TRUE(screen.contains(window_->geometry())) << "the window lies on its screen";
}

TEST(ElidedLabelTest, ALongTextEndsInAnEllipsisAndShowsWholeInItsTooltip)
{
    // Tests without the fixture have to make sure of the application object themselves, because Qt
    // allows no widget to be built before it exists.
    guiApp();
    QWidget host;
    auto *layout = new QVBoxLayout(&host);
    auto *label = new rollmere::window::ElidedLabel(&host);
    layout->addWidget(label);
    // More than 200 characters cannot fit into 300 pixels in an ordinary font, so the shortening
    // does not depend on which font the host has.
    const QString whole = QStringLiteral("Base URL : https://attendance.") + QString(200, QLatin1Char('x')) +
                          QStringLiteral(".example:8443");
    label->showText(whole);
    host.resize(300, 60);
    host.show();
    // How much text fits depends on the width the layout gives the label, which is settled once
    // the host is shown and its events have run.
    QTest::qWait(10);
    EXPECT_EQ(label->text(), whole);
    EXPECT_TRUE(label->shownText().endsWith(QStringLiteral("…"))) << label->shownText().toStdString();
    // text() keeps the whole string and shownText() gives the part that is drawn. Measuring with
    // the label's own font metrics proves that the ellipsis is counted in the width too.
    EXPECT_LE(label->fontMetrics().horizontalAdvance(label->shownText()), label->width());
    EXPECT_EQ(label->toolTip(), whole);
    EXPECT_EQ(QAccessible::queryAccessibleInterface(label)->text(QAccessible::Name), whole);
    // If the label's minimum width followed its text, the layout would push the host beyond the
    // 300 pixels it was given.
    EXPECT_LT(host.minimumSizeHint().width(), 300) << "the text does not widen its window";

    // A short text after a long one must also clear the tooltip, or the old address would still
    // appear under the pointer.
    label->showText(QStringLiteral("Base URL : http://127.0.0.1:8000"));
    EXPECT_EQ(label->shownText(), label->text());
    EXPECT_TRUE(label->toolTip().isEmpty());
}

TEST(ElidedLabelTest, ANarrowCheckBoxShortensItsTitleTheSameWay)
{
    guiApp();
    QWidget host;
    auto *layout = new QHBoxLayout(&host);
    auto *box = new rollmere::window::ElidedCheckBox(QStringLiteral("Uncheck to use UDP"), &host);
    layout->addWidget(box);
    // As in the form, where it gets its fifth of the row.
    box->setFixedWidth(90);
    host.show();
    QTest::qWait(10);
    EXPECT_EQ(box->text(), QStringLiteral("Uncheck to use UDP"));
    EXPECT_TRUE(box->shownText().endsWith(QStringLiteral("…"))) << box->shownText().toStdString();
    EXPECT_EQ(box->toolTip(), box->text());
    EXPECT_EQ(QAccessible::queryAccessibleInterface(box)->text(QAccessible::Name), box->text());
    // The text is not set again here. The shown part and the tooltip therefore have to be worked
    // out anew when the width changes, not just when the text does.
    box->setFixedWidth(400);
    QTest::qWait(10);
    EXPECT_EQ(box->shownText(), box->text());
    EXPECT_TRUE(box->toolTip().isEmpty());
}

TEST_F(WindowTest, TabChangeWithoutBaseUrlShowsTheTabAndTheMessage)
{
    // The tab bar moves by itself and then tells the controller, which refuses the change without
    // a base URL. The page on show and the controller's selected index may therefore differ: the
    // page is the second one, while the index below stays 0.
    child<QTabBar>(*window_, "tabBar")->setCurrentIndex(1);
    EXPECT_EQ(child<QStackedWidget>(*window_, "pages")->currentWidget()->objectName(),
              QStringLiteral("attendancePage"));
    EXPECT_EQ(window_->snackBar()->currentText(), QStringLiteral("PLease save base URL first"));
    EXPECT_EQ(window_->snackBar()->currentBackground(), SnackBarBackground::Default);
    EXPECT_EQ(controller_->state().selectedTabIndex, 0);
}

TEST(SnackBarTest, MessagesWaitTheirTurnAndGo)
{
    guiApp();
    QWidget host;
    host.resize(600, 400);
    host.show();
    // The second argument is how long a message stays up. It is short here so that both messages
    // run out within the test.
    rollmere::window::SnackBar bar(&host, 80ms);
    bar.enqueue(QStringLiteral("Base url is correct"), SnackBarBackground::Green);
    bar.enqueue(QStringLiteral("Wrong base URL inserted."), SnackBarBackground::Red);
    EXPECT_TRUE(bar.isVisible());
    EXPECT_EQ(bar.currentText(), QStringLiteral("Base url is correct"));
    // waiting() leaves out the message on show: of the two that were queued, one is up and one
    // waits.
    EXPECT_EQ(bar.waiting(), 1);
    // QRect::bottom() is the last row inside the rectangle. With a host 400 high it is 387, which
    // leaves the 12 rows from 388 to 399 free below the bar.
    EXPECT_EQ(bar.geometry().bottom(), host.height() - 13) << "along the bottom edge";
    // The background is drawn in the message's colour.
    EXPECT_EQ(bar.grab().toImage().pixelColor(bar.width() / 2, 3), rollmere::window::snackGreenColor);
    ASSERT_TRUE(waitUntil([&] { return bar.currentText() == QStringLiteral("Wrong base URL inserted."); }));
    EXPECT_EQ(bar.currentBackground(), SnackBarBackground::Red);
    // The sampled point, halfway across and three rows below the top, has to hit bare background;
    // a change to the bar's padding or border can make it read another colour.
    EXPECT_EQ(bar.grab().toImage().pixelColor(bar.width() / 2, 3), rollmere::window::snackRedColor);
    ASSERT_TRUE(waitUntil([&] { return !bar.isVisible(); }));
    // After the last message the bar hides and forgets its text, so a later look at currentText()
    // does not return a message that is long gone.
    EXPECT_EQ(bar.currentText(), QString());
}

// A message about a terminal goes once the terminal is connected again (withdrawn), and a newer
// one about it replaces those still waiting; messages about nothing in particular stay.
TEST(SnackBarTest, MessagesAboutATerminalAreWithdrawnOrSuperseded)
{
    guiApp();
    QWidget host;
    // Ten seconds is longer than the test takes, so whatever changes below comes from enqueue() or
    // withdraw() and not from a message running out.
    rollmere::window::SnackBar bar(&host, 10s);
    const QString gate = QStringLiteral("127.0.0.1");
    bar.enqueue(QStringLiteral("Live capture failed: one"), SnackBarBackground::Default, gate);
    bar.enqueue(QStringLiteral("Live capture failed: two"), SnackBarBackground::Default, gate);
    bar.enqueue(QStringLiteral("Base url is correct"), SnackBarBackground::Green);
    // The queue holds "two" and the green message at this point. "three" has the same subject as
    // "two" and takes its place, so the count stays 2, while "one" is already on show and is left
    // alone.
    bar.enqueue(QStringLiteral("Live capture failed: three"), SnackBarBackground::Default, gate);
    EXPECT_EQ(bar.currentText(), QStringLiteral("Live capture failed: one"));
    EXPECT_EQ(bar.waiting(), 2) << "the third replaced the second";
    // A subject that no message carries changes nothing, neither on show nor in the queue.
    bar.withdraw(QStringLiteral("127.0.0.2"));
    EXPECT_EQ(bar.currentText(), QStringLiteral("Live capture failed: one"));
    // This removes the message on show and the waiting "three" together. The green one moves up to
    // the display, so waiting() falls from 2 to 0.
    bar.withdraw(gate);
    EXPECT_EQ(bar.currentText(), QStringLiteral("Base url is correct"));
    EXPECT_EQ(bar.waiting(), 0);
    // With nothing left about this subject the call has no effect; the green message was queued
    // without a subject and so does not match.
    bar.withdraw(gate);
    EXPECT_EQ(bar.currentText(), QStringLiteral("Base url is correct"));
}

TEST_F(WindowTest, MessagesAfterTheWindowIsGoneAreDropped)
{
    // The window goes first and the controller lives on, so the messages it sends from here on
    // must not reach a widget that has been destroyed.
    window_.reset();
    // Connect without a base URL answers with a message; nobody shows it and nothing breaks.
    controller_->startConnectTerminal();
    controller_->selectTab(1);
    // Gives queued work a chance to run, so that a late call into the destroyed window would show
    // up inside this test.
    QTest::qWait(10);
    SUCCEED();
}

TEST(AttendanceTableTest, StatusLabelsColoursAndUserCells)
{
    guiApp();
    using rollmere::AttendanceListPaginatedDataModel;
    using rollmere::AttendanceListPaginatedUserDataModel;
    // Declared before the model that gets its address, so the list is destroyed after the model.
    std::vector<AttendanceListPaginatedDataModel> rows(6);
    rows[0].status = 1;
    rows[1].status = 2;
    rows[2].status = 3;
    rows[3].status = 0;
    rows[4].status = 7;
    // rows[5]: no status, no embedded user, but a card number of its own.
    rows[5].cardNo = "4711";
    rows[5].id = 42;
    rows[0].user = AttendanceListPaginatedUserDataModel{};
    rows[0].user->name = "User 1001";
    rows[0].user->cardNo = "1001";

    rollmere::window::AttendanceTableModel model;
    model.sync(&rows, 1);
    ASSERT_EQ(model.rowCount(), 6);
    const int s = rollmere::window::AttendanceTableModel::statusColumn;
    // The values 1 to 3 have labels of their own. Everything else reads as Absent: 0, the unknown
    // 7 and the row without a status, so a status the model does not know is never left blank.
    const struct
    {
        int row;
        const char *label;
        QColor color;
    } cases[] = {
        {0, "Present", rollmere::window::presentColor}, {1, "Late", rollmere::window::lateColor},
        {2, "Half", rollmere::window::halfColor},       {3, "Absent", rollmere::window::absentColor},
        {4, "Absent", rollmere::window::absentColor},   {5, "Absent", rollmere::window::absentColor},
    };
    // Label, colour and weight are separate roles of one cell, so each is asked for with the same
    // index.
    for (const auto &c : cases) {
        EXPECT_EQ(model.data(model.index(c.row, s)).toString(), QString::fromLatin1(c.label)) << c.row;
        EXPECT_EQ(model.data(model.index(c.row, s), Qt::ForegroundRole).value<QColor>(), c.color) << c.row;
        EXPECT_TRUE(model.data(model.index(c.row, s), Qt::FontRole).value<QFont>().bold());
    }
    // Green, accent blue, blue, accent red: four distinct colours.
    EXPECT_NE(rollmere::window::lateColor, rollmere::window::halfColor);
    EXPECT_NE(rollmere::window::absentColor, rollmere::window::disconnectedColor);

    // The serial number is the row index plus one behind a leading space: index 0 gives " 1" and
    // index 5 gives " 6". It is the position in the list and has nothing to do with the record's
    // id, which fills the next column.
    EXPECT_EQ(model.data(model.index(0, 0)).toString(), QStringLiteral(" 1"));
    EXPECT_EQ(model.data(model.index(0, 3)).toString(), QStringLiteral("User 1001"));
    EXPECT_EQ(model.data(model.index(0, 4)).toString(), QStringLiteral("1001"));
    EXPECT_EQ(model.data(model.index(5, 0)).toString(), QStringLiteral(" 6"));
    EXPECT_EQ(model.data(model.index(5, 1)).toString(), QStringLiteral("42"));
    // Name and card number are taken from the embedded user. The last row has none, so both cells
    // are empty.
    EXPECT_EQ(model.data(model.index(5, 3)).toString(), QString());
    EXPECT_EQ(model.data(model.index(5, 4)).toString(), QString())
        << "the row's own card number is not shown";
    // An invalid value leaves the font to the view, so this non-status cell is not bold.
    EXPECT_FALSE(model.data(model.index(5, 2), Qt::FontRole).isValid());
}

TEST(UsersTableTest, HundredThousandUsersStayOneModelReset)
{
    guiApp();
    std::vector<rollmere::UserDataModel> users(100000);
    // Ids run from 1001 to 1001 + 99999 = 101000. Card numbers go to even indexes, so the last
    // row, index 99999, is the one that must show an empty cell below.
    for (std::size_t i = 0; i < users.size(); ++i) {
        users[i].id = static_cast<std::int64_t>(1001 + i);
        users[i].name = "User " + std::to_string(1001 + i);
        if (i % 2 == 0)
            users[i].cardNo = std::to_string(i);
    }
    rollmere::window::UsersTableModel model;
    // Counts full resets. Each one makes a view drop its selection and scroll position, so a
    // redraw with an unchanged list must not cause one.
    QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
    model.sync(&users, 1);
    // The same address with the same number counts as the same list. A caller that changes the
    // list in place has to pass another number for the model to notice.
    model.sync(&users, 1); // a redraw with the same list
    EXPECT_EQ(resets.count(), 1);
    ASSERT_EQ(model.rowCount(), 100000);
    EXPECT_EQ(model.data(model.index(99999, 0)).toString(), QStringLiteral(" 100000"));
    EXPECT_EQ(model.data(model.index(99999, 1)).toString(), QStringLiteral("101000"));
    EXPECT_EQ(model.data(model.index(99999, 3)).toString(), QString());
    EXPECT_EQ(model.data(model.index(0, 2)).toString(), QStringLiteral("User 1001"));

    QTableView view;
    view.setModel(&model);
    // With fixed heights the view does not have to ask each of the 100,000 rows for its size.
    view.verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    view.resize(600, 400);
    view.show();
    view.scrollToBottom();
    // rowAt() gives -1 below the last row, so getting 99999 at the bottom pixel shows that the
    // table really scrolls to its end and leaves no gap there.
    EXPECT_EQ(view.rowAt(view.viewport()->height() - 1), 99999);
}

TEST(TerminalCardTest, ProgressWhileDownloadingAndWhyItEnded)
{
    guiApp();
    // The state is filled in by hand, with no controller: the card draws what render() is given,
    // and the test can put it into states that are hard to reach through a real connection.
    rollmere::TerminalCardState terminal;
    terminal.id = terminal.host = QStringLiteral("127.0.0.1");
    terminal.port = 4370;
    terminal.name = QStringLiteral("Front door");
    terminal.status = rollmere::ConnectionStatus::Connected;
    terminal.progress.table = rollmere::DownloadProgress::Table::Punches;
    terminal.progress.done = 1200;
    terminal.progress.total = 5000;
    rollmere::window::TerminalCard card(terminal.id);
    card.render(terminal, false);
    EXPECT_EQ(child<QLabel>(card, "terminalTitle")->text(), QStringLiteral("Front door"));
    EXPECT_EQ(child<QLabel>(card, "terminalProgress")->text(),
              QStringLiteral("Downloading punches: 1200 of 5000"));

    // One label serves two purposes: it carries the download counts while a download runs and,
    // once the progress is reset, the reason the connection ended.
    terminal.progress = {};
    terminal.status = rollmere::ConnectionStatus::Disconnected;
    terminal.reasonText =
        QStringLiteral("The connection to the terminal was lost. Press Reconnect to try again.");
    // With the second argument true the disconnect button says it is working, while the status and
    // the reason are still drawn from the state.
    card.render(terminal, true);
    EXPECT_EQ(child<QLabel>(card, "terminalStatus")->text(), QStringLiteral("Disconnected"));
    EXPECT_EQ(child<QLabel>(card, "terminalProgress")->text(), terminal.reasonText);
    EXPECT_EQ(child<QPushButton>(card, "disconnectButton")->text(), QStringLiteral("Processing.."));

    // Reconnecting: the reason with when the next attempt starts, as the controller words it.
    terminal.status = rollmere::ConnectionStatus::Reconnecting;
    // Status, reason and next attempt are all set before terminalStateWords() is called. The words
    // are plain copies that do not follow later changes to the state, which is why they are made
    // again below.
    terminal.reason = rollmere::ConnectionReason::LinkLost;
    terminal.nextAttempt = QDateTime(QDate(2026, 3, 2), QTime(8, 3, 4));
    terminal.reasonText = rollmere::terminalStateWords(terminal, {}).reason;
    terminal.nextStepText = rollmere::terminalStateWords(terminal, {}).nextStep;
    card.render(terminal, false);
    EXPECT_EQ(child<QLabel>(card, "terminalStatus")->text(), QStringLiteral("Reconnecting"));
    EXPECT_EQ(child<QLabel>(card, "terminalProgress")->text(), terminal.reasonText);
    EXPECT_THAT(terminal.reasonText.toStdString(), ::testing::HasSubstr("Trying again at 08:03:04"));
    // An empty time stands for an attempt that is under way, so the wording changes from a clock
    // time to "now".
    terminal.nextAttempt = {};
    terminal.reasonText = rollmere::terminalStateWords(terminal, {}).reason;
    terminal.nextStepText = rollmere::terminalStateWords(terminal, {}).nextStep;
    card.render(terminal, false);
    EXPECT_EQ(child<QLabel>(card, "terminalProgress")->text(), terminal.reasonText);
    EXPECT_THAT(terminal.reasonText.toStdString(), ::testing::HasSubstr("Trying again now"));
}

TEST(TerminalCardTest, ReconnectOnEveryCardNotConnectedAndTheStateInWords)
{
    guiApp();
    rollmere::TerminalCardState terminal;
    terminal.id = terminal.host = QStringLiteral("127.0.0.1");
    terminal.name = QStringLiteral("Front door");
    rollmere::window::TerminalCard card(terminal.id);
    // Without this, isVisible() would be false for every child and the checks for a visible button
    // or field could not hold.
    card.show();
    // Reconnect is offered in every state but Connected, and the key field appears just when a key
    // is asked for. The order matters: the last row leaves the key field visible, and the typing
    // after the loop depends on that.
    const struct
    {
        rollmere::ConnectionStatus status;
        bool needsCommKey;
        const char *words;
        bool reconnect;
    } cases[] = {
        {rollmere::ConnectionStatus::Connected, false, "Connected", false},
        {rollmere::ConnectionStatus::Reconnecting, false, "Reconnecting", true},
        {rollmere::ConnectionStatus::Disconnected, false, "Disconnected", true},
        {rollmere::ConnectionStatus::Disconnected, true, "Disconnected", true},
    };
    QSignalSpy reconnects(&card, &rollmere::window::TerminalCard::reconnectClicked);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.words);
        terminal.status = c.status;
        terminal.needsCommKey = c.needsCommKey;
        card.render(terminal, false);
        auto *reconnect = child<QPushButton>(card, "reconnectButton");
        EXPECT_EQ(reconnect->isVisible(), c.reconnect);
        EXPECT_EQ(child<QLineEdit>(card, "commKey")->isVisible(), c.needsCommKey);
        EXPECT_EQ(child<QLabel>(card, "terminalStatus")->text(), QString::fromLatin1(c.words));
        // The card's accessible name joins title and state, so it must follow each render() and
        // cannot be set once when the card is built.
        EXPECT_EQ(QAccessible::queryAccessibleInterface(&card)->text(QAccessible::Name),
                  QStringLiteral("Front door, ") + QString::fromLatin1(c.words));
        EXPECT_EQ(QAccessible::queryAccessibleInterface(reconnect)->text(QAccessible::Name),
                  QStringLiteral("Reconnect Front door"));
    }
    // The key typed on the card goes with its Reconnect, by click or by Enter.
    QTest::keyClicks(child<QLineEdit>(card, "commKey"), QStringLiteral("73519"));
    QTest::keyClick(child<QLineEdit>(card, "commKey"), Qt::Key_Return);
    child<QPushButton>(card, "reconnectButton")->click();
    // Enter and the click each send the signal once. The second signal still carries the typed
    // key, so sending it does not empty the field.
    ASSERT_EQ(reconnects.count(), 2);
    EXPECT_EQ(reconnects.at(0).at(1).toString(), QStringLiteral("73519"));
    EXPECT_EQ(reconnects.at(1).at(1).toString(), QStringLiteral("73519"));
}

TEST_F(WindowConnectTest, TabRunsFromTheBaseUrlThroughTheCardsToThePagination)
{
    saveBaseUrl(server_.baseUrl());
    connectSimulator();
    // The connected card shows Disconnect alone, while the added one also has a key field and
    // Reconnect. Both kinds of card are therefore on the path that Tab takes.
    addCardsAskingForKeys({QStringLiteral("Yard")});
    // Keyboard focus belongs to an active window, so this has to come before the first setFocus().
    activate();
    child<QPushButton>(*window_, "editButton")->setFocus();
    QStringList order{focusName()};
    // Thirteen presses after the starting control give the fourteen names expected below. Controls
    // on cards are listed with the card's address in front, which tells two buttons of the same
    // name apart.
    for (int i = 0; i < 13; ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        order << focusName();
    }
    EXPECT_EQ(order, (QStringList{
                         QStringLiteral("editButton"), QStringLiteral("terminalName"),
                         QStringLiteral("ipAddress"), QStringLiteral("port"), QStringLiteral("formCommKey"),
                         QStringLiteral("useTcp"), QStringLiteral("connectButton"), QStringLiteral("tabBar"),
                         QStringLiteral("refreshButton"), QStringLiteral("127.0.0.1:disconnectButton"),
                         QStringLiteral("127.0.0.2:commKey"), QStringLiteral("127.0.0.2:reconnectButton"),
                         QStringLiteral("127.0.0.2:disconnectButton"), QStringLiteral("usersTable")}));

    // On the other tab the walk goes from Refresh straight to the attendance table: the cards lie
    // on the page of the first tab and are skipped while it is hidden.
    child<QTabBar>(*window_, "tabBar")->setCurrentIndex(1);
    child<QPushButton>(*window_, "refreshButton")->setFocus();
    order = QStringList{focusName()};
    for (int i = 0; i < 5; ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        order << focusName();
    }
    EXPECT_EQ(order, (QStringList{QStringLiteral("refreshButton"), QStringLiteral("attendanceTable"),
                                  QStringLiteral("firstButton"), QStringLiteral("previousButton"),
                                  QStringLiteral("nextButton"), QStringLiteral("lastButton")}));
}

TEST_F(WindowConnectTest, EveryFieldAndButtonHasANameForAScreenReader)
{
    saveBaseUrl(server_.baseUrl());
    connectSimulator();
    addCardsAskingForKeys({QStringLiteral("Yard")});
    EXPECT_EQ(
        QAccessible::queryAccessibleInterface(card(QStringLiteral("127.0.0.1")))->text(QAccessible::Name),
        QStringLiteral("Device, Connected"));
    EXPECT_EQ(
        QAccessible::queryAccessibleInterface(card(QStringLiteral("127.0.0.2")))->text(QAccessible::Name),
        QStringLiteral("Yard, Disconnected"));
    // The bar shows one of its two pages at a time and hidden controls are skipped. The second
    // pass, after Edit is pressed, is the one that reaches the base URL field and Save.
    for (const bool editing : {false, true}) {
        if (editing)
            child<QPushButton>(*window_, "editButton")->click();
        for (QWidget *w : window_->findChildren<QWidget *>()) {
            // Check boxes are covered as well, since QCheckBox is a QAbstractButton.
            const bool control = qobject_cast<QLineEdit *>(w) || qobject_cast<QAbstractButton *>(w);
            // The tab bar's scroll arrows and the table's corner belong to their widgets.
            if (!control || !w->isVisibleTo(window_.get()) || qobject_cast<QTabBar *>(w->parentWidget()) ||
                qobject_cast<QTableView *>(w->parentWidget()))
                continue;
            EXPECT_FALSE(QAccessible::queryAccessibleInterface(w)->text(QAccessible::Name).isEmpty())
                << w->metaObject()->className() << " " << w->objectName().toStdString();
        }
    }
    // Buttons keep their names while their labels say they are busy.
    EXPECT_EQ(QAccessible::queryAccessibleInterface(child<QPushButton>(*window_, "refreshButton"))
                  ->text(QAccessible::Name),
              QStringLiteral("Refresh tab"));
    // A line edit has no caption of its own, so a screen reader can announce it only if the text
    // beside it is also given to it as a name.
    EXPECT_EQ(QAccessible::queryAccessibleInterface(child<QLineEdit>(*window_, "ipAddress"))
                  ->text(QAccessible::Name),
              QStringLiteral("IP Address"));
}

TEST_F(WindowConnectTest, FocusSurvivesRedrawsAndFollowsToTheSameControlWhenACardGoes)
{
    saveBaseUrl(server_.baseUrl());
    connectSimulator();
    addCardsAskingForKeys({QStringLiteral("Yard"), QStringLiteral("Canteen")});
    activate();
    // The pointer is kept to compare identities later: a card rebuilt during a redraw could show
    // the same texts and still lose the focus and a half-typed key.
    rollmere::window::TerminalCard *front = card(QStringLiteral("127.0.0.1"));
    auto *frontDisconnect = child<QPushButton>(*front, "disconnectButton");
    frontDisconnect->setFocus();
    auto *yardKey = child<QLineEdit>(*card(QStringLiteral("127.0.0.2")), "commKey");
    yardKey->setText(QStringLiteral("73"));

    // Redraws of every kind: the form, the tab's data, a card's content.
    controller_->setUseTcp(false);
    // The two calls cancel each other out, so the form is redrawn twice and its state ends as it
    // began.
    controller_->setUseTcp(true);
    runTask(controller_->fetchUsers());
    // Announces a change without making one, which redraws the card with the same content.
    controller_->sync().terminal(QStringLiteral("127.0.0.1"))->changed();
    EXPECT_EQ(card(QStringLiteral("127.0.0.1")), front) << "the card is not rebuilt";
    EXPECT_EQ(QApplication::focusWidget(), frontDisconnect);
    EXPECT_EQ(yardKey->text(), QStringLiteral("73")) << "a half-typed key stays";

    // The focused card goes: the focus moves to the same control of the card that takes its place.
    QTest::keyClick(frontDisconnect, Qt::Key_Space);
    // The disconnect runs in the background, and the card goes when its terminal leaves the state,
    // which takes the three terminals down to two.
    ASSERT_TRUE(waitUntil([&] { return controller_->state().terminals.size() == 2; }));
    EXPECT_EQ(focusName(), QStringLiteral("127.0.0.2:disconnectButton"));
    // A card that is added leaves the focus where it is.
    connectSimulator();
    EXPECT_EQ(focusName(), QStringLiteral("127.0.0.2:disconnectButton"));
    EXPECT_EQ(yardKey->text(), QStringLiteral("73"));
}

TEST_F(WindowConnectTest, TheKeyTypedOnACardConnectsItsTerminal)
{
    ASSERT_TRUE(listenWithCommKey(QStringLiteral("73519")));
    saveBaseUrl(server_.baseUrl());
    // The record is written to the preferences file before the controller is asked to connect what
    // it remembers. It holds a name, an address, a port and a flag, but no key, so the simulator
    // turns the attempt down and the card asks for one.
    rollmere::RememberedTerminals(
        rollmere::Preferences::iniFile(dir_.filePath(QStringLiteral("preferences.ini"))))
        .remember({QStringLiteral("Front"), QStringLiteral("127.0.0.1"), simulator_->port(), true});
    runTask(controller_->connectRememberedTerminals());
    rollmere::window::TerminalCard *front = card(QStringLiteral("127.0.0.1"));
    ASSERT_NE(front, nullptr);
    auto *key = child<QLineEdit>(*front, "commKey");
    EXPECT_TRUE(key->isVisible());
    // The text column starts at the card's left; the key field stands before the buttons, which end
    // at its right.
    const int left = child<QLabel>(*front, "terminalTitle")->mapTo(front, QPoint()).x();
    EXPECT_LT(left, 30);
    auto *reconnect = child<QPushButton>(*front, "reconnectButton");
    auto *disconnect = child<QPushButton>(*front, "disconnectButton");
    // The edit's parent, which also holds its caption, is the box that has to clear the buttons.
    // Everything is mapped to the card's coordinates, because the widgets have different parents.
    const QRect field(key->parentWidget()->mapTo(front, QPoint()), key->parentWidget()->size());
    // The positions are compared with each other and with a 30-pixel margin, not with exact
    // values, so another font or style does not break the test.
    EXPECT_LT(field.right(), reconnect->mapTo(front, QPoint()).x());
    EXPECT_GT(field.left(), child<QLabel>(*front, "terminalStatus")->mapTo(front, QPoint()).x());
    EXPECT_GT(disconnect->mapTo(front, QPoint(disconnect->width(), 0)).x(), front->width() - 30);
    EXPECT_EQ(child<QLabel>(*front, "terminalStatus")->text(), QStringLiteral("Disconnected"));
    QTest::keyClicks(key, QStringLiteral("73519"));
    QTest::keyClick(key, Qt::Key_Return);
    ASSERT_TRUE(waitUntil(
        [&] {
            // The look-up can give null while the terminal is not in the state, so the pointer is
            // tested before it is used.
            const auto *d = controller_->state().terminal(QStringLiteral("127.0.0.1"));
            return d && d->connected();
        },
        30s));
    EXPECT_EQ(card(QStringLiteral("127.0.0.1")), front) << "the same card, now connected";
    EXPECT_EQ(child<QLabel>(*front, "terminalStatus")->text(), QStringLiteral("Connected"));
    EXPECT_FALSE(key->isVisible());
    // The key must not linger in the hidden field, where it would turn up again if the card later
    // asked for one.
    EXPECT_TRUE(key->text().isEmpty());
    EXPECT_FALSE(child<QPushButton>(*front, "reconnectButton")->isVisible());
}

TEST_F(WindowConnectTest, OnASmallScreenThePageScrollsAsOneAndLongTextsNeverWidenIt)
{
    window_->resize(1024, 600);
    saveBaseUrl(server_.baseUrl());
    // The name is over 170 characters long, far more than a card 1024 pixels wide can show.
    const QString longName = QStringLiteral("Main entrance, north wing, ") + QString(150, QLatin1Char('x'));
    addCardsAskingForKeys({longName, QStringLiteral("Yard"), QStringLiteral("Canteen"),
                           QStringLiteral("Store"), QStringLiteral("Office"), QStringLiteral("Lab")});
    QTest::qWait(50);
    EXPECT_EQ(window_->width(), 1024);
    // A minimum width above 1024 would let the layout stretch the window again after the resize.
    EXPECT_LE(window_->minimumSizeHint().width(), 1024);

    auto *page = child<QScrollArea>(*window_, "page");
    EXPECT_EQ(window_->findChildren<QScrollArea *>().size(), 1) << "no box of cards scrolls on its own";
    // The scroll range is the content's size less the viewport's, so a horizontal maximum of 0
    // means that nothing sticks out to the side.
    EXPECT_EQ(page->horizontalScrollBar()->maximum(), 0) << "nothing is wider than the window";
    EXPECT_GT(page->verticalScrollBar()->maximum(), 0);
    auto *users = child<QTableView>(*window_, "usersTable");
    EXPECT_GE(users->height(), 240) << "the cards do not squeeze the table";
    for (auto *c : window_->findChildren<rollmere::window::TerminalCard *>()) {
        EXPECT_TRUE(page->widget()->isAncestorOf(c));
        auto *disconnect = child<QPushButton>(*c, "disconnectButton");
        // The right edge of the card's last button is mapped into the viewport, so a card that was
        // wider than the window would fail here even without a scroll bar to show it.
        EXPECT_LE(disconnect->mapTo(page->viewport(), QPoint(disconnect->width(), 0)).x(),
                  page->viewport()->width());
    }
    auto *title = child<rollmere::window::ElidedLabel>(*card(QStringLiteral("127.0.0.2")), "terminalTitle");
    EXPECT_EQ(title->text(), longName);
    EXPECT_TRUE(title->shownText().endsWith(QStringLiteral("…")));
    EXPECT_EQ(title->toolTip(), longName);
    EXPECT_NE(child<rollmere::window::ElidedLabel>(*window_, "baseUrlLabel"), nullptr);

    // The table's whole height comes into view; the footer stays at the bottom.
    page->verticalScrollBar()->setValue(page->verticalScrollBar()->maximum());
    QTest::qWait(10);
    // With the page scrolled to its end, the lower edge of the table must lie at or above the
    // lower edge of the viewport; otherwise its last rows could never be reached.
    EXPECT_LE(users->mapTo(page->viewport(), QPoint(0, users->height())).y(), page->viewport()->height());
    auto *footer = child<QWidget>(*window_, "footer");
    // bottom() is the last row inside the footer, so in a window 600 high it has to be 599.
    EXPECT_EQ(footer->geometry().bottom(), window_->height() - 1);
}

TEST_F(WindowConnectTest, SaveSwitchesTheBarAndColoursItsMessages)
{
    // Nothing answers at this address, so the Save fails: the bar stays in edit mode and the typed
    // text stays in the field for correction.
    saveBaseUrl(QStringLiteral("http://127.0.0.1:1"));
    EXPECT_EQ(child<QStackedWidget>(*window_, "baseUrlBar")->currentWidget()->objectName(),
              QStringLiteral("baseUrlEdit"));
    EXPECT_EQ(child<QLineEdit>(*window_, "baseUrl")->text(), QStringLiteral("http://127.0.0.1:1"));
    // A Save that failed is an error: red.
    EXPECT_EQ(window_->snackBar()->currentBackground(), SnackBarBackground::Red);

    saveBaseUrl(server_.baseUrl());
    auto *bar = child<QStackedWidget>(*window_, "baseUrlBar");
    EXPECT_EQ(bar->currentWidget()->objectName(), QStringLiteral("baseUrlDisplay"));
    EXPECT_EQ(child<QLabel>(*window_, "baseUrlLabel")->text(),
              QStringLiteral("Base URL : ") + server_.baseUrl());
    EXPECT_EQ(child<QPushButton>(*window_, "editButton")->text(), QStringLiteral("Edit"));
    // The refused address's message (red: nothing answered there) waits before the green one.
    QStringList seen;
    // Messages are shown one after another, so the red one has to run its time first. The
    // predicate collects a text just while the background is green, which keeps the earlier
    // message out of `seen`.
    ASSERT_TRUE(waitUntil(
        [&] {
            if (window_->snackBar()->currentBackground() == SnackBarBackground::Green)
                seen << window_->snackBar()->currentText();
            return !seen.isEmpty();
        },
        30s));
    EXPECT_EQ(seen.first(), QStringLiteral("Base url is correct"));

    // Refresh only relabels itself while it runs.
    auto *refresh = child<QPushButton>(*window_, "refreshButton");
    refresh->click();
    // Read before any event has run since the click, so the label has to change inside the click
    // itself and not when the answer arrives.
    EXPECT_EQ(refresh->text(), QStringLiteral("Processing.."));
    EXPECT_TRUE(refresh->isEnabled());
    ASSERT_TRUE(waitUntil([&] { return refresh->text() == QStringLiteral("Refresh"); }));
    EXPECT_EQ(child<QTableView>(*window_, "usersTable")->model()->rowCount(), 10);

    child<QPushButton>(*window_, "editButton")->click();
    EXPECT_EQ(bar->currentWidget()->objectName(), QStringLiteral("baseUrlEdit"));
    // Edit puts the saved address back into the field, so the operator changes it and does not
    // start from an empty line.
    EXPECT_EQ(child<QLineEdit>(*window_, "baseUrl")->text(), server_.baseUrl());
}

// The keyboard stays where the operator works: in the base-URL field after a Save that was not
// accepted (the field was disabled while it ran), in a field whose label or outline was clicked,
// and on the page, not the tabs, when the wheel turns over the tab bar. A button whose label grows
// while it runs moves nothing beside it.
TEST_F(WindowConnectTest, TheKeyboardAndTheLayoutStayWhereTheOperatorWorks)
{
    activate();
    auto *field = child<QLineEdit>(*window_, "baseUrl");
    field->setFocus();
    QTest::keyClicks(field, QStringLiteral("http://127.0.0.1:1"));
    QTest::keyClick(field, Qt::Key_Return);
    // Qt takes the focus from a widget that is disabled. It therefore has to be given back when
    // the Save ends, which is checked three lines further down.
    EXPECT_FALSE(field->isEnabled());
    ASSERT_TRUE(waitUntil([&] { return !controller_->state().isSavingBaseUrl; }));
    EXPECT_EQ(QApplication::focusWidget(), field);
    EXPECT_EQ(window_->snackBar()->currentBackground(), SnackBarBackground::Red);
    saveBaseUrl(server_.baseUrl());
    // After a Save that worked the bar shows the address as a label and its field is hidden, so
    // the focus moves on to the first field of the form.
    EXPECT_EQ(QApplication::focusWidget(), child<QLineEdit>(*window_, "terminalName"));

    auto *portField = child<rollmere::window::LabeledField>(*window_, "portField");
    // Four pixels below the top the click falls on the outline and not on the edit inside, which
    // takes no part in the event. The surrounding widget has to pass the focus on.
    QTest::mouseClick(portField, Qt::LeftButton, {}, QPoint(portField->width() / 2, 4));
    EXPECT_EQ(QApplication::focusWidget(), portField->edit());

    window_->resize(1024, 600);
    addCardsAskingForKeys({QStringLiteral("Yard"), QStringLiteral("Canteen"), QStringLiteral("Store")});
    QTest::qWait(20);
    auto *page = child<QScrollArea>(*window_, "page");
    auto *tabs = child<QTabBar>(*window_, "tabBar");
    // Without room to scroll, the wheel check below would fail for a reason that has nothing to do
    // with the tab bar.
    ASSERT_GT(page->verticalScrollBar()->maximum(), 0);
    const QPoint onTabs(tabs->width() / 2, tabs->height() / 2);
    // An angle of -120 is one notch of an ordinary wheel towards the user. QTabBar by itself would
    // take that as a step to the next tab.
    QWheelEvent down(onTabs, tabs->mapToGlobal(onTabs), {}, {0, -120}, Qt::NoButton, {}, Qt::NoScrollPhase,
                     false);
    QApplication::sendEvent(tabs, &down);
    EXPECT_EQ(tabs->currentIndex(), 0) << "the wheel switched the tab";
    EXPECT_GT(page->verticalScrollBar()->value(), 0) << "the wheel did not scroll the page";

    // Connect becomes Connecting while its Connect runs: the fields beside it keep their place.
    page->verticalScrollBar()->setValue(0);
    auto *connect = child<QPushButton>(*window_, "connectButton");
    const QRect name = child<QWidget>(*window_, "terminalNameField")->geometry();
    const QRect box = child<QWidget>(*window_, "useTcp")->geometry();
    // The label is set by hand, which gives the longer text without a Connect having to run.
    connect->setText(QStringLiteral("Connecting"));
    // Makes the layout settle now. It would otherwise wait for a posted event, and the lines below
    // would compare the old geometry with itself.
    connect->parentWidget()->layout()->activate();
    EXPECT_EQ(child<QWidget>(*window_, "terminalNameField")->geometry(), name);
    EXPECT_EQ(child<QWidget>(*window_, "useTcp")->geometry(), box);
    connect->setText(QStringLiteral("Connect"));
}

// A user and password in the base URL reach the server but never the bar, where anyone near the
// screen reads it.
TEST_F(WindowConnectTest, TheBarShowsNoUserOrPasswordOfTheBaseUrl)
{
    // Puts a user and a password between the scheme and the host of the test server's address, so
    // the server is still reached.
    const QString withUser =
        QString(server_.baseUrl()).replace(QStringLiteral("://"), QStringLiteral("://clerk:pa55w0rd@"));
    saveBaseUrl(withUser);
    auto *label = child<QLabel>(*window_, "baseUrlLabel");
    EXPECT_EQ(label->text(), QStringLiteral("Base URL : ") + server_.baseUrl());
    EXPECT_FALSE(label->toolTip().contains(QStringLiteral("pa55w0rd"))) << label->toolTip().toStdString();
    child<QPushButton>(*window_, "editButton")->click();
    // The part left out of the label and its tooltip is still in the saved address: the edit field
    // shows it whole, and saving again from there does not lose it.
    EXPECT_EQ(child<QLineEdit>(*window_, "baseUrl")->text(), withUser);
}

TEST_F(WindowConnectTest, ConnectClickFillsTheCardTablesAndPagesThenDisconnect)
{
    saveBaseUrl(server_.baseUrl());
    typeTerminal(simulator_->port());
    // The spy has to exist before the click, or a signal sent in between would be missed.
    QSignalSpy finished(controller_.get(), &HomeController::connectFinished);
    auto *connectButton = child<QPushButton>(*window_, "connectButton");
    connectButton->click();
    EXPECT_EQ(connectButton->text(), QStringLiteral("Connecting"));
    // The button stays enabled while it works, so the controller and not the button has to turn
    // away a second press.
    EXPECT_TRUE(connectButton->isEnabled());
    // A second press while it runs is answered, not run.
    connectButton->click();
    // The spy ends with a single entry although the button was pressed twice: the second press did
    // not start a Connect of its own.
    ASSERT_TRUE(waitUntil([&] { return finished.count() == 1; }, 60s));
    EXPECT_TRUE(finished.first().at(1).toBool());
    // The end of the Connect is signalled apart from the flag that drives the button's label, so
    // the flag is waited for before the label is read.
    ASSERT_TRUE(waitUntil([&] { return !controller_->state().isConnecting; }));
    EXPECT_EQ(connectButton->text(), QStringLiteral("Connect"));

    auto cards = window_->findChildren<rollmere::window::TerminalCard *>();
    ASSERT_TRUE(waitUntil([&] {
        cards = window_->findChildren<rollmere::window::TerminalCard *>();
        // A hidden card is still a child of the window, so the cards are filtered by visibility
        // before they are counted.
        cards.removeIf([](QWidget *c) { return !c->isVisible(); });
        return cards.size() == 1;
    }));
    auto *card = cards.front();
    EXPECT_EQ(child<QLabel>(*card, "terminalTitle")->text(), QStringLiteral("Device"));
    EXPECT_EQ(child<QLabel>(*card, "terminalAddress")->text(),
              QStringLiteral("Ip Address: 127.0.0.1      Port: ") + QString::number(simulator_->port()));
    auto *status = child<QLabel>(*card, "terminalStatus");
    EXPECT_EQ(status->text(), QStringLiteral("Connected"));
    // Comparing the hue alone lets the shade of the drawn text differ from the constant.
    EXPECT_EQ(textColor(status).hue(), rollmere::window::connectedColor.hue());
    auto *disconnect = child<QPushButton>(*card, "disconnectButton");
    EXPECT_EQ(disconnect->text(), QStringLiteral("Disconnect"));
    EXPECT_EQ(disconnect->size(), QSize(150, 35));
    EXPECT_FALSE(child<QLabel>(*window_, "noTerminals")->isVisible());

    // The demo seed's ten users, and the rows the Connect posted.
    auto *users = child<QTableView>(*window_, "usersTable");
    EXPECT_EQ(users->model()->rowCount(), 10);
    EXPECT_EQ(users->model()->data(users->model()->index(0, 0)).toString(), QStringLiteral(" 1"));
    auto *attendance = child<QTableView>(*window_, "attendanceTable");
    EXPECT_GT(attendance->model()->rowCount(), 0);
    // Compares the label with the controller's state and not with fixed numbers: page 1 of 3 has
    // to read "1 of 3 page". It is false while no page is on show, so it can also serve as a
    // condition to wait for.
    const auto indicatorShowsState = [&] {
        const auto &s = controller_->state();
        return s.pageOnShow && child<QLabel>(*window_, "pageIndicator")->text() ==
                                   QString::number(s.pageOnShow->number) + QStringLiteral(" of ") +
                                       QString::number(s.pageOnShow->count) + QStringLiteral(" page");
    };
    EXPECT_TRUE(indicatorShowsState()) << child<QLabel>(*window_, "pageIndicator")->text().toStdString();
    EXPECT_EQ(controller_->state().pageOnShow->number, 1);

    // Paging asks the server; the indicator follows the answer.
    child<QTabBar>(*window_, "tabBar")->setCurrentIndex(1);
    child<QPushButton>(*window_, "lastButton")->click();
    // A count above 1 is part of the condition, because with a single page the first page would
    // already be the last and the button would prove nothing.
    ASSERT_TRUE(waitUntil([&] {
        const auto &page = controller_->state().pageOnShow;
        return page && page->number == page->count && page->count > 1;
    })) << "80 punches of 10 users fill more than one page";
    ASSERT_TRUE(waitUntil(indicatorShowsState));

    child<QTabBar>(*window_, "tabBar")->setCurrentIndex(0);
    disconnect->click();
    ASSERT_TRUE(waitUntil([&] { return child<QLabel>(*window_, "noTerminals")->isVisible(); }));
    EXPECT_TRUE(controller_->state().terminals.empty());
}

TEST_F(WindowConnectTest, RefusedCommKeyShowsARedDisconnectedCard)
{
    ASSERT_TRUE(listenWithCommKey(QStringLiteral("4321")));

    saveBaseUrl(server_.baseUrl());
    typeTerminal(simulator_->port());
    QSignalSpy finished(controller_.get(), &HomeController::connectFinished);
    child<QPushButton>(*window_, "connectButton")->click();
    ASSERT_TRUE(waitUntil([&] { return finished.count() == 1; }, 30s));
    // A refusal ends the Connect like a success does, with the same signal and a false flag, so
    // anything waiting for the end is not left hanging.
    EXPECT_FALSE(finished.first().at(1).toBool());
    ASSERT_TRUE(waitUntil([&] { return !controller_->state().isConnecting; }));
    QList<rollmere::window::TerminalCard *> cards;
    // The refused terminal still gets one visible card, which is where its state and its Reconnect
    // are offered.
    ASSERT_TRUE(waitUntil([&] {
        cards = window_->findChildren<rollmere::window::TerminalCard *>();
        cards.removeIf([](QWidget *c) { return !c->isVisible(); });
        return cards.size() == 1;
    }));
    auto *status = child<QLabel>(*cards.front(), "terminalStatus");
    EXPECT_EQ(status->text(), QStringLiteral("Disconnected"));
    EXPECT_EQ(textColor(status).hue(), rollmere::window::disconnectedColor.hue());
}

// The key typed on a refused card reconnects its terminal; its card goes while the attempt runs and
// the keyboard waits on Connect, never on another card, and comes back to the card.
TEST_F(WindowConnectTest, AfterACardsReconnectTheKeyboardComesBackToThatCard)
{
    ASSERT_TRUE(listenWithCommKey(QStringLiteral("4321")));
    saveBaseUrl(server_.baseUrl());
    // This second card is the trap of the test: it stands ready to catch the keyboard when the
    // first card goes.
    addCardsAskingForKeys({QStringLiteral("Yard")});
    runTask(controller_->connectTerminal({QStringLiteral("Front"), QStringLiteral("127.0.0.1"),
                                          QString::number(simulator_->port()), QStringLiteral("1"), true}));
    ASSERT_TRUE(controller_->state().terminal(QStringLiteral("127.0.0.1")));
    // The first attempt uses a key the simulator does not accept. The card must be asking for
    // another before the test can type one into it.
    ASSERT_TRUE(controller_->state().terminal(QStringLiteral("127.0.0.1"))->needsCommKey);
    activate();
    auto *key = child<QLineEdit>(*card(QStringLiteral("127.0.0.1")), "commKey");
    key->setFocus();
    QTest::keyClicks(key, QStringLiteral("4321"));
    QTest::keyClick(key, Qt::Key_Return);
    QStringList seen;
    ASSERT_TRUE(waitUntil(
        [&] {
            // The focus is noted on every turn of the wait, so a short visit to the other card is
            // caught even if the focus is back in place at the end.
            seen << focusName();
            const auto *front = controller_->state().terminal(QStringLiteral("127.0.0.1"));
            return front && front->connected();
        },
        30s));
    seen.removeDuplicates();
    for (const QString &where : seen)
        EXPECT_FALSE(where.startsWith(QStringLiteral("127.0.0.2:"))) << seen.join(u' ').toStdString();
    // The focus was in the key field when the card went, but a connected card shows none. It
    // therefore returns to the card's Disconnect button.
    EXPECT_EQ(focusName(), QStringLiteral("127.0.0.1:disconnectButton"));
}

// The card of a Connect that did not connect comes into view, however many cards lie above it.
TEST_F(WindowConnectTest, ARefusedConnectBringsItsCardIntoView)
{
    window_->resize(1024, 600);
    ASSERT_TRUE(listenWithCommKey(QStringLiteral("4321")));
    saveBaseUrl(server_.baseUrl());
    // Connected terminals, whose cards come before any later one's.
    std::vector<std::unique_ptr<vantrel::sim::TerminalSimulator>> others;
    QString error;
    for (int i = 2; i <= 5; ++i) {
        vantrel::sim::SimulatorOptions other;
        // Each simulator gets a loopback address of its own, because the controller looks
        // terminals up by address and would not tell apart two that differ in their port alone.
        other.bindAddress = QStringLiteral("127.0.0.%1").arg(i);
        // Port 0 lets the system choose a free port, so the real number is known only after
        // listen() and is read back from the simulator.
        other.port = 0;
        other.users = 3;
        other.punches = 0;
        others.push_back(std::make_unique<vantrel::sim::TerminalSimulator>(other));
        ASSERT_TRUE(others.back()->listen(&error)) << error.toStdString();
        runTask(controller_->connectTerminal({QStringLiteral("Door %1").arg(i), other.bindAddress,
                                              QString::number(others.back()->port()), QStringLiteral("0"),
                                              true}));
        ASSERT_TRUE(controller_->state().terminal(other.bindAddress)->connected());
    }
    auto *page = child<QScrollArea>(*window_, "page");
    // Starts from the top, so that the card can come into view only if the window scrolls to it.
    page->verticalScrollBar()->setValue(0);
    QTest::qWait(20);

    typeTerminal(simulator_->port());
    QSignalSpy finished(controller_.get(), &HomeController::connectFinished);
    child<QPushButton>(*window_, "connectButton")->click();
    ASSERT_TRUE(waitUntil([&] { return finished.count() == 1; }, 30s));
    EXPECT_FALSE(finished.first().at(1).toBool());
    rollmere::window::TerminalCard *refused = card(QStringLiteral("127.0.0.1"));
    ASSERT_NE(refused, nullptr);
    // Below the first screen of the page, and in view all the same.
    EXPECT_GT(refused->mapTo(page->widget(), QPoint(0, 0)).y(), page->viewport()->height());
    // Scrolling may follow a layout that is still to come, hence the wait. The card has to be
    // wholly in view: its top not above the viewport and its bottom not below it.
    ASSERT_TRUE(waitUntil([&] {
        const int top = refused->mapTo(page->viewport(), QPoint(0, 0)).y();
        return top >= 0 && top + refused->height() <= page->viewport()->height();
    }));
}

// The program started with `args` on Qt's off-screen platform.
void startOffScreen(QProcess &program, const QStringList &args)
{
    // This only starts the program. The caller should wait with waitUntil and not with a blocking
    // waitForFinished(), which would stop the event loop the simulator answers from.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    program.setProcessEnvironment(environment);
    program.start(QStringLiteral(ROLLMERE_WINDOW), args);
}

// The debug log holds users' names, card numbers and request bodies: the window writes it only
// when its preferences say debugLog=true. No line holds the password of the base URL.
TEST_F(WindowConnectTest, TheDebugLogIsWrittenOnlyWhenThePreferencesAskForIt)
{
    const QString terminal = QStringLiteral("127.0.0.1:%1").arg(simulator_->port());
    const QString withUser =
        QString(server_.baseUrl()).replace(QStringLiteral("://"), QStringLiteral("://clerk:pa55w0rd@"));
    const struct
    {
        const char *name;
        // Empty: no such key.
        QString preference;
        bool written;
    } cases[] = {
        {"missing", {}, false},
        {"false", QStringLiteral("false"), false},
        {"true", QStringLiteral("true"), true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // A new directory for each case keeps one run's preferences, such as the address it saved,
        // out of the next.
        QTemporaryDir run;
        const QString preferences = run.filePath(QStringLiteral("p.ini"));
        // The temporary QSettings writes its file when it is destroyed at the end of the
        // statement, which is before the program starts. The first case leaves the file out
        // altogether.
        if (!c.preference.isEmpty())
            QSettings(preferences, QSettings::IniFormat).setValue(QStringLiteral("debugLog"), c.preference);
        QProcess program;
        startOffScreen(program, {QStringLiteral("--preferences"), preferences, QStringLiteral("--screenshot"),
                                 run.filePath(QStringLiteral("window.png")), QStringLiteral("--base-url"),
                                 withUser, QStringLiteral("--terminal"), terminal});
        ASSERT_TRUE(program.waitForStarted());
        ASSERT_TRUE(waitUntil([&] { return program.state() == QProcess::NotRunning; }, 60s));
        const std::string said = QString::fromLocal8Bit(program.readAllStandardError()).toStdString();
        EXPECT_EQ(program.exitCode(), 0) << said;
        // Comparing the search result with `written` tests both directions in one line: the text
        // must be there when the log is on and must be absent when it is off.
        EXPECT_EQ(said.find("📦 Request Body: ") != std::string::npos, c.written) << said;
        EXPECT_EQ(said.find("🌿 Sending POST to: " + server_.baseUrl().toStdString() +
                            "/api/attendance-store") != std::string::npos,
                  c.written)
            << said;
        // Checked in every case, since the password must also stay out of the program's ordinary
        // messages and not just out of the debug log.
        EXPECT_EQ(said.find("pa55w0rd"), std::string::npos) << said;
    }
}

// A FIFO given as the preferences file: the run goes on without it instead of waiting on it.
TEST_F(WindowConnectTest, APreferencesFileThatIsAFifoDoesNotHoldTheProgram)
{
    QTemporaryDir run;
    const QString fifo = run.filePath(QStringLiteral("preferences.fifo"));
    // Opening a FIFO for reading normally blocks until someone opens it for writing, and nobody
    // does here. Code that opened it like a regular file would stop at that point.
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    QProcess program;
    startOffScreen(program, {QStringLiteral("--preferences"), fifo, QStringLiteral("--screenshot"),
                             run.filePath(QStringLiteral("window.png")), QStringLiteral("--base-url"),
                             server_.baseUrl()});
    ASSERT_TRUE(program.waitForStarted());
    const bool ended = waitUntil([&] { return program.state() == QProcess::NotRunning; }, 20s);
    // The process is ended before the assertion leaves the test, so a program that hangs is not
    // left running beside the directory that is about to be removed.
    if (!ended) {
        program.kill();
        program.waitForFinished();
    }
    ASSERT_TRUE(ended) << "the program waited on the FIFO";
    const QString said = QString::fromLocal8Bit(program.readAllStandardError());
    EXPECT_EQ(program.exitCode(), 0) << said.toStdString();
    EXPECT_TRUE(said.contains(QStringLiteral("rollmere: wrote"))) << said.toStdString();
}

// The program's own options, which the demo uses for its pictures: the whole run in a process.
TEST_F(WindowConnectTest, ScreenshotRunSavesTheUrlConnectsAndWritesThePicture)
{
    // The fixture's simulator is replaced by one that demands a key, so that the same terminal can
    // both accept and refuse a run.
    simulator_.reset();
    vantrel::sim::SimulatorOptions simOptions;
    simOptions.port = 0;
    simOptions.users = 10;
    simOptions.punches = 80;
    simOptions.commKey = QStringLiteral("73519");
    simulator_ = std::make_unique<vantrel::sim::TerminalSimulator>(simOptions);
    QString error;
    ASSERT_TRUE(simulator_->listen(&error)) << error.toStdString();
    const QString terminal = QStringLiteral("127.0.0.1:%1").arg(simulator_->port());

    struct Case
    {
        const char *name;
        QString baseUrl;
        QString commKey;
        int exitCode;
        const char *said;
    };
    // A step that fails gives exit code 1 and says which one it was on standard error. The second
    // case stops at the server and the third gets past it and fails at the terminal.
    const std::vector<Case> cases = {
        {"every step works", server_.baseUrl(), QStringLiteral("73519"), 0, "rollmere: wrote"},
        {"the server is not there", QStringLiteral("http://127.0.0.1:1"), QStringLiteral("73519"), 1,
         "did not accept the base URL"},
        {"the comm key is refused", server_.baseUrl(), QStringLiteral("4321"), 1, "could not connect"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir run;
        const QString preferences = run.filePath(QStringLiteral("p.ini"));
        const QString picture = run.filePath(QStringLiteral("window.png"));
        // Empties the simulator's record of requests, so that the count checked at the end belongs
        // to this run alone.
        simulator_->clearReceived();
        QProcess program;
        startOffScreen(program,
                       {QStringLiteral("--preferences"), preferences, QStringLiteral("--screenshot"), picture,
                        QStringLiteral("--base-url"), c.baseUrl, QStringLiteral("--terminal"), terminal,
                        QStringLiteral("--comm-key"), c.commKey, QStringLiteral("--udp"),
                        QStringLiteral("--tab"), QStringLiteral("1")});
        ASSERT_TRUE(program.waitForStarted());
        // The simulator answers from this process's event loop.
        ASSERT_TRUE(waitUntil([&] { return program.state() == QProcess::NotRunning; }, 60s));
        const QString said = QString::fromLocal8Bit(program.readAllStandardError());
        EXPECT_EQ(program.exitCode(), c.exitCode) << said.toStdString();
        EXPECT_TRUE(said.contains(QLatin1String(c.said))) << said.toStdString();
        // The picture, the saved address and the traffic are checked for a run that succeeded; the
        // failing rows are judged by their exit code and message.
        if (c.exitCode != 0)
            continue;
        const QImage image(picture);
        EXPECT_EQ(image.size(), HomeWindow::designSize) << "off screen, the window as designed";
        // Read from the file after the program has ended, under the key the program itself uses.
        // This shows that the address given on the command line was saved as if typed into the
        // bar.
        EXPECT_EQ(
            QSettings(preferences, QSettings::IniFormat).value(rollmere::BaseUrlStore::baseUrlKey).toString(),
            c.baseUrl);
        // --udp: the terminal was spoken to over UDP only.
        EXPECT_EQ(simulator_->tcpConnectionCount(), 0);
        // Needed beside the zero above, which would also hold if the program had never spoken to
        // the terminal at all.
        EXPECT_GT(simulator_->requestCount(vantrel::cmdConnect), 0);
    }
}

} // namespace
