#pragma once

#include <chrono>
#include <optional>

#include <QString>
#include <QStringList>

// What the command line asked for.
struct CliOptions
{
    QString host;
    QString command; // sizes, users, logs or live
    int port = 4370;
    bool useTcp = true;
    QString commKey;
    std::chrono::milliseconds timeout = std::chrono::seconds(5);
    QString format = QStringLiteral("json");
    int count = 0; // live: stop after this many punches, 0 = until interrupted
    bool debugLog = true;
};

struct CliParse
{
    std::optional<CliOptions> options;
    QString output;         // help or version text, or the usage error
    bool helpShown = false; // --help or --version: print on stdout, exit 0
};

CliParse parseCliArguments(const QStringList &arguments);
