#include "app/controller/remembered_terminals.h"

#include <algorithm>
#include <utility>

namespace rollmere {

namespace {

const QString nameKey = QStringLiteral("name");
const QString addressKey = QStringLiteral("address");
const QString portKey = QStringLiteral("port");
const QString transportKey = QStringLiteral("transport");
const QString udpText = QStringLiteral("udp");
const QString tcpText = QStringLiteral("tcp");

} // namespace

RememberedTerminals::RememberedTerminals(Preferences preferences) : preferences_(std::move(preferences)) {}

std::vector<RememberedTerminal> RememberedTerminals::load() const
{
    std::vector<RememberedTerminal> terminals;
    for (const QVariantMap &record : preferences_.records(listKey)) {
        RememberedTerminal t;
        t.name = record.value(nameKey).toString();
        t.address = record.value(addressKey).toString().trimmed();
        bool portOk = false;
        t.port = record.value(portKey).toInt(&portOk);
        t.useTcp = record.value(transportKey, tcpText).toString().trimmed().toLower() != udpText;
        const bool known = std::any_of(terminals.begin(), terminals.end(),
                                       [&](const RememberedTerminal &r) { return r.address == t.address; });
        if (t.address.isEmpty() || !portOk || t.port < 1 || t.port > 65535 || known)
            continue;
        terminals.push_back(std::move(t));
    }
    return terminals;
}

// Because load() leaves out unusable entries, writing the list back also removes them from the
// preferences.
void RememberedTerminals::remember(const RememberedTerminal &terminal)
{
    std::vector<RememberedTerminal> terminals = load();
    const auto same = std::find_if(terminals.begin(), terminals.end(), [&](const RememberedTerminal &t) {
        return t.address == terminal.address;
    });
    if (same != terminals.end())
        *same = terminal;
    else
        terminals.push_back(terminal);
    store(terminals);
}

void RememberedTerminals::forget(const QString &address)
{
    std::vector<RememberedTerminal> terminals = load();
    const auto gone = std::remove_if(terminals.begin(), terminals.end(),
                                     [&](const RememberedTerminal &t) { return t.address == address; });
    // Without a match nothing is written, so the stored list stays as it is.
    if (gone == terminals.end())
        return;
    terminals.erase(gone, terminals.end());
    store(terminals);
}

bool RememberedTerminals::contains(const QString &address) const
{
    const std::vector<RememberedTerminal> terminals = load();
    return std::any_of(terminals.begin(), terminals.end(),
                       [&](const RememberedTerminal &t) { return t.address == address; });
}

bool RememberedTerminals::connectAtStart() const
{
    return preferences_.valueWrittenWhenMissing(connectAtStartKey, true).toBool();
}

void RememberedTerminals::store(const std::vector<RememberedTerminal> &terminals)
{
    std::vector<QVariantMap> records;
    for (const RememberedTerminal &t : terminals)
        records.push_back({{nameKey, t.name},
                           {addressKey, t.address},
                           {portKey, t.port},
                           {transportKey, t.useTcp ? tcpText : udpText}});
    preferences_.setRecords(listKey, records);
}

} // namespace rollmere
