#include "app/window/home_window.h"

#include <algorithm>
#include <utility>

#include <QApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QScreen>
#include <QScrollBar>
#include <QShortcut>
#include <QTimer>

#include "app/services/http_exchange.h"
#include "app/window/focus_ring.h"
#include "app/window/quellmark_logo.h"
#include "app/window/window_colors.h"

namespace rollmere::window {

namespace {

// %1 the page, %2 the title area, %3 a card.
const QString windowStyle = QStringLiteral(R"(
#homeWindow, #pageContent, #pages, #usersPage, #attendancePage { background: %1; }
#titleArea { background: %2; border-bottom: 1px solid #dcdee2; }
#title { font-size: 30px; font-weight: 700; color: #1f2328; }
#subtitle { font-size: 14px; color: #5f6670; }
QFrame[outlined="true"] { border: 1px solid #9aa0a6; border-radius: 6px; background: white; }
QFrame[outlined="true"] QLineEdit { border: none; background: transparent; font-size: 14px; padding: 0; }
QFrame[outlined="true"] QLineEdit:disabled { color: #9aa0a6; }
#fieldLabel { border: none; background: transparent; font-size: 11px; color: #5f6670; }
#baseUrlLabel { font-size: 15px; color: #1f2328; }
QPushButton { background: #455a64; color: white; border: none; border-radius: 6px;
              padding: 8px 18px; font-size: 14px; font-weight: 600; outline: none; }
QPushButton:hover { background: #546e7a; }
QPushButton:pressed { background: #37474f; }
QCheckBox { font-size: 13px; color: #1f2328; }
QTabBar::tab { padding: 9px 18px; font-size: 14px; color: #5f6670; background: transparent;
               border: none; border-bottom: 3px solid transparent; }
QTabBar::tab:selected { color: #1f2328; font-weight: 600; border-bottom: 3px solid #455a64; }
#terminalCard { background: %3; border: 1px solid #dcdee2; border-radius: 10px; }
#terminalTitle { font-size: 16px; font-weight: 700; color: #1f2328; }
#terminalAddress { color: #3c4043; }
#terminalProgress { color: #5f6670; font-size: 12px; }
#noTerminals { color: #5f6670; font-size: 14px; padding: 14px; }
QTableView { border: 1px solid #dcdee2; gridline-color: #eceef0; font-size: 13px;
             selection-background-color: #e3f2fd; selection-color: #1f2328;
             alternate-background-color: #f8f9fa; background: white; }
QHeaderView { font-weight: 600; }
QHeaderView::section { background: #455a64; color: white; padding: 7px;
                       border: none; border-right: 1px solid #5f7682; }
QScrollBar:vertical { background: #f1f3f4; width: 10px; margin: 0; border: none; }
QScrollBar::handle:vertical { background: #bdc1c6; border-radius: 5px; min-height: 30px; }
QScrollBar::handle:vertical:hover { background: #9aa0a6; }
QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0; }
QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background: none; }
#pageIndicator { font-size: 14px; color: #1f2328; }
#footer { background: #f5f6f7; border-top: 1px solid #dcdee2; }
#poweredBy { color: rgba(0, 0, 0, 128); font-size: 13px; }
#brand { color: rgba(0, 0, 0, 128); font-size: 17px; font-weight: 700; }
)");

// Room left around the window for a frame, a title bar and a panel.
constexpr QSize screenMargin(24, 48);
// About six rows: the table stays readable however many cards come before it.
constexpr int tableMinimumHeight = 240;

// The page indicator: the page on show and how many there are, once a list has come.
// The page whose rows are on screen; no page count before any list has loaded.
QString pageLabelText(const ServerPicture &server)
{
    if (!server.pageOnShow)
        return {};
    return QString::number(server.pageOnShow->number) + QStringLiteral(" of ") +
           QString::number(server.pageOnShow->count) + QStringLiteral(" page");
}

// `accessibleName` stays while the label changes ("Processing..").
QPushButton *button(const QString &text, const QString &objectName, QWidget *parent,
                    const QString &accessibleName = {})
{
    // The parent owns the button, and without a separate accessible name the label serves as one.
    auto *b = new QPushButton(text, parent);
    b->setObjectName(objectName);
    b->setCursor(Qt::PointingHandCursor);
    b->setAccessibleName(accessibleName.isEmpty() ? text : accessibleName);
    return b;
}

// A button whose label changes while its work runs ("Connect", "Connecting") keeps the width of its
// longest label, so nothing beside it moves.
void keepWidthForLabels(QPushButton *b, const QStringList &labels)
{
    b->ensurePolished();
    const QString shown = b->text();
    int width = 0;
    for (const QString &label : labels) {
        b->setText(label);
        width = std::max(width, b->sizeHint().width());
    }
    b->setText(shown);
    b->setMinimumWidth(width);
}

SnackBarBackground backgroundOf(MessageKind kind)
{
    switch (kind) {
    case MessageKind::Success:
        return SnackBarBackground::Green;
    case MessageKind::Error:
        return SnackBarBackground::Red;
    case MessageKind::Info:
        break;
    }
    return SnackBarBackground::Default;
}

} // namespace

HomeWindow::HomeWindow(HomeController &controller, QWidget *parent) : QWidget(parent), controller_(controller)
{
    setObjectName(QStringLiteral("homeWindow"));
    setWindowTitle(QStringLiteral("Rollmere"));
    setWindowIcon(QIcon(QuellmarkLogo::picture(128)));
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(windowStyle.arg(pageBackground.name(), titleAreaBackground.name(), cardBackground.name()));
    const QScreen *screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen();
    if (screen) {
        const QRect available = screen->availableGeometry();
        resize(openingSize(available));
        move(available.center() - rect().center());
    } else {
        resize(designSize);
    }

    // Everything but the footer scrolls as one page, the cards with it: a small screen reaches every
    // part, and nothing inside can make the window wider than its screen.
    page_ = new QScrollArea(this);
    page_->setObjectName(QStringLiteral("page"));
    page_->setFrameShape(QFrame::NoFrame);
    page_->setWidgetResizable(true);
    page_->setFocusPolicy(Qt::NoFocus);
    // The scroll bar keeps its room on a page too short to scroll: switching tabs moves nothing.
    page_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    auto *content = new QWidget(page_);
    content->setObjectName(QStringLiteral("pageContent"));
    auto *contentLayout = new QVBoxLayout(content);
    contentLayout->setContentsMargins(0, 0, 0, 0);
    contentLayout->setSpacing(0);
    contentLayout->addWidget(buildTitleArea());
    pages_ = new QStackedWidget(content);
    pages_->setObjectName(QStringLiteral("pages"));
    pages_->addWidget(buildUsersPage());
    pages_->addWidget(buildAttendancePage());
    contentLayout->addWidget(pages_, 1);
    page_->setWidget(content);
    sizePagesToTab(0);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(page_, 1);
    layout->addWidget(buildFooter());

    snackBar_ = new SnackBar(this);
    new FocusRing(this);
    updateTabOrder();
    baseUrlField_->edit()->setFocus(Qt::OtherFocusReason);
    // Ctrl+Q: a window without a frame (a kiosk, a test's X server) still closes from the keyboard.
    auto *quit = new QShortcut(QKeySequence::Quit, this);
    quit->setContext(Qt::WindowShortcut);
    connect(quit, &QShortcut::activated, this, &QWidget::close);

    // The controller may outlive this window: binding to `this` drops what arrives afterwards.
    connect(&controller_, &HomeController::stateChanged, this, &HomeWindow::render);
    connect(&controller_, &HomeController::messageShown, this, [this](const HomeMessage &message) {
        snackBar_->enqueue(message.text, backgroundOf(message.kind), message.terminalId);
        // A message about a terminal brings its card into view: a refused Connect's card may sit
        // below the page's edge.
        if (!message.terminalId.isEmpty() && message.kind == MessageKind::Error)
            bringCardIntoView(message.terminalId);
    });
    connect(&controller_, &HomeController::messagesWithdrawn, snackBar_, &SnackBar::withdraw);
    render();
}

// The heading sits above a block of fixed height that holds the URL bar, the form and the tab row.
QWidget *HomeWindow::buildTitleArea()
{
    auto *area = new QFrame(this);
    area->setObjectName(QStringLiteral("titleArea"));
    auto *layout = new QVBoxLayout(area);
    layout->setContentsMargins(24, 16, 24, 0);
    layout->setSpacing(2);

    auto *title = new QLabel(QStringLiteral("Rollmere"), area);
    title->setObjectName(QStringLiteral("title"));
    auto *subtitle = new QLabel(QStringLiteral("Real Time Data"), area);
    subtitle->setObjectName(QStringLiteral("subtitle"));
    layout->addWidget(title);
    layout->addWidget(subtitle);

    auto *block = new QWidget(area);
    block->setObjectName(QStringLiteral("titleBlock"));
    block->setFixedHeight(220);
    auto *rows = new QVBoxLayout(block);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(20);
    // This stretch and its twin at the end centre the three rows in the fixed height.
    rows->addStretch(1);
    // The three rows are created with the window as parent; adding them to the layout moves them
    // into the block.
    rows->addWidget(buildBaseUrlBar());
    rows->addWidget(buildForm());
    rows->addWidget(buildTabRow());
    rows->addStretch(1);
    layout->addWidget(block);
    return area;
}

QWidget *HomeWindow::buildBaseUrlBar()
{
    baseUrlModes_ = new QStackedWidget(this);
    baseUrlModes_->setObjectName(QStringLiteral("baseUrlBar"));

    auto *display = new QWidget(baseUrlModes_);
    display->setObjectName(QStringLiteral("baseUrlDisplay"));
    auto *displayRow = new QHBoxLayout(display);
    displayRow->setContentsMargins(0, 0, 0, 0);
    baseUrlLabel_ = new ElidedLabel(display);
    baseUrlLabel_->setObjectName(QStringLiteral("baseUrlLabel"));
    editButton_ = button(QStringLiteral("Edit"), QStringLiteral("editButton"), display,
                         QStringLiteral("Edit base URL"));
    displayRow->addWidget(baseUrlLabel_, 1);
    displayRow->addWidget(editButton_);

    auto *edit = new QWidget(baseUrlModes_);
    edit->setObjectName(QStringLiteral("baseUrlEdit"));
    auto *editRow = new QHBoxLayout(edit);
    editRow->setContentsMargins(0, 0, 0, 0);
    baseUrlField_ = new LabeledField(QStringLiteral("Base URL"), QStringLiteral("baseUrl"), edit);
    baseUrlField_->edit()->setPlaceholderText(QStringLiteral("http://server:8000"));
    saveButton_ =
        button(QStringLiteral("Save"), QStringLiteral("saveButton"), edit, QStringLiteral("Save base URL"));
    keepWidthForLabels(saveButton_, {saveButton_->text(), QStringLiteral("Processing")});
    editRow->addWidget(baseUrlField_, 1);
    editRow->addWidget(saveButton_);

    baseUrlModes_->addWidget(display);
    baseUrlModes_->addWidget(edit);
    baseUrlModes_->setFixedHeight(baseUrlField_->sizeHint().height());

    connect(editButton_, &QPushButton::clicked, &controller_, &HomeController::editBaseUrl);
    connect(saveButton_, &QPushButton::clicked, &controller_, &HomeController::startSaveBaseUrl);
    connect(baseUrlField_->edit(), &QLineEdit::textEdited, &controller_, &HomeController::setBaseUrlText);
    connect(baseUrlField_->edit(), &QLineEdit::returnPressed, &controller_,
            &HomeController::startSaveBaseUrl);
    return baseUrlModes_;
}

QWidget *HomeWindow::buildForm()
{
    auto *form = new QWidget(this);
    form->setObjectName(QStringLiteral("connectionForm"));
    auto *row = new QHBoxLayout(form);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(20);

    nameField_ = new LabeledField(QStringLiteral("Device Name"), QStringLiteral("terminalName"), form);
    ipField_ = new LabeledField(QStringLiteral("IP Address"), QStringLiteral("ipAddress"), form);
    portField_ = new LabeledField(QStringLiteral("Port"), QStringLiteral("port"), form);
    commKeyField_ = new LabeledField(QStringLiteral("Password"), QStringLiteral("formCommKey"), form);
    commKeyField_->edit()->setEchoMode(QLineEdit::Password);
    tcpBox_ = new ElidedCheckBox(QStringLiteral("Uncheck to use UDP"), form);
    tcpBox_->setObjectName(QStringLiteral("useTcp"));
    connectButton_ = button(QStringLiteral("Connect"), QStringLiteral("connectButton"), form);
    keepWidthForLabels(connectButton_, {connectButton_->text(), QStringLiteral("Connecting")});

    for (QWidget *w : {static_cast<QWidget *>(nameField_), static_cast<QWidget *>(ipField_),
                       static_cast<QWidget *>(portField_), static_cast<QWidget *>(commKeyField_),
                       static_cast<QWidget *>(tcpBox_)}) {
        w->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        row->addWidget(w, 1);
    }
    row->addWidget(connectButton_);

    connect(nameField_->edit(), &QLineEdit::textEdited, &controller_, &HomeController::setTerminalName);
    connect(ipField_->edit(), &QLineEdit::textEdited, &controller_, &HomeController::setIpAddress);
    connect(portField_->edit(), &QLineEdit::textEdited, &controller_, &HomeController::setPort);
    connect(commKeyField_->edit(), &QLineEdit::textEdited, &controller_, &HomeController::setCommKey);
    connect(tcpBox_, &QCheckBox::toggled, &controller_, &HomeController::setUseTcp);
    connect(connectButton_, &QPushButton::clicked, &controller_, &HomeController::startConnectTerminal);
    // Enter in any field of the form is a press of Connect.
    for (LabeledField *field : {nameField_, ipField_, portField_, commKeyField_})
        connect(field->edit(), &QLineEdit::returnPressed, &controller_,
                &HomeController::startConnectTerminal);
    return form;
}

QWidget *HomeWindow::buildTabRow()
{
    auto *rowWidget = new QWidget(this);
    auto *row = new QHBoxLayout(rowWidget);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(16);

    tabBar_ = new QTabBar(rowWidget);
    tabBar_->setObjectName(QStringLiteral("tabBar"));
    tabBar_->addTab(QStringLiteral("Users Data"));
    tabBar_->addTab(QStringLiteral("Attendances Data From Server"));
    tabBar_->setExpanding(false);
    tabBar_->setUsesScrollButtons(true);
    tabBar_->setDrawBase(false);
    tabBar_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    tabBar_->setAccessibleName(QStringLiteral("Tabs"));
    tabBar_->installEventFilter(this);

    refreshButton_ = button(QStringLiteral("Refresh"), QStringLiteral("refreshButton"), rowWidget,
                            QStringLiteral("Refresh tab"));
    refreshButton_->setFixedSize(150, 35);

    row->addWidget(tabBar_, 1, Qt::AlignBottom);
    row->addWidget(refreshButton_, 0, Qt::AlignBottom);

    connect(tabBar_, &QTabBar::currentChanged, this, [this](int index) {
        sizePagesToTab(index);
        pages_->setCurrentIndex(index);
        controller_.selectTab(index);
    });
    connect(refreshButton_, &QPushButton::clicked, &controller_, &HomeController::startRefreshTab);
    return rowWidget;
}

FittedTable *HomeWindow::buildTable(QAbstractItemModel *model, const QString &objectName,
                                    const QString &accessibleName)
{
    auto *table = new FittedTable(this);
    table->setObjectName(objectName);
    table->setAccessibleName(accessibleName);
    table->setMinimumHeight(tableMinimumHeight);
    table->setModel(model);
    table->setAlternatingRowColors(true);
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    table->verticalHeader()->hide();
    // Fixed row heights and no measuring of contents keep 100,000 rows cheap to scroll.
    table->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    table->verticalHeader()->setDefaultSectionSize(34);
    table->horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    table->horizontalHeader()->setHighlightSections(false);
    // The row number needs no more room than its digits.
    table->keepNarrow(0);
    return table;
}

QWidget *HomeWindow::buildUsersPage()
{
    auto *page = new QWidget(this);
    page->setObjectName(QStringLiteral("usersPage"));
    auto *layout = new QVBoxLayout(page);
    layout->setContentsMargins(24, 16, 24, 40);
    layout->setSpacing(12);

    noTerminals_ = new QLabel(QStringLiteral("Fill in the form and press Connect to add a terminal."), page);
    noTerminals_->setObjectName(QStringLiteral("noTerminals"));
    noTerminals_->setAlignment(Qt::AlignCenter);
    noTerminals_->setWordWrap(true);
    layout->addWidget(noTerminals_);

    // The cards are part of the page and scroll with it.
    cardsBox_ = new QWidget(page);
    cardsBox_->setObjectName(QStringLiteral("terminalCards"));
    cardsLayout_ = new QVBoxLayout(cardsBox_);
    cardsLayout_->setContentsMargins(0, 0, 0, 0);
    cardsLayout_->setSpacing(10);
    cardsBox_->hide();
    layout->addWidget(cardsBox_);

    usersModel_ = new UsersTableModel(this);
    usersTable_ = buildTable(usersModel_, QStringLiteral("usersTable"), QStringLiteral("Users"));
    usersTable_->keepWhole(UsersTableModel::wholeColumns());
    layout->addWidget(usersTable_, 1);
    return page;
}

QWidget *HomeWindow::buildAttendancePage()
{
    auto *page = new QWidget(this);
    page->setObjectName(QStringLiteral("attendancePage"));
    auto *layout = new QVBoxLayout(page);
    layout->setContentsMargins(24, 16, 24, 40);
    layout->setSpacing(0);

    attendanceModel_ = new AttendanceTableModel(this);
    attendanceTable_ =
        buildTable(attendanceModel_, QStringLiteral("attendanceTable"), QStringLiteral("Attendance rows"));
    attendanceTable_->keepWhole(AttendanceTableModel::wholeColumns());
    layout->addWidget(attendanceTable_, 1);

    auto *bar = new QWidget(page);
    bar->setObjectName(QStringLiteral("paginationBar"));
    auto *row = new QHBoxLayout(bar);
    row->setContentsMargins(15, 15, 15, 15);
    row->setSpacing(0);
    row->addStretch(40);
    auto *right = new QWidget(bar);
    auto *buttons = new QHBoxLayout(right);
    buttons->setContentsMargins(0, 0, 0, 0);
    buttons->setSpacing(5);
    buttons->addStretch(1);
    QPushButton *first =
        button(QStringLiteral("First"), QStringLiteral("firstButton"), right, QStringLiteral("First page"));
    QPushButton *previous = button(QStringLiteral("Previous"), QStringLiteral("previousButton"), right,
                                   QStringLiteral("Previous page"));
    QPushButton *next =
        button(QStringLiteral("Next"), QStringLiteral("nextButton"), right, QStringLiteral("Next page"));
    QPushButton *last =
        button(QStringLiteral("Last"), QStringLiteral("lastButton"), right, QStringLiteral("Last page"));
    pageButtons_ = {first, previous, next, last};
    for (QPushButton *b : pageButtons_)
        buttons->addWidget(b);
    buttons->addSpacing(15);
    pageIndicator_ = new QLabel(right);
    pageIndicator_->setObjectName(QStringLiteral("pageIndicator"));
    // Room for large page counts, so the buttons stay put while the count grows or comes.
    pageIndicator_->setMinimumWidth(
        pageIndicator_->fontMetrics().horizontalAdvance(QStringLiteral("00000 of 00000 page")));
    buttons->addWidget(pageIndicator_);
    row->addWidget(right, 60);
    layout->addWidget(bar);

    connect(first, &QPushButton::clicked, &controller_, &HomeController::startShowFirstPage);
    connect(previous, &QPushButton::clicked, &controller_, &HomeController::startShowPreviousPage);
    connect(next, &QPushButton::clicked, &controller_, &HomeController::startShowNextPage);
    connect(last, &QPushButton::clicked, &controller_, &HomeController::startShowLastPage);
    return page;
}

// Built as a strip of fixed height; the leading stretch pushes its contents to the right.
QWidget *HomeWindow::buildFooter()
{
    auto *footer = new QFrame(this);
    footer->setObjectName(QStringLiteral("footer"));
    footer->setFixedHeight(50);
    auto *row = new QHBoxLayout(footer);
    row->setContentsMargins(12, 0, 12, 0);
    row->setSpacing(5);
    row->addStretch(1);
    auto *powered = new QLabel(QStringLiteral("Powered by "), footer);
    powered->setObjectName(QStringLiteral("poweredBy"));
    auto *brand = new QLabel(QStringLiteral(" Quellmark"), footer);
    brand->setObjectName(QStringLiteral("brand"));
    row->addWidget(powered);
    row->addWidget(brand);
    row->addWidget(new QuellmarkLogo(footer), 0, Qt::AlignVCenter);
    return footer;
}

void HomeWindow::showTab(int index)
{
    // Going through the tab bar runs the same handler as a click, so page, sizes and controller
    // follow. Asking for the tab that is already current does nothing.
    tabBar_->setCurrentIndex(index);
}

void HomeWindow::bringCardIntoView(const QString &terminalId)
{
    // Only the users tab shows the cards, and which tab shows is the operator's choice.
    if (tabBar_->currentIndex() != 0)
        return;
    // The card may have come with this very redraw: let the page lay it out first.
    QTimer::singleShot(0, this, [this, terminalId] {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        for (TerminalCard *card : cards_)
            if (card->terminalId() == terminalId)
                page_->ensureWidgetVisible(card, 0, 16);
    });
}

QSize HomeWindow::openingSize(const QRect &available)
{
    // The screen less the margin caps the design size: 1366 by 768 allows at most 1342 by 720. The
    // floor is applied last and wins on a tiny screen: 300 by 200 leaves 276 by 152, yet the
    // window opens at 320 by 240.
    return designSize.boundedTo(available.size() - screenMargin).expandedTo(QSize(320, 240));
}

// A stacked widget asks for the size of its largest page, but counts a page with an Ignored policy
// as zero. Without this, many cards on the users page would make the attendance page just as tall
// and leave it scrolling over empty space.
void HomeWindow::sizePagesToTab(int index)
{
    for (int i = 0; i < pages_->count(); ++i) {
        const QSizePolicy::Policy policy = i == index ? QSizePolicy::Preferred : QSizePolicy::Ignored;
        pages_->widget(i)->setSizePolicy(policy, policy);
    }
    // Makes the surrounding layouts ask for the size again.
    pages_->updateGeometry();
}

void HomeWindow::updateTabOrder()
{
    QList<QWidget *> chain = {
        baseUrlField_->edit(), saveButton_,           editButton_, nameField_->edit(), ipField_->edit(),
        portField_->edit(),    commKeyField_->edit(), tcpBox_,     connectButton_,     tabBar_,
        refreshButton_};
    for (const TerminalCard *card : cards_)
        chain << card->focusChain();
    chain << usersTable_ << attendanceTable_;
    for (QPushButton *b : pageButtons_)
        chain << b;
    for (qsizetype i = 1; i < chain.size(); ++i)
        QWidget::setTabOrder(chain[i - 1], chain[i]);
}

bool HomeWindow::eventFilter(QObject *watched, QEvent *event)
{
    // The wheel over the tab bar scrolls the page, as everywhere else on it: a page scrolled past
    // the tabs must not switch them on the way.
    if (watched == tabBar_ && event->type() == QEvent::Wheel) {
        QCoreApplication::sendEvent(page_->verticalScrollBar(), event);
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

void HomeWindow::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // The snack bar is in no layout, so it has to be placed again by hand. Qt holds back the
    // resize event of a hidden widget until it is shown, so the constructor's resize() does not
    // arrive here before snackBar_ is set.
    if (snackBar_->isVisible())
        snackBar_->place();
}

void HomeWindow::render()
{
    const HomeState &s = controller_.state();

    const bool displayMode = !s.isEditingBaseUrl && !s.baseUrl.isEmpty();
    if (baseUrlModes_->currentIndex() != (displayMode ? 0 : 1)) {
        // The keyboard goes on where the work does: to the form once the URL is saved, to the field
        // on Edit.
        const bool hadFocus = focusWidget() && baseUrlModes_->isAncestorOf(focusWidget());
        baseUrlModes_->setCurrentIndex(displayMode ? 0 : 1);
        if (hadFocus)
            (displayMode ? nameField_->edit() : baseUrlField_->edit())->setFocus(Qt::OtherFocusReason);
    }
    // The field shows what the operator types; the bar, on screen for anyone to read, no password.
    baseUrlLabel_->showText(QStringLiteral("Base URL : ") + printableUrl(s.baseUrl));
    baseUrlField_->showText(s.baseUrlText);
    // The field is disabled while its Save runs, which hands the keyboard on to Save: a Save that was
    // not accepted gives it back, so the operator corrects the address where they typed it.
    QLineEdit *urlEdit = baseUrlField_->edit();
    if (s.isSavingBaseUrl && urlEdit->hasFocus())
        baseUrlFocusLent_ = true;
    urlEdit->setEnabled(!s.isSavingBaseUrl);
    if (!s.isSavingBaseUrl && std::exchange(baseUrlFocusLent_, false) && !displayMode &&
        focusWidget() == saveButton_)
        urlEdit->setFocus(Qt::OtherFocusReason);
    saveButton_->setText(s.isSavingBaseUrl ? QStringLiteral("Processing") : QStringLiteral("Save"));

    nameField_->showText(s.terminalNameText);
    ipField_->showText(s.addressText);
    portField_->showText(s.portText);
    commKeyField_->showText(s.commKeyText);
    if (tcpBox_->isChecked() != s.useTcp)
        tcpBox_->setChecked(s.useTcp);
    connectButton_->setText(s.isConnecting ? QStringLiteral("Connecting") : QStringLiteral("Connect"));

    refreshButton_->setText(s.isRefreshing ? QStringLiteral("Processing..") : QStringLiteral("Refresh"));

    renderCards();
    usersModel_->sync(&s.serverUsers, s.serverUsersRevision);
    attendanceModel_->sync(&s.serverAttendances, s.serverAttendancesRevision);
    pageIndicator_->setText(pageLabelText(s));
}

void HomeWindow::renderCards()
{
    const HomeState &s = controller_.state();

    // Where the focus is among the cards, to put it back on the same control if its card goes.
    QWidget *focused = focusWidget();
    const TerminalCard *focusedCard = nullptr;
    std::size_t focusedIndex = 0;
    qsizetype focusedControl = -1;
    for (std::size_t i = 0; i < cards_.size() && !focusedCard; ++i) {
        focusedControl = cards_[i]->focusChain().indexOf(focused);
        if (focusedControl >= 0) {
            focusedCard = cards_[i];
            focusedIndex = i;
        }
    }

    // A card lives as long as its terminal is listed: redraws change its content, never the widget,
    // so the focus and a half-typed comm key stay.
    std::vector<TerminalCard *> cards;
    TerminalCard *comingBack = nullptr;
    bool changed = cards_.size() != s.terminals.size();
    for (std::size_t i = 0; i < s.terminals.size(); ++i) {
        const TerminalCardState &terminal = s.terminals[i];
        const auto kept = std::find_if(cards_.begin(), cards_.end(),
                                       [&](const TerminalCard *c) { return c->terminalId() == terminal.id; });
        TerminalCard *card = nullptr;
        if (kept != cards_.end()) {
            card = *kept;
            cards_.erase(kept);
        } else {
            card = new TerminalCard(terminal.id, cardsBox_);
            if (terminal.id == focusReturn_.terminalId)
                comingBack = card;
            connect(card, &TerminalCard::disconnectClicked, &controller_, &HomeController::requestDisconnect);
            connect(card, &TerminalCard::reconnectClicked, this,
                    [this, card](const QString &id, const QString &key) {
                        // The Reconnect takes the card away while its attempt runs; the keyboard comes back.
                        const qsizetype control = card->focusChain().indexOf(focusWidget());
                        focusReturn_ = control >= 0 ? FocusReturn{id, control, false} : FocusReturn{};
                        controller_.requestReconnect(id, key);
                    });
        }
        if (cardsLayout_->indexOf(card) != static_cast<int>(i)) {
            cardsLayout_->removeWidget(card);
            cardsLayout_->insertWidget(static_cast<int>(i), card);
            changed = true;
        }
        card->show();
        cards.push_back(card);
    }
    const bool focusedCardGone =
        focusedCard && std::find(cards_.begin(), cards_.end(), focusedCard) != cards_.end();
    // A card may be the sender of the click that got us here: let it finish before it goes.
    for (TerminalCard *gone : cards_) {
        cardsLayout_->removeWidget(gone);
        gone->hide();
        gone->deleteLater();
        changed = true;
    }
    cards_ = std::move(cards);
    if (changed)
        updateTabOrder();

    for (std::size_t i = 0; i < cards_.size(); ++i)
        cards_[i]->render(s.terminals[i], s.isDisconnecting);
    noTerminals_->setVisible(s.terminals.empty());
    cardsBox_->setVisible(!s.terminals.empty());

    // A card's own Reconnect takes its card away while the attempt runs: the keyboard waits on
    // Connect, where a key press does nothing while a Connect runs, and comes back to the card.
    const bool parkedBefore = focusReturn_.parked;
    if (comingBack && parkedBefore) {
        const QList<QWidget *> chain = comingBack->focusChain();
        if (focusWidget() == connectButton_)
            for (qsizetype c = focusReturn_.control; c < chain.size(); ++c)
                if (chain[c]->isVisibleTo(comingBack)) {
                    chain[c]->setFocus(Qt::OtherFocusReason);
                    break;
                }
        focusReturn_ = {};
    } else if (!s.isConnecting && (parkedBefore || s.terminal(focusReturn_.terminalId))) {
        // It ended without a card, or never took the card away.
        focusReturn_ = {};
    }
    if (focusedCardGone && focusedCard->terminalId() == focusReturn_.terminalId) {
        focusReturn_.parked = true;
        connectButton_->setFocus(Qt::OtherFocusReason);
    } else if (focusedCardGone) {
        // The card that took its place, else the one before it, else the form's Connect.
        QWidget *target = connectButton_;
        if (!cards_.empty()) {
            const std::size_t index = std::min(focusedIndex, cards_.size() - 1);
            const QList<QWidget *> chain = cards_[index]->focusChain();
            for (qsizetype c = focusedControl; c < chain.size() && target == connectButton_; ++c)
                if (chain[c]->isVisibleTo(cards_[index]))
                    target = chain[c];
        }
        target->setFocus(Qt::OtherFocusReason);
    }
}

} // namespace rollmere::window
