#pragma once

#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

#include <gtest/gtest.h>

// Files of every kind a program may be handed where it expects a small regular file.
namespace testing_support {

enum class FileKind {
    Regular,
    // A symbolic link to a regular file of the given mode.
    Link,
    // A named pipe nobody writes to: opening it for reading waits for a writer.
    Fifo,
    // /dev/null, a character device.
    Device,
    Folder,
};

// Makes `name` in `dir` of `kind` with `mode` and `content` (the link's target holds them); the path.
inline QString makeFile(const QTemporaryDir &dir, const QString &name, FileKind kind, unsigned mode,
                        const QByteArray &content)
{
    const QString path = dir.filePath(name);
    const auto write = [&](const QString &file) {
        QFile out(file);
        EXPECT_TRUE(out.open(QIODevice::WriteOnly | QIODevice::Truncate)) << file.toStdString();
        out.write(content);
        out.close();
        EXPECT_EQ(::chmod(QFile::encodeName(file).constData(), mode), 0);
    };
    switch (kind) {
    case FileKind::Regular:
        write(path);
        break;
    case FileKind::Link:
        write(path + QStringLiteral(".target"));
        EXPECT_TRUE(QFile::link(path + QStringLiteral(".target"), path));
        break;
    case FileKind::Fifo:
        EXPECT_EQ(::mkfifo(QFile::encodeName(path).constData(), mode), 0);
        break;
    case FileKind::Device:
        return QStringLiteral("/dev/null");
    case FileKind::Folder:
        EXPECT_TRUE(QDir().mkdir(path));
        break;
    }
    return path;
}

} // namespace testing_support
