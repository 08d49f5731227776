#pragma once

#include <vector>

#include <QString>

#include "app/services/preferences.h"

namespace rollmere {

// A terminal the operator added, as the preferences keep it: everything but its comm key, which
// only a secret store holds.
struct RememberedTerminal
{
    QString name;
    QString address;
    int port = 4370;
    bool useTcp = true;

    bool operator==(const RememberedTerminal &) const = default;
};

// The list of terminals in the preferences, in the order they were added, one per address, and the
// preference that has them connected again at start.
class RememberedTerminals
{
public:
    static inline const QString listKey = QStringLiteral("terminals");
    static inline const QString connectAtStartKey = QStringLiteral("connectTerminalsAtStart");

    explicit RememberedTerminals(Preferences preferences);

    // Entries without an address or with a port outside 1 to 65535 are skipped.
    std::vector<RememberedTerminal> load() const;
    // Replaces the entry of the same address in place, or adds one at the end.
    void remember(const RememberedTerminal &terminal);
    void forget(const QString &address);
    bool contains(const QString &address) const;
    // True unless the preference says otherwise; written when missing, so an administrator finds it.
    bool connectAtStart() const;

private:
    void store(const std::vector<RememberedTerminal> &terminals);

    Preferences preferences_;
};

} // namespace rollmere
