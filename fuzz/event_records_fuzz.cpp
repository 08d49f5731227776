// Live-capture event records: the input is a few users (as the user table gave them) and the payload
// of a real-time event packet.
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "vantrel/codec/event_records.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    rollmere::fuzz::FuzzInput in(data, size);
    std::vector<vantrel::UserInfo> users(in.u8() % 4);
    for (vantrel::UserInfo &u : users) {
        const std::uint8_t fields = in.u8();
        if (fields & 1)
            u.uid = in.u16();
        if (fields & 2) {
            const vantrel::Bytes id = in.bytes(in.u8() % 6);
            u.userId = std::string(id.begin(), id.end());
        }
    }
    const vantrel::Bytes payload = in.rest();
    const std::vector<vantrel::AttendanceLog> logs = vantrel::decodeEventPayload(payload, users);

    // One record per size the remaining bytes give; fewer than 10 trailing bytes are dropped.
    std::vector<std::size_t> sizes;
    std::size_t remaining = payload.size();
    for (std::size_t s = vantrel::eventRecordSize(remaining); s != 0;
         s = vantrel::eventRecordSize(remaining)) {
        FUZZ_CHECK(s <= remaining);
        sizes.push_back(s);
        remaining -= s;
    }
    FUZZ_CHECK(remaining < 10);
    FUZZ_CHECK(logs.size() == sizes.size());

    for (std::size_t i = 0; i < logs.size(); ++i) {
        const vantrel::AttendanceLog &log = logs[i];
        FUZZ_CHECK(log.uid.has_value());
        FUZZ_CHECK(log.id.find('\0') == std::string::npos);
        FUZZ_CHECK(log.state >= 0 && log.state < 256 && log.type >= 0 && log.type < 256);
        vantrel::Bytes encoded;
        try {
            encoded = vantrel::encodeEventRecord(log, static_cast<int>(sizes[i]));
        } catch (const std::invalid_argument &) {
            // The 6-byte time holds years 2000 to 2255 only; zero month and day bytes carry back into
            // 1999, month bytes above 12 forward past 2255.
            FUZZ_CHECK(log.timestamp.year < 2000 || log.timestamp.year > 2255);
            continue;
        }
        // A re-encoded record decodes to one record that encodes to the same bytes again; the id may
        // have been cut at a character boundary to fit its field.
        FUZZ_CHECK(encoded.size() == sizes[i]);
        const std::vector<vantrel::AttendanceLog> again = vantrel::decodeEventPayload(encoded, users);
        FUZZ_CHECK(again.size() == 1);
        FUZZ_CHECK(again[0].state == log.state && again[0].type == log.type);
        FUZZ_CHECK(again[0].timestamp == log.timestamp);
        FUZZ_CHECK(log.id.compare(0, again[0].id.size(), again[0].id) == 0);
        if (again[0].id == log.id)
            FUZZ_CHECK(again[0].uid == log.uid);
        FUZZ_CHECK(vantrel::encodeEventRecord(again[0], static_cast<int>(sizes[i])) == encoded);
    }
    return 0;
}
