#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include "raw_client.h"
#include "running_server.h"
#include "server/attendance_server.h"
#include "server/attendance_store.h"
#include "server/demo_seed.h"
#include "server_program.h"

namespace {

using namespace rollmere::server;
using server_testing::RawClient;
using server_testing::RunningServer;
using server_testing::statusOf;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testing::HasSubstr;
using testing::Not;
using testing::StartsWith;

// Frames data as an HTTP chunked body, with each size in hexadecimal and a zero chunk at the end.
// For example, "hello" with chunkSize 3 becomes "3\r\nhel\r\n2\r\nlo\r\n0\r\n\r\n". The chunk size
// must be above zero, or the loop would not advance.
std::string chunked(const std::string &data, std::size_t chunkSize)
{
    std::string out;
    for (std::size_t at = 0; at < data.size(); at += chunkSize) {
        const std::string piece = data.substr(at, chunkSize);
        char size[32];
        std::snprintf(size, sizeof size, "%zx\r\n", piece.size());
        out += size + piece + "\r\n";
    }
    return out + "0\r\n\r\n";
}

// `zeros` zero bytes in the given zlib format (16 + 15 bits: gzip; 15: zlib "deflate").
std::string compressedZeros(std::size_t zeros, int windowBits)
{
    z_stream z{};
    deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, windowBits, 9, Z_DEFAULT_STRATEGY);
    // One block of 1 MiB is fed again and again, so even a gigabyte of input never exists in
    // memory. The const_cast is only for zlib's pointer type; deflate reads its input and doesn't
    // write to it.
    const std::string block(1 << 20, '\0');
    std::string out;
    char buffer[64 * 1024];
    for (std::size_t left = zeros; left > 0 || z.avail_in > 0;) {
        if (z.avail_in == 0) {
            const std::size_t take = std::min(left, block.size());
            z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(block.data()));
            z.avail_in = static_cast<uInt>(take);
            left -= take;
        }
        z.next_out = reinterpret_cast<Bytef *>(buffer);
        z.avail_out = sizeof buffer;
        deflate(&z, Z_NO_FLUSH);
        out.append(buffer, sizeof buffer - z.avail_out);
    }
    // Input that is fully consumed may still have output pending inside zlib. Z_FINISH is repeated
    // with a fresh buffer until Z_STREAM_END, because without the end of the stream and its
    // checksum the result would be a truncated body.
    int result = Z_OK;
    while (result != Z_STREAM_END) {
        z.next_out = reinterpret_cast<Bytef *>(buffer);
        z.avail_out = sizeof buffer;
        result = deflate(&z, Z_FINISH);
        out.append(buffer, sizeof buffer - z.avail_out);
    }
    deflateEnd(&z);
    return out;
}

// A body the server stores, used for the 200 cases and also under broken framing headers, so that
// a refusal there comes from the framing and not from the JSON. The adjacent literals join into
// one line without breaks.
const std::string validBody =
    R"({"attendance_groups":[{"date":"2024-03-04","user_type":3,"shift":0,)"
    R"("department_id":1,"session_id":1,"semester_id":1,"attendance":{"1001":)"
    R"({"status":1,"check_in":"08:00","check_out":"14:00","card_no":"c"}},"remark":null}]})";

// Each header passed in must end with its own "\r\n", as the blank line is added right after them.
// No length is worked out here: the caller states the framing, which lets a test declare a body
// that differs from the one sent.
std::string post(const std::string &headers, const std::string &body)
{
    return "POST /api/attendance-store HTTP/1.1\r\nHost: 127.0.0.1\r\n" + headers + "\r\n" + body;
}

// A request that must be answered at once, even right after a hostile one.
bool usersAnswer(int port)
{
    // "Connection: close" lets readAnswer return when the server closes instead of after the full
    // 5 s. No answer within that time gives status 0 and so false.
    RawClient client(port);
    client.send("GET /api/users HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
    return statusOf(client.readAnswer(5s)) == 200;
}

// One request with the final status it must get and a text that must occur somewhere in the raw
// answer. As the text is sought before interim answers are stripped, a case can expect both status
// 200 and "100 Continue".
struct HostileCase
{
    const char *name;
    std::string request;
    int status;
    const char *message;
};

// Keeps the over-limit bodies small: four times this is 256 KiB. The header cases spell out their
// own 64 * 1024 and don't follow this constant.
constexpr std::size_t smallBodyLimit = 64 * 1024;

// A users request whose request line and headers come to exactly `total` bytes, in header lines
// short enough for any HTTP parser.
std::string usersRequestOfSize(std::size_t total)
{
    // The 2 added to the sizes below stands for the blank line at the end. The head is 61 bytes,
    // so a total of 65536 leaves 65473 to pad: 65 lines of 1000 bytes and one of 473. The total
    // must leave room for at least one 10-byte line, since the short-remainder branch needs an
    // earlier line to lengthen.
    const std::string head = "GET /api/users HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n";
    std::string pad;
    while (head.size() + pad.size() + 2 < total) {
        const std::size_t left = total - head.size() - pad.size() - 2;
        const std::size_t line = std::min<std::size_t>(1000, left);
        // "X-Pad: " and "\r\n" need 9 bytes; a last line too short for them goes on the one before.
        if (line < 10) {
            pad.insert(pad.size() - 2, left, 'a');
            break;
        }
        pad += "X-Pad: " + std::string(line - 9, 'a') + "\r\n";
    }
    return head + pad + "\r\n";
}

// A chunked body whose first chunk-size line (its CR included, not its LF) is `length` bytes long.
std::string chunkedWithSizeLine(const std::string &data, std::size_t length)
{
    // The padding goes into a chunk extension after ";x=", which leaves the chunk size itself
    // valid. The -1 below counts the CR, so the LF lands at index `length`. The length must exceed
    // the size and ";x=" together, or the subtraction wraps around.
    char size[32];
    std::snprintf(size, sizeof size, "%zx;x=", data.size());
    std::string line = size;
    line += std::string(length - line.size() - 1, 'a');
    return line + "\r\n" + data + "\r\n0\r\n\r\n";
}

TEST(ServerHostileInput, OversizedEncodedAndMalformedRequestsAreRefused)
{
    const std::string overLimit(4 * smallBodyLimit, ' ');
    // The boundary cases below mean something only if the builders hit their sizes exactly, so
    // both are checked before a server is started.
    ASSERT_EQ(usersRequestOfSize(64 * 1024).size(), 64u * 1024);
    const std::string sizeLine = chunkedWithSizeLine(validBody, 8 * 1024);
    ASSERT_EQ(sizeLine.find('\n'), 8u * 1024);
    const std::string gzipBomb = compressedZeros(64 << 20, 16 + 15);
    const std::vector<HostileCase> cases = {
        {"chunked body within the limit",
         post("Connection: close\r\nTransfer-Encoding: chunked\r\n", chunked(validBody, 7)), 200, "stored"},
        {"chunked body over the limit", post("Transfer-Encoding: chunked\r\n", chunked(overLimit, 4096)), 413,
         "Payload Too Large"},
        {"declared length over the limit",
         post("Content-Length: " + std::to_string(overLimit.size()) + "\r\n", overLimit), 413,
         "Payload Too Large"},
        {"declared length over the limit, waiting for 100 Continue",
         post("Expect: 100-continue\r\nContent-Length: " + std::to_string(overLimit.size()) + "\r\n", ""),
         413, "Payload Too Large"},
        {"waiting for 100 Continue",
         post("Connection: close\r\nExpect: 100-continue\r\nContent-Length: " +
                  std::to_string(validBody.size()) + "\r\n",
              validBody),
         200, "HTTP/1.1 100 Continue"},
        {"gzip body",
         post("Content-Encoding: gzip\r\nContent-Length: " + std::to_string(gzipBomb.size()) + "\r\n",
              gzipBomb),
         415, "Content-Encoding \\\"gzip\\\" is not accepted"},
        {"chunked deflate body",
         post("Content-Encoding: deflate\r\nTransfer-Encoding: chunked\r\n",
              chunked(compressedZeros(1 << 20, 15), 1000)),
         415, "not accepted"},
        {"other transfer coding", post("Transfer-Encoding: gzip, chunked\r\n", chunked(validBody, 64)), 400,
         "Only the chunked Transfer-Encoding"},
        {"length not a number", post("Content-Length: 12abc\r\n", validBody), 400, "Content-Length must be"},
        {"two lengths", post("Content-Length: 5\r\nContent-Length: 6\r\n", validBody), 400,
         "Content-Length must be"},
        {"endless chunk size line", post("Transfer-Encoding: chunked\r\n", std::string(1 << 20, '0')), 400,
         "line"},
        {"body for a path that takes none",
         "POST /api/users HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n" +
             chunked(overLimit, 512),
         405, "Method Not Allowed"},
        {"body for an unknown path",
         "PUT /nothing HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n" + chunked(overLimit, 512),
         404, "Not Found"},
        {"many header lines",
         "GET /api/users HTTP/1.1\r\n" +
             [] {
                 // Many short lines instead of one long one: each is 51 to 55 bytes, together
                 // about 1.09 MB, so it is the sum that passes the header limit.
                 std::string lines;
                 for (int i = 0; i < 20'000; ++i)
                     lines += "X-Pad-" + std::to_string(i) + ": " + std::string(40, 'a') + "\r\n";
                 return lines;
             }() +
             "\r\n",
         431, "headers are too large"},
        {"request line and headers of exactly 64 KiB", usersRequestOfSize(64 * 1024), 200, "\"data\""},
        {"one byte more", usersRequestOfSize(64 * 1024 + 1), 431, "headers are too large"},
        {"chunk size line of exactly 8 KiB",
         post("Connection: close\r\nTransfer-Encoding: chunked\r\n",
              chunkedWithSizeLine(validBody, 8 * 1024)),
         200, "stored"},
        {"one byte more",
         post("Transfer-Encoding: chunked\r\n", chunkedWithSizeLine(validBody, 8 * 1024 + 1)), 400, "line"},
        {"endless request line", "GET /" + std::string(4 << 20, 'a'), 431, "headers are too large"},
        {"endless header line", "GET / HTTP/1.1\r\nX-Pad: " + std::string(4 << 20, 'a'), 431,
         "headers are too large"},
    };

    // One server takes all the cases in turn, so damage left by one request would show up in a
    // later case or in the users request that follows each.
    RunningServer server(ServerOptions{.maxBodyBytes = smallBodyLimit});
    for (const HostileCase &c : cases) {
        SCOPED_TRACE(c.name);
        RawClient client(server.port());
        ASSERT_TRUE(client.connected());
        // The result is ignored on purpose: false is the normal outcome when the server refuses a
        // request before it has read all of it.
        client.send(c.request);
        const std::string answer = client.readAnswer();
        EXPECT_EQ(statusOf(answer), c.status) << answer.substr(0, 300);
        EXPECT_THAT(answer, HasSubstr(c.message));
        // After a refusal, unread body bytes may still be on their way, and on a connection kept
        // open they could be taken for the next request. The server must therefore announce that
        // it closes.
        if (c.status >= 400) {
            EXPECT_THAT(answer, HasSubstr("Connection: close"));
        }
        EXPECT_TRUE(usersAnswer(server.port()));
    }
}

// Without the token nothing of a body is read: a client that declares one and sends none gets 401,
// not the 408 of a server that waited for the body.
TEST(ServerHostileInput, AStrangersBodyIsRefusedUnread)
{
    const std::string token = "a-long-enough-token";
    const std::string declared = "Content-Length: " + std::to_string(30 << 20) + "\r\n";
    // None of these sends the whole body it announces: the chunked case promises 0x100000 bytes, 1
    // MiB, and delivers one. The wrong token differs from the right one only in the case of its
    // last letter.
    const struct
    {
        const char *name;
        std::string request;
    } cases[] = {
        {"declared length, no body", post(declared, "")},
        {"waiting for 100 Continue", post("Expect: 100-continue\r\n" + declared, "")},
        {"chunked, first chunk unfinished", post("Transfer-Encoding: chunked\r\n", "100000\r\n{")},
        {"wrong token", post("Authorization: Bearer a-long-enough-tokeN\r\n" + declared, "")},
    };
    RunningServer server(ServerOptions{.apiToken = token});
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        RawClient client(server.port());
        ASSERT_TRUE(client.connected());
        client.send(c.request);
        const std::string answer = client.readAnswer(20s);
        EXPECT_EQ(statusOf(answer), 401) << answer.substr(0, 300);
        // An interim "100 Continue" would invite the client to send the body, so its absence
        // matters as much as the 401.
        EXPECT_THAT(answer, Not(HasSubstr("100 Continue")));
        EXPECT_THAT(answer, HasSubstr("WWW-Authenticate: Bearer"));
        EXPECT_THAT(answer, HasSubstr("Connection: close"));
    }
}

TEST(ServerHostileInput, SlowClientsNeitherBlockOthersNorStayForever)
{
    ServerOptions options;
    // The client pause of 300 ms stays below the 1 s idle time-out, so only the overall deadlines
    // can end these requests. The 254 header bytes would need about 76 s at that pace, far beyond
    // the 1.5 s allowed.
    options.connection.workers = 4;
    options.connection.headerDeadline = 1500ms;
    options.connection.requestDeadline = 3s;
    options.connection.idleTimeout = 1s;
    RunningServer server(options);

    // Eight clients trickle a request one byte at a time, each byte well within the read time-out;
    // twice as many as there are workers.
    const std::string headers =
        "GET /api/users HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: " + std::string(200, 'a') + "\r\n\r\n";
    // Shared by nine client threads that capture them by reference, hence atomic. The threads must
    // be joined before these variables and the server go out of scope.
    std::atomic<int> timedOut = 0;
    std::atomic<bool> stop = false;
    std::vector<std::thread> slow;
    const auto started = Clock::now();
    for (int i = 0; i < 8; ++i) {
        slow.emplace_back([&] {
            RawClient client(server.port());
            for (const char c : headers) {
                // A waiting 408 makes send return false, so a client stops trickling soon after
                // its deadline and goes on to read the answer.
                if (stop || !client.send(std::string(1, c)))
                    break;
                std::this_thread::sleep_for(300ms);
            }
            if (statusOf(client.readAnswer(5s)) == 408)
                ++timedOut;
        });
    }
    // A body that trickles in after quick headers meets the whole-request deadline.
    std::thread slowBody([&] {
        RawClient client(server.port());
        client.send(post("Content-Length: " + std::to_string(validBody.size()) + "\r\n", ""));
        for (const char c : validBody) {
            if (stop || !client.send(std::string(1, c)))
                break;
            std::this_thread::sleep_for(300ms);
        }
        if (statusOf(client.readAnswer(5s)) == 408)
            ++timedOut;
    });

    // Gives the slow clients time to connect before the ordinary request is made; otherwise it
    // might be served before they hold any worker.
    std::this_thread::sleep_for(300ms);
    const auto asked = Clock::now();
    EXPECT_TRUE(usersAnswer(server.port()));
    // Every worker may be held by a slow client until its header deadline.
    EXPECT_LT(Clock::now() - asked, 1500ms + 1s);

    for (std::thread &t : slow)
        t.join();
    slowBody.join();
    stop = true;
    // Eight header clients and one body client, each of which must have received a 408 rather than
    // a silent close.
    EXPECT_EQ(timedOut, 9);
    EXPECT_LT(Clock::now() - started, 15s);
}

TEST(ServerHostileInput, EightSlowClientsLeaveTheDefaultServerAnswering)
{
    RunningServer server(ServerOptions{});
    std::vector<std::unique_ptr<RawClient>> slow;
    for (int i = 0; i < 8; ++i) {
        slow.push_back(std::make_unique<RawClient>(server.port()));
        slow.back()->send("GET /api/users HTTP/1.1\r\n");
    }
    for (int round = 0; round < 3; ++round) {
        for (auto &client : slow)
            client->send("X");
        const auto asked = Clock::now();
        EXPECT_TRUE(usersAnswer(server.port()));
        // Held workers would keep it waiting until a slow client's idle timeout (5 s) or header
        // deadline (10 s); the margin is for a machine busy with other tests.
        EXPECT_LT(Clock::now() - asked, 3s);
    }
}

TEST(ServerHostileInput, ProgramMemoryStaysBoundedUnderOversizedBodies)
{
    if (!server_testing::serverProgram())
        GTEST_SKIP() << "no rollmere-server program to run";
    server_testing::ServerProgram program({"--listen", "127.0.0.1:0"});
    ASSERT_TRUE(program.started());
    // Port 0 lets the system choose a free port, and the ready line is the only place to learn
    // which one. It must be read before a client can connect.
    const std::string line = program.readLine();
    const std::string prefix = "rollmere-server ready on http://127.0.0.1:";
    ASSERT_THAT(line, StartsWith(prefix));
    const int port = std::stoi(line.substr(prefix.size()));

    // 256 MiB in 1 MiB chunks, against the 32 MiB limit.
    {
        RawClient client(port);
        client.send(post("Transfer-Encoding: chunked\r\n", ""));
        // The size line must match the data: hexadecimal 100000 is 1,048,576, the same as 1 << 20.
        const std::string chunk = "100000\r\n" + std::string(1 << 20, '[') + "\r\n";
        // The sending happens in the loop condition, so the loop stops at the first chunk that
        // meets an early answer.
        for (int i = 0; i < 256 && client.send(chunk); ++i) {
        }
        EXPECT_EQ(statusOf(client.readAnswer()), 413);
    }
    // 1 GiB of zeros packed into about a megabyte.
    {
        const std::string bomb = compressedZeros(std::size_t(1) << 30, 16 + 15);
        RawClient client(port);
        client.send(
            post("Content-Encoding: gzip\r\nContent-Length: " + std::to_string(bomb.size()) + "\r\n", bomb));
        EXPECT_EQ(statusOf(client.readAnswer()), 415);
    }
    // 256 MiB of header lines.
    {
        RawClient client(port);
        client.send("GET /api/users HTTP/1.1\r\n");
        const std::string lines = [] {
            std::string text;
            while (text.size() < (1 << 20))
                text += "X-Pad: " + std::string(100, 'a') + "\r\n";
            return text;
        }();
        for (int i = 0; i < 256 && client.send(lines); ++i) {
        }
        EXPECT_EQ(statusOf(client.readAnswer()), 431);
    }
    // Bodies within the limit whose text would cost many times its size as a JSON document.
    const auto repeated = [](const std::string &head, const std::string &item, const std::string &tail) {
        // Stops just past 30 MiB, which stays under the 32 MiB limit, so these texts reach the
        // JSON handling. With "[]," at 3 bytes each that makes over ten million empty arrays; the
        // last case opens over thirty million brackets and closes none.
        std::string text = head;
        while (text.size() < (30u << 20))
            text += item;
        return text + tail;
    };
    const std::vector<std::pair<std::string, int>> costly = {
        {repeated(R"({"attendance_groups":[)", "[],", "[]]}"), 422},
        {repeated(R"({"attendance_groups":[{"date":"2024-03-04","attendance":{)", R"("1001":{},)",
                  R"("1":{}}}]})"),
         422},
        {repeated(R"({"attendance_groups":[],"extra":[)", "[],", "[]]}"), 200},
        {repeated(R"({"attendance_groups":[],"extra":)", "[", ""), 422},
    };
    for (const auto &[text, status] : costly) {
        RawClient client(port);
        client.send(post("Content-Length: " + std::to_string(text.size()) + "\r\n", text));
        const std::string answer = client.readAnswer(30s);
        EXPECT_EQ(statusOf(answer), status) << answer.substr(answer.find("\r\n\r\n"));
    }
    EXPECT_TRUE(usersAnswer(port));
    // Read after all the requests, so that the peak covers each of them. A peak of zero would pass
    // the upper bound without proving anything, hence the check from below.
    const std::size_t peak = program.peakResidentBytes();
    EXPECT_GT(peak, 0u);
    // The 32 MiB body buffer, grown by doubling, and the program itself.
    EXPECT_LT(peak, std::size_t(120) << 20) << peak;
}

} // namespace
