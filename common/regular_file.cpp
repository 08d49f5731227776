/*
 * Reads a whole regular file within limits on size and permissions, and puts each refusal into
 * words. readRegularFile checks the path, opens it, checks the descriptor again and then reads,
 * using the helpers that turn errno or a file mode into a phrase. An empty optional means failure
 * from readRegularFile, but no problem from the functions that look for one.
 */
#include "common/regular_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace rollmere {

namespace {

std::string errnoText(int error)
{
    return std::strerror(error);
}

std::string kindOf(mode_t mode)
{
    if (S_ISDIR(mode))
        return "it is a directory, not a regular file";
    if (S_ISFIFO(mode))
        return "it is a FIFO, not a regular file";
    if (S_ISSOCK(mode))
        return "it is a socket, not a regular file";
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return "it is a device, not a regular file";
    return "it is not a regular file";
}

// Why what stat() or fstat() described, `result` being its return value, is not a file to read.
std::optional<std::string> notARegularFile(int result, const struct stat &status)
{
    // errno still belongs to the stat or fstat call made as this function's argument.
    if (result != 0)
        return errnoText(errno);
    if (!S_ISREG(status.st_mode))
        return kindOf(status.st_mode);
    return std::nullopt;
}

// Owns one descriptor, so each return after the open closes it. Copies are deleted because two
// owners would close the same number twice.
class FileDescriptor
{
public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    FileDescriptor(const FileDescriptor &) = delete;
    FileDescriptor &operator=(const FileDescriptor &) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

bool isSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

} // namespace

std::optional<std::string> nonRegularFileProblem(const std::string &path)
{
    struct stat status = {};
    if (::stat(path.c_str(), &status) != 0)
        return errno == ENOENT ? std::nullopt : std::optional<std::string>(errnoText(errno));
    if (!S_ISREG(status.st_mode))
        return kindOf(status.st_mode);
    return std::nullopt;
}

std::optional<std::string> accessProblem(unsigned mode, FileAccess access, const std::string &path)
{
    char octal[8];
    std::snprintf(octal, sizeof octal, "%04o", mode & 07777);
    // Mode 0640 leaves 0040 under the group and others mask and is refused; 0600 leaves 0.
    if (access == FileAccess::OwnerOnly && (mode & (S_IRWXG | S_IRWXO)) != 0)
        return "its group or others may read or change it (mode " + std::string(octal) +
               "); make it private with: chmod 600 " + path;
    return std::nullopt;
}

std::optional<std::string> readRegularFile(const std::string &path, std::size_t maxBytes, FileAccess access,
                                           std::string &reason, unsigned *mode)
{
    // Looked at before it is opened: opening a FIFO or a device may block or act on the device.
    struct stat status = {};
    if (std::optional<std::string> problem = notARegularFile(::stat(path.c_str(), &status), status)) {
        reason = *std::move(problem);
        return std::nullopt;
    }
    // O_NONBLOCK keeps the open from waiting if a FIFO has taken the file's place since the stat;
    // O_NOCTTY keeps a terminal from becoming the controlling one.
    const FileDescriptor file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (file.get() < 0) {
        reason = errnoText(errno);
        return std::nullopt;
    }
    // What was opened counts, not what the name pointed to a moment before.
    std::optional<std::string> problem = notARegularFile(::fstat(file.get(), &status), status);
    if (!problem)
        problem = accessProblem(status.st_mode, access, path);
    if (problem) {
        reason = *std::move(problem);
        return std::nullopt;
    }
    std::string content;
    char buffer[16 * 1024];
    // Content of exactly maxBytes passes the condition once more, so that a further read can tell
    // the end of the file from excess bytes. A larger file stops the loop at most one buffer past
    // the limit.
    while (content.size() <= maxBytes) {
        const ssize_t count = ::read(file.get(), buffer, sizeof buffer);
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0) {
            reason = errnoText(errno);
            return std::nullopt;
        }
        if (count == 0)
            break;
        content.append(buffer, static_cast<std::size_t>(count));
    }
    if (content.size() > maxBytes) {
        reason = "larger than " + std::to_string(maxBytes) + " bytes";
        return std::nullopt;
    }
    // Set only on success, from the fstat of the descriptor that was read.
    if (mode)
        *mode = status.st_mode & 07777;
    return content;
}

std::string firstLineOf(std::string_view content)
{
    constexpr std::string_view byteOrderMark = "\xEF\xBB\xBF";
    if (content.substr(0, byteOrderMark.size()) == byteOrderMark)
        content.remove_prefix(byteOrderMark.size());
    // Without a line break find gives npos, and substr keeps everything.
    content = content.substr(0, content.find('\n'));
    while (!content.empty() && isSpace(content.front()))
        content.remove_prefix(1);
    // Also drops the carriage return of a CRLF ending: "abc\r\n" becomes "abc".
    while (!content.empty() && isSpace(content.back()))
        content.remove_suffix(1);
    return std::string(content);
}

} // namespace rollmere
