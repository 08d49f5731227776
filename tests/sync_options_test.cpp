#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "task_runner.h"
#include "tools/rollmere-sync/settings/sync_options.h"

namespace {

using namespace std::chrono_literals;
using rollmere::sync::SyncOptions;
using testing::HasSubstr;
using testing::Not;

// How the command line and the config file combine, and where the files they name are found.
class SyncOptionsTest : public ::testing::Test
{
protected:
    // A fatal failure in here makes the test body be skipped, so the tests may rely on both
    // directories and the config being there.
    void SetUp() override
    {
        testing_support::ensureApp();
        ASSERT_TRUE(dir.isValid() && credentials.isValid());
        ASSERT_TRUE(QDir().mkpath(dir.filePath(QStringLiteral("keys"))));
        // Each digit string marks its place: 111 and 333 lie beside the config, 222 and 444 in the
        // credentials directory.
        write(dir.filePath(QStringLiteral("keys/front.key")), "111\n");
        write(dir.filePath(QStringLiteral("common.key")), "333\n");
        write(credentials.filePath(QStringLiteral("keys/front.key")), "222\n");
        write(credentials.filePath(QStringLiteral("common.key")), "444\n");
        config = dir.filePath(QStringLiteral("sync.toml"));
        write(config, R"(
base_url = "http://127.0.0.1:8000"
timeout = 3
status_listen = "9101"

[[terminal]]
name = "front"
host = "127.0.0.1"
comm_key_file = "keys/front.key"

[[terminal]]
name = "back"
host = "localhost"
port = 4371
transport = "udp"
comm_key = 555
)");
    }

    // Makes the parent directories first, so "keys/front.key" needs no setup of its own. The mode
    // is set explicitly because a new file's mode otherwise depends on the umask, and these files
    // hold keys or name them.
    void write(const QString &path, const QByteArray &content)
    {
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(content);
        file.close();
        file.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
    }

    // Puts the program name in front, as in a real argument list. With `error` given, a refusal is
    // stored there and success leaves it empty; without it, a refusal fails the test with its
    // message.
    SyncOptions parse(const QStringList &args, const QString &credentialsDirectory = {},
                      QString *error = nullptr)
    {
        SyncOptions options;
        QString message;
        const bool ok = rollmere::sync::parseSyncOptions(QStringList{QStringLiteral("rollmere-sync")} + args,
                                                         options, &message, credentialsDirectory);
        if (error)
            *error = ok ? QString() : message;
        else
            EXPECT_TRUE(ok) << message.toStdString();
        return options;
    }

    QTemporaryDir dir;
    QTemporaryDir credentials;
    QString config;
};

TEST_F(SyncOptionsTest, TheConfigGivesTerminalsAndSettingsAndKeyFilesBesideIt)
{
    const SyncOptions options = parse({QStringLiteral("--config"), config});
    EXPECT_EQ(options.baseUrl, QStringLiteral("http://127.0.0.1:8000"));
    EXPECT_EQ(options.terminalPolicy.terminalTimeout, 3s);
    ASSERT_TRUE(options.statusListen);
    EXPECT_EQ(options.statusListen->port, 9101);
    ASSERT_EQ(options.terminals.size(), 2u);
    EXPECT_EQ(options.terminals[0].name, QStringLiteral("front"));
    EXPECT_EQ(options.terminals[0].commKey, QStringLiteral("111"));
    EXPECT_FALSE(options.terminals[0].udp);
    EXPECT_EQ(options.terminals[1].host, QStringLiteral("localhost"));
    EXPECT_EQ(options.terminals[1].port, 4371);
    EXPECT_TRUE(options.terminals[1].udp);
    EXPECT_EQ(options.terminals[1].commKey, QStringLiteral("555"));
}

TEST_F(SyncOptionsTest, RelativeKeyFilesComeFromTheCredentialsDirectoryWhenSet)
{
    const SyncOptions options = parse({QStringLiteral("--config"), config}, credentials.path());
    EXPECT_EQ(options.terminals[0].commKey, QStringLiteral("222"));
}

TEST_F(SyncOptionsTest, TheCommandLineWinsOverTheFile)
{
    const QString previous = QDir::currentPath();
    QDir::setCurrent(dir.path());
    const SyncOptions options =
        parse({QStringLiteral("--config"), config, QStringLiteral("--base-url"),
               QStringLiteral("http://127.0.0.1:9"), QStringLiteral("--timeout"), QStringLiteral("7"),
               QStringLiteral("--status-listen"), QStringLiteral("127.0.0.2:80"), QStringLiteral("--udp"),
               QStringLiteral("--comm-key-file"), QStringLiteral("common.key")});
    EXPECT_EQ(options.baseUrl, QStringLiteral("http://127.0.0.1:9"));
    EXPECT_EQ(options.terminalPolicy.terminalTimeout, 7s);
    EXPECT_EQ(options.statusListen->address, QHostAddress(QStringLiteral("127.0.0.2")));
    ASSERT_EQ(options.terminals.size(), 2u);
    for (const auto &terminal : options.terminals) {
        EXPECT_TRUE(terminal.udp);
        // An option's relative file is in the working directory.
        EXPECT_EQ(terminal.commKey, QStringLiteral("333"));
    }
    EXPECT_EQ(parse({QStringLiteral("--config"), config, QStringLiteral("--comm-key-file"),
                     QStringLiteral("common.key")},
                    credentials.path())
                  .terminals[0]
                  .commKey,
              QStringLiteral("444"));

    // Terminals on the command line replace the file's.
    const SyncOptions oneOff = parse({QStringLiteral("--config"), config, QStringLiteral("127.0.0.5:4000")});
    ASSERT_EQ(oneOff.terminals.size(), 1u);
    EXPECT_EQ(oneOff.terminals[0].name, QStringLiteral("127.0.0.5:4000"));
    EXPECT_EQ(oneOff.terminals[0].commKey, std::nullopt);
    QDir::setCurrent(previous);
}

// The ping takes only a dotted address, and every line names the terminal: an IPv4 address in a
// short form is kept as its dotted quad, a host name as given.
TEST_F(SyncOptionsTest, AnIPv4AddressInAnyFormIsKeptAsItsDottedQuad)
{
    const struct
    {
        const char *given;
        const char *kept;
    } cases[] = {
        {"127.1:4000", "127.0.0.1"},      {"0x7f.1:4000", "127.0.0.1"}, {"2130706433:4000", "127.0.0.1"},
        {"0177.0.0.1:4000", "127.0.0.1"}, {"10.1:4000", "10.0.0.1"},    {"gate.example:4000", "gate.example"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.given);
        const SyncOptions options = parse({QStringLiteral("--config"), config, QLatin1String(c.given)});
        ASSERT_EQ(options.terminals.size(), 1u);
        EXPECT_EQ(options.terminals[0].host, QLatin1String(c.kept));
        EXPECT_EQ(options.terminals[0].name, QLatin1String(c.kept) + QStringLiteral(":4000"));
    }
}

// A file the config names that cannot be used is said at the line that names it, as every other
// error of the config is: FILE:LINE: KEY: reason.
TEST_F(SyncOptionsTest, AFileTheConfigNamesIsRefusedAtItsLine)
{
    const QByteArray head = "base_url = \"http://127.0.0.1:8000\"\n";
    const struct
    {
        const char *name;
        QByteArray text;
        const char *message;
    } cases[] = {
        {"a comm key file that is not there",
         head + "[[terminal]]\nhost = \"127.0.0.1\"\n\n[[terminal]]\nhost = \"127.0.0.2\"\ncomm_key_file = "
                "\"none.key\"\n",
         ":7: terminal[2].comm_key_file: Cannot read the comm key file \""},
        {"a token file that is not there",
         head + "\napi_token_file = \"none\"\n[[terminal]]\nhost = \"127.0.0.1\"\n",
         ":3: api_token_file: Cannot read \""},
        {"a CA file that is not there", head + "ca_file = \"none.pem\"\n[[terminal]]\nhost = \"127.0.0.1\"\n",
         ":2: ca_file: Cannot read \""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const QString file = dir.filePath(QStringLiteral("named.toml"));
        write(file, c.text);
        QString error;
        parse({QStringLiteral("--config"), file}, {}, &error);
        EXPECT_THAT(error.toStdString(), testing::StartsWith(file.toStdString() + c.message));
    }
}

// A base URL that is not an http:// or https:// address of a host is refused before any request,
// quoted without its user name and password, however it is spelt.
TEST_F(SyncOptionsTest, ABaseUrlThatNamesNoServerIsRefusedWithoutItsUserInfo)
{
    const struct
    {
        const char *baseUrl;
        const char *message;
    } cases[] = {
        {"clerk:pa55w0rd@127.0.0.1:8000",
         "\"127.0.0.1:8000\" is not the address of an attendance server (it does "
         "not begin with http:// or https://), e.g. http://127.0.0.1:8000"},
        {"127.0.0.1:8000", "\"127.0.0.1:8000\" is not the address of an attendance server"},
        {"ftp://clerk:pa55w0rd@127.0.0.1",
         "\"ftp://127.0.0.1\" is not the address of an attendance server (it "
         "does not begin with http:// or https://)"},
        {"http:/clerk:pa55w0rd@127.0.0.1", "(it names no host)"},
        {"http://clerk:pa55w0rd@exa mple",
         "\"http://exa mple\" is not the address of an attendance server ("},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.baseUrl);
        QString error;
        parse({QStringLiteral("--base-url"), QLatin1String(c.baseUrl), QStringLiteral("127.0.0.1")}, {},
              &error);
        EXPECT_THAT(error.toStdString(), testing::StartsWith("--base-url: "));
        EXPECT_THAT(error.toStdString(), HasSubstr(c.message));
        for (const char *secret : {"pa55w0rd", "clerk"})
            EXPECT_THAT(error.toStdString(), Not(HasSubstr(secret)));

        const QString file = dir.filePath(QStringLiteral("url.toml"));
        write(file, "\nbase_url = \"" + QByteArray(c.baseUrl) + "\"\n[[terminal]]\nhost = \"127.0.0.1\"\n");
        parse({QStringLiteral("--config"), file}, {}, &error);
        EXPECT_THAT(error.toStdString(), testing::StartsWith(file.toStdString() + ":2: base_url: "));
        EXPECT_THAT(error.toStdString(), HasSubstr(c.message));
        for (const char *secret : {"pa55w0rd", "clerk"})
            EXPECT_THAT(error.toStdString(), Not(HasSubstr(secret)));
    }
}

TEST_F(SyncOptionsTest, ConflictingOrMissingValuesAreRefused)
{
    const struct
    {
        QStringList args;
        const char *message;
    } cases[] = {
        {{QStringLiteral("--config"), config, QStringLiteral("--comm-key"), QStringLiteral("1"),
          QStringLiteral("--comm-key-file"), QStringLiteral("k")},
         "not both"},
        {{QStringLiteral("--config"), config, QStringLiteral("--comm-key"), QStringLiteral("4295040815")},
         "--comm-key: Invalid comm key: it is larger than 4294967295"},
        {{QStringLiteral("--config"), config, QStringLiteral("--comm-key"), QStringLiteral("+5")},
         "--comm-key: Invalid comm key: it is not a decimal number"},
        {{QStringLiteral("--config"), config, QStringLiteral("--status-listen"), QStringLiteral("anywhere")},
         "--status-listen: expected ADDRESS:PORT"},
        {{QStringLiteral("--config"), config, QStringLiteral("--check-every"), QStringLiteral("31")},
         "--check-every: expected seconds from 0.1 to 30"},
        {{QStringLiteral("--config"), config, QStringLiteral("--api-token-file"),
          QStringLiteral("/nonexistent/token")},
         "--api-token-file: Cannot read \"/nonexistent/token\""},
        {{QStringLiteral("127.0.0.1")}, "--base-url is required"},
        {{QStringLiteral("--config"), config, QStringLiteral("::1")}, "\"::1\": expected HOST or HOST:PORT"},
        {{QStringLiteral("--config"), config, QStringLiteral("--"), QStringLiteral("-c")},
         "\"-c\": expected HOST or HOST:PORT, HOST an IPv4 address or a host name"},
        {{QStringLiteral("--config"), config, QStringLiteral("front door:4370")},
         "\"front door:4370\": expected"},
        {{QStringLiteral("--config"), config, QString(64, QLatin1Char('x')) + QStringLiteral(".example")},
         ".example\": expected HOST or HOST:PORT"},
        {{QStringLiteral("--config"), config, QStringLiteral("127.0.0.1:4370"), QStringLiteral("127.1:4371")},
         "127.0.0.1 is named twice: one terminal per address"},
        {{QStringLiteral("--config"), config, QStringLiteral("Gate.example"),
          QStringLiteral("gate.example.")},
         "gate.example. is named twice"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.message);
        QString error;
        parse(c.args, {}, &error);
        EXPECT_THAT(error.toStdString(), HasSubstr(c.message));
    }
}

} // namespace
