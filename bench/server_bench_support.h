#pragma once

#include <string>
#include <sys/types.h>

// What the server and live-punch benchmarks share: the rows of ./scripts/bench's table, the
// reference server as a child process on loopback, and readings from /proc.
namespace serverbench {

// Appends one row of the table to `file` (nothing when it is empty) and prints it.
void addRow(const std::string &file, const std::string &area, const std::string &figure,
            const std::string &measured, const std::string &floor, const std::string &ratio,
            const std::string &goal, const std::string &verdict);

std::string fixed(double value, int decimals);
std::string ratioText(double value);
std::string verdictText(bool met);

// Peak and current resident set of a process, in MB (2^20 bytes), from /proc/PID/status.
double peakRssMb(pid_t pid);
double rssMb(pid_t pid);
// CPU seconds (user and system) of a process so far, from /proc/PID/stat, and of this thread.
double cpuSeconds(pid_t pid);
double threadCpuSeconds();

// A fresh directory under $TMPDIR (or /tmp), removed with its files by the destructor.
class TempDir
{
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;
    const std::string &path() const { return path_; }
    std::string write(const std::string &name, const std::string &contents) const;

private:
    std::string path_;
};

// rollmere-server on a loopback port of the system's choosing, with its debug log dropped. Ended
// by its own pid.
class ServerProcess
{
public:
    // With `keepLog` its debug log (one line per request) is readable from logFd().
    ServerProcess(const std::string &program, const std::string &seedFile, bool keepLog = false);
    ~ServerProcess();
    ServerProcess(const ServerProcess &) = delete;
    ServerProcess &operator=(const ServerProcess &) = delete;

    pid_t pid() const { return pid_; }
    int port() const { return port_; }
    int logFd() const { return log_; }
    std::string baseUrl() const { return "http://127.0.0.1:" + std::to_string(port_); }
    void stop();

private:
    pid_t pid_ = -1;
    int port_ = 0;
    int log_ = -1;
};

} // namespace serverbench
