#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace linkbench {

// One request and the packets that answer it, as sizes on the wire (over TCP with the 8-byte top).
struct Exchange
{
    std::size_t request = 0;
    std::vector<std::size_t> replies;
};

// What one download asks of the terminal and what it gets back, packet by packet.
struct TransferPlan
{
    std::vector<Exchange> exchanges;
    // Bytes of the tables themselves (each with its 4-byte total).
    std::size_t tableBytes = 0;

    std::size_t requestBytes() const;
    std::size_t replyBytes() const;
    std::size_t replyPackets() const;
};

enum class Download { users, logs };

struct TableSizes
{
    int punches = 0;
    int users = 0;
    int punchRecord = 40;
    int userRecord = 72;
};

// The exchanges of a user download (counters, user table, release) or of a punch download (counters,
// then the user download, then the punch table and its release), chunked as the client chunks them.
TransferPlan planDownload(Download what, const TableSizes &sizes, bool tcp);

std::string downloadName(Download what);

} // namespace linkbench
