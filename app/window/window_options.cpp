#include "app/window/window_options.h"

#include <QCommandLineParser>

namespace rollmere::window {

Preferences preferencesOf(const WindowOptions &options)
{
    return options.preferencesFile.isEmpty()
               ? Preferences::platform(QStringLiteral("Rollmere"), QStringLiteral("Rollmere"))
               : Preferences::iniFile(options.preferencesFile);
}

bool debugLogPreferred(const Preferences &preferences)
{
    return preferences.value(QStringLiteral("debugLog"), false).toBool();
}

bool parseWindowOptions(const QStringList &arguments, WindowOptions &out, QString *error)
{
    QCommandLineParser p;
    p.setApplicationDescription(QStringLiteral(
        "Rollmere: links time-attendance terminals to the attendance server.\n"
        "Without options it opens the window. --screenshot renders it off screen instead, after\n"
        "saving --base-url and connecting --terminal when given, and writes a PNG picture."));
    p.addHelpOption();
    p.addVersionOption();
    using Opt = QCommandLineOption;
    p.addOptions({
        Opt(QStringLiteral("preferences"),
            QStringLiteral("Keep the base URL and the default comm key in this INI file."),
            QStringLiteral("file")),
        Opt(QStringLiteral("secret-file"),
            QStringLiteral("Keep the terminals' comm keys in this INI file instead of the desktop's secret "
                           "store (tests and demos: the file is not protected)."),
            QStringLiteral("file")),
        Opt(QStringLiteral("screenshot"),
            QStringLiteral("Write a picture of the window to this PNG file and exit."),
            QStringLiteral("file")),
        Opt(QStringLiteral("base-url"), QStringLiteral("With --screenshot: save this base URL first."),
            QStringLiteral("url")),
        Opt(QStringLiteral("terminal"),
            QStringLiteral("With --screenshot: connect to this terminal first (HOST or HOST:PORT)."),
            QStringLiteral("host[:port]")),
        Opt(QStringLiteral("comm-key"), QStringLiteral("With --terminal: the terminal's comm key."),
            QStringLiteral("K")),
        Opt(QStringLiteral("udp"), QStringLiteral("With --terminal: connect over UDP.")),
        Opt(QStringLiteral("tab"),
            QStringLiteral("With --screenshot: 0 shows the users, 1 the attendance rows."),
            QStringLiteral("n"), QStringLiteral("0")),
    });
    // parse() reports a bad option back to the caller, where process() would exit; that is why
    // help and version are handled by hand below.
    if (!p.parse(arguments)) {
        *error = p.errorText();
        return false;
    }
    // showHelp() and showVersion() end the process, so nothing after them runs.
    if (p.isSet(QStringLiteral("help")))
        p.showHelp(0);
    if (p.isSet(QStringLiteral("version")))
        p.showVersion();
    if (!p.positionalArguments().isEmpty()) {
        *error = QStringLiteral("unexpected argument \"%1\"").arg(p.positionalArguments().first());
        return false;
    }
    out.preferencesFile = p.value(QStringLiteral("preferences"));
    out.secretFile = p.value(QStringLiteral("secret-file"));
    out.screenshotFile = p.value(QStringLiteral("screenshot"));
    out.baseUrl = p.value(QStringLiteral("base-url"));
    out.commKey = p.value(QStringLiteral("comm-key"));
    out.udp = p.isSet(QStringLiteral("udp"));
    const QString terminal = p.value(QStringLiteral("terminal"));
    if (!terminal.isEmpty()) {
        const qsizetype colon = terminal.lastIndexOf(QLatin1Char(':'));
        out.terminalHost = colon < 0 ? terminal : terminal.left(colon);
        if (colon >= 0)
            out.terminalPort = terminal.mid(colon + 1);
    }
    bool ok = false;
    // Without --tab the option's declared default "0" is parsed, so ok is false only for text that
    // is no integer.
    out.tab = p.value(QStringLiteral("tab")).toInt(&ok);
    if (!ok || out.tab < 0 || out.tab > 1) {
        *error = QStringLiteral("--tab: expected 0 or 1");
        return false;
    }
    // Asks whether --tab was given, because its value is never empty. Even "--tab 0" is refused
    // without --screenshot.
    if (out.screenshotFile.isEmpty() &&
        (!out.baseUrl.isEmpty() || !out.terminalHost.isEmpty() || p.isSet(QStringLiteral("tab")))) {
        *error = QStringLiteral("--base-url, --terminal and --tab go with --screenshot");
        return false;
    }
    return true;
}

} // namespace rollmere::window
