#pragma once

#include <chrono>
#include <random>
#include <string>
#include <vector>

#include "tools/vantrel-sim/simulator_options.h"

namespace rollmere::soak {

// One randomized session: the terminal's data, the transport and the faults switched on.
struct SessionPlan
{
    bool tcp = true;
    vantrel::sim::SimulatorOptions options;
    QString clientKey;
    std::chrono::milliseconds timeout{200};
    int livePunches = 0;
    std::vector<std::string> faults;
};

SessionPlan planSession(std::mt19937_64 &rng);

} // namespace rollmere::soak
