#pragma once

#include <string>

namespace rollmere::server {

// The first line of the file at `path`, without a UTF-8 byte order mark and surrounding white
// space. Throws std::runtime_error naming the file and the reason when it cannot be read, is not a
// regular file (a FIFO is refused, never waited on), its group or others may read or change it,
// the line is empty or it holds a space or a control character; the message never quotes the
// file's content.
std::string readTokenFile(const std::string &path);

} // namespace rollmere::server
