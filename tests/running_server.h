/*
 * Runs the attendance server inside the test process for as long as the object lives. The
 * constructor seeds the store, binds and starts the thread, so a test can ask for clients at once.
 */
#pragma once

#include <memory>
#include <string>
#include <thread>

#include <httplib.h>

#include "server/attendance_server.h"
#include "server/attendance_store.h"
#include "server/demo_seed.h"
#include "server/seed_data.h"

namespace server_testing {

// The server core on 127.0.0.1 with a system-chosen port, served from a thread for one test.
class RunningServer
{
public:
    explicit RunningServer(rollmere::server::ServerOptions options = {},
                           rollmere::server::SeedData seed = rollmere::server::demoSeed(),
                           std::string db = {})
        : store_(db), server_(store_, options)
    {
        store_.seed(seed);
        // Binding here, before the thread starts, means the chosen port is known when the
        // constructor returns.
        port_ = server_.bind("127.0.0.1", 0);
        thread_ = std::thread([this] { server_.run(); });
    }
    ~RunningServer()
    {
        // stop() comes first so that run() returns; otherwise join() would wait forever.
        server_.stop();
        thread_.join();
    }

    int port() const { return port_; }
    rollmere::server::AttendanceStore &store() { return store_; }

    std::unique_ptr<httplib::Client> client() const
    {
        auto c = std::make_unique<httplib::Client>("127.0.0.1", port_);
        c->set_connection_timeout(5);
        c->set_read_timeout(10);
        c->set_write_timeout(10);
        return c;
    }

private:
    // Declared before the server, which is built on it and destroyed first.
    rollmere::server::AttendanceStore store_;
    rollmere::server::AttendanceServer server_;
    int port_ = 0;
    std::thread thread_;
};

} // namespace server_testing
