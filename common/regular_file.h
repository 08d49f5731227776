#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace rollmere {

// Who besides its owner may have a file that is read.
enum class FileAccess {
    // Any mode: the file holds nothing secret and nothing trusted.
    Anyone,
    // Its owner alone may read or change it: a secret, or what is trusted (CA certificates).
    OwnerOnly,
};

// The content of the regular file at `path`, links followed, as long as it is at most `maxBytes`
// and its mode allows `access`. A FIFO, a device, a socket or a folder is refused without being
// opened for long, so none can block the caller. Nothing, with `reason` saying why (never quoting
// the content; `path` only in the chmod advice), otherwise. `mode`, when given, receives the
// permission bits of what was read.
std::optional<std::string> readRegularFile(const std::string &path, std::size_t maxBytes, FileAccess access,
                                           std::string &reason, unsigned *mode = nullptr);

// Why what is at `path` (links followed) is not a regular file, looked at without opening it: "it is
// a FIFO, not a regular file", a device, a socket or a folder; nothing for a regular file, and for
// nothing at all, which its writer may make.
std::optional<std::string> nonRegularFileProblem(const std::string &path);

// Why a file of `mode` may not be used for `access` ("its group or others may read or change it
// (mode 0644); make it private with: chmod 600 PATH"), or nothing when it may.
std::optional<std::string> accessProblem(unsigned mode, FileAccess access, const std::string &path);

// A one-line secret file's value: its first line, without a UTF-8 byte order mark an editor may
// have put before it, without white space around it.
std::string firstLineOf(std::string_view content);

} // namespace rollmere
