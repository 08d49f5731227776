#pragma once

#include "server/seed_data.h"

namespace rollmere::server {

// Ten users with ids 1001 to 1010, the user ids of the terminal simulator's demo users, and one
// settings row for both shifts.
SeedData demoSeed();

} // namespace rollmere::server
