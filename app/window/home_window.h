#pragma once

#include <vector>

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QTabBar>
#include <QTableView>
#include <QVBoxLayout>
#include <QWidget>

#include "app/controller/home_controller.h"
#include "app/window/attendance_table_model.h"
#include "app/window/elided_check_box.h"
#include "app/window/elided_label.h"
#include "app/window/fitted_table.h"
#include "app/window/labeled_field.h"
#include "app/window/snack_bar.h"
#include "app/window/terminal_card.h"
#include "app/window/users_table_model.h"

namespace rollmere::window {

// The home screen: draws the controller's state after every change and hands clicks and typing
// to the controller. It keeps no state of its own but the visible tab and where the keyboard is.
class HomeWindow : public QWidget
{
    Q_OBJECT

public:
    explicit HomeWindow(HomeController &controller, QWidget *parent = nullptr);

    SnackBar *snackBar() const { return snackBar_; }
    // Shows a tab as if the operator had chosen it.
    void showTab(int index);
    // Scrolls the page until the terminal's card is in view, when the users tab shows.
    void bringCardIntoView(const QString &terminalId);

    // The size the window is drawn for; pictures made off screen use it.
    static constexpr QSize designSize{1280, 860};
    // The size the window opens at on a screen with this much room: the full design where it fits,
    // less where it does not.
    static QSize openingSize(const QRect &available);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    QWidget *buildTitleArea();
    QWidget *buildBaseUrlBar();
    QWidget *buildForm();
    QWidget *buildTabRow();
    QWidget *buildUsersPage();
    QWidget *buildAttendancePage();
    QWidget *buildFooter();
    FittedTable *buildTable(QAbstractItemModel *model, const QString &objectName,
                            const QString &accessibleName);

    void render();
    void renderCards();
    // Base URL, form, Connect, tabs, Refresh, cards, tables, pagination.
    void updateTabOrder();
    // Only the visible tab's page counts for the height of the scrolling page.
    void sizePagesToTab(int index);

    HomeController &controller_;

    QScrollArea *page_ = nullptr;
    QStackedWidget *baseUrlModes_ = nullptr;
    ElidedLabel *baseUrlLabel_ = nullptr;
    QPushButton *editButton_ = nullptr;
    LabeledField *baseUrlField_ = nullptr;
    QPushButton *saveButton_ = nullptr;

    LabeledField *nameField_ = nullptr;
    LabeledField *ipField_ = nullptr;
    LabeledField *portField_ = nullptr;
    LabeledField *commKeyField_ = nullptr;
    ElidedCheckBox *tcpBox_ = nullptr;
    QPushButton *connectButton_ = nullptr;

    QTabBar *tabBar_ = nullptr;
    QPushButton *refreshButton_ = nullptr;
    QStackedWidget *pages_ = nullptr;

    QLabel *noTerminals_ = nullptr;
    QWidget *cardsBox_ = nullptr;
    QVBoxLayout *cardsLayout_ = nullptr;
    std::vector<TerminalCard *> cards_;

    UsersTableModel *usersModel_ = nullptr;
    FittedTable *usersTable_ = nullptr;
    AttendanceTableModel *attendanceModel_ = nullptr;
    FittedTable *attendanceTable_ = nullptr;
    std::vector<QPushButton *> pageButtons_;
    QLabel *pageIndicator_ = nullptr;

    SnackBar *snackBar_ = nullptr;

    // The keyboard left the base-URL field only because its Save disabled it.
    bool baseUrlFocusLent_ = false;
    // The card whose Reconnect was pressed while the keyboard was on it, and which of its controls
    // had it: when the attempt takes the card away, the keyboard waits (parked) until it is back.
    struct FocusReturn
    {
        QString terminalId;
        qsizetype control = 0;
        bool parked = false;
    };
    FocusReturn focusReturn_;
};

} // namespace rollmere::window
