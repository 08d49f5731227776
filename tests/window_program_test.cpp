/*
 * Runs the built window program as a child process and checks what can be seen from outside: exit
 * code, both output streams and the picture it writes. Both tests go through one helper that takes
 * the display variables out of the environment, starts the program, waits for its end and packs
 * the outcome into a plain struct. The first test walks a table of command lines. The second
 * points both streams at a file whose identity it has put in JOURNAL_STREAM, then repeats the run
 * without the file to see the prefixes disappear.
 */
#include <sys/stat.h>

#include <QFile>
#include <QImage>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "rollmere_version.h"

namespace {

using testing::HasSubstr;
using testing::StartsWith;

// Outcome of one run. When the streams go to a journal file, `out` stays empty and `err` holds at
// most the time-out note, so such a test has to read the file.
struct ProgramRun
{
    bool crashed = false;
    int exitCode = -1;
    std::string out;
    std::string err;
};

// The window program on a host without a display: no X, no Wayland, no platform chosen. With
// `journal`, its standard output and error are appended to that file instead.
ProgramRun runWindow(const QStringList &args, const QProcessEnvironment &extra = {},
                     const QString &journal = {})
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // These go before `extra` is laid over the environment, so a test can still set one of them
    // through `extra`; in the other order its value would be lost.
    for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        environment.remove(QLatin1String(name));
    for (const QString &name : extra.keys())
        environment.insert(name, extra.value(name));
    QProcess program;
    program.setProcessEnvironment(environment);
    if (!journal.isEmpty()) {
        // Both streams open the same file, so both append: with truncation each would write from
        // its own offset and overwrite the other's lines.
        program.setStandardOutputFile(journal, QIODevice::Append);
        program.setStandardErrorFile(journal, QIODevice::Append);
    }
    program.start(QStringLiteral(ROLLMERE_WINDOW), args);
    ProgramRun run;
    // Either failure lands here, a program that did not start or one still running after 60,000
    // ms, and both get the same note in `err`.
    if (!program.waitForStarted() || !program.waitForFinished(60'000)) {
        program.kill();
        // Waits for the killed process to be gone, so that the exit status and the remaining
        // output below are settled when they are read.
        program.waitForFinished();
        run.err = "rollmere did not end within 60 s\n";
    }
    run.crashed = program.exitStatus() != QProcess::NormalExit;
    run.exitCode = program.exitCode();
    run.out = QString::fromLocal8Bit(program.readAllStandardOutput()).toStdString();
    // Appending keeps the time-out note in front of whatever the program itself wrote.
    run.err += QString::fromLocal8Bit(program.readAllStandardError()).toStdString();
    return run;
}

// The options are read before the window's application is made, which needs a display: the usage,
// the version and a usage error answer on any host, and a picture is drawn off screen.
TEST(WindowProgram, ItsOptionsAnswerWithoutADisplay)
{
    QTemporaryDir dir;
    const QString preferences = dir.filePath(QStringLiteral("p.ini"));
    const QString picture = dir.filePath(QStringLiteral("window.png"));
    // A second name, so that the run with Qt's own options cannot pass on the picture left by the
    // run before it.
    const QString styledPicture = dir.filePath(QStringLiteral("styled.png"));
    const struct
    {
        const char *name;
        QStringList args;
        int exitCode;
        // `out` is compared as a prefix and `err` as a substring. A row whose `err` is empty
        // therefore puts no demand on standard error.
        std::string out;
        std::string err;
        // A picture the run writes.
        QString written;
    } cases[] = {
        {"help", {QStringLiteral("--help")}, 0, "Usage: ", "", {}},
        {"help with Qt's options", {QStringLiteral("--help-all")}, 0, "Usage: ", "", {}},
        {"version", {QStringLiteral("--version")}, 0, "rollmere " ROLLMERE_VERSION "\n", "", {}},
        {"an unknown option", {QStringLiteral("--bogus")}, 2, "", "rollmere: Unknown option 'bogus'.", {}},
        {"a missing value",
         {QStringLiteral("--screenshot")},
         2,
         "",
         "Missing value after '--screenshot'",
         {}},
        {"a bad value",
         {QStringLiteral("--screenshot"), picture, QStringLiteral("--tab"), QStringLiteral("3")},
         2,
         "",
         "rollmere: --tab: expected 0 or 1",
         {}},
        {"an option that needs --screenshot",
         {QStringLiteral("--base-url"), QStringLiteral("http://127.0.0.1:1")},
         2,
         "",
         "go with --screenshot",
         {}},
        {"a picture",
         {QStringLiteral("--preferences"), preferences, QStringLiteral("--screenshot"), picture},
         0,
         "",
         "rollmere: wrote " + picture.toStdString(),
         picture},
        {"a picture with Qt's own options",
         {QStringLiteral("-platform"), QStringLiteral("offscreen"), QStringLiteral("-style"),
          QStringLiteral("Fusion"), QStringLiteral("--preferences"), preferences,
          QStringLiteral("--screenshot"), styledPicture},
         0,
         "",
         "rollmere: wrote " + styledPicture.toStdString(),
         styledPicture},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const ProgramRun run = runWindow(c.args);
        EXPECT_FALSE(run.crashed) << run.err;
        EXPECT_EQ(run.exitCode, c.exitCode) << run.err;
        // An empty prefix matches any text, so a row that expects no output needs an exact
        // comparison instead.
        if (c.out.empty()) {
            EXPECT_EQ(run.out, "");
        } else {
            EXPECT_THAT(run.out, StartsWith(c.out));
        }
        EXPECT_THAT(run.err, HasSubstr(c.err));
        if (!c.written.isEmpty()) {
            // QImage is null for a file that is missing or cannot be decoded, so this catches a
            // run that reports success without a readable picture.
            EXPECT_FALSE(QImage(c.written).isNull()) << c.written.toStdString();
        }
    }
}

// Under systemd the journal takes each line with its priority: the program's own lines and Qt's
// warnings alike, when $JOURNAL_STREAM names the file its standard error writes to. Written
// anywhere else, lines carry no prefix.
TEST(WindowProgram, UnderTheJournalEveryLineCarriesItsPriority)
{
    QTemporaryDir dir;
    const QString journal = dir.filePath(QStringLiteral("journal"));
    // The file must exist before stat() can give its device and inode, and the program must later
    // append to this same inode. The temporary QFile closes at the end of the statement.
    ASSERT_TRUE(QFile(journal).open(QIODevice::WriteOnly));
    struct stat status = {};
    ASSERT_EQ(::stat(QFile::encodeName(journal).constData(), &status), 0);
    QProcessEnvironment environment;
    // The value is the device and the inode in decimal with a colon between: device 2049 and inode
    // 77 give "2049:77".
    environment.insert(QStringLiteral("JOURNAL_STREAM"),
                       QStringLiteral("%1:%2").arg(status.st_dev).arg(status.st_ino));
    const QString picture = dir.filePath(QStringLiteral("window.png"));
    // An unknown style draws one of Qt's own warnings.
    const QStringList args{QStringLiteral("--preferences"), dir.filePath(QStringLiteral("p.ini")),
                           QStringLiteral("--screenshot"),  picture,
                           QStringLiteral("-style"),        QStringLiteral("no-such-style")};

    const ProgramRun run = runWindow(args, environment, journal);
    EXPECT_FALSE(run.crashed);
    EXPECT_EQ(run.exitCode, 0);
    QFile file(journal);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    const std::string all = lines.join(QLatin1Char('\n')).toStdString();
    // In syslog's numbering these are error, warning, info and debug. A line that starts with any
    // other priority, or with none, fails the loop below.
    static const QRegularExpression prefixed(QStringLiteral("^<[3467]>"));
    for (const QString &line : lines)
        EXPECT_TRUE(prefixed.match(line).hasMatch()) << line.toStdString();
    // The path is escaped because its dots would otherwise match any character. `all` is printed
    // on failure, since the output went to the file and not to `run`.
    EXPECT_FALSE(lines
                     .filter(QRegularExpression(QStringLiteral("^<6>rollmere: wrote ") +
                                                QRegularExpression::escape(picture)))
                     .isEmpty())
        << all;
    EXPECT_FALSE(
        lines.filter(QRegularExpression(QStringLiteral("^<4>.*invalid style override 'no-such-style'")))
            .isEmpty())
        << all;

    // JOURNAL_STREAM is still set, but standard error is now a pipe with another identity. This
    // shows that the program compares the two and does not go by the variable's presence alone.
    const ProgramRun plain = runWindow(args, environment);
    EXPECT_EQ(plain.exitCode, 0) << plain.err;
    EXPECT_THAT(plain.err, HasSubstr("rollmere: wrote "));
    EXPECT_THAT(plain.err, HasSubstr("invalid style override"));
    EXPECT_THAT(plain.err, testing::Not(testing::ContainsRegex("<[0-7]>")));
}

} // namespace
