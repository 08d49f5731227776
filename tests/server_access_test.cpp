#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QFile>
#include <QTemporaryDir>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <qcoro/qcorotask.h>

#include "app/services/attendance_server_client.h"
#include "app/services/http_exchange.h"
#include "app/services/server_access.h"
#include "common/debug_log.h"
#include "fault_http_server.h"
#include "file_kinds.h"
#include "server_process.h"
#include "task_runner.h"
#include "tls_test_server.h"

namespace rollmere {
namespace {

using namespace std::chrono_literals;
using ::testing::Each;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using Json = nlohmann::ordered_json;
using testing::FaultHttpServer;
using testing::TestCertificates;
using testing::TlsTestServer;
using testing_support::runTask;

// Distinctive enough that finding it in a message or a log line can only mean that the token got
// there.
constexpr char token[] = "tok-9f8e7d6c5b4a-Rollmere";

// What a reply tells its caller in words: the reason phrase and the detail.
template <typename T> void collectTexts(const ServerReply<T> &reply, std::vector<std::string> &texts)
{
    for (const QString &text : {reply.reasonPhrase, reply.detail})
        if (!text.isEmpty())
            texts.push_back(text.toStdString());
}

// Every debug line written while it lives.
class LineRecorder
{
public:
    // The sink's callback writes to lines, so lines is declared first: it exists before the sink
    // is installed and outlives it.
    LineRecorder() : sink_([this](std::string_view line) { lines.emplace_back(line); }) {}
    std::vector<std::string> lines;

private:
    ScopedDebugLogSink sink_;
};

QString writeFile(const QTemporaryDir &dir, const QString &name, const QByteArray &content,
                  QFile::Permissions permissions = QFile::ReadOwner | QFile::WriteOwner)
{
    const QString path = dir.filePath(name);
    QFile file(path);
    if (file.open(QIODevice::WriteOnly))
        file.write(content);
    file.setPermissions(permissions);
    return path;
}

// --- the files ------------------------------------------------------------------------------------

TEST(ServerAccessFiles, TokenIsTheTrimmedFirstLineAndAnythingElseIsRefusedWithTheFileNamed)
{
    QTemporaryDir dir;
    const struct
    {
        const char *name;
        QByteArray content;
        std::optional<QByteArray> token;
        const char *reason;
    } cases[] = {
        {"plain", "abc.DEF-123_~+/=", "abc.DEF-123_~+/=", ""},
        {"newline_and_more_lines", "  abc123 \nsecond line\n", "abc123", ""},
        {"crlf", "abc123\r\n", "abc123", ""},
        // Some editors start a UTF-8 file with a byte order mark; it is not part of the token.
        {"byte_order_mark",
         "\xEF\xBB\xBF"
         "abc123\n",
         "abc123", ""},
        {"byte_order_mark_alone", "\xEF\xBB\xBF\n", std::nullopt, "first line is empty"},
        {"empty", "", std::nullopt, "first line is empty"},
        {"blank_first_line", " \t\nabc123\n", std::nullopt, "first line is empty"},
        {"inner_space", "abc 123\n", std::nullopt, "space or a control character"},
        {"control_character",
         "abc\x01"
         "123\n",
         std::nullopt, "space or a control character"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = writeFile(dir, QString::fromLatin1(c.name), c.content);
        QString error;
        const std::optional<QByteArray> read = readApiTokenFile(path, error);
        EXPECT_EQ(read, c.token);
        if (!c.token) {
            EXPECT_THAT(error.toStdString(), HasSubstr(path.toStdString()));
            EXPECT_THAT(error.toStdString(), HasSubstr(c.reason));
            EXPECT_THAT(error.toStdString(), Not(HasSubstr("abc")));
        }
    }
    for (const QString &path : {dir.filePath(QStringLiteral("missing")), dir.path()}) {
        QString error;
        EXPECT_EQ(readApiTokenFile(path, error), std::nullopt);
        EXPECT_THAT(error.toStdString(), HasSubstr("Cannot read \"" + path.toStdString() + "\": "));
    }
}

// A token is a secret and a CA file is trusted: only their owner may read or change them. Links are
// followed to what they name; what is not a regular file is refused without waiting for a writer (a
// FIFO would block an open for reading).
TEST(ServerAccessFiles, TokenAndCaFilesAreRefusedWhileGroupOrOthersMayReadOrChangeThem)
{
    QTemporaryDir dir;
    QTemporaryDir certificateFolder;
    QString error;
    const std::optional<testing::TestCertificates> certificates =
        TestCertificates::make(certificateFolder.path(), error);
    ASSERT_TRUE(certificates) << error.toStdString();
    QFile caFile(certificates->caFile);
    ASSERT_TRUE(caFile.open(QIODevice::ReadOnly));
    const QByteArray pem = caFile.readAll();

    for (const testing_support::FileKindCase &c : testing_support::fileKindCases) {
        SCOPED_TRACE(c.name);
        const QString tokenPath = testing_support::makeFile(
            dir, QStringLiteral("token-") + QLatin1String(c.name), c.kind, c.mode, token);
        const std::optional<QByteArray> read = readApiTokenFile(tokenPath, error);
        if (*c.privateRefusal == '\0') {
            EXPECT_EQ(read, QByteArray(token)) << error.toStdString();
        } else {
            EXPECT_EQ(read, std::nullopt);
            EXPECT_THAT(error.toStdString(), HasSubstr("Cannot read \"" + tokenPath.toStdString() + "\": "));
            EXPECT_THAT(error.toStdString(), HasSubstr(c.privateRefusal));
            EXPECT_THAT(error.toStdString(), Not(HasSubstr(token)));
        }
        const QString caPath = testing_support::makeFile(dir, QStringLiteral("ca-") + QLatin1String(c.name),
                                                         c.kind, c.mode, pem);
        const auto cas = readCaFile(caPath, error);
        if (*c.privateRefusal == '\0') {
            EXPECT_TRUE(cas && cas->size() == 1) << error.toStdString();
        } else {
            EXPECT_EQ(cas, std::nullopt);
            EXPECT_THAT(error.toStdString(), HasSubstr("Cannot read \"" + caPath.toStdString() + "\": "));
            EXPECT_THAT(error.toStdString(), HasSubstr(c.privateRefusal));
        }
    }
}

class TlsTest : public ::testing::Test
{
protected:
    // Runs once per suite. The parameterised suite derived from this class runs it again and
    // replaces the folders and certificates that the earlier suite left in these static members.
    static void SetUpTestSuite()
    {
        testing_support::ensureApp();
        folder_ = new QTemporaryDir;
        otherFolder_ = new QTemporaryDir;
        QString error;
        certificates_ = TestCertificates::make(folder_->path(), error);
        ASSERT_TRUE(certificates_) << error.toStdString();
        other_ = TestCertificates::make(otherFolder_->path(), error);
        ASSERT_TRUE(other_) << error.toStdString();
    }
    static void TearDownTestSuite()
    {
        // The certificate files go with their folders, so the paths still held in certificates_
        // and other_ are of no use until the next setup.
        delete folder_;
        delete otherFolder_;
    }

    void SetUp() override
    {
        // If making the certificates failed, the test body is skipped and never dereferences an
        // empty optional.
        ASSERT_TRUE(certificates_ && other_);
        server.setAnswers([](const QByteArray &) {
            return FaultHttpServer::response(200, "OK", "application/json",
                                             R"({"data":[{"id":7,"card_no":"C7"},{"id":8}]})");
        });
    }

    // A failed assertion here returns from this helper alone; the test is marked failed but goes
    // on.
    void listen(const testing::CertifiedKey &identity)
    {
        QString error;
        ASSERT_TRUE(server.listen(identity, error)) << error.toStdString();
    }

    static QList<QSslCertificate> caOf(const TestCertificates &certificates)
    {
        QString error;
        // A file that can't be read gives an empty list, which to the client looks the same as
        // being given no extra CA.
        return readCaFile(certificates.caFile, error).value_or(QList<QSslCertificate>{});
    }

    static inline QTemporaryDir *folder_ = nullptr;
    static inline QTemporaryDir *otherFolder_ = nullptr;
    static inline std::optional<TestCertificates> certificates_;
    static inline std::optional<TestCertificates> other_;

    TlsTestServer server;
};

// A count of 0 stands for a refusal. Text around the PEM blocks is passed over, and two blocks
// give two certificates. The der case is the same certificate in binary form, so it shows that the
// format is refused, not the content.
TEST_F(TlsTest, CaFileGivesEveryCertificateAndRefusesWhatHoldsNone)
{
    QTemporaryDir dir;
    QFile ca(certificates_->caFile);
    ASSERT_TRUE(ca.open(QIODevice::ReadOnly));
    const QByteArray pem = ca.readAll();
    QFile otherCa(other_->caFile);
    ASSERT_TRUE(otherCa.open(QIODevice::ReadOnly));
    const QByteArray otherPem = otherCa.readAll();

    const struct
    {
        const char *name;
        QByteArray content;
        int count;
        const char *reason;
    } cases[] = {
        {"one", pem, 1, ""},
        {"two_with_text_around", "# private CAs\n" + pem + "\n" + otherPem + "trailing words\n", 2, ""},
        {"empty", "", 0, "holds no PEM block"},
        {"not_pem", "certificate: yes\n", 0, "holds no PEM block"},
        {"der", QSslCertificate(pem).toDer(), 0, "holds no PEM block"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = writeFile(dir, QString::fromLatin1(c.name), c.content);
        QString error;
        const auto read = readCaFile(path, error);
        if (c.count == 0) {
            EXPECT_EQ(read, std::nullopt);
            EXPECT_THAT(error.toStdString(), HasSubstr("\"" + path.toStdString() + "\""));
            EXPECT_THAT(error.toStdString(), HasSubstr(c.reason));
        } else {
            ASSERT_TRUE(read);
            EXPECT_EQ(read->size(), c.count);
        }
    }
    QString error;
    EXPECT_EQ(readCaFile(dir.filePath(QStringLiteral("missing.pem")), error), std::nullopt);
    EXPECT_THAT(error.toStdString(), HasSubstr("missing.pem\": "));
}

// --- TLS ------------------------------------------------------------------------------------------

TEST_F(TlsTest, ExtraCasAreTrustedBesideTheSystemsStoreNotInsteadOfIt)
{
    // Without any system CA the check below would pass even if the system's store had been
    // dropped.
    const QList<QSslCertificate> system = QSslConfiguration::systemCaCertificates();
    ASSERT_FALSE(system.isEmpty()) << "no CA in the system's trust store (package ca-certificates)";
    // Both CAs are passed, so a configuration that keeps just one of them fails too.
    const QList<QSslCertificate> extra = caOf(*certificates_) + caOf(*other_);

    const QList<QSslCertificate> trusted = tlsConfigurationTrusting(extra).caCertificates();

    for (const QSslCertificate &certificate : system + extra)
        EXPECT_TRUE(trusted.contains(certificate)) << certificate.subjectDisplayName().toStdString();
}

TEST_F(TlsTest, WithItsCaGivenTheCheckAndTheUsersRequestSucceed)
{
    listen(certificates_->loopback);
    const AttendanceServerClient client(ApiTimeouts{5s, 5s}, ServerAccess{token, caOf(*certificates_), {}});

    EXPECT_TRUE(baseUrlAccepted(runTask(client.checkBaseUrl(server.baseUrl()))));
    const UsersReply users = runTask(client.fetchUsers(server.baseUrl()));
    ASSERT_TRUE(users.answered());
    ASSERT_EQ(users.data->size(), 1u);
    EXPECT_EQ((*users.data)[0].id, 7);
    ASSERT_EQ(server.requests().size(), 2u);
    for (const TlsTestServer::Request &request : server.requests())
        EXPECT_EQ(request.headers.at("authorization"), QByteArray("Bearer ") + token);
}

// These texts must match the TLS layer's error strings, since the tests look for them inside the
// messages shown.
constexpr char unknownIssuer[] =
    "The issuer certificate of a locally looked up certificate could not be found";
constexpr char otherHost[] = "The host name did not match any of the valid hosts for this certificate";

struct RefusedCase
{
    const char *name;
    // The server's certificate: for 127.0.0.1, for another name, or for another name with 127.0.0.1
    // as its common name.
    enum { Loopback, OtherName, LoopbackInCommonNameOnly } certificate;
    // Given to the client: the server's CA, another CA, or none.
    enum { None, ItsCa, OtherCa } extra;
    std::vector<const char *> reasons;
};

// Found by the test library when it prints a parameter; without it a failure would show the raw
// bytes of the struct.
void PrintTo(const RefusedCase &c, std::ostream *out)
{
    *out << c.name;
}

class TlsRefusedTest : public TlsTest, public ::testing::WithParamInterface<RefusedCase>
{
};

INSTANTIATE_TEST_SUITE_P(
    Certificates, TlsRefusedTest,
    ::testing::Values(
        RefusedCase{"system_store_alone", RefusedCase::Loopback, RefusedCase::None, {unknownIssuer}},
        RefusedCase{"another_ca", RefusedCase::Loopback, RefusedCase::OtherCa, {unknownIssuer}},
        RefusedCase{"its_ca_but_another_name", RefusedCase::OtherName, RefusedCase::ItsCa, {otherHost}},
        RefusedCase{"unknown_ca_and_another_name",
                    RefusedCase::OtherName,
                    RefusedCase::None,
                    {unknownIssuer, otherHost}},
        // Where a certificate has subject alternative names, they alone name its hosts.
        RefusedCase{"its_ca_and_the_host_in_the_common_name_alone",
                    RefusedCase::LoopbackInCommonNameOnly,
                    RefusedCase::ItsCa,
                    {otherHost, "DNS:elsewhere.invalid"}}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(TlsTest, ACertificateWithSubjectAlternativeNamesIsForTheHostsTheyNameAlone)
{
    QString error;
    const std::optional<testing::CertifiedKey> identity =
        certificates_->sign(QStringLiteral("names"),
                            "DNS:*.example.test, DNS:gate.example.test, DNS:*.test, IP:127.0.0.1", error);
    ASSERT_TRUE(identity) << error.toStdString();
    QFile file(identity->certificateFile);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QSslCertificate certificate(file.readAll(), QSsl::Pem);
    ASSERT_FALSE(certificate.isNull());
    const struct
    {
        const char *host;
        bool named;
    } cases[] = {
        {"gate.example.test", true},
        {"Gate.Example.Test.", true},
        {"door.example.test", true},
        {"a.door.example.test", false},
        {"example.test", false},
        {"other.test", false},
        {"127.0.0.1", true},
        {"127.0.0.2", false},
        {"names", false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(certificateNamesHost(certificate, QString::fromLatin1(c.host)), c.named) << c.host;
}

// Only subject alternative names name a host: a certificate without them names none, though its
// common name is the host and its CA is trusted. It is refused before the request (and its token)
// is sent.
TEST_F(TlsTest, ACertificateWithoutSubjectAlternativeNamesNamesNoHost)
{
    for (const char *commonName : {"127.0.0.1", "gate.example.test"}) {
        SCOPED_TRACE(commonName);
        QString error;
        const std::optional<testing::CertifiedKey> identity =
            certificates_->sign(QString::fromLatin1(commonName), {}, error);
        ASSERT_TRUE(identity) << error.toStdString();
        QFile file(identity->certificateFile);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QSslCertificate certificate(file.readAll(), QSsl::Pem);
        ASSERT_FALSE(certificate.isNull());
        ASSERT_TRUE(certificate.subjectAlternativeNames().isEmpty());
        EXPECT_FALSE(certificateNamesHost(certificate, QString::fromLatin1(commonName)));
    }

    QString error;
    const std::optional<testing::CertifiedKey> loopback =
        certificates_->sign(QStringLiteral("127.0.0.1"), {}, error);
    ASSERT_TRUE(loopback) << error.toStdString();
    listen(*loopback);
    const AttendanceServerClient client(ApiTimeouts{5s, 5s}, ServerAccess{token, caOf(*certificates_), {}});
    const UsersReply check = runTask(client.checkBaseUrl(server.baseUrl()));
    EXPECT_FALSE(baseUrlAccepted(check));
    EXPECT_EQ(check.end, RequestEnd::Unreachable);
    EXPECT_THAT(check.detail.toStdString(),
                HasSubstr("SSL handshake failed: The host name did not match any of the valid hosts for this "
                          "certificate (it has no subject alternative names; a host in its common name alone "
                          "does not count)"));
    EXPECT_THAT(server.requests(), IsEmpty());
}

TEST_P(TlsRefusedTest, TheHandshakeFailsAndEveryReasonIsShownWithTheUrl)
{
    const RefusedCase &c = GetParam();
    listen(c.certificate == RefusedCase::Loopback    ? certificates_->loopback
           : c.certificate == RefusedCase::OtherName ? certificates_->otherName
                                                     : certificates_->loopbackInCommonNameOnly);
    const QList<QSslCertificate> extra = c.extra == RefusedCase::ItsCa     ? caOf(*certificates_)
                                         : c.extra == RefusedCase::OtherCa ? caOf(*other_)
                                                                           : QList<QSslCertificate>{};
    const AttendanceServerClient client(ApiTimeouts{5s, 5s}, ServerAccess{token, extra, {}});
    const QString users = server.baseUrl() + QStringLiteral("/api/users");

    LineRecorder log;
    const UsersReply check = runTask(client.checkBaseUrl(server.baseUrl()));
    const UsersReply fetched = runTask(client.fetchUsers(server.baseUrl()));
    const SettingsReply settings = runTask(client.fetchSettings(server.baseUrl()));
    EXPECT_FALSE(baseUrlAccepted(check));
    std::vector<std::string> texts;
    for (const RequestFailure &failure : {check.failure(), fetched.failure(), settings.failure()}) {
        EXPECT_EQ(failure.end, RequestEnd::Unreachable);
        texts.push_back(failure.detail.toStdString());
    }
    for (const std::string &text : texts) {
        EXPECT_THAT(text, HasSubstr("SSL handshake failed"));
        for (const char *reason : c.reasons)
            EXPECT_THAT(text, HasSubstr(reason));
    }
    EXPECT_THAT(texts[0], HasSubstr("uri=" + users.toStdString()));
    ASSERT_EQ(log.lines.size(), 3u);
    EXPECT_EQ(log.lines[0], "getUserListFromAPIMethod ❌ Client error: " + texts[0]);
    EXPECT_EQ(log.lines[2], "getAttendanceSettings ❌ Client error: " + texts[2]);
    EXPECT_THAT(log.lines, Each(Not(HasSubstr(token))));
    // The handshake failed before any request was sent.
    EXPECT_THAT(server.requests(), IsEmpty());
}

// --- the token ------------------------------------------------------------------------------------

QByteArray answerFor(const FaultHttpServer::Request &request, bool failing)
{
    if (failing)
        return FaultHttpServer::response(500, "Internal Server Error", "application/json",
                                         R"({"message":"no"})");
    // Compared by prefix because the page number follows the path in the request; the settings
    // path below must match exactly.
    if (request.target.startsWith("/api/attendance-list"))
        return FaultHttpServer::response(200, "OK", "application/json",
                                         R"({"data":{"current_page":1,"data":[],"last_page":1}})");
    if (request.target == "/api/attendance-setting")
        return FaultHttpServer::response(200, "OK", "application/json", R"({"data":[{"id":1}]})");
    return FaultHttpServer::response(200, "OK", "application/json", R"({"message":"ok","data":[]})");
}

// Runs every operation against `baseUrl`: eight requests. Returns what the replies say in words.
std::vector<std::string> runEveryOperation(const AttendanceServerClient &client, const QString &baseUrl)
{
    const std::vector<Json> groups{Json{{"date", "2024-03-04"}, {"attendance", Json::object()}}};
    std::vector<std::string> texts;
    collectTexts(runTask(client.fetchUsers(baseUrl)), texts);
    collectTexts(runTask(client.fetchSettings(baseUrl)), texts);
    collectTexts(runTask(client.fetchSettings(baseUrl)), texts);
    collectTexts(runTask(client.postAttendance(baseUrl, submissionBody(groups))), texts);
    collectTexts(runTask(client.postAttendance(baseUrl, submissionBody({}))), texts);
    collectTexts(runTask(client.postAttendance(baseUrl, R"({"attendance_groups":[]})")), texts);
    collectTexts(runTask(client.fetchAttendancePage(baseUrl, 2)), texts);
    collectTexts(runTask(client.checkBaseUrl(baseUrl)), texts);
    return texts;
}

TEST(ServerAccessToken, EveryOperationSendsTheTokenAndNoLineOrMessageHoldsIt)
{
    testing_support::ensureApp();
    for (const bool failing : {false, true}) {
        SCOPED_TRACE(failing ? "server errors" : "answers");
        FaultHttpServer server;
        ASSERT_TRUE(server.listen());
        server.setAnswers(
            [failing](const FaultHttpServer::Request &request) { return answerFor(request, failing); });
        LineRecorder log;
        const AttendanceServerClient client(ApiTimeouts{5s, 5s}, ServerAccess{token, {}, {}});

        std::vector<std::string> texts = runEveryOperation(client, server.baseUrl());
        // A server that is gone: the transport failures' texts too.
        const std::vector<std::string> gone = runEveryOperation(
            client, QStringLiteral("http://127.0.0.1:") + QString::number(FaultHttpServer::closedPort()));
        texts.insert(texts.end(), gone.begin(), gone.end());

        ASSERT_EQ(server.requests().size(), 8u);
        for (const FaultHttpServer::Request &request : server.requests()) {
            SCOPED_TRACE(request.target.toStdString());
            ASSERT_EQ(request.headers.count("authorization"), 1u);
            EXPECT_EQ(request.headers.at("authorization"), QByteArray("Bearer ") + token);
            EXPECT_THAT(request.target.toStdString(), Not(HasSubstr(token)));
        }
        EXPECT_THAT(log.lines, Not(IsEmpty()));
        EXPECT_THAT(texts, Not(IsEmpty()));
        EXPECT_THAT(log.lines, Each(Not(HasSubstr(token))));
        EXPECT_THAT(texts, Each(Not(HasSubstr(token))));
    }
}

// A user and password written into the base URL are never printed: not in a uri= text, a debug
// line or a message, whether the server answers, fails, is gone, never answers, or the URL does not
// parse.
TEST(ServerAccessUrl, NoLineOrMessageHoldsTheUserOrPasswordOfTheBaseUrl)
{
    testing_support::ensureApp();
    const auto withUser = [](const QString &baseUrl) {
        return QString(baseUrl).replace(QStringLiteral("://"), QStringLiteral("://clerk:pa55w0rd@"));
    };
    FaultHttpServer answering;
    ASSERT_TRUE(answering.listen());
    answering.setAnswers([](const FaultHttpServer::Request &request) { return answerFor(request, false); });
    FaultHttpServer failing;
    ASSERT_TRUE(failing.listen());
    failing.setAnswers([](const FaultHttpServer::Request &request) { return answerFor(request, true); });
    FaultHttpServer silent;
    ASSERT_TRUE(silent.listen());
    silent.setSilent();
    // "127.0.0.1:PORT" of the failing server, for the spellings a person may get wrong.
    const QString failingAddress = QString(failing.baseUrl()).remove(QStringLiteral("http://"));
    const QString baseUrls[] = {
        withUser(answering.baseUrl()),
        withUser(failing.baseUrl()),
        withUser(silent.baseUrl()),
        withUser(QStringLiteral("http://127.0.0.1:") + QString::number(FaultHttpServer::closedPort())),
        QStringLiteral("http://clerk:pa55w0rd@127.0.0.1:99999"),
        QStringLiteral("http://clerk:pa55w0rd@exa mple"),
        // Without a scheme Qt sees none of it as user info: "clerk" is the scheme, the rest a path.
        QStringLiteral("clerk:pa55w0rd@") + failingAddress,
        QStringLiteral("clerk:pa55w0rd@127.0.0.1"),
        QStringLiteral("//clerk:pa55w0rd@") + failingAddress,
        QStringLiteral("http:/clerk:pa55w0rd@") + failingAddress,
        QStringLiteral("http:///clerk:pa55w0rd@") + failingAddress,
        QStringLiteral("http:clerk:pa55w0rd@") + failingAddress,
        QStringLiteral("HTTP://clerk:pa55w0rd@") + failingAddress,
        QStringLiteral("ftp://clerk:pa55w0rd@") + failingAddress,
    };
    for (const QString &baseUrl : baseUrls) {
        SCOPED_TRACE(baseUrl.toStdString());
        LineRecorder log;
        const std::vector<std::string> texts = runEveryOperation(
            AttendanceServerClient(ApiTimeouts{300ms, 300ms}, ServerAccess{token, {}, {}}), baseUrl);
        EXPECT_THAT(log.lines, Not(IsEmpty()));
        for (const char *secret : {"pa55w0rd", "clerk"}) {
            EXPECT_THAT(log.lines, Each(Not(HasSubstr(secret))));
            EXPECT_THAT(texts, Each(Not(HasSubstr(secret))));
        }
    }
    EXPECT_EQ(answering.requests().size(), 8u);
}

TEST(ServerAccessToken, WithoutATokenNoRequestCarriesAnAuthorizationHeader)
{
    testing_support::ensureApp();
    FaultHttpServer server;
    ASSERT_TRUE(server.listen());
    server.setAnswers([](const FaultHttpServer::Request &request) { return answerFor(request, false); });

    runEveryOperation(AttendanceServerClient(ApiTimeouts{5s, 5s}), server.baseUrl());

    ASSERT_EQ(server.requests().size(), 8u);
    for (const FaultHttpServer::Request &request : server.requests())
        EXPECT_EQ(request.headers.count("authorization"), 0u) << request.target.toStdString();
}

TEST(ServerAccessToken, TheReferenceServerWithATokenFileServesOnlyTheToken)
{
    const char *program = std::getenv("ROLLMERE_SERVER");
    if (program == nullptr || *program == '\0')
        GTEST_SKIP() << "ROLLMERE_SERVER names no reference server";
    testing_support::ensureApp();
    QTemporaryDir dir;
    const QString tokenFile = writeFile(dir, QStringLiteral("token"), QByteArray(token) + "\n");
    testing::ServerProcess server;
    ASSERT_TRUE(server.start(QString::fromLocal8Bit(program), QStringLiteral("demo"), 10s,
                             {QStringLiteral("--token-file"), tokenFile}))
        << server.errorText().toStdString();

    const struct
    {
        const char *name;
        QByteArray token;
        bool accepted;
        std::size_t users;
    } cases[] = {
        {"no token", {}, false, 0},
        {"another token", "tok-9f8e7d6c5b4a-Rollmerf", false, 0},
        {"the token", token, true, 10},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const AttendanceServerClient client(ApiTimeouts{10s, 10s}, ServerAccess{c.token, {}, {}});
        const UsersReply check = runTask(client.checkBaseUrl(server.baseUrl()));
        EXPECT_EQ(baseUrlAccepted(check), c.accepted);
        const UsersReply users = runTask(client.fetchUsers(server.baseUrl()));
        EXPECT_EQ(users.data ? users.data->size() : 0u, c.users);
        const StoreReply stored =
            runTask(client.postAttendance(server.baseUrl(), R"({"attendance_groups":[]})"));
        EXPECT_EQ(stored.status, c.accepted ? 200 : 401);
        if (!c.accepted) {
            EXPECT_EQ(users.end, RequestEnd::OtherStatus);
            EXPECT_EQ(users.reasonPhrase, QStringLiteral("Unauthorized"));
        }
    }
}

} // namespace
} // namespace rollmere
