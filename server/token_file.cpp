/*
 * Reads a small file, keeps its first line, trims it and checks every remaining character before
 * returning it as the token. Each failure is thrown with the path and a reason. The size is
 * checked before the content is looked at, and trimming comes before the character check, so
 * blanks around the token are accepted but blanks inside it are not.
 */
#include "server/token_file.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <stdexcept>

namespace rollmere::server {

namespace {

// A token is one line; a larger file (or a device that never ends) is not what was meant.
constexpr std::size_t maxTokenFileBytes = 64 * 1024;

// unique_ptr does not call this for a null pointer, so a failed fopen() closes nothing.
struct FileCloser
{
    void operator()(std::FILE *file) const { std::fclose(file); }
};

std::runtime_error fileError(const std::string &path, const std::string &reason)
{
    return std::runtime_error("cannot use the token file \"" + path + "\": " + reason);
}

// The line feed is left out because the line has already been cut there. The carriage return is
// needed for files with "\r\n" line ends.
bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f';
}

} // namespace

std::string readTokenFile(const std::string &path)
{
    const std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
    if (!file)
        throw fileError(path, std::strerror(errno));
    // One byte more than the limit is asked for, so a file of exactly 65536 bytes passes and a
    // longer one shows itself without being read whole.
    std::string data(maxTokenFileBytes + 1, '\0');
    const std::size_t read = std::fread(data.data(), 1, data.size(), file.get());
    if (std::ferror(file.get()))
        throw fileError(path, std::strerror(errno));
    if (read > maxTokenFileBytes)
        throw fileError(path, "larger than " + std::to_string(maxTokenFileBytes) + " bytes");
    data.resize(read);

    // Without a line feed, find() gives npos and substr() takes the whole text.
    std::string token = data.substr(0, data.find('\n'));
    const auto first = std::find_if_not(token.begin(), token.end(), isBlank);
    const auto last = std::find_if_not(token.rbegin(), token.rend(), isBlank).base();
    // For a line of blanks only, first is the end and last the beginning, so the test fails and
    // the token becomes empty. "  abc \r" gives "abc".
    token = first < last ? std::string(first, last) : std::string();
    if (token.empty())
        throw fileError(path, "its first line is empty");
    // A control character could never arrive in a header line.
    if (std::any_of(token.begin(), token.end(), [](char c) {
            // The cast keeps bytes from 0x80 up from turning negative where char is signed, which
            // would have them refused as control characters.
            const auto byte = static_cast<unsigned char>(c);
            return byte <= 0x20 || byte == 0x7f;
        }))
        throw fileError(path, "the token holds a space or a control character");
    return token;
}

} // namespace rollmere::server
