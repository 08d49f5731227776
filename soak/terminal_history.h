#pragma once

#include <cstdint>

#include <QDate>

#include "tools/vantrel-sim/simulator_data.h"

namespace rollmere::soak {

// The simulator's own generated history (users, punches up to `endDate`) with the user ids moved to
// start at `firstUserId`, so terminals served by different agents share no user.
vantrel::sim::SimulatorData terminalHistory(int users, int punches, std::uint64_t seed, QDate endDate,
                                            int firstUserId);

} // namespace rollmere::soak
