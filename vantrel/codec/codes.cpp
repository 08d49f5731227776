#include "vantrel/codec/codes.h"

namespace vantrel {

const char *commandName(int code)
{
    switch (code) {
    case cmdConnect:
        return "cmdConnect";
    case cmdDisconnect:
        return "cmdDisconnect";
    case cmdEnable:
        return "cmdEnable";
    case cmdAuth:
        return "cmdAuth";
    case cmdReadSizes:
        return "cmdReadSizes";
    case cmdVerifyAuth:
        return "cmdVerifyAuth";
    case cmdCancelLiveCapture:
        return "cmdCancelLiveCapture";
    case cmdRegEvent:
        return "cmdRegEvent";
    case cmdFreeData:
        return "cmdFreeData";
    case cmdReadWithBuffer:
        return "cmdReadWithBuffer";
    case cmdReadChunk:
        return "cmdReadChunk";
    case replyAckOk:
        return "replyAckOk";
    default:
        return "unknown command";
    }
}

} // namespace vantrel
