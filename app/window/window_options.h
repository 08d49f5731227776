#pragma once

#include <QString>
#include <QStringList>

#include "app/services/preferences.h"

namespace rollmere::window {

// What the window program was asked for on its command line. Without options it opens the
// window; the rest serves demos and pictures.
struct WindowOptions
{
    // INI file of the preferences (the base URL, the default comm key, the remembered terminals…);
    // empty: the platform's preferences of Rollmere.
    QString preferencesFile;
    // Keep the terminals' comm keys in this INI file instead of the desktop's secret store.
    QString secretFile;
    // Render the window off screen, grab it into this PNG file and exit.
    QString screenshotFile;
    // For the picture: a base URL to save and a terminal to connect first.
    QString baseUrl;
    QString terminalHost;
    QString terminalPort = QStringLiteral("4370");
    QString commKey;
    bool udp = false;
    // The tab the picture shows: 0 users, 1 attendance.
    int tab = 0;
};

// The preferences the window runs with.
Preferences preferencesOf(const WindowOptions &options);

// The preference debugLog. The debug log holds users' names, card numbers and request bodies, so
// it is written only when this is true; false when missing.
bool debugLogPreferred(const Preferences &preferences);

// False with a message in `error` for bad arguments. --help prints the usage and exits.
bool parseWindowOptions(const QStringList &arguments, WindowOptions &out, QString *error);

} // namespace rollmere::window
