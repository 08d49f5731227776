#pragma once

#include <cstdint>

namespace vantrel {

// Request and reply codes of the terminal protocol.
inline constexpr std::uint16_t cmdConnect = 1000;
inline constexpr std::uint16_t cmdDisconnect = 1001;
inline constexpr std::uint16_t cmdEnable = 1002;
inline constexpr std::uint16_t cmdAuth = 1102;
inline constexpr std::uint16_t cmdReadSizes = 50;
inline constexpr std::uint16_t cmdVerifyAuth = 60;
inline constexpr std::uint16_t cmdCancelLiveCapture = 62;
inline constexpr std::uint16_t cmdRegEvent = 500;
inline constexpr std::uint16_t cmdFreeData = 1502;
inline constexpr std::uint16_t cmdReadWithBuffer = 1503;
inline constexpr std::uint16_t cmdReadChunk = 1504;

inline constexpr std::uint16_t dataSetAttendance = 13;
inline constexpr std::uint16_t dataSetUsers = 9;

inline constexpr std::uint16_t replyAckOk = 2000;
inline constexpr std::uint16_t replyUnauthorized = 2005;
inline constexpr std::uint16_t replyPrepareData = 1500;
inline constexpr std::uint16_t replyData = 1501;

inline constexpr std::uint32_t eventFlagAttendance = 1;

// True for the reply codes that mean success.
constexpr bool isAcceptedReply(int code)
{
    return code == replyAckOk || code == replyPrepareData || code == replyData;
}

// Human name of a code, for error messages ("cmdReadSizes"); "command N" when unknown.
const char *commandName(int code);

} // namespace vantrel
