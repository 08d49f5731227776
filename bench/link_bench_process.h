#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <sys/types.h>

namespace linkbench {

// How a child ended and what it used, as wait4 reports it.
struct ChildExit
{
    int status = 0;
    rusage usage{};
    double wallSeconds = 0;
    bool exitedCleanly() const;
};

// A child process this harness started. Standard input and output are pipes, or /dev/null;
// standard error is shared. The destructor ends a child that is still running, by its own pid.
class ChildProcess
{
public:
    enum class Stream { pipe, null, file };

    // With Stream::file the output goes to `outputFile`, created or truncated.
    ChildProcess(const std::vector<std::string> &argv, Stream input, Stream output,
                 const std::string &outputFile = {});
    ~ChildProcess();
    ChildProcess(const ChildProcess &) = delete;
    ChildProcess &operator=(const ChildProcess &) = delete;

    pid_t pid() const { return m_pid; }
    // Next line of the child's output, without its end; nothing at end of output or after `timeout`.
    std::optional<std::string> readLine(std::chrono::milliseconds timeout);
    void writeInput(const std::string &text);
    void closeInput();
    // Waits at most `timeout` for the child to end; on expiry it is killed and nothing is returned.
    std::optional<ChildExit> wait(std::chrono::milliseconds timeout);
    // Asks a child that reads commands to quit, then ends it by signal if it does not.
    void stop(const std::string &quitCommand, std::chrono::milliseconds grace);

private:
    void kill(int signal);

    pid_t m_pid = -1;
    int m_input = -1;
    int m_output = -1;
    std::string m_pending;
    std::chrono::steady_clock::time_point m_started;
};

// CPU time used so far by all threads of a running process, from /proc; 0 when unreadable.
double processCpuSeconds(pid_t pid);

} // namespace linkbench
