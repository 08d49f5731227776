#include "app/services/file_reading.h"

#include <cerrno>
#include <cstring>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>

namespace rollmere {

namespace {

QString errnoText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

QString kindOf(mode_t mode)
{
    if (S_ISDIR(mode))
        return QStringLiteral("it is a directory, not a regular file");
    if (S_ISFIFO(mode))
        return QStringLiteral("it is a FIFO, not a regular file");
    if (S_ISSOCK(mode))
        return QStringLiteral("it is a socket, not a regular file");
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return QStringLiteral("it is a device, not a regular file");
    return QStringLiteral("it is not a regular file");
}

// Why what stat() or fstat() described, `result` being its return value, is not a file to read.
std::optional<QString> notARegularFile(int result, const struct stat &status)
{
    if (result != 0)
        return errnoText(errno);
    if (!S_ISREG(status.st_mode))
        return kindOf(status.st_mode);
    return std::nullopt;
}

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

} // namespace

std::optional<QString> nonRegularFileProblem(const QString &path)
{
    struct stat status = {};
    if (::stat(QFile::encodeName(path).constData(), &status) != 0)
        return errno == ENOENT ? std::nullopt : std::optional<QString>(errnoText(errno));
    if (!S_ISREG(status.st_mode))
        return kindOf(status.st_mode);
    return std::nullopt;
}

std::optional<QString> accessProblem(unsigned mode, FileAccess access, const QString &path)
{
    const QString octal = QString::number(mode & 07777, 8).rightJustified(4, QLatin1Char('0'));
    if (access == FileAccess::OwnerOnly && (mode & (S_IRWXG | S_IRWXO)) != 0)
        return QStringLiteral("its group or others may read or change it (mode %1); make it private with: "
                              "chmod 600 %2")
            .arg(octal, path);
    if (access == FileAccess::OthersRead && (mode & (S_IWGRP | S_IWOTH)) != 0)
        return QStringLiteral("its group or others may change it (mode %1); make it safe with: chmod go-w %2")
            .arg(octal, path);
    return std::nullopt;
}

std::optional<QByteArray> readRegularFile(const QString &path, qint64 maxBytes, FileAccess access,
                                          QString &reason, unsigned *mode)
{
    const QByteArray name = QFile::encodeName(path);
    // Looked at before it is opened: opening a FIFO or a device may block or act on the device.
    struct stat status = {};
    if (std::optional<QString> problem = notARegularFile(::stat(name.constData(), &status), status)) {
        reason = *std::move(problem);
        return std::nullopt;
    }
    const FileDescriptor file(::open(name.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (file.get() < 0) {
        reason = errnoText(errno);
        return std::nullopt;
    }
    // What was opened counts, not what the name pointed to a moment before.
    std::optional<QString> problem = notARegularFile(::fstat(file.get(), &status), status);
    if (!problem)
        problem = accessProblem(status.st_mode, access, path);
    if (problem) {
        reason = *std::move(problem);
        return std::nullopt;
    }
    QByteArray content;
    char buffer[16 * 1024];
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
        content.append(buffer, count);
    }
    if (content.size() > maxBytes) {
        reason = QStringLiteral("larger than %1 bytes").arg(maxBytes);
        return std::nullopt;
    }
    if (mode)
        *mode = status.st_mode & 07777;
    return content;
}

QByteArray firstLineOf(const QByteArray &content)
{
    QByteArray line = content.startsWith("\xEF\xBB\xBF") ? content.mid(3) : content;
    const qsizetype end = line.indexOf('\n');
    if (end >= 0)
        line.truncate(end);
    return line.trimmed();
}

} // namespace rollmere
