/*
 * Works out the size of each packet of a download without touching the network. planDownload
 * drives a PlanBuilder, which appends one Exchange per request in sending order, and take() hands
 * over the finished plan. The three sums at the end only walk those exchanges, so a packet left
 * out of the plan is missing from every total.
 */
#include "link_bench_plan.h"

#include <algorithm>

namespace linkbench {
namespace {

constexpr std::size_t header = 8;
constexpr std::size_t tcpTop = 8;
// Memory counters with the face block, as the simulator sends them by default.
constexpr std::size_t countersPayload = 92;
constexpr std::size_t readWithBufferPayload = 11;
constexpr std::size_t prepareReplyPayload = 9;
constexpr std::size_t readChunkPayload = 8;
constexpr std::size_t chunkSizePayload = 8;
constexpr std::size_t tcpChunk = 65472;
constexpr std::size_t udpChunk = 16384;
constexpr std::size_t udpData = 1024;
// Tables up to this size come inline in the answer to the read request (the simulator's default).
constexpr std::size_t inlineLimit = 1024;

class PlanBuilder
{
public:
    explicit PlanBuilder(bool tcp) : m_tcp(tcp) {}

    void exchange(std::size_t requestPayload, std::vector<std::size_t> replyPayloads)
    {
        Exchange e;
        e.request = wire(requestPayload);
        for (std::size_t payload : replyPayloads)
            e.replies.push_back(wire(payload));
        m_plan.exchanges.push_back(std::move(e));
    }

    void counters() { exchange(0, {countersPayload}); }

    void table(std::size_t bytes)
    {
        m_plan.tableBytes += bytes;
        // With 72-byte records, 14 users make 4 + 1008 = 1012 bytes and come inline; 15 make 1084
        // and go through the chunked path below.
        if (bytes <= inlineLimit) {
            exchange(readWithBufferPayload, {bytes});
            exchange(0, {0});
            return;
        }
        exchange(readWithBufferPayload, {prepareReplyPayload});
        const std::size_t limit = m_tcp ? tcpChunk : udpChunk;
        // The last chunk carries the remainder: 8,000,004 bytes over TCP make 122 chunks of 65,472
        // and one of 12,420.
        for (std::size_t start = 0; start < bytes; start += limit)
            chunk(std::min(limit, bytes - start));
        exchange(0, {0}); // release the buffer
    }

    TransferPlan take() { return std::move(m_plan); }

private:
    // Both directions go through here, so an empty acknowledgement counts 8 bytes over UDP and 16
    // over TCP.
    std::size_t wire(std::size_t payload) const { return (m_tcp ? tcpTop : 0) + header + payload; }

    void chunk(std::size_t bytes)
    {
        std::vector<std::size_t> replies{chunkSizePayload};
        if (m_tcp) {
            replies.push_back(bytes);
        } else {
            // Over UDP the data is split again: a chunk of 2,500 bytes gives packets of 1024, 1024
            // and 452, five replies with the size and the acknowledgement.
            for (std::size_t at = 0; at < bytes; at += udpData)
                replies.push_back(std::min(udpData, bytes - at));
        }
        replies.push_back(0); // closing acknowledgement
        exchange(readChunkPayload, std::move(replies));
    }

    bool m_tcp;
    TransferPlan m_plan;
};

} // namespace

std::size_t TransferPlan::requestBytes() const
{
    std::size_t sum = 0;
    for (const Exchange &e : exchanges)
        sum += e.request;
    return sum;
}

std::size_t TransferPlan::replyBytes() const
{
    std::size_t sum = 0;
    for (const Exchange &e : exchanges)
        for (std::size_t r : e.replies)
            sum += r;
    return sum;
}

std::size_t TransferPlan::replyPackets() const
{
    std::size_t sum = 0;
    for (const Exchange &e : exchanges)
        sum += e.replies.size();
    return sum;
}

TransferPlan planDownload(Download what, const TableSizes &sizes, bool tcp)
{
    PlanBuilder plan(tcp);
    // A punch download asks for the counters twice, because the user download inside it begins
    // with its own request.
    if (what == Download::logs)
        plan.counters();
    plan.counters();
    // Both factors are widened before the multiplication, so a large table can't overflow int. An
    // empty table still has its 4 bytes.
    plan.table(4 + static_cast<std::size_t>(sizes.users) * static_cast<std::size_t>(sizes.userRecord));
    if (what == Download::logs)
        plan.table(4 + static_cast<std::size_t>(sizes.punches) * static_cast<std::size_t>(sizes.punchRecord));
    return plan.take();
}

std::string downloadName(Download what)
{
    return what == Download::logs ? "logs" : "users";
}

} // namespace linkbench
