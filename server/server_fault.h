#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace rollmere::server {

// A way a request goes wrong on purpose, as it does on a real server or behind its proxy.
struct ServerFault
{
    enum class Kind {
        // Answered with this status and nothing carried out.
        Status,
        // Carried out, then the connection is closed without a byte of answer.
        Close,
        // Carried out and answered as usual, `delay` late.
        Delay,
    };

    Kind kind = Kind::Status;
    int status = 500;
    std::chrono::milliseconds delay{0};

    // The text that names it: "503", "close", "delay3000".
    std::string name() const;

    // Reads such a text; throws std::invalid_argument naming what is wrong.
    static ServerFault parse(std::string_view text);

    bool operator==(const ServerFault &) const = default;
};

// "PATH:KIND:SKIP:COUNT": of the requests to PATH, the first SKIP are served as usual, then COUNT
// meet the fault (0: every one after).
struct FaultRule
{
    std::string path;
    ServerFault fault;
    std::uint64_t skip = 0;
    std::uint64_t count = 0;

    // Throws std::invalid_argument naming what is wrong.
    static FaultRule parse(std::string_view text);
};

struct FaultSettings
{
    std::vector<FaultRule> rules;
    // Share of requests, from 0 to 1, that meet a fault drawn at random.
    double randomRate = 0;
    std::uint64_t seed = 1;
};

// Decides which fault, if any, each request to the attendance API meets. Requests are counted in
// the order they ask, from any thread; the same settings and the same order of requests give the
// same faults.
class FaultPlan
{
public:
    explicit FaultPlan(FaultSettings settings);

    bool empty() const { return settings_.rules.empty() && settings_.randomRate <= 0; }

    // The fault for the next request to `path`, or nothing. Other paths never meet one.
    std::optional<ServerFault> next(std::string_view path);

private:
    FaultSettings settings_;
    std::mutex mutex_;
    std::vector<std::uint64_t> seen_;
    std::mt19937_64 random_;
};

} // namespace rollmere::server
