// The agent's config file: the input is the TOML text as a file would hold it.
#include <cstddef>
#include <cstdint>
#include <set>
#include <string_view>
#include <variant>

#include "fuzz/fuzz_support.h"
#include "tools/rollmere-sync/settings/sync_config.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char *>(data), size);
    // Any text gives a config or an error with its line; neither crash nor stack exhaustion.
    const auto parsed = rollmere::sync::parseSyncConfig(text);
    if (const auto *error = std::get_if<rollmere::sync::ConfigError>(&parsed)) {
        FUZZ_CHECK(error->line >= 0);
        return 0;
    }
    // What was accepted keeps the agent's rules: hosts it can use, one terminal per address.
    std::set<QString> addresses;
    for (const rollmere::sync::ConfigTerminal &terminal :
         std::get<rollmere::sync::SyncConfig>(parsed).terminals) {
        FUZZ_CHECK(rollmere::sync::isTerminalHost(terminal.host));
        FUZZ_CHECK(addresses.insert(rollmere::sync::terminalAddressKey(terminal.host)).second);
        FUZZ_CHECK(terminal.port >= 1 && terminal.port <= 65535);
    }
    return 0;
}
