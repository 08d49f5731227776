#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

#include "link_bench_plan.h"

namespace linkbench {

// The floor's terminal: answers one client on 127.0.0.1 with the bytes of `plan`, packet for packet,
// and knows nothing of their meaning. Serves one session on its own thread, then stops; every wait
// is bounded.
class FloorServer
{
public:
    FloorServer(TransferPlan plan, bool tcp);
    ~FloorServer();
    FloorServer(const FloorServer &) = delete;
    FloorServer &operator=(const FloorServer &) = delete;

    std::uint16_t port() const { return m_port; }
    // Waits for the session to end; empty when it ran to the end, else why it did not.
    std::string finish();
    // CPU time of the serving thread; valid after finish().
    double cpuSeconds() const { return m_cpuSeconds; }

private:
    void serveTcp();
    void serveUdp();

    TransferPlan m_plan;
    bool m_tcp;
    int m_socket = -1;
    std::uint16_t m_port = 0;
    std::string m_failure;
    double m_cpuSeconds = 0;
    std::thread m_thread;
};

// The floor's client: sends each request of `plan` as that many bytes and reads the answer's bytes
// (TCP) or datagrams (UDP) without looking at them. Throws std::runtime_error on a failure.
void runFloorClient(const TransferPlan &plan, bool tcp, std::uint16_t port);

} // namespace linkbench
