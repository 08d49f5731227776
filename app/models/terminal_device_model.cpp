/*
 * Builds a terminal's record and writes it out as JSON. The constructor takes over the values it
 * is given, while the live subscription, progress and summary start at their defaults and are
 * filled in later.
 */
#include "app/models/terminal_device_model.h"

namespace rollmere {

TerminalDevice::TerminalDevice(QString id, QString ip, int port, QString password, QString name,
                               bool isConnected, vantrel::SessionPtr session,
                               std::shared_ptr<const std::vector<vantrel::AttendanceLog>> attendances,
                               std::vector<vantrel::UserInfo> users)
    : id(std::move(id)), ip(std::move(ip)), port(port), password(std::move(password)), name(std::move(name)),
      isConnected(isConnected), session(std::move(session)), attendances(std::move(attendances)),
      users(std::move(users))
{}

nlohmann::ordered_json TerminalDevice::toJson() const
{
    nlohmann::ordered_json json;
    json["id"] = id.toStdString();
    json["ip"] = ip.toStdString();
    json["port"] = port;
    json["password"] = password.toStdString();
    json["name"] = name.toStdString();
    auto userList = nlohmann::ordered_json::array();
    for (const vantrel::UserInfo &user : users)
        userList.push_back(user.toJson());
    json["users"] = std::move(userList);
    // Only a marker for whether a subscription exists: the fixed text when there is one, JSON null
    // otherwise.
    json["liveSubscription"] = liveSubscription ? nlohmann::ordered_json("LiveSubscription") : nullptr;
    auto logs = nlohmann::ordered_json::array();
    // The shared list may be null, for instance when none was passed to the constructor; the key
    // then still holds an empty array.
    if (attendances)
        for (const vantrel::AttendanceLog &log : *attendances)
            logs.push_back(log.toJson());
    json["attendances"] = std::move(logs);
    return json;
}

} // namespace rollmere
