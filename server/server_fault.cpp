#include "server/server_fault.h"

#include <algorithm>
#include <charconv>
#include <stdexcept>

#include "server/api_paths.h"

namespace rollmere::server {

namespace {

constexpr std::string_view delayPrefix = "delay";
// An hour: longer than any client waits, short enough to add to a clock without overflow.
constexpr std::uint64_t longestDelayMs = 60 * 60 * 1000;
constexpr std::uint64_t shortestRandomDelayMs = 2000;
constexpr std::uint64_t longestRandomDelayMs = 6000;

std::optional<std::uint64_t> wholeNumber(std::string_view text)
{
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

std::string quoted(std::string_view text)
{
    return "\"" + std::string(text) + "\"";
}

// The faults a random draw picks from, with equal chances; a delay's length is drawn apart.
ServerFault randomFault(std::uint64_t kindDraw, std::uint64_t delayDraw)
{
    switch (kindDraw % 5) {
    case 0:
        return {.kind = ServerFault::Kind::Status, .status = 500};
    case 1:
        return {.kind = ServerFault::Kind::Status, .status = 503};
    case 2:
        return {.kind = ServerFault::Kind::Status, .status = 502};
    case 3:
        return {.kind = ServerFault::Kind::Delay,
                .delay = std::chrono::milliseconds(
                    shortestRandomDelayMs + delayDraw % (longestRandomDelayMs - shortestRandomDelayMs + 1))};
    default:
        return {.kind = ServerFault::Kind::Close};
    }
}

} // namespace

std::string ServerFault::name() const
{
    switch (kind) {
    case Kind::Status:
        return std::to_string(status);
    case Kind::Close:
        return "close";
    case Kind::Delay:
        return std::string(delayPrefix) + std::to_string(delay.count());
    }
    return {};
}

ServerFault ServerFault::parse(std::string_view text)
{
    if (text == "close")
        return {.kind = Kind::Close};
    if (text.starts_with(delayPrefix)) {
        const auto ms = wholeNumber(text.substr(delayPrefix.size()));
        if (!ms || *ms < 1 || *ms > longestDelayMs)
            throw std::invalid_argument("a delay is delayMS with MS from 1 to " +
                                        std::to_string(longestDelayMs) + ", got " + quoted(text));
        return {.kind = Kind::Delay, .delay = std::chrono::milliseconds(*ms)};
    }
    // Error statuses only: a fault answer closes its connection, which a status below 400 would not
    // do for a body left unread.
    const auto status = wholeNumber(text);
    if (!status || text.size() != 3 || *status < 400 || *status > 599)
        throw std::invalid_argument("KIND is an HTTP status from 400 to 599, close or delayMS, got " +
                                    quoted(text));
    return {.kind = Kind::Status, .status = static_cast<int>(*status)};
}

FaultRule FaultRule::parse(std::string_view text)
{
    std::vector<std::string_view> parts;
    for (std::size_t start = 0;;) {
        const std::size_t colon = text.find(':', start);
        parts.push_back(text.substr(start, colon - start));
        if (colon == std::string_view::npos)
            break;
        start = colon + 1;
    }
    if (parts.size() != 4)
        throw std::invalid_argument("a fault is PATH:KIND:SKIP:COUNT, got " + quoted(text));
    if (std::find(apiPaths.begin(), apiPaths.end(), parts[0]) == apiPaths.end())
        throw std::invalid_argument(
            "PATH is one of /api/users, /api/attendance-setting, /api/attendance-store and "
            "/api/attendance-list, without a query, got " +
            quoted(parts[0]));
    FaultRule rule;
    rule.path = std::string(parts[0]);
    rule.fault = ServerFault::parse(parts[1]);
    const auto skip = wholeNumber(parts[2]);
    const auto count = wholeNumber(parts[3]);
    if (!skip || !count)
        throw std::invalid_argument("SKIP and COUNT are whole numbers, got " + quoted(parts[2]) + " and " +
                                    quoted(parts[3]));
    rule.skip = *skip;
    rule.count = *count;
    return rule;
}

FaultPlan::FaultPlan(FaultSettings settings)
    : settings_(std::move(settings)), seen_(settings_.rules.size(), 0), random_(settings_.seed)
{
    if (!(settings_.randomRate >= 0 && settings_.randomRate <= 1))
        throw std::invalid_argument("the rate of random faults is from 0 to 1");
}

std::optional<ServerFault> FaultPlan::next(std::string_view path)
{
    if (empty() || std::find(apiPaths.begin(), apiPaths.end(), path) == apiPaths.end())
        return std::nullopt;
    std::lock_guard lock(mutex_);
    std::optional<ServerFault> fault;
    // Every rule counts the requests to its path, also those that an earlier rule took.
    for (std::size_t i = 0; i < settings_.rules.size(); ++i) {
        const FaultRule &rule = settings_.rules[i];
        if (rule.path != path)
            continue;
        const std::uint64_t n = seen_[i]++;
        if (!fault && n >= rule.skip && (rule.count == 0 || n - rule.skip < rule.count))
            fault = rule.fault;
    }
    if (settings_.randomRate > 0) {
        // Three draws for every request, whatever a rule decided, so that the faults a seed gives
        // depend only on the order of the requests. The raw engine output is the same on every
        // standard library, unlike the library's distributions.
        const std::uint64_t chance = random_();
        const std::uint64_t kind = random_();
        const std::uint64_t delay = random_();
        const double share = static_cast<double>(chance >> 11) * 0x1.0p-53;
        if (!fault && share < settings_.randomRate)
            fault = randomFault(kind, delay);
    }
    return fault;
}

} // namespace rollmere::server
