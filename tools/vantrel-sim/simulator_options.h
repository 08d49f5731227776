#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>

#include <QDate>
#include <QDateTime>
#include <QString>

namespace vantrel::sim {

// Everything the simulated terminal can be told. Plain values: the program fills it from its
// arguments, in-process tests fill it directly.
struct SimulatorOptions
{
    // Network. Only loopback addresses are accepted.
    QString bindAddress = QStringLiteral("127.0.0.1");
    quint16 port = 4370;

    // When set, cmdConnect answers replyUnauthorized and cmdAuth checks the scrambled key.
    std::optional<QString> commKey;
    // Commands answered with the error code 2001.
    std::set<int> refused;

    // Data: generated from the seed unless `dataFile` is given.
    int users = 10;
    int punches = 100;
    std::uint64_t seed = 1;
    QString dataFile;
    // Users and log as the terminal's flash keeps them: loaded from this file when it exists (else
    // from `dataFile` or the seed), and written again after every change of the log.
    QString stateFile;
    // Last day of generated punches; today when absent.
    std::optional<QDate> endDate;
    int userLayout = 72;       // 28 or 72
    int attendanceLayout = 40; // 8, 16 or 40

    // Memory counters: the face block is sent unless disabled; `counters` overrides single
    // fields by their JSON name ("records", "fingers", "faces"...).
    bool faceBlock = true;
    std::map<std::string, int> counters;

    // Bulk transfer: tables up to this many bytes are answered inline.
    int inlineLimit = 1024;
    // Answer every chunk inline (replyData) instead of prepare-data, data packets and ack.
    bool inlineChunks = false;

    // Live events.
    int liveIntervalMs = 0; // 0: only on demand
    int eventSize = 52;     // 52, 37, 36, 32, 14, 12 or 10
    bool eventPairs = false;
    // Share of real-time event packets lost on their way (0..1); their punches stay in the log.
    double eventDrop = 0;
    // Clock of live punches; the wall clock when absent, else it starts here and advances by a
    // seeded step per punch.
    std::optional<QDateTime> punchClock;

    // Faults, all driven by the seed.
    bool splitTcp = false;
    int delayMs = 0;
    int silentAfter = -1; // requests per connection before going silent; -1: never
    int closeAfter = -1;  // requests per connection before closing it; -1: never
    double udpDrop = 0;
    double udpDuplicate = 0;
    double udpReorder = 0;
    bool cutTransfer = false;
    bool corruptTop = false;
    double corruptRate = 0;
    int shortChunk = 0;  // this many chunk answers announce one byte fewer than they carry
    int badChunkAck = 0; // this many chunk answers close with an error code instead of 2000
    // Every lateEvery-th chunk request (1-based count; 0: never) is answered lateMs later than the
    // others, while later requests are answered at once, as a terminal that stalls on one request.
    int lateEvery = 0;
    int lateMs = 0;
    // UDP data datagrams all repeat the request's reply id instead of counting up from it.
    bool udpSameId = false;
    // udpDrop applies to every datagram the terminal sends, not only to chunk data.
    bool udpDropAll = false;
};

} // namespace vantrel::sim
