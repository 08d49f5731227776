/*
 * Starts the server as a child process, reads memory and CPU figures of processes, and turns
 * results into tab-separated table rows. A ServerProcess is usable as soon as its constructor
 * returns, because that waits for the ready line and takes the port from it. Its pid can then be
 * given to the /proc readings, which have to be taken before stop(), since stop() reaps the child
 * and resets the pid to -1. Failures while setting up a directory or a server throw
 * std::runtime_error, while cleanup runs in the destructors.
 */
#include "server_bench_support.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace serverbench {

void addRow(const std::string &file, const std::string &area, const std::string &figure,
            const std::string &measured, const std::string &floor, const std::string &ratio,
            const std::string &goal, const std::string &verdict)
{
    // The values are joined as they are, so none of them may contain a tab or a newline.
    const std::string line =
        area + '\t' + figure + '\t' + measured + '\t' + floor + '\t' + ratio + '\t' + goal + '\t' + verdict;
    std::cout << "row: " << line << std::endl;
    if (file.empty())
        return;
    std::ofstream out(file, std::ios::app);
    out << line << '\n';
}

std::string fixed(double value, int decimals)
{
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

std::string ratioText(double value)
{
    return fixed(value, 2) + "x";
}

std::string verdictText(bool met)
{
    return met ? "met" : "MISSED";
}

namespace {

// Finds a line such as "VmHWM:    2048 kB"; atof skips the blanks and stops at the unit, giving
// 2048, which the callers divide by 1024 to get 2 MB. The result is 0 when the file cannot be
// opened or has no such key.
double statusKb(pid_t pid, const std::string &key)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);) {
        if (line.rfind(key + ":", 0) == 0)
            return std::atof(line.c_str() + key.size() + 1);
    }
    return 0;
}

} // namespace

double peakRssMb(pid_t pid)
{
    return statusKb(pid, "VmHWM") / 1024.0;
}

double rssMb(pid_t pid)
{
    return statusKb(pid, "VmRSS") / 1024.0;
}

double cpuSeconds(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The command name may hold spaces; the fields counted here follow its closing parenthesis.
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string field;
    double ticks = 0;
    // Counting starts at 3 because the pid and the name, fields 1 and 2, are cut off above. Fields
    // 14 and 15 are user and system time in clock ticks: 250 and 50 at 100 ticks a second make 3
    // seconds.
    for (int i = 3; i <= 15 && fields >> field; ++i)
        if (i >= 14)
            ticks += std::atof(field.c_str());
    return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

double threadCpuSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

TempDir::TempDir()
{
    const char *base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/rollmere-bench-XXXXXX";
    // mkdtemp replaces the X characters in place, so the pattern holds the real name afterwards.
    if (!mkdtemp(pattern.data()))
        throw std::runtime_error("cannot make a temporary directory");
    path_ = pattern;
}

TempDir::~TempDir()
{
    // With an error code, a failed removal does not throw out of the destructor.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

std::string TempDir::write(const std::string &name, const std::string &contents) const
{
    const std::string file = path_ + "/" + name;
    std::ofstream out(file, std::ios::binary);
    out << contents;
    if (!out)
        throw std::runtime_error("cannot write " + file);
    return file;
}

ServerProcess::ServerProcess(const std::string &program, const std::string &seedFile, bool keepLog)
{
    int out[2];
    int err[2] = {-1, -1};
    if (pipe(out) != 0 || (keepLog && pipe(err) != 0))
        throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child performs these actions in the order added: the pipe has to be duplicated onto
    // standard output before its original descriptors are closed.
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    posix_spawn_file_actions_addclose(&actions, out[1]);
    if (keepLog) {
        posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
        posix_spawn_file_actions_addclose(&actions, err[0]);
        posix_spawn_file_actions_addclose(&actions, err[1]);
    } else {
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    }
    std::string listen = "127.0.0.1:0";
    std::string seedFlag = "--seed";
    std::string listenFlag = "--listen";
    std::string seed = seedFile;
    std::string path = program;
    char *argv[] = {path.data(), listenFlag.data(), listen.data(), seedFlag.data(), seed.data(), nullptr};
    const int rc = posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent gives up its write ends, or the read below would never reach end of file if the
    // child died without a ready line.
    close(out[1]);
    if (keepLog) {
        close(err[1]);
        log_ = err[0];
    }
    if (rc != 0) {
        close(out[0]);
        throw std::runtime_error("cannot start " + program);
    }
    // "rollmere-server ready on http://127.0.0.1:PORT"
    std::string line;
    char c = 0;
    // Ends at the newline or at end of file; in the second case the partial line fails the check
    // below and is quoted in the error.
    while (read(out[0], &c, 1) == 1 && c != '\n')
        line += c;
    close(out[0]);
    const auto colon = line.rfind(':');
    if (line.find("ready on") == std::string::npos || colon == std::string::npos) {
        // The destructor does not run for a constructor that throws, so the child is ended here.
        stop();
        throw std::runtime_error("rollmere-server did not start: \"" + line + "\"");
    }
    port_ = std::atoi(line.c_str() + colon + 1);
}

ServerProcess::~ServerProcess()
{
    stop();
}

void ServerProcess::stop()
{
    // Makes a second call harmless and keeps -1 away from kill(), where it would address every
    // process the user may signal.
    if (pid_ <= 0)
        return;
    kill(pid_, SIGTERM);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    int status = 0;
    // waitpid gives 0 while the child still runs. After five seconds SIGKILL ends it, and the
    // blocking wait reaps it.
    while (waitpid(pid_, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > until) {
            kill(pid_, SIGKILL);
            waitpid(pid_, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    pid_ = -1;
    if (log_ >= 0)
        close(log_);
    log_ = -1;
}

} // namespace serverbench
