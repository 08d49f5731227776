#pragma once

#include <memory>

#include <QByteArray>
#include <QHostAddress>
#include <QPointer>
#include <QTcpSocket>

#include "tools/vantrel-sim/output_pump.h"
#include "vantrel/codec/bytes.h"

namespace vantrel::sim {

// One client as the terminal sees it: a TCP connection, or a UDP address and port.
struct SimPeer
{
    quint64 id = 0;
    bool tcp = false;
    QPointer<QTcpSocket> socket; // null for UDP
    QHostAddress address;
    quint16 port = 0;
    QByteArray inbox; // TCP bytes not yet cut into packets

    quint16 sessionId = 0;
    bool authorized = false;
    bool eventsOn = false;
    int requests = 0;
    bool closing = false; // closed or cut: nothing more is answered
    // Table kept from cmdReadWithBuffer until cmdFreeData, shared with the simulator's cache.
    std::shared_ptr<const Bytes> prepared;

    std::unique_ptr<OutputPump> pump;
};

} // namespace vantrel::sim
