/*
 * Feeds small TOML texts and temporary files to the config parser, the listen address parser and
 * the readers of config and key files, and checks the values or the error that comes back. Most
 * tests are tables: a row holds one input and its expected outcome, and SCOPED_TRACE tells which
 * row failed. The parser returns either a config or an error, so tests take the config through a
 * helper or look for the error first. Two rules recur: an error says where the mistake is, and a
 * comm key is not repeated in it.
 */
#include <string>
#include <variant>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "file_kinds.h"
#include "tools/rollmere-sync/settings/config_file.h"
#include "tools/rollmere-sync/settings/secret_files.h"
#include "tools/rollmere-sync/settings/sync_config.h"

namespace {

using namespace std::chrono_literals;
using rollmere::sync::ConfigError;
using rollmere::sync::parseSyncConfig;
using rollmere::sync::SyncConfig;
using testing::HasSubstr;
using testing::Not;

// For texts that should parse. An error is recorded as a failure with its full message, but the
// caller goes on with a default config, so a caller must assert the number of terminals before it
// indexes them.
SyncConfig parsed(const std::string &text)
{
    auto result = parseSyncConfig(text);
    if (const ConfigError *error = std::get_if<ConfigError>(&result)) {
        ADD_FAILURE() << error->message(QStringLiteral("sync.toml")).toStdString();
        return {};
    }
    return std::get<SyncConfig>(result);
}

// An existing file of that name is emptied and reused. The permissions come last because a new
// file gets its mode from the process's umask. Modes passed here must keep the owner's write bit,
// or the next case could not open the same name again.
QString writeFile(const QTemporaryDir &dir, const QString &name, const QByteArray &content,
                  QFile::Permissions permissions = QFile::ReadOwner | QFile::WriteOwner)
{
    const QString path = dir.filePath(name);
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(content);
    file.close();
    EXPECT_TRUE(file.setPermissions(permissions));
    return path;
}

TEST(SyncConfig, AGoodFileGivesEveryValue)
{
    const SyncConfig config = parsed(R"(
base_url = "https://attendance.example"
timeout = 2.5
retry_max = 60
check_every = 10
status_listen = "0.0.0.0:9101"
api_token_file = "api-token"
ca_file = "/etc/rollmere/ca.pem"

[[terminal]]
name = "front-door"
host = "192.0.2.10"
port = 4371
transport = "udp"
comm_key = 73519

[[terminal]]
host = "warehouse.example"
comm_key_file = "warehouse.key"

[[terminal]]
name = "gate"
host = "192.0.2.12"
comm_key = "0042"
)");
    EXPECT_EQ(config.baseUrl, QStringLiteral("https://attendance.example"));
    // Seconds may have a fraction, and it must survive the conversion: 2.5 becomes 2500 ms, not 2
    // s.
    EXPECT_EQ(config.timeout, 2500ms);
    EXPECT_EQ(config.retryMax, 60s);
    EXPECT_EQ(config.checkEvery, 10s);
    ASSERT_TRUE(config.statusListen);
    EXPECT_EQ(config.statusListen->address, QHostAddress(QHostAddress::AnyIPv4));
    EXPECT_EQ(config.statusListen->port, 9101);
    EXPECT_EQ(config.apiTokenFile, QStringLiteral("api-token"));
    EXPECT_EQ(config.caFile, QStringLiteral("/etc/rollmere/ca.pem"));
    ASSERT_EQ(config.terminals.size(), 3u);
    const auto &front = config.terminals[0];
    EXPECT_EQ(front.name, QStringLiteral("front-door"));
    EXPECT_EQ(front.host, QStringLiteral("192.0.2.10"));
    EXPECT_EQ(front.port, 4371);
    EXPECT_TRUE(front.udp);
    // A key written as a TOML integer is kept as text too, so both spellings end in the same field
    // type.
    EXPECT_EQ(front.commKey, QStringLiteral("73519"));
    // Without a name a terminal is called by its address; TCP and port 4370 by default.
    const auto &warehouse = config.terminals[1];
    EXPECT_EQ(warehouse.name, QStringLiteral("warehouse.example:4370"));
    EXPECT_FALSE(warehouse.udp);
    // The key file is only named in the config, not read by the parser; the key itself stays
    // unset.
    EXPECT_EQ(warehouse.commKey, std::nullopt);
    EXPECT_EQ(warehouse.commKeyFile, QStringLiteral("warehouse.key"));
    // A key written as a string keeps its leading zeros.
    EXPECT_EQ(config.terminals[2].commKey, QStringLiteral("0042"));
    EXPECT_TRUE(config.holdsSecrets());

    const SyncConfig plain =
        parsed("base_url = \"http://127.0.0.1:8000\"\n[[terminal]]\nhost = \"127.0.0.1\"\n");
    // Neither a key nor the name of a secret file appears here, so such a config may be readable
    // by others; SecretsNeedAPrivateFile relies on this difference.
    EXPECT_FALSE(plain.holdsSecrets());
    // A setting left out stays empty instead of taking a default, so the user of the config can
    // tell that it was not given.
    EXPECT_EQ(plain.timeout, std::nullopt);
    EXPECT_EQ(plain.statusListen, std::nullopt);
}

// The example installed beside the unit is a valid config.
TEST(SyncConfig, TheInstalledExampleIsValid)
{
    QFile file(QStringLiteral(ROLLMERE_SYNC_EXAMPLE_CONFIG));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const SyncConfig config = parsed(file.readAll().toStdString());
    // Asserted, not expected: the next lines index both terminals.
    ASSERT_EQ(config.terminals.size(), 2u);
    EXPECT_EQ(config.terminals[0].commKeyFile, QStringLiteral("front-door.key"));
    EXPECT_EQ(config.terminals[1].host, QStringLiteral("warehouse-terminal.example"));
    ASSERT_TRUE(config.statusListen);
    // Whoever installs the example unchanged must not open the status port to the network.
    EXPECT_TRUE(config.statusListen->address.isLoopback());
}

// Many of these texts have no base_url or no terminal, and still the expected error is the wrong
// value: the parser does not complain about what is absent at the top level.
TEST(SyncConfig, AWrongValueNamesItsLineAndKey)
{
    const struct
    {
        const char *text;
        int line;
        // Terminals are counted from 1, so terminal[2] is the second table. When the text is not
        // valid TOML there is no table to count, and the key is the bare word on the broken line.
        const char *key;
        const char *reason;
    } cases[] = {
        {"base_url = \"http://x\"\ntimout = 5\n", 2, "timout", "unknown key"},
        {"timeout = 0\n", 1, "timeout", "expected seconds from 0.1 to 86400, got 0"},
        {"timeout = \"5\"\n", 1, "timeout", "got a string"},
        {"check_every = 31\n", 1, "check_every", "from 0.1 to 30"},
        {"retry_max = 0.5\n", 1, "retry_max", "from 1 to 86400"},
        {"status_listen = \"loopback\"\n", 1, "status_listen", "expected ADDRESS:PORT"},
        {"status_listen = 9101\n", 1, "status_listen", "expected a string"},
        {"base_url = \"\"\n", 1, "base_url", "must not be empty"},
        {"terminal = 5\n", 1, "terminal", "expected [[terminal]] tables"},
        {"[[terminal]]\nhost = \"a\"\n\n[[terminal]]\nname = \"b\"\n", 4, "terminal[2].host", "needs a host"},
        {"[[terminal]]\nhost = \"a\"\nport = 70000\n", 3, "terminal[1].port", "from 1 to 65535"},
        {"[[terminal]]\nhost = \"a\"\ntransport = \"TCP\"\n", 3, "terminal[1].transport",
         "\"tcp\" or \"udp\""},
        {"[[terminal]]\nhost = \"a\"\nname = \"front door\"\n", 3, "terminal[1].name", "without spaces"},
        {"[[terminal]]\nhost = \"a\"\nkey = 1\n", 3, "terminal[1].key", "unknown key"},
        {"[[terminal]]\nhost = \"a\"\ncomm_key = 1\ncomm_key_file = \"k\"\n", 4, "terminal[1].comm_key_file",
         "not both"},
        {"[[terminal]]\nname = \"t\"\nhost = \"a\"\n[[terminal]]\nname = \"t\"\nhost = \"b\"\n", 4,
         "terminal[2].name", "names two terminals"},
        {"[[terminal]]\nhost = \"a\"\n[[terminal]]\nhost = \"A\"\nport = 5\n", 3, "terminal[2].host",
         "one terminal per address"},
        {"base_url = \"http://x\"\n\ntimeout = = 5\n", 3, "timeout", "not valid TOML"},
        {"base_url = \"http://x\n", 1, "base_url", "not valid TOML"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        auto result = parseSyncConfig(c.text);
        const ConfigError *error = std::get_if<ConfigError>(&result);
        // Fatal, because the pointer is null when the text was accepted. It ends the whole test,
        // so later rows are not tried.
        ASSERT_TRUE(error);
        EXPECT_EQ(error->line, c.line);
        EXPECT_EQ(error->key, QString::fromUtf8(c.key));
        EXPECT_THAT(error->reason.toStdString(), HasSubstr(c.reason));
        // The form is path:line: key: reason, so the first row starts with
        // "/etc/rollmere/sync.toml:2: timout: ".
        EXPECT_EQ(error->message(QStringLiteral("/etc/rollmere/sync.toml")).toStdString(),
                  "/etc/rollmere/sync.toml:" + std::to_string(c.line) + ": " + c.key + ": " +
                      error->reason.toStdString());
    }
}

// A comm key that is wrong is refused without being quoted, however it is spelt and also when the
// TOML around it is broken: the parser's own words quote what it stumbled on.
TEST(SyncConfig, AWrongCommKeyIsNeverQuoted)
{
    const std::string terminal = "[[terminal]]\nhost = \"a\"\n";
    const struct
    {
        // The keys are built around the digits 7351, so that a message quoting just a part of one
        // is caught as well.
        std::string text;
        int line;
        // The first three cases are valid TOML with a wrong value and get the full path. In broken
        // TOML a bare comm_key before the equals sign is still named, while a quoted or escaped
        // key, or a line without the sign, gives an empty key. Inside an inline array the outer
        // key, terminal, is named.
        const char *key;
    } cases[] = {
        {terminal + "comm_key = \"7351x9\"\n", 3, "terminal[1].comm_key"},
        {terminal + "comm_key = -7351\n", 3, "terminal[1].comm_key"},
        {terminal + "comm_key = 73519735197351\n", 3, "terminal[1].comm_key"},
        {terminal + "comm_key = 7351x9\n", 3, "comm_key"},
        {terminal + "comm_key = \"7351\n", 3, "comm_key"},
        {terminal + "\"comm_key\" = 7351x9\n", 3, ""},
        {terminal + "'comm_key' = 73519735197351973519\n", 3, ""},
        {terminal + "\"comm\\u005fkey\" = 7351x9\n", 3, ""},
        {"terminal = [{ host = \"a\", comm_key = 7351x9 }]\n", 1, "terminal"},
        {"terminal = [{ host = \"a\", comm_key = 9999999999999999999999997351 }]\n", 1, "terminal"},
        {terminal + "comm_key = { value = 7351x9 }\n", 3, "comm_key"},
        {terminal + "comm_key 73519\n", 3, ""},
        {terminal + "comm_key = 73:51:00\n", 3, "comm_key"},
        {terminal + "comm_key = 7351-73-51\n", 3, "comm_key"},
        {terminal + "comm_key = tr7351\n", 3, "comm_key"},
        {terminal + "comm_key = 7351e9x\n", 3, "comm_key"},
        {terminal + "comm_key = 0x7351G\n", 3, "comm_key"},
        {terminal + "comm_key = 73519\ncomm_key = 73519\n", 4, "comm_key"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        auto result = parseSyncConfig(c.text);
        const ConfigError *error = std::get_if<ConfigError>(&result);
        ASSERT_TRUE(error);
        EXPECT_EQ(error->line, c.line);
        EXPECT_EQ(error->key.toStdString(), c.key);
        EXPECT_THAT(error->message(QStringLiteral("f")).toStdString(), Not(HasSubstr("7351")));
        // The case written like a time of day has colons between its digits, so the search for
        // 7351 alone would miss it.
        EXPECT_THAT(error->message(QStringLiteral("f")).toStdString(), Not(HasSubstr("73:51")));
    }
    // What is not from the file stays: the parser's expectation and quoted punctuation.
    auto broken = parseSyncConfig(terminal + "comm_key 73519\n");
    // The parser stumbles on the 7 that follows the space. That character comes from the file and
    // is replaced by an ellipsis, while the '=' it expected is its own word and stays.
    EXPECT_THAT(std::get<ConfigError>(broken).reason.toStdString(),
                HasSubstr("not valid TOML: Error while parsing key-value pair: expected '=', saw '…'"));
}

// The config reads a comm key by the terminal link's one rule, as a number or as a string of digits,
// and refuses anything else in the rule's words.
TEST(SyncConfig, ACommKeyFollowsTheOneRule)
{
    const std::string terminal = "[[terminal]]\nhost = \"a\"\n";
    const std::string notNumber = "Invalid comm key: it is not a decimal number";
    const std::string tooLarge = "Invalid comm key: it is larger than 4294967295";
    // 4295040815 is 2^32 + 73519. Cut to 32 bits it would pass as the key 73519 and open the link
    // with a key nobody wrote, so the range must be checked before any narrowing.
    const struct
    {
        // Pasted as it stands after the equals sign: with inner quotes it is a TOML string,
        // without them a TOML number.
        std::string value;
        std::optional<std::string> key; // nothing: refused with `reason`
        std::string reason;
    } cases[] = {
        {"73519", "73519", ""},
        {"\"0042\"", "0042", ""},
        {"4294967295", "4294967295", ""},
        {"\"4294967295\"", "4294967295", ""},
        {"4294967296", std::nullopt, tooLarge},
        {"\"4295040815\"", std::nullopt, tooLarge},
        {"-1", std::nullopt, notNumber},
        {"\"+5\"", std::nullopt, notNumber},
        {"\" 5\"", std::nullopt, notNumber},
        {"\"\u0663\"", std::nullopt, notNumber}, // ARABIC-INDIC DIGIT THREE
        {"\"\"", std::nullopt, "Invalid comm key: it is empty"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.value);
        auto result = parseSyncConfig(terminal + "comm_key = " + c.value + "\n");
        if (c.key) {
            ASSERT_TRUE(std::holds_alternative<SyncConfig>(result));
            // The text is compared, not the number: "0042" must not come back as 42.
            EXPECT_EQ(std::get<SyncConfig>(result).terminals.at(0).commKey, QString::fromStdString(*c.key));
            continue;
        }
        const ConfigError *error = std::get_if<ConfigError>(&result);
        ASSERT_TRUE(error);
        EXPECT_EQ(error->message(QStringLiteral("f")).toStdString(),
                  "f:3: terminal[1].comm_key: " + c.reason);
    }
}

// The shape of the text is bounded before the TOML library reads it, which would otherwise descend
// once per dotted part or nested value until the stack runs out. Errors give the line.
TEST(SyncConfig, KeysAndNestingAreBoundedBeforeTheParserRuns)
{
    // Joins `count` copies with `between`: repeated("a", 3, ".") is "a.a.a". The count must be at
    // least 1, since the first copy is there from the start.
    const auto repeated = [](const std::string &part, int count, const std::string &between) {
        std::string text = part;
        for (int i = 1; i < count; ++i)
            text += between + part;
        return text;
    };
    const std::string top = "base_url = \"http://127.0.0.1:1\"\n# a.b.c.d.e.f.g.h.i.j in a comment\n";
    const struct
    {
        const char *name;
        std::string text;
        // Not looked at when `reason` is empty, which is why one such row can hold 0.
        int line;
        // Empty: the shape is accepted (and the key then refused as unknown, or the file accepted).
        const char *reason;
    } cases[] = {
        {"dotted key of 40,000 parts", top + repeated("a", 40'000, ".") + " = 1\n", 3,
         "more than 8 dotted parts"},
        {"table name of 40,000 parts", top + "[" + repeated("a", 40'000, ".") + "]\n", 3,
         "more than 8 dotted parts"},
        {"array of tables name of 40,000 parts", top + "[[" + repeated("a", 40'000, ".") + "]]\n", 3,
         "more than 8 dotted parts"},
        {"quoted parts", top + repeated("\"a\"", 9, ".") + " = 1\n", 3, "more than 8 dotted parts"},
        {"dotted key in an inline table", top + "x = { " + repeated("a", 9, ".") + " = 1 }\n", 3,
         "more than 8 dotted parts"},
        {"eight parts", top + repeated("a", 8, ".") + " = 1\n", 3, ""},
        {"dots in a string", "base_url = \"http://" + repeated("a", 40, ".") + "\"\n", 0, ""},
        {"dots in a quoted key", top + "\"" + repeated("a", 40, ".") + "\" = 1\n", 3, ""},
        {"long key", top + std::string(300, 'k') + " = 1\n", 3, "longer than 256 bytes"},
        {"long quoted key", top + "\"" + std::string(300, 'k') + "\" = 1\n", 3, "longer than 256 bytes"},
        {"long table name", top + "[" + std::string(300, 'k') + "]\n", 3, "longer than 256 bytes"},
        {"arrays 40 deep", top + "x = " + std::string(40, '[') + std::string(40, ']') + "\n", 3,
         "nested more than 16 deep"},
        {"inline tables 40 deep",
         top + "x = " + repeated("{ y = ", 40, "") + "1" + std::string(40, '}') + "\n", 3,
         "nested more than 16 deep"},
        {"after a multi-line string",
         "base_url = \"\"\"http://x\n\\\n.y\"\"\"\n" + repeated("a", 9, ".") + " = 1\n", 4,
         "more than 8 dotted parts"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        auto result = parseSyncConfig(c.text);
        const ConfigError *error = std::get_if<ConfigError>(&result);
        // An accepted shape may still fail later, for instance as an unknown key, so this asks
        // only that the dots were not the reason.
        if (*c.reason == '\0') {
            if (error) {
                EXPECT_THAT(error->reason.toStdString(), Not(HasSubstr("dotted parts")));
            }
            continue;
        }
        ASSERT_TRUE(error);
        EXPECT_EQ(error->line, c.line);
        EXPECT_THAT(error->reason.toStdString(), HasSubstr(c.reason));
        // These errors carry no key, and the message then leaves out that part: path:line: reason.
        EXPECT_EQ(error->message(QStringLiteral("/etc/rollmere/sync.toml")).toStdString(),
                  "/etc/rollmere/sync.toml:" + std::to_string(c.line) + ": " + error->reason.toStdString());
    }
}

// A host is an IPv4 address or a host name: what else would reach the ping program's arguments or
// a lookup is refused, naming the line and the key.
TEST(SyncConfig, AHostIsAnIPv4AddressOrAHostName)
{
    const struct
    {
        std::string host;
        bool accepted;
    } cases[] = {
        {"127.0.0.1", true},
        {"127.1", true},
        {"localhost", true},
        {"Gate-1.example", true},
        {"gate.example.", true},
        {std::string(63, 'a') + ".example", true},
        {"127.0.0.1:99", false},
        {"::1", false},
        {"[::1]", false},
        {"-c", false},
        {"gate.-c", false},
        {"127.0.0.1\\u0000", false},
        {"gate\\u0000.example", false},
        {"front door", false},
        {"gate/door", false},
        {"gate_1.example", false},
        {"g\\u00e4te.example", false},
        {std::string(64, 'a') + ".example", false},
        {std::string(63, 'a') + "." + std::string(63, 'b') + "." + std::string(63, 'c') + "." +
             std::string(63, 'd'),
         false},
        {"127.0.0.256", false},
        {"10.1.2.3.4", false},
        {"a..example", false},
        {".example", false},
        {"", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.host);
        auto result = parseSyncConfig("[[terminal]]\nport = 4370\nhost = \"" + c.host + "\"\n");
        const ConfigError *error = std::get_if<ConfigError>(&result);
        EXPECT_EQ(error == nullptr, c.accepted) << (error ? error->reason.toStdString() : "");
        // An unexpected refusal was already reported above, so its line and key are not checked as
        // well.
        if (error && !c.accepted) {
            EXPECT_EQ(error->line, 3);
            EXPECT_EQ(error->key, QStringLiteral("terminal[1].host"));
        }
    }
}

// The ping takes only a dotted address, and every line names the terminal: an IPv4 address in a
// short form is kept as its dotted quad, a host name as written.
TEST(SyncConfig, AnIPv4AddressInAnyFormIsKeptAsItsDottedQuad)
{
    const struct
    {
        const char *written;
        const char *kept;
    } cases[] = {
        {"127.1", "127.0.0.1"},           {"0x7f.1", "127.0.0.1"},    {"2130706433", "127.0.0.1"},
        {"0177.0.0.1", "127.0.0.1"},      {"127.0x0.1", "127.0.0.1"}, {"10.20.30.40", "10.20.30.40"},
        {"Gate.example", "Gate.example"}, {"localhost", "localhost"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.written);
        auto result = parseSyncConfig(std::string("[[terminal]]\nhost = \"") + c.written + "\"\n");
        const SyncConfig *config = std::get_if<SyncConfig>(&result);
        ASSERT_TRUE(config);
        ASSERT_EQ(config->terminals.size(), 1u);
        EXPECT_EQ(config->terminals[0].host, QLatin1String(c.kept));
        EXPECT_EQ(config->terminals[0].name, QLatin1String(c.kept) + QStringLiteral(":4370"));
    }
}

// Two terminals are the same when their addresses are: "127.1" is "127.0.0.1", and a name is the
// same without case or a trailing dot.
TEST(SyncConfig, TwoTerminalsAreTheSameWhenTheirAddressesAre)
{
    const struct
    {
        const char *first;
        const char *second;
        bool same;
        // How the second is named in the error.
        const char *named;
    } cases[] = {
        {"127.0.0.1", "127.1", true, "127.0.0.1"},
        {"127.0.0.1", "127.0.0.2", false, ""},
        {"Gate.example", "gate.example.", true, "gate.example."},
        {"gate.example", "gate.example.net", false, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.first) + " " + c.second);
        // The second terminal has another port than the default 4370 of the first. A different
        // port does not make it a different terminal.
        auto result = parseSyncConfig(std::string("[[terminal]]\nhost = \"") + c.first +
                                      "\"\n[[terminal]]\nhost = \"" + c.second + "\"\nport = 4371\n");
        const ConfigError *error = std::get_if<ConfigError>(&result);
        EXPECT_EQ(error != nullptr, c.same);
        if (error) {
            EXPECT_EQ(error->message(QStringLiteral("f")).toStdString(),
                      "f:3: terminal[2].host: " + std::string(c.named) +
                          " is the host of two terminals: one terminal per address");
        }
    }
}

// A port alone means loopback, and so does localhost; other host names are refused. An IPv6
// address needs brackets, because in "::1:80" the port cannot be told from the address. Port 0 is
// accepted, which on bind asks the system for a free port, and 65536 is the first number too large
// for one.
TEST(SyncConfig, ListenAddresses)
{
    using rollmere::sync::parseListenAddress;
    const struct
    {
        const char *text;
        const char *address; // null: refused
        // Not compared when the address is null.
        int port;
    } cases[] = {
        {"127.0.0.1:9101", "127.0.0.1", 9101},
        {"9101", "127.0.0.1", 9101},
        {"localhost:0", "127.0.0.1", 0},
        {"[::1]:9101", "::1", 9101},
        {"0.0.0.0:80", "0.0.0.0", 80},
        {"127.0.0.1:65536", nullptr, 0},
        {"host.example:80", nullptr, 0},
        {"::1:80", nullptr, 0},
        {"127.0.0.1:", nullptr, 0},
        {"", nullptr, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        const auto listen = parseListenAddress(QString::fromUtf8(c.text));
        if (!c.address) {
            EXPECT_EQ(listen, std::nullopt);
            continue;
        }
        ASSERT_TRUE(listen);
        EXPECT_EQ(listen->address, QHostAddress(QString::fromUtf8(c.address)));
        EXPECT_EQ(listen->port, c.port);
    }
}

// A config counts as secret when it holds a key, but also when it merely names a key or token
// file. Reading and writing by group or others are both refused then.
TEST(SyncConfigFile, SecretsNeedAPrivateFile)
{
    QTemporaryDir dir;
    const QByteArray withKey =
        "base_url = \"http://127.0.0.1:1\"\n[[terminal]]\nhost = \"127.0.0.1\"\ncomm_key = 73519\n";
    const QByteArray namingKeyFile =
        "base_url = \"http://127.0.0.1:1\"\n[[terminal]]\nhost = \"127.0.0.1\"\ncomm_key_file = \"k\"\n";
    // The files "k" and "t" are not created in this test, yet the private config naming "t" is
    // accepted: reading the config does not open the files it names.
    const QByteArray namingTokenFile = "base_url = \"http://127.0.0.1:1\"\napi_token_file = \"t\"\n";
    const QByteArray withoutKey = "base_url = \"http://127.0.0.1:1\"\n[[terminal]]\nhost = \"127.0.0.1\"\n";
    const QFile::Permissions owner = QFile::ReadOwner | QFile::WriteOwner;
    const struct
    {
        const char *name;
        QByteArray text;
        QFile::Permissions permissions;
        bool accepted;
    } cases[] = {
        {"key, private", withKey, owner, true},
        {"key, group reads", withKey, owner | QFile::ReadGroup, false},
        {"key, others read", withKey, owner | QFile::ReadOther, false},
        {"key file, others read", namingKeyFile, owner | QFile::ReadGroup | QFile::ReadOther, false},
        // Whoever could change it could send the token to a server of their choosing.
        {"token file, group may change it", namingTokenFile, owner | QFile::WriteGroup, false},
        {"token file, others read", namingTokenFile, owner | QFile::ReadOther, false},
        {"token file, private", namingTokenFile, owner, true},
        {"key, group may change it", withKey, owner | QFile::WriteGroup, false},
        {"no secret, others read", withoutKey, owner | QFile::ReadGroup | QFile::ReadOther, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The same path is used for all rows, so content and mode are both replaced before the
        // next read.
        const QString path = writeFile(dir, QStringLiteral("sync.toml"), c.text, c.permissions);
        QString error;
        const auto config = rollmere::sync::readSyncConfigFile(path, error);
        EXPECT_EQ(config.has_value(), c.accepted) << error.toStdString();
        if (!c.accepted) {
            // The refusal must name the file and the remedy, since this is what the user gets to
            // see, but none of the key in it.
            EXPECT_THAT(error.toStdString(), HasSubstr(path.toStdString()));
            EXPECT_THAT(error.toStdString(), HasSubstr("group or others may read or change it"));
            EXPECT_THAT(error.toStdString(), HasSubstr("chmod 600"));
            EXPECT_THAT(error.toStdString(), Not(HasSubstr("73519")));
        }
    }
    QString error;
    EXPECT_FALSE(rollmere::sync::readSyncConfigFile(dir.filePath(QStringLiteral("missing.toml")), error));
    EXPECT_THAT(error.toStdString(), HasSubstr("Cannot read the config file \"" +
                                               dir.filePath(QStringLiteral("missing.toml")).toStdString()));
    // A directory can be opened on some systems and fails only when read, so it gets a check of
    // its own.
    EXPECT_FALSE(rollmere::sync::readSyncConfigFile(dir.path(), error));
    EXPECT_THAT(error.toStdString(), HasSubstr("Cannot read the config file \"" + dir.path().toStdString()));
    EXPECT_THAT(error.toStdString(), HasSubstr("directory"));
}

// A key file must be private to its owner, followed through links; a FIFO or a device is refused
// at once, not waited on. The config file may be of any mode while it holds no secret, but is a
// regular file too.
TEST(SecretFiles, KeyAndConfigFilesAreRegularFilesAndAKeyIsPrivate)
{
    QTemporaryDir dir;
    const QByteArray config = "base_url = \"http://127.0.0.1:1\"\n[[terminal]]\nhost = \"127.0.0.1\"\n";
    int index = 0;
    // The table is shared: for a kind and mode it gives the refusal expected of a private file and
    // of one that may have any mode. An empty text means that the file is accepted.
    for (const testing_support::FileKindCase &c : testing_support::fileKindCases) {
        SCOPED_TRACE(c.name);
        // The number gives the files of a case their own names, as a link, a FIFO or a directory
        // left by an earlier case could not simply be written over.
        ++index;
        const QString keyPath =
            testing_support::makeFile(dir, QStringLiteral("key%1").arg(index), c.kind, c.mode, "73519\n");
        QString error;
        const auto key = rollmere::sync::readCommKeyFile(keyPath, error);
        if (*c.privateRefusal == '\0') {
            EXPECT_EQ(key, QStringLiteral("73519")) << error.toStdString();
        } else {
            EXPECT_EQ(key, std::nullopt);
            EXPECT_THAT(error.toStdString(),
                        HasSubstr("Cannot read the comm key file \"" + keyPath.toStdString() + "\": "));
            EXPECT_THAT(error.toStdString(), HasSubstr(c.privateRefusal));
            EXPECT_THAT(error.toStdString(), Not(HasSubstr("73519")));
        }
        // The same kind and mode again, now as a config without a secret: a mode that rules out a
        // key file can be fine here, so the other refusal applies.
        const QString configPath =
            testing_support::makeFile(dir, QStringLiteral("sync%1.toml").arg(index), c.kind, c.mode, config);
        const auto read = rollmere::sync::readSyncConfigFile(configPath, error);
        EXPECT_EQ(read.has_value(), *c.anyRefusal == '\0') << error.toStdString();
        if (!read) {
            EXPECT_THAT(error.toStdString(),
                        HasSubstr("Cannot read the config file \"" + configPath.toStdString() + "\": "));
            EXPECT_THAT(error.toStdString(), HasSubstr(c.anyRefusal));
        }
    }
}

// An absolute name is left as it is. A relative one is joined to the third argument, and only when
// that is empty to the second: "k" gives /run/cred/k although /base is there as well.
TEST(SecretFiles, RelativeNamesAreLookedUpInTheCredentialsDirectory)
{
    using rollmere::sync::resolveFileName;
    EXPECT_EQ(resolveFileName(QStringLiteral("/etc/k"), QStringLiteral("/base"), QStringLiteral("/run/cred")),
              QStringLiteral("/etc/k"));
    EXPECT_EQ(resolveFileName(QStringLiteral("k"), QStringLiteral("/base"), QStringLiteral("/run/cred")),
              QStringLiteral("/run/cred/k"));
    EXPECT_EQ(resolveFileName(QStringLiteral("keys/k"), QStringLiteral("/base"), QString()),
              QStringLiteral("/base/keys/k"));
}

TEST(SecretFiles, ACommKeyFileGivesItsFirstLineAndNeverQuotesIt)
{
    QTemporaryDir dir;
    const struct
    {
        const char *name;
        // Just the first line counts, without a leading byte order mark and without blanks or a
        // carriage return around the key. The mark is a literal of its own because a hex escape
        // would swallow the digits after it. The bytes D9 A3 are the UTF-8 form of an Arabic digit
        // three, a digit but not a decimal one for the rule.
        QByteArray content;
        const char *key; // null: refused
    } cases[] = {
        {"line", "73519\n", "73519"},
        {"spaces and more lines", "  73519 \r\nsecond line\n", "73519"},
        {"no newline", "0042", "0042"},
        {"empty", "", nullptr},
        {"byte order mark",
         "\xEF\xBB\xBF"
         "73519\n",
         "73519"},
        {"letters", "7351x9\n", nullptr},
        {"too large", "99999999999\n", nullptr},
        {"2^32 + 73519", "4295040815\n", nullptr},
        {"signed", "+73519\n", nullptr},
        {"another digit", "7351\xD9\xA3\n", nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = writeFile(dir, QStringLiteral("key"), c.content);
        QString error;
        const auto key = rollmere::sync::readCommKeyFile(path, error);
        if (c.key) {
            // Compared as text, so the leading zeros of "0042" have to survive.
            EXPECT_EQ(key, QString::fromLatin1(c.key));
            continue;
        }
        EXPECT_EQ(key, std::nullopt);
        EXPECT_THAT(error.toStdString(), HasSubstr(path.toStdString()));
        // Every text contains the empty string, so the search would fail for the empty file. For
        // the others the first four bytes stand for the key: "7351" must not appear when "7351x9"
        // is refused.
        if (!c.content.isEmpty()) {
            EXPECT_THAT(error.toStdString(), Not(HasSubstr(c.content.left(4).toStdString())));
        }
    }
    // Kept out of the table because the message quotes the limit 4294967295, which starts with the
    // same four digits as this key; the search for a quoted key would take the limit for a leak.
    QString tooLarge;
    rollmere::sync::readCommKeyFile(writeFile(dir, QStringLiteral("key"), "4294967296\n"), tooLarge);
    EXPECT_THAT(tooLarge.toStdString(), HasSubstr("\": Invalid comm key: it is larger than 4294967295"));
    QString error;
    // A missing file fails with the same opening words as an unreadable one, so the user learns
    // which kind of file was meant.
    EXPECT_FALSE(rollmere::sync::readCommKeyFile(dir.filePath(QStringLiteral("missing")), error));
    EXPECT_THAT(error.toStdString(), HasSubstr("Cannot read the comm key file"));
}

} // namespace
