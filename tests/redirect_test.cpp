#include <optional>
#include <string>

#include <QTemporaryDir>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/services/http_exchange.h"
#include "app/services/server_access.h"
#include "fault_http_server.h"
#include "task_runner.h"
#include "tls_test_server.h"

namespace rollmere {
namespace {

using testing::FaultHttpServer;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using testing_support::runTask;

constexpr char token[] = "tok-5c4b3a29-redirect";
const QByteArray submission = R"({"attendance_groups":[{"date":"2024-03-04"}]})";

HttpRequest requestTo(const QString &url, const QByteArray &method)
{
    HttpRequest request;
    request.method = method;
    request.url = QUrl(url);
    request.headers = {{"Accept", "application/json"}, {"Authorization", QByteArray("Bearer ") + token}};
    if (method == "POST") {
        request.headers.emplace_back("Content-Type", "application/json");
        request.body = submission;
    }
    return request;
}

QByteArray stored()
{
    return FaultHttpServer::response(200, "OK", "application/json", R"({"message":"stored"})");
}

struct RedirectCase
{
    int status;
    const char *method;
    bool sameOrigin;
    // Followed: the answer at the new place is the exchange's; else a transport failure.
    bool followed;
};

void PrintTo(const RedirectCase &c, std::ostream *out)
{
    *out << c.method << ' ' << c.status << (c.sameOrigin ? " same origin" : " other origin");
}

class RedirectTest : public ::testing::TestWithParam<RedirectCase>
{
protected:
    void SetUp() override
    {
        testing_support::ensureApp();
        ASSERT_TRUE(server.listen());
        ASSERT_TRUE(other.listen());
        other.setAnswers([](const FaultHttpServer::Request &) { return stored(); });
    }

    FaultHttpServer server;
    // Another origin on this machine: a second loopback port.
    FaultHttpServer other;
};

INSTANTIATE_TEST_SUITE_P(
    StatusMethodOrigin, RedirectTest,
    ::testing::Values(RedirectCase{301, "GET", true, true}, RedirectCase{302, "GET", true, true},
                      RedirectCase{303, "GET", true, true}, RedirectCase{307, "GET", true, true},
                      RedirectCase{308, "GET", true, true}, RedirectCase{301, "GET", false, false},
                      RedirectCase{302, "GET", false, false}, RedirectCase{303, "GET", false, false},
                      RedirectCase{307, "GET", false, false}, RedirectCase{308, "GET", false, false},
                      // 301, 302 and 303 would repeat a POST as a GET without its body.
                      RedirectCase{301, "POST", true, false}, RedirectCase{302, "POST", true, false},
                      RedirectCase{303, "POST", true, false}, RedirectCase{307, "POST", true, true},
                      RedirectCase{308, "POST", true, true}, RedirectCase{301, "POST", false, false},
                      RedirectCase{302, "POST", false, false}, RedirectCase{303, "POST", false, false},
                      RedirectCase{307, "POST", false, false}, RedirectCase{308, "POST", false, false}),
    [](const auto &info) {
        return std::string(info.param.method) + std::to_string(info.param.status) +
               (info.param.sameOrigin ? "SameOrigin" : "OtherOrigin");
    });

TEST_P(RedirectTest, OnlyTheSameOriginIsFollowedAndNothingLeavesForAnother)
{
    const RedirectCase &c = GetParam();
    const QString target = (c.sameOrigin ? server.baseUrl() : other.baseUrl()) + QStringLiteral("/moved");
    server.setAnswers([&](const FaultHttpServer::Request &request) {
        return request.target == "/api/start" ? FaultHttpServer::redirect(c.status, target.toUtf8())
                                              : stored();
    });
    const QString start = server.baseUrl() + QStringLiteral("/api/start");

    const HttpResult result = runTask(sendHttpRequest(requestTo(start, c.method)));

    EXPECT_THAT(other.requests(), IsEmpty());
    if (c.followed) {
        ASSERT_EQ(result.outcome, HttpResult::Outcome::Response) << result.errorText.toStdString();
        EXPECT_EQ(result.status, 200);
        EXPECT_EQ(result.body, R"({"message":"stored"})");
        ASSERT_EQ(server.requests().size(), 2u);
        const FaultHttpServer::Request &again = server.requests()[1];
        EXPECT_EQ(again.target, "/moved");
        EXPECT_EQ(again.method, QByteArray(c.method));
        EXPECT_EQ(again.body, c.method == std::string("POST") ? submission : QByteArray());
        EXPECT_EQ(again.headers.count("authorization") ? again.headers.at("authorization") : QByteArray(),
                  QByteArray("Bearer ") + token);
        return;
    }
    EXPECT_EQ(result.outcome, HttpResult::Outcome::TransportFailure);
    EXPECT_EQ(server.requests().size(), 1u);
    const std::string error = result.errorText.toStdString();
    EXPECT_THAT(error, HasSubstr(start.toStdString() + " answered " + std::to_string(c.status) + " to " +
                                 target.toStdString()));
    EXPECT_THAT(error, HasSubstr(c.sameOrigin ? "without its body" : "another origin"));
    EXPECT_THAT(error, Not(HasSubstr(token)));
}

// An origin is the scheme, the host as written and the port: each alone makes another, even when it
// names this very server.
TEST(RedirectOrigin, ASchemeHostOrPortOfItsOwnIsAnotherOrigin)
{
    testing_support::ensureApp();
    FaultHttpServer server;
    ASSERT_TRUE(server.listen());
    const QByteArray port = QByteArray::number(server.port());
    const struct
    {
        const char *name;
        QByteArray location;
        bool followed;
    } cases[] = {
        {"relative path", "/moved", true},
        {"relative to the folder", "moved", true},
        {"upper-case host and scheme", "HTTP://127.0.0.1:" + port + "/moved", true},
        {"host by another name", "http://localhost:" + port + "/moved", false},
        {"another loopback address", "http://127.0.0.2:" + port + "/moved", false},
        {"https on the same port", "https://127.0.0.1:" + port + "/moved", false},
        {"default port", "http://127.0.0.1/moved", false},
        {"another port, with a user and password",
         "http://someone:pa55@127.0.0.1:" + QByteArray::number(FaultHttpServer::closedPort()) + "/moved",
         false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::size_t before = server.requests().size();
        server.setAnswers([&](const FaultHttpServer::Request &request) {
            return request.target.endsWith("/start") ? FaultHttpServer::redirect(302, c.location) : stored();
        });
        const HttpResult result =
            runTask(sendHttpRequest(requestTo(server.baseUrl() + QStringLiteral("/api/start"), "GET")));
        EXPECT_EQ(result.outcome == HttpResult::Outcome::Response, c.followed)
            << result.errorText.toStdString();
        EXPECT_EQ(server.requests().size() - before, c.followed ? 2u : 1u);
        EXPECT_THAT(result.errorText.toStdString(), Not(HasSubstr("pa55")));
    }
}

// From an https server to another https server with a certificate the client trusts: the other is not
// even connected to.
TEST(RedirectOrigin, HttpsToAnotherHttpsServerIsNotFollowed)
{
    testing_support::ensureApp();
    QTemporaryDir folder;
    QString error;
    const std::optional<testing::TestCertificates> certificates =
        testing::TestCertificates::make(folder.path(), error);
    ASSERT_TRUE(certificates) << error.toStdString();
    testing::TlsTestServer server;
    testing::TlsTestServer other;
    ASSERT_TRUE(server.listen(certificates->loopback, error)) << error.toStdString();
    ASSERT_TRUE(other.listen(certificates->loopback, error)) << error.toStdString();
    const QString target = other.baseUrl() + QStringLiteral("/api/attendance-store");
    server.setAnswers([&](const QByteArray &) { return FaultHttpServer::redirect(308, target.toUtf8()); });
    other.setAnswers([](const QByteArray &) { return stored(); });
    HttpRequest request = requestTo(server.baseUrl() + QStringLiteral("/api/attendance-store"), "POST");
    request.extraCaCertificates = readCaFile(certificates->caFile, error).value_or(QList<QSslCertificate>{});
    ASSERT_FALSE(request.extraCaCertificates.isEmpty()) << error.toStdString();

    const HttpResult result = runTask(sendHttpRequest(request));

    EXPECT_EQ(result.outcome, HttpResult::Outcome::TransportFailure);
    EXPECT_THAT(result.errorText.toStdString(), HasSubstr("to " + target.toStdString()));
    EXPECT_EQ(server.requests().size(), 1u);
    EXPECT_THAT(other.requests(), IsEmpty());
    EXPECT_EQ(other.failedHandshakes(), 0);
}

} // namespace
} // namespace rollmere
