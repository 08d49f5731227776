/*
 * Draws one random session: first the transport, data sizes and timeout, then a series of chances
 * that each switch on a fault and record its name for the reports. The draws come from one
 * generator in a fixed order, and some happen just for one transport, so adding or moving a draw
 * changes the sessions a seed gives. A plan may end up with several faults or none.
 */
#include "soak/soak_plan.h"

namespace rollmere::soak {
namespace {

// The draw is below 1, so a p of 0 never happens and a p of 1 always does.
bool chance(std::mt19937_64 &rng, double p)
{
    return std::uniform_real_distribution<double>(0, 1)(rng) < p;
}

// Both ends are included.
int between(std::mt19937_64 &rng, int low, int high)
{
    return std::uniform_int_distribution<int>(low, high)(rng);
}

} // namespace

SessionPlan planSession(std::mt19937_64 &rng)
{
    SessionPlan plan;
    auto &o = plan.options;
    plan.tcp = chance(rng, 0.5);
    o.port = 0;
    o.seed = rng();
    o.users = between(rng, 1, 150);
    o.punches = between(rng, 0, 6000);
    o.attendanceLayout = std::vector<int>{8, 16, 40}[static_cast<std::size_t>(between(rng, 0, 2))];
    o.userLayout = chance(rng, 0.5) ? 28 : 72;
    o.inlineLimit = chance(rng, 0.2) ? 0 : 1024;
    plan.livePunches = between(rng, 1, 8);
    plan.timeout = std::chrono::milliseconds(between(rng, 150, 300));

    if (plan.tcp && chance(rng, 0.3)) {
        o.splitTcp = true;
        plan.faults.emplace_back("split TCP replies");
    }
    if (chance(rng, 0.25)) {
        o.lateEvery = between(rng, 2, 6);
        // One and a half timeouts, so the answer comes after the client's wait: a timeout of 200
        // ms gives 300 ms.
        o.lateMs = static_cast<int>(plan.timeout.count()) * 3 / 2;
        plan.faults.emplace_back("late answers");
    }
    if (!plan.tcp && chance(rng, 0.4)) {
        o.udpDrop = std::uniform_real_distribution<double>(0.01, 0.10)(rng);
        o.udpDropAll = chance(rng, 0.5);
        plan.faults.emplace_back(o.udpDropAll ? "UDP datagrams lost" : "UDP data datagrams lost");
    }
    if (!plan.tcp && chance(rng, 0.3)) {
        o.udpDuplicate = std::uniform_real_distribution<double>(0.01, 0.10)(rng);
        plan.faults.emplace_back("UDP datagrams duplicated");
    }
    if (!plan.tcp && chance(rng, 0.4)) {
        o.udpSameId = true;
        plan.faults.emplace_back("UDP data repeating the request's id");
    }
    if (chance(rng, 0.08)) {
        o.cutTransfer = true;
        plan.faults.emplace_back("connection cut mid-chunk");
    }
    if (chance(rng, 0.15)) {
        o.corruptRate = std::uniform_real_distribution<double>(0.005, 0.03)(rng);
        plan.faults.emplace_back("damaged packets");
    }
    if (chance(rng, 0.08)) {
        o.silentAfter = between(rng, 0, 30);
        plan.faults.emplace_back("terminal goes silent");
    }
    if (chance(rng, 0.08)) {
        o.commKey = QStringLiteral("4711");
        plan.clientKey = QStringLiteral("1174");
        plan.faults.emplace_back("wrong comm key");
    } else if (chance(rng, 0.2)) {
        // Matching keys are no fault, so no name is recorded. This is tried after the 8% above has
        // failed, so about 18% of sessions take it.
        o.commKey = QStringLiteral("4711");
        plan.clientKey = QStringLiteral("4711");
    }
    return plan;
}

} // namespace rollmere::soak
