/*
 * Tallies the server's faults from its log, taking the last word of each fault line as the kind.
 */
#include "soak/server_faults.h"

namespace rollmere::soak {

std::map<std::string, std::size_t> countServerFaults(const std::vector<std::string> &serverLog)
{
    static const std::string prefix = "fault: ";
    static const std::string delay = "delay";
    std::map<std::string, std::size_t> counts;
    for (const std::string &line : serverLog) {
        if (line.rfind(prefix, 0) != 0)
            continue;
        std::string kind = line.substr(line.find_last_of(' ') + 1);
        // "delay300" and "delay50" both become "delay" and share one count.
        if (kind.rfind(delay, 0) == 0)
            kind = delay;
        ++counts[kind];
    }
    return counts;
}

} // namespace rollmere::soak
