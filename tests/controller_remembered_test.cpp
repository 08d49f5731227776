/*
 * Checks what the home controller carries from one run to the next, and how it treats the files
 * its preferences name. Terminals go into preferences.ini in a temporary folder, while their comm
 * keys go into a separate secret store, here a map in memory. A typical test connects to
 * simulators, calls restart() to build a new controller on the same file and store, then compares
 * the cards, the messages and the requests the simulators received. The later tests take the
 * preferences file itself, the API token file and the CA file, each in usable and unusable forms.
 * The server executable comes from the ROLLMERE_SERVER environment variable.
 */
#include <map>

#include <QSettings>
#include <QTcpServer>
#include <QUdpSocket>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "app/controller/remembered_terminals.h"
#include "app/controller/secret_store.h"
#include "app/controller/server_access_preferences.h"
#include "controller_test_support.h"
#include "fault_http_server.h"
#include "server_process.h"
#include "tls_test_server.h"
#include "vantrel/codec/codes.h"

using namespace controller_testing;
using rollmere::ConnectionStatus;
using rollmere::HomeController;
using rollmere::RememberedTerminal;
using rollmere::RememberedTerminals;
using rollmere::SecretLookup;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using testing_support::runTask;

namespace {

// Stands in for the desktop's secret store; `failure` makes every call fail with that reason.
class MemorySecretStore : public rollmere::SecretStore
{
public:
    // Keyed by the terminal's address. Tests also fill and read it directly.
    std::map<QString, QString> secrets;
    QString failure;

    QCoro::Task<SecretLookup> read(QString account) override
    {
        // An account that is not in the map leaves the outcome at its default, which is neither
        // Found nor Unavailable: the card gives a different reason for a key never kept than for a
        // store that failed.
        SecretLookup result;
        if (!failure.isEmpty()) {
            result.outcome = SecretLookup::Outcome::Unavailable;
            result.error = failure;
        } else if (const auto found = secrets.find(account); found != secrets.end()) {
            result.outcome = SecretLookup::Outcome::Found;
            result.secret = found->second;
        }
        co_return result;
    }
    // Returns the reason for a failure; an empty string means the secret was kept.
    QCoro::Task<QString> write(QString account, QString secret) override
    {
        if (failure.isEmpty())
            secrets[account] = secret;
        // A copy: the member is no local to move from.
        co_return QString(failure);
    }
    QCoro::Task<> remove(QString account) override
    {
        // With a failure set the secret stays, and the caller is not told, since the task carries
        // no result.
        if (failure.isEmpty())
            secrets.erase(account);
        co_return;
    }
};

// The default key "0" is also what the fixture's connectTo() uses when a test passes none, so a
// plain connection to this simulator succeeds and one to a simulator with another key is refused.
vantrel::sim::SimulatorOptions terminal(const QString &commKey = QStringLiteral("0"))
{
    vantrel::sim::SimulatorOptions o;
    o.users = 6;
    o.punches = 30;
    o.commKey = commKey;
    return o;
}

class RememberedTerminalsTest : public ControllerFixture
{
protected:
    void SetUp() override
    {
        // A fatal failure here keeps the test body from running without a server.
        ASSERT_TRUE(server.start(qEnvironmentVariable("ROLLMERE_SERVER")))
            << server.errorText().toStdString();
    }

    QString preferences() const { return dir.filePath(QStringLiteral("preferences.ini")); }
    RememberedTerminals list() const
    {
        // Built anew from the file on each call, so a test sees what was really stored rather than
        // what a controller holds in memory.
        return RememberedTerminals(rollmere::Preferences::iniFile(preferences()));
    }

    // A null store is allowed and stands for a desktop without a secret store.
    rollmere::HomeControllerOptions withStore(std::shared_ptr<rollmere::SecretStore> secrets) const
    {
        rollmere::HomeControllerOptions o = options();
        o.secretStore = std::move(secrets);
        return o;
    }

    // The window closes and opens again on the same preferences: the stored base URL, then the
    // remembered terminals.
    HomeController &restart(rollmere::HomeControllerOptions o)
    {
        // The order matters: the old controller goes first, then the stops still under way are
        // waited for, and only then are the messages cleared, so that texts() speaks of the new
        // run alone.
        controller_.reset();
        runTask(vantrel::TerminalLink::finishStops());
        messages.clear();
        HomeController &c = controller(std::move(o));
        // Connected before anything is loaded, so that no finished attempt is missed.
        // finishedOrder is not cleared here; a test that restarts more than once empties it
        // itself.
        QObject::connect(&c, &HomeController::connectFinished,
                         [this](const QString &id, bool) { finishedOrder << id; });
        runTask(c.loadStoredSettings());
        // Runs until every attempt at start has come to a result, so a terminal that never answers
        // would hold this call up.
        runTask(c.connectRememberedTerminals());
        return c;
    }

    QStringList cardIds() const
    {
        QStringList ids;
        // Reads the existing controller directly, so one must have been created before.
        for (const rollmere::TerminalCardState &card : controller_->state().terminals)
            ids << card.id;
        return ids;
    }

    rollmere::testing::ServerProcess server;
    std::shared_ptr<MemorySecretStore> store = std::make_shared<MemorySecretStore>();
    QStringList finishedOrder;
};

} // namespace

TEST(RememberedTerminalsList, KeepsOrderOneEntryPerAddressAndSkipsWhatItCannotUse)
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("p.ini"));
    RememberedTerminals list(rollmere::Preferences::iniFile(file));
    EXPECT_TRUE(list.load().empty());
    // A setting that is missing counts as on, and by the end of this call it stands in the file.
    EXPECT_TRUE(list.connectAtStart());
    EXPECT_TRUE(QSettings(file, QSettings::IniFormat).contains(RememberedTerminals::connectAtStartKey))
        << "written, so an administrator finds it";

    list.remember({QStringLiteral("Gate"), QStringLiteral("127.0.0.1"), 4370, true});
    list.remember({QStringLiteral("Yard"), QStringLiteral("127.0.0.2"), 4371, false});
    // The same address as "Gate" with another name, port and transport: the entry is replaced
    // where it stands, so it stays ahead of "Yard" although it was remembered last.
    list.remember({QStringLiteral("Gate 2"), QStringLiteral("127.0.0.1"), 4372, false});
    EXPECT_THAT(
        list.load(),
        ElementsAre(RememberedTerminal{QStringLiteral("Gate 2"), QStringLiteral("127.0.0.1"), 4372, false},
                    RememberedTerminal{QStringLiteral("Yard"), QStringLiteral("127.0.0.2"), 4371, false}));
    // QSettings numbers array entries from 1 in the file, so terminals/2 is the second entry,
    // "Yard".
    EXPECT_EQ(QSettings(file, QSettings::IniFormat).value(QStringLiteral("terminals/2/transport")).toString(),
              QStringLiteral("udp"));

    // Entries written by hand: no address, a port out of range, an address listed twice.
    {
        QSettings raw(file, QSettings::IniFormat);
        // Without this, the name and transport of the earlier entries would remain beside the
        // values written below, and the first entry would read as "Gate 2" over UDP.
        raw.remove(RememberedTerminals::listKey);
        raw.beginWriteArray(RememberedTerminals::listKey, 5);
        const struct
        {
            const char *address;
            // Text rather than a number, so that a port such as "x" can be written.
            const char *port;
        } entries[] = {{" 127.0.0.3 ", "4370"},
                       {"", "4370"},
                       {"127.0.0.4", "70000"},
                       {"127.0.0.5", "x"},
                       {"127.0.0.3", "4371"}};
        for (int i = 0; i < 5; ++i) {
            raw.setArrayIndex(i);
            raw.setValue(QStringLiteral("address"), QString::fromLatin1(entries[i].address));
            raw.setValue(QStringLiteral("port"), QString::fromLatin1(entries[i].port));
        }
        raw.endArray();
    }
    EXPECT_THAT(list.load(), ElementsAre(RememberedTerminal{{}, QStringLiteral("127.0.0.3"), 4370, true}));
    list.forget(QStringLiteral("127.0.0.3"));
    EXPECT_TRUE(list.load().empty());
    QSettings(file, QSettings::IniFormat).setValue(RememberedTerminals::connectAtStartKey, false);
    EXPECT_FALSE(list.connectAtStart());
}

TEST_F(RememberedTerminalsTest, TerminalsComeBackAtStartInOrderOverTheirTransportWithTheirKeys)
{
    auto front = startSimulator(terminal());
    auto yard = startSimulator(terminal(QStringLiteral("4321")), QStringLiteral("127.0.0.2"));
    ASSERT_TRUE(front && yard);
    controller(withStore(store));
    saveBaseUrl(server.baseUrl());
    connectTo(front->port());
    // The false selects UDP, which the list must carry over to the next start together with the
    // key.
    connectTo(yard->port(), QStringLiteral("127.0.0.2"), false, QStringLiteral("4321"));
    ASSERT_TRUE(controller().state().terminal(QStringLiteral("127.0.0.2"))->connected());

    EXPECT_THAT(list().load(),
                ElementsAre(RememberedTerminal{QStringLiteral("Gate 127.0.0.1"), QStringLiteral("127.0.0.1"),
                                               front->port(), true},
                            RememberedTerminal{QStringLiteral("Gate 127.0.0.2"), QStringLiteral("127.0.0.2"),
                                               yard->port(), false}));
    // The key "0" is kept like any other, so the next start can tell a known key from one it has
    // to ask for.
    EXPECT_EQ(store->secrets,
              (std::map<QString, QString>{{QStringLiteral("127.0.0.1"), QStringLiteral("0")},
                                          {QStringLiteral("127.0.0.2"), QStringLiteral("4321")}}));
    // The preferences hold no key.
    QSettings stored(preferences(), QSettings::IniFormat);
    stored.beginGroup(RememberedTerminals::listKey);
    // Lists whatever keys the array holds, so a field added to the stored entries fails here until
    // it is allowed by name.
    for (const QString &key : stored.allKeys())
        EXPECT_THAT(key.toStdString(),
                    testing::AnyOf(testing::EndsWith("/name"), testing::EndsWith("/address"),
                                   testing::EndsWith("/port"), testing::EndsWith("/transport"),
                                   testing::Eq("size")));

    // From here on the request counts belong to the second run.
    front->clearReceived();
    yard->clearReceived();
    HomeController &c = restart(withStore(store));
    EXPECT_EQ(cardIds(), (QStringList{QStringLiteral("127.0.0.1"), QStringLiteral("127.0.0.2")}))
        << "the cards in the list's order";
    EXPECT_THAT(finishedOrder, testing::UnorderedElementsAreArray(cardIds()))
        << "both connected, in whatever order they answered";
    for (const rollmere::TerminalCardState &card : c.state().terminals)
        EXPECT_TRUE(card.connected()) << card.id.toStdString() << ": " << card.reasonText.toStdString();
    EXPECT_EQ(c.state().terminal(QStringLiteral("127.0.0.2"))->name, QStringLiteral("Gate 127.0.0.2"));
    EXPECT_FALSE(c.state().terminal(QStringLiteral("127.0.0.2"))->useTcp);
    EXPECT_EQ(yard->tcpConnectionCount(), 0) << "the UDP terminal is spoken to over UDP";
    EXPECT_GT(yard->requestCount(vantrel::cmdConnect), 0);
    EXPECT_THAT(texts(), Not(Contains("Please wait..")));
    // The form is the operator's: a start does not fill it.
    EXPECT_EQ(c.state().addressText, QStringLiteral("192.168.0.5"));
}

// A terminal that never answers holds up no other at start: both are tried at once, and the live
// one connects while the dead one still waits for its answer.
TEST_F(RememberedTerminalsTest, TerminalsAtStartAreTriedAtOnceSoADeadOneHoldsUpNoOther)
{
    // Takes every request and answers none.
    QUdpSocket dead;
    // Port 0 lets the system choose a free one. Nothing reads from this socket, so whatever
    // arrives stays pending, and that is the evidence looked at further down.
    ASSERT_TRUE(dead.bind(QHostAddress::LocalHost, 0));
    auto live = startSimulator(terminal(), QStringLiteral("127.0.0.2"));
    ASSERT_TRUE(live);
    controller(withStore(store));
    saveBaseUrl(server.baseUrl());
    // Written straight into the list, since a terminal that never answers could not get there by
    // connecting.
    list().remember({QStringLiteral("Dead"), QStringLiteral("127.0.0.1"), dead.localPort(), false});
    list().remember({QStringLiteral("Live"), QStringLiteral("127.0.0.2"), live->port(), true});
    // Both need a kept key; without one the card would ask for it and no attempt would be made.
    store->secrets = {{QStringLiteral("127.0.0.1"), QStringLiteral("0")},
                      {QStringLiteral("127.0.0.2"), QStringLiteral("0")}};
    // The steps of restart() by hand, because restart() waits for all attempts to finish and this
    // test has to look while one is still running.
    controller_.reset();
    runTask(vantrel::TerminalLink::finishStops());
    HomeController &c = controller(withStore(store));
    runTask(c.loadStoredSettings());

    // A QCoro task starts running when it is called, so the attempts go on while the event loop
    // turns below. The task is kept in order to be awaited at the end.
    QCoro::Task<> starting = c.connectRememberedTerminals();
    ASSERT_TRUE(waitUntil([&] {
        // The card may not exist yet when the condition is first checked.
        const rollmere::TerminalCardState *card = c.state().terminal(QStringLiteral("127.0.0.2"));
        return card && card->connected();
    }));
    const rollmere::TerminalConnection *first = c.sync().terminal(QStringLiteral("127.0.0.1"));
    ASSERT_NE(first, nullptr);
    EXPECT_TRUE(first->attemptRunning()) << "the first terminal is still waiting for its answer";
    EXPECT_EQ(first->status(), ConnectionStatus::Opening);
    EXPECT_TRUE(dead.hasPendingDatagrams()) << "and it was asked before the second connected";
    EXPECT_FALSE(c.state().isConnecting) << "the operator's Connect stays free meanwhile";
    // The shutdown comes first because it ends the attempt that is still waiting; the task can
    // then finish, and it must do so while the controller it works on still exists.
    runTask(c.shutdown(2s));
    runTask(std::move(starting));
}

TEST_F(RememberedTerminalsTest, TheSettingOffConnectsNothingAtStart)
{
    auto front = startSimulator(terminal());
    ASSERT_TRUE(front);
    controller(withStore(store));
    saveBaseUrl(server.baseUrl());
    connectTo(front->port());
    // The temporary QSettings writes the file when it is destroyed at the end of the statement,
    // before the restart reads it.
    QSettings(preferences(), QSettings::IniFormat).setValue(RememberedTerminals::connectAtStartKey, false);
    front->clearReceived();
    restart(withStore(store));
    EXPECT_TRUE(controller().state().terminals.empty());
    EXPECT_EQ(front->requestCount(vantrel::cmdConnect), 0);
    EXPECT_EQ(list().load().size(), 1u) << "still remembered";
}

TEST_F(RememberedTerminalsTest, WithoutAKeptKeyTheCardAsksForItAndTheTypedKeyConnects)
{
    // Not the default key, so a connection made without asking would be refused.
    auto front = startSimulator(terminal(QStringLiteral("73519")));
    ASSERT_TRUE(front);
    struct Case
    {
        const char *name;
        std::shared_ptr<MemorySecretStore> store;
        const char *why;
    };
    auto failing = std::make_shared<MemorySecretStore>();
    failing->failure = QStringLiteral("the secret service is locked");
    // Each case leaves the key unknown in its own way, and the card must name that way.
    const std::vector<Case> cases = {
        {"no secret store", nullptr, "The comm key could not be read (no secret store)"},
        {"a store that fails", failing, "The comm key could not be read (the secret service is locked)"},
        {"a store without the key", std::make_shared<MemorySecretStore>(), "The comm key was not kept."},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        // This first controller serves to store the base URL, so it needs no secrets.
        controller(withStore(nullptr));
        saveBaseUrl(server.baseUrl());
        // Remembered without a connection, so the list knows the terminal while the store has no
        // key for it.
        list().remember({QStringLiteral("Front"), QStringLiteral("127.0.0.1"), front->port(), true});
        front->clearReceived();
        HomeController &c = restart(withStore(k.store));
        ASSERT_EQ(cardIds(), QStringList{QStringLiteral("127.0.0.1")});
        const rollmere::TerminalCardState *card = c.state().terminal(QStringLiteral("127.0.0.1"));
        EXPECT_TRUE(card->needsCommKey);
        EXPECT_FALSE(card->connected());
        EXPECT_EQ(card->name, QStringLiteral("Front"));
        EXPECT_EQ(card->status, ConnectionStatus::Disconnected);
        EXPECT_THAT(card->reasonText.toStdString(), HasSubstr(k.why));
        EXPECT_THAT(card->reasonText.toStdString(), HasSubstr("Type it and press Reconnect."));
        // Nothing was sent: a start without a key does not try its luck with a default.
        EXPECT_EQ(front->requestCount(vantrel::cmdConnect), 0);

        // An empty key is answered with a message that names the terminal, and again no request
        // goes out.
        runTask(c.connectWithCommKey(QStringLiteral("127.0.0.1"), {}));
        EXPECT_THAT(texts(), Contains("Type the comm key of Front (127.0.0.1) on its card first."));
        EXPECT_EQ(front->requestCount(vantrel::cmdConnect), 0);

        c.requestReconnect(QStringLiteral("127.0.0.1"), QStringLiteral("73519"));
        // Exactly one: neither the start nor the press without a key may have reported a finished
        // attempt, or the count would pass 1 and the wait would time out.
        ASSERT_TRUE(waitUntil([&] { return finishedOrder.size() == 1; }, 30s));
        finishedOrder.clear();
        ASSERT_EQ(cardIds(), QStringList{QStringLiteral("127.0.0.1")})
            << "the terminal's card replaced the one that asked";
        // Looked up again, since the earlier pointer belonged to the card that has been replaced.
        card = c.state().terminal(QStringLiteral("127.0.0.1"));
        EXPECT_TRUE(card->connected());
        EXPECT_FALSE(card->needsCommKey);
        // The typed key connects in all three cases, but what follows differs. The working store
        // now holds it, the failing one leads to a message that the card will ask again, and
        // without a store there is nothing to look up.
        if (k.store && k.store->failure.isEmpty()) {
            EXPECT_EQ(k.store->secrets[QStringLiteral("127.0.0.1")], QStringLiteral("73519"));
        } else if (k.store) {
            EXPECT_THAT(texts(),
                        Contains("The comm key of 127.0.0.1 is not kept (the secret service is locked). "
                                 "Its card will ask for it at the next start."));
        }
        list().forget(QStringLiteral("127.0.0.1"));
    }
}

TEST_F(RememberedTerminalsTest, DisconnectForgetsTheTerminalAndItsKey)
{
    auto front = startSimulator(terminal());
    auto yard = startSimulator(terminal(), QStringLiteral("127.0.0.2"));
    ASSERT_TRUE(front && yard);
    controller(withStore(store));
    saveBaseUrl(server.baseUrl());
    connectTo(front->port());
    connectTo(yard->port(), QStringLiteral("127.0.0.2"));
    controller().requestDisconnect(QStringLiteral("127.0.0.1"));
    // The request returns before its work is done. Once the key has gone, the entry in the list
    // must have gone as well.
    ASSERT_TRUE(waitUntil([&] { return store->secrets.size() == 1; }));
    EXPECT_EQ(store->secrets.begin()->first, QStringLiteral("127.0.0.2"));
    ASSERT_EQ(list().load().size(), 1u);
    EXPECT_EQ(list().load().front().address, QStringLiteral("127.0.0.2"));

    // Edit stops every terminal but forgets none.
    controller().editBaseUrl();
    EXPECT_TRUE(controller().state().terminals.empty());
    EXPECT_EQ(list().load().size(), 1u);
    // Saved again, because the next start needs a stored base URL before it connects anything.
    saveBaseUrl(server.baseUrl());

    front->clearReceived();
    restart(withStore(store));
    EXPECT_EQ(cardIds(), QStringList{QStringLiteral("127.0.0.2")});
    // The simulator is still running and would have answered, so a count of 0 shows that the
    // controller did not try.
    EXPECT_EQ(front->requestCount(vantrel::cmdConnect), 0);
}

// A terminal switched off overnight: at start it keeps a card that tries again, and Reconnect tries
// at once once it is back.
TEST_F(RememberedTerminalsTest, AnUnreachableTerminalAtStartKeepsItsCardAndReconnectTriesAtOnce)
{
    // Borrows a free port from the system and gives it back, so that nothing listens there at
    // first and the simulator can take the same port later.
    QTcpServer reserve;
    ASSERT_TRUE(reserve.listen(QHostAddress::LocalHost));
    const quint16 port = reserve.serverPort();
    reserve.close();

    rollmere::HomeControllerOptions o = withStore(store);
    // A minute, so that the automatic retry cannot pass for the effect of the button: the wait at
    // the end lasts 20 s at most.
    o.terminals.retryFirst = 60s;
    controller(o);
    saveBaseUrl(server.baseUrl());
    list().remember({QStringLiteral("Canteen"), QStringLiteral("127.0.0.1"), port, true});
    store->secrets[QStringLiteral("127.0.0.1")] = QStringLiteral("0");
    HomeController &c = restart(o);
    ASSERT_EQ(cardIds(), QStringList{QStringLiteral("127.0.0.1")});
    const rollmere::TerminalCardState *card = c.state().terminal(QStringLiteral("127.0.0.1"));
    // An unreachable terminal goes on trying by itself, unlike one that lacks its key, whose card
    // stands at Disconnected.
    EXPECT_EQ(card->status, ConnectionStatus::Reconnecting);
    EXPECT_TRUE(card->nextAttempt.isValid());
    EXPECT_THAT(texts(), Not(Contains(testing::StartsWith("Connection failed"))));

    vantrel::sim::SimulatorOptions back = terminal();
    back.port = port;
    auto canteen = startSimulator(back);
    ASSERT_TRUE(canteen);
    c.requestReconnect(QStringLiteral("127.0.0.1"), {});
    // Well before the minute's pause: the press started the attempt.
    ASSERT_TRUE(waitUntil([&] { return c.state().terminal(QStringLiteral("127.0.0.1"))->connected(); }, 20s));
}

TEST_F(RememberedTerminalsTest, ReconnectOnARefusedCardUsesTheSameValuesOrTheKeyTypedOnIt)
{
    auto front = startSimulator(terminal(QStringLiteral("4321")));
    ASSERT_TRUE(front);
    controller(withStore(store));
    saveBaseUrl(server.baseUrl());
    // Sends the default key to a terminal that wants 4321, so it is refused; the card stays and
    // asks for the key.
    connectTo(front->port());
    const rollmere::TerminalCardState *card = controller().state().terminal(QStringLiteral("127.0.0.1"));
    ASSERT_NE(card, nullptr);
    EXPECT_EQ(card->status, ConnectionStatus::Disconnected);
    EXPECT_TRUE(card->needsCommKey);

    // The refused attempt has already sent connect requests, so the next one shows as a rise above
    // this count.
    const int connects = front->requestCount(vantrel::cmdConnect);
    controller().requestReconnect(QStringLiteral("127.0.0.1"), {});
    ASSERT_TRUE(waitUntil(
        [&] {
            // The count rises while the attempt is still under way; waiting for isConnecting to
            // fall as well makes sure that the answer has been dealt with.
            return front->requestCount(vantrel::cmdConnect) > connects && !controller().state().isConnecting;
        },
        20s));
    card = controller().state().terminal(QStringLiteral("127.0.0.1"));
    ASSERT_NE(card, nullptr) << "a refused Reconnect keeps its card";
    EXPECT_FALSE(card->connected());
    EXPECT_EQ(card->reason, rollmere::ConnectionReason::Refused);

    int finished = 0;
    // Declared after `finished` and so destroyed before it: the connection ends with this object,
    // and a late signal cannot reach a counter that is gone.
    QObject listener;
    QObject::connect(&controller(), &HomeController::connectFinished, &listener, [&] { ++finished; });
    controller().requestReconnect(QStringLiteral("127.0.0.1"), QStringLiteral("4321"));
    ASSERT_TRUE(waitUntil([&] { return finished == 1; }, 20s));
    ASSERT_TRUE(waitUntil(
        [&] {
            // The card is looked up on every check and may be missing for a moment while it is
            // being replaced.
            const auto *d = controller().state().terminal(QStringLiteral("127.0.0.1"));
            return d && d->connected();
        },
        20s));
    EXPECT_EQ(controller().state().terminal(QStringLiteral("127.0.0.1"))->port, front->port());
    // The key typed on the card is the one kept, so the next start will not be refused.
    EXPECT_EQ(store->secrets[QStringLiteral("127.0.0.1")], QStringLiteral("4321"));
}

TEST_F(RememberedTerminalsTest, AnAddressWithSpacesIsTheSameTerminal)
{
    auto front = startSimulator(terminal());
    ASSERT_TRUE(front);
    controller(withStore(store));
    saveBaseUrl(server.baseUrl());
    // A space before and a tab after. The card, the list and the secret store must all use the
    // trimmed address, or the next start would look for the key under another name.
    connectTo(front->port(), QStringLiteral(" 127.0.0.1\t"));
    EXPECT_EQ(cardIds(), QStringList{QStringLiteral("127.0.0.1")});
    EXPECT_EQ(list().load().front().address, QStringLiteral("127.0.0.1"));
    EXPECT_TRUE(store->secrets.count(QStringLiteral("127.0.0.1")));
    messages.clear();
    connectTo(front->port(), QStringLiteral("127.0.0.1"));
    EXPECT_THAT(texts(), ElementsAre("Device already connected."));
    // The messages are not cleared in between, so the second refusal stands after the first.
    connectTo(front->port(), QStringLiteral("  127.0.0.1"));
    EXPECT_THAT(texts(), ElementsAre("Device already connected.", "Device already connected."));
}

namespace {

// Private to its owner, as a token file must be.
QString writeFile(const QTemporaryDir &dir, const QString &name, const QByteArray &content)
{
    QFile file(dir.filePath(name));
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(content);
    // Owner read and write, mode 0600, whatever the umask of the test run is.
    file.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
    return file.fileName();
}

// A FIFO in place of the preferences file would hold QSettings, and the program with it, until
// something writes to it: the preferences refuse it without opening it, every value is its fallback,
// every write says why, and the window says it once at start with the file and the reason.
TEST_F(ControllerFixture, APreferencesFileThatIsAFifoIsRefusedWithoutWaiting)
{
    const QString fifo = dir.filePath(QStringLiteral("preferences.fifo"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const rollmere::Preferences preferences = rollmere::Preferences::iniFile(fifo);
    // One text for every path: problem(), both kinds of write and the message in the window are
    // compared with it.
    const std::string problem = "\"" + fifo.toStdString() + "\": it is a FIFO, not a regular file";
    EXPECT_EQ(preferences.problem().toStdString(), problem);
    // The 7 is the caller's own fallback, handed back because nothing can be read.
    EXPECT_EQ(preferences.value(QStringLiteral("defaultCommKey"), 7).toInt(), 7);
    EXPECT_FALSE(preferences.contains(QStringLiteral("defaultCommKey")));
    EXPECT_EQ(preferences.valueWrittenWhenMissing(QStringLiteral("connectTerminalsAtStart"), true), true);
    EXPECT_TRUE(preferences.records(QStringLiteral("terminals")).empty());
    EXPECT_EQ(preferences.setValue(QStringLiteral("defaultCommKey"), 1).toStdString(), problem);
    EXPECT_EQ(preferences.setRecords(QStringLiteral("terminals"), {}).toStdString(), problem);
    // A file that does not exist yet is no problem; it is the usual state before the first write.
    EXPECT_TRUE(
        rollmere::Preferences::iniFile(dir.filePath(QStringLiteral("missing.ini"))).problem().isEmpty());

    rollmere::HomeControllerOptions o = options();
    o.sync.preferences = preferences;
    HomeController &c = controller(o);
    c.attach();
    // The whole list is compared, so a second message of any kind would fail as well.
    EXPECT_EQ(texts(), std::vector<std::string>{"The preferences cannot be kept in " + problem +
                                                ". Nothing is remembered for the next start."});
    runTask(c.shutdown(1s));
}

} // namespace

TEST_F(ControllerFixture, TheTokenFileOfThePreferencesReachesAServerThatRequiresIt)
{
    // The line break at the end is not part of the token: the server and the window both read this
    // file and have to agree on its content.
    const QString tokenFile = writeFile(dir, QStringLiteral("token.txt"), "Tk-5a8e1c-window\n");
    rollmere::testing::ServerProcess server;
    ASSERT_TRUE(server.start(qEnvironmentVariable("ROLLMERE_SERVER"), QStringLiteral("demo"), 10s,
                             {QStringLiteral("--token-file"), tokenFile}))
        << server.errorText().toStdString();
    const QString preferences = dir.filePath(QStringLiteral("preferences.ini"));
    // The order matters, since the setting stays in the file once written: the first pass runs
    // without it and the second with it.
    for (const bool named : {false, true}) {
        SCOPED_TRACE(named ? "named" : "not named");
        if (named)
            // A relative name is taken from the preferences' folder.
            QSettings(preferences, QSettings::IniFormat)
                .setValue(rollmere::ServerAccessPreferences::apiTokenFileKey, QStringLiteral("token.txt"));
        const rollmere::ServerAccessPreferences access =
            rollmere::readServerAccessPreferences(rollmere::Preferences::iniFile(preferences));
        EXPECT_TRUE(access.problems.isEmpty()) << access.problems.join(QLatin1Char('\n')).toStdString();
        rollmere::HomeControllerOptions o = options();
        o.sync.server.access = access.access;
        HomeController &c = controller(o);
        c.setBaseUrlText(server.baseUrl());
        // Saving succeeds only if the server accepts the request, so the result must be false
        // without the token and true with it.
        EXPECT_EQ(runTask(c.saveBaseUrl()), named);
    }
}

TEST_F(ControllerFixture, TheCaFileOfThePreferencesTrustsAPrivateServer)
{
    QString error;
    const auto certificates = rollmere::testing::TestCertificates::make(dir.path(), error);
    ASSERT_TRUE(certificates) << error.toStdString();
    rollmere::testing::TlsTestServer server;
    ASSERT_TRUE(server.listen(certificates->loopback, error)) << error.toStdString();
    // The same good answer to every request, so a failed save can come only from the TLS
    // connection and not from the content.
    server.setAnswers([](const QByteArray &) {
        return rollmere::testing::FaultHttpServer::response(200, "OK", "application/json",
                                                            R"({"data":[{"id":7}]})");
    });
    const QString preferences = dir.filePath(QStringLiteral("preferences.ini"));
    // Without the setting first, then with it, as the file keeps what the second pass writes.
    for (const bool named : {false, true}) {
        SCOPED_TRACE(named ? "named" : "not named");
        if (named)
            QSettings(preferences, QSettings::IniFormat)
                .setValue(rollmere::ServerAccessPreferences::caFileKey, certificates->caFile);
        const rollmere::ServerAccessPreferences access =
            rollmere::readServerAccessPreferences(rollmere::Preferences::iniFile(preferences));
        EXPECT_TRUE(access.problems.isEmpty());
        rollmere::HomeControllerOptions o = options();
        o.sync.server.access = access.access;
        HomeController &c = controller(o);
        c.setBaseUrlText(server.baseUrl());
        // The certificate comes from a CA made for this test, which the system does not know: the
        // save fails until the preferences name that CA's file.
        EXPECT_EQ(runTask(c.saveBaseUrl()), named);
    }
}

TEST_F(ControllerFixture, AnUnusableAccessFileIsSaidOnceAtStartWithTheFileAndTheReason)
{
    const QString preferences = dir.filePath(QStringLiteral("preferences.ini"));
    // Present and readable, but with nothing on its first line, so the reason differs from that of
    // a missing file.
    const QString emptyToken = writeFile(dir, QStringLiteral("empty-token"), "\n");
    const QString notPem = writeFile(dir, QStringLiteral("ca.pem"), "not a certificate\n");
    const QString missing = dir.filePath(QStringLiteral("missing-token"));
    const struct
    {
        const char *name;
        QString tokenFile;
        QString caFile;
        // The messages expected in the window, in order: the one about the token comes before the
        // one about the CA.
        std::vector<std::string> said;
    } cases[] = {
        {"a token file that is not there",
         missing,
         {},
         {"No API token sent to the server: Cannot read \"" + missing.toStdString() +
          "\": No such file or directory"}},
        {"an empty token file and a CA file without a certificate",
         emptyToken,
         notPem,
         {"No API token sent to the server: No API token in \"" + emptyToken.toStdString() +
              "\": its first line is empty",
          "No extra CA trusted for the server: No certificate in \"" + notPem.toStdString() +
              "\": it holds no PEM block \"BEGIN CERTIFICATE\" that could be read"}},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.name);
        {
            // The block ends before the preferences are read, which writes both values out. Both
            // keys are set on every pass, so nothing is left over from the case before.
            QSettings stored(preferences, QSettings::IniFormat);
            stored.setValue(rollmere::ServerAccessPreferences::apiTokenFileKey, k.tokenFile);
            stored.setValue(rollmere::ServerAccessPreferences::caFileKey, k.caFile);
        }
        const rollmere::ServerAccessPreferences access =
            rollmere::readServerAccessPreferences(rollmere::Preferences::iniFile(preferences));
        // A file that cannot be used leaves its part of the access empty and adds a line to
        // `problems`; reading the preferences does not fail as a whole.
        EXPECT_TRUE(access.access.apiToken.isEmpty());
        EXPECT_TRUE(access.access.extraCaCertificates.isEmpty());
        rollmere::HomeControllerOptions o = options();
        o.startMessages = access.problems;
        // Both cases share one record of messages, and it is compared in full below.
        messages.clear();
        HomeController &c = controller(o);
        c.attach();
        // The window goes and comes back. The second attach() must not repeat the start messages,
        // and the exact comparison below would show it if it did.
        c.detach();
        c.attach();
        EXPECT_EQ(texts(), k.said);
        runTask(c.shutdown(1s));
    }
}
