#pragma once

#include <chrono>
#include <cstdint>

#include <QString>

namespace rollmere::soak {

// What the pipeline soak runs and for how long.
struct PipelineOptions
{
    std::chrono::milliseconds duration{std::chrono::minutes(2)};
    // Half over TCP, half over UDP (the first TCP).
    int terminals = 4;
    // Users of the TCP terminals, and as many others of the UDP terminals.
    int usersPerAgent = 8;
    int historyPunches = 120;
    double eventDrop = 0.1;
    // Share of the server's answers that meet a fault of a real server (its --random-faults); 0: none.
    double serverFaults = 0;
    // Mean pauses; each is drawn from half to one and a half times its mean.
    std::chrono::milliseconds punchEvery{400};
    std::chrono::milliseconds faultEvery{8000};
    std::chrono::milliseconds settleLimit{std::chrono::seconds(180)};
    std::uint64_t seed = 1;
    QString simulatorProgram;
    QString agentProgram;
    QString serverProgram;
    // Keep the folder of state files, database and logs also when every row matched.
    bool keepFiles = false;
};

} // namespace rollmere::soak
