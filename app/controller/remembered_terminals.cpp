/*
 * Keeps the terminal list as a QSettings array and reads it afresh for every question or change,
 * so no copy of it is held in memory. A change loads the whole list, edits it and writes it back
 * through store(). Each call opens its own settings object, whose changes are written out at the
 * latest when it is destroyed at the end of the call.
 */
#include "app/controller/remembered_terminals.h"

#include <algorithm>
#include <memory>

#include <QSettings>

namespace rollmere {

namespace {

const QString nameKey = QStringLiteral("name");
const QString addressKey = QStringLiteral("address");
const QString portKey = QStringLiteral("port");
const QString transportKey = QStringLiteral("transport");
const QString udpText = QStringLiteral("udp");
const QString tcpText = QStringLiteral("tcp");

std::unique_ptr<QSettings> open(const QString &file, const QString &organization, const QString &application)
{
    return file.isEmpty() ? std::make_unique<QSettings>(organization, application)
                          : std::make_unique<QSettings>(file, QSettings::IniFormat);
}

} // namespace

RememberedTerminals::RememberedTerminals(QString file, QString organization, QString application)
    : file_(std::move(file)), organization_(std::move(organization)), application_(std::move(application))
{}

// Reads the entries in stored order and drops unusable ones one by one, so a bad entry does not
// cost the others. Of two entries with the same address the first wins.
std::vector<RememberedTerminal> RememberedTerminals::load() const
{
    const auto preferences = open(file_, organization_, application_);
    std::vector<RememberedTerminal> terminals;
    const int count = preferences->beginReadArray(listKey);
    for (int i = 0; i < count; ++i) {
        preferences->setArrayIndex(i);
        RememberedTerminal t;
        t.name = preferences->value(nameKey).toString();
        t.address = preferences->value(addressKey).toString().trimmed();
        // A missing or non-numeric port leaves portOk false and the entry is skipped; 70000
        // converts well but fails the range test below.
        bool portOk = false;
        t.port = preferences->value(portKey).toInt(&portOk);
        // Only "udp" selects UDP, whatever its case or outer spaces; a missing or unknown text
        // means TCP.
        t.useTcp = preferences->value(transportKey, tcpText).toString().trimmed().toLower() != udpText;
        const bool known = std::any_of(terminals.begin(), terminals.end(),
                                       [&](const RememberedTerminal &r) { return r.address == t.address; });
        if (t.address.isEmpty() || !portOk || t.port < 1 || t.port > 65535 || known)
            continue;
        terminals.push_back(std::move(t));
    }
    preferences->endArray();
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
    const auto preferences = open(file_, organization_, application_);
    if (!preferences->contains(connectAtStartKey))
        preferences->setValue(connectAtStartKey, true);
    return preferences->value(connectAtStartKey, true).toBool();
}

// Replaces the whole stored list, in the order given.
void RememberedTerminals::store(const std::vector<RememberedTerminal> &terminals)
{
    const auto preferences = open(file_, organization_, application_);
    // Clears the old array first: after a list of three shrinks to two, the third entry's keys
    // would otherwise stay behind.
    preferences->remove(listKey);
    preferences->beginWriteArray(listKey, static_cast<int>(terminals.size()));
    for (int i = 0; i < static_cast<int>(terminals.size()); ++i) {
        const RememberedTerminal &t = terminals[static_cast<std::size_t>(i)];
        preferences->setArrayIndex(i);
        preferences->setValue(nameKey, t.name);
        preferences->setValue(addressKey, t.address);
        preferences->setValue(portKey, t.port);
        preferences->setValue(transportKey, t.useTcp ? tcpText : udpText);
    }
    preferences->endArray();
}

} // namespace rollmere
