#include "common/debug_log.h"

#include <cstdio>

namespace rollmere {

void debugLog(std::string_view line)
{
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fputc('\n', stderr);
    std::fflush(stderr);
}

} // namespace rollmere
