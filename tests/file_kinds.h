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

// Each kind of file once, with what a reader says when it refuses it (a part of its reason; empty:
// accepted) by how private the file must be: a secret or what is trusted (only its owner may read
// or change it), or a file of any mode.
struct FileKindCase
{
    const char *name;
    FileKind kind;
    unsigned mode;
    const char *privateRefusal;
    const char *anyRefusal;
};

inline constexpr FileKindCase fileKindCases[] = {
    {"owner_reads_and_writes", FileKind::Regular, 0600, "", ""},
    {"owner_reads", FileKind::Regular, 0400, "", ""},
    {"group_reads", FileKind::Regular, 0640,
     "its group or others may read or change it (mode 0640); make it private with: chmod 600", ""},
    {"others_read", FileKind::Regular, 0644, "may read or change it (mode 0644)", ""},
    {"group_changes", FileKind::Regular, 0620, "may read or change it (mode 0620)", ""},
    {"others_change", FileKind::Regular, 0602, "may read or change it (mode 0602)", ""},
    {"link_to_a_file_others_read", FileKind::Link, 0644, "may read or change it (mode 0644)", ""},
    {"link_to_a_private_file", FileKind::Link, 0600, "", ""},
    {"fifo", FileKind::Fifo, 0600, "it is a FIFO, not a regular file", "it is a FIFO, not a regular file"},
    {"device", FileKind::Device, 0, "it is a device, not a regular file",
     "it is a device, not a regular file"},
    {"folder", FileKind::Folder, 0700, "it is a directory, not a regular file",
     "it is a directory, not a regular file"},
};

} // namespace testing_support
