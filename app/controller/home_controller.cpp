#include "app/controller/home_controller.h"

#include "app/controller/live_subscription.h"
#include "common/debug_log.h"

namespace rollmere {

class HomeController::Impl
{
};

HomeController::HomeController(HomeControllerOptions options, QObject *parent)
    : QObject(parent), options_(std::move(options)), impl_(std::make_unique<Impl>())
{}

HomeController::~HomeController() = default;

QCoro::Task<> HomeController::initStateMethod()
{
    co_return;
}
QCoro::Task<> HomeController::_connectFp()
{
    co_return;
}
QCoro::Task<> HomeController::connectWith(ConnectionForm)
{
    co_return;
}
QCoro::Task<> HomeController::reconnect(QString)
{
    co_return;
}
void HomeController::_disconnectFp(QString) {}
QCoro::Task<> HomeController::fetchUsers()
{
    co_return;
}
QCoro::Task<> HomeController::fetchAttendanceSettings()
{
    co_return;
}
QCoro::Task<> HomeController::fetchAttendanceList()
{
    co_return;
}
QCoro::Task<bool> HomeController::submitMultipleAttendance()
{
    co_return false;
}
QCoro::Task<> HomeController::attendanceDataRefreshButtonOnPressedMethod()
{
    co_return;
}
QCoro::Task<> HomeController::firstButtonOnPressedMethod()
{
    co_return;
}
QCoro::Task<> HomeController::previousButtonOnPressedMethod()
{
    co_return;
}
QCoro::Task<> HomeController::nextButtonOnPressedMethod()
{
    co_return;
}
QCoro::Task<> HomeController::lastButtonOnPressedMethod()
{
    co_return;
}
QCoro::Task<bool> HomeController::saveBaseUrlMethod()
{
    co_return false;
}
void HomeController::setDeviceName(const QString &) {}
void HomeController::setIpAddress(const QString &) {}
void HomeController::setPort(const QString &) {}
void HomeController::setPassword(const QString &) {}
void HomeController::setUseTcp(bool) {}
void HomeController::setConnectionForm(const ConnectionForm &) {}
void HomeController::setBaseUrlText(const QString &) {}
void HomeController::attach() {}
void HomeController::detach() {}
void HomeController::connectPressed() {}
void HomeController::disconnectPressed(const QString &) {}
void HomeController::refreshPressed() {}
void HomeController::firstPressed() {}
void HomeController::previousPressed() {}
void HomeController::nextPressed() {}
void HomeController::lastPressed() {}
void HomeController::tabChanged(int) {}
void HomeController::editPressed() {}
void HomeController::savePressed() {}
void HomeController::update()
{
    Q_EMIT stateChanged();
}
void HomeController::_showSnackBar(const QString &message, SnackBarBackground background)
{
    Q_EMIT snackBar(message, background);
}
void HomeController::debug(const std::string &line) const
{
    debugLog(line);
}

} // namespace rollmere
