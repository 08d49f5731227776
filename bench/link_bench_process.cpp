/*
 * Starts a child with posix_spawn, exchanges lines with it over pipes and collects its exit status
 * and resource use. A positive m_pid means a child not yet reaped; wait() sets it to -1 once the
 * child is gone, so later calls and the destructor can't signal a pid the system has given to
 * another process. stop() builds on writeInput, closeInput and wait. processCpuSeconds stands
 * apart and reads /proc for any pid.
 */
#include "link_bench_process.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <thread>
#include <utility>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace linkbench {
namespace {

// Resets the caller's variable to -1, so closing the same member twice is harmless.
void closeFd(int &fd)
{
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

} // namespace

bool ChildExit::exitedCleanly() const
{
    // The exit code means something only after a normal exit, so a child ended by a signal counts
    // as not clean.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

ChildProcess::ChildProcess(const std::vector<std::string> &argv, Stream input, Stream output,
                           const std::string &outputFile)
{
    int inPipe[2] = {-1, -1};
    int outPipe[2] = {-1, -1};
    // O_CLOEXEC keeps the original pipe ends out of the child; the dup2 copies on descriptors 0
    // and 1 lose the flag and stay open. A leaked write end would keep the child from seeing the
    // end of its own input.
    if ((input == Stream::pipe && ::pipe2(inPipe, O_CLOEXEC) != 0) ||
        (output == Stream::pipe && ::pipe2(outPipe, O_CLOEXEC) != 0))
        throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (input == Stream::pipe)
        posix_spawn_file_actions_adddup2(&actions, inPipe[0], STDIN_FILENO);
    else
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    if (output == Stream::pipe)
        posix_spawn_file_actions_adddup2(&actions, outPipe[1], STDOUT_FILENO);
    else if (output == Stream::file)
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outputFile.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
    else
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);

    std::vector<char *> args;
    for (const std::string &a : argv)
        args.push_back(const_cast<char *>(a.c_str()));
    // The pointers borrow from argv and the list must end in null. argv needs at least one
    // element, a path, since posix_spawn does not search PATH.
    args.push_back(nullptr);
    // Taken before the spawn, so wallSeconds includes the creation of the process.
    m_started = std::chrono::steady_clock::now();
    const int rc = posix_spawn(&m_pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent drops the child's ends. If it kept the write end of the output pipe, readLine
    // would never see the end of output.
    closeFd(inPipe[0]);
    closeFd(outPipe[1]);
    m_input = inPipe[1];
    m_output = outPipe[0];
    // posix_spawn returns its error instead of setting errno. The destructor does not run after a
    // throwing constructor, so the pipes are closed here.
    if (rc != 0) {
        m_pid = -1;
        closeFd(m_input);
        closeFd(m_output);
        throw std::runtime_error("can't start " + argv.front() + ": " + std::strerror(rc));
    }
}

ChildProcess::~ChildProcess()
{
    closeFd(m_input);
    closeFd(m_output);
    if (m_pid > 0) {
        kill(SIGKILL);
        ::waitpid(m_pid, nullptr, 0);
    }
}

std::optional<std::string> ChildProcess::readLine(std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (true) {
        // Bytes after the newline stay in m_pending for the next call: after reading "a\nb", this
        // call returns "a" and keeps "b".
        const auto end = m_pending.find('\n');
        if (end != std::string::npos) {
            std::string line = m_pending.substr(0, end);
            m_pending.erase(0, end + 1);
            return line;
        }
        // Recomputed on each pass, so interruptions and partial lines don't extend the deadline. A
        // zero timeout can return only a line already buffered.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (m_output < 0 || left.count() <= 0)
            return std::nullopt;
        pollfd p{m_output, POLLIN, 0};
        const int ready = ::poll(&p, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            return std::nullopt;
        char buffer[4096];
        const ssize_t n = ::read(m_output, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        // At end of output or on a read error, an unterminated last line is still returned once;
        // the next call finds the descriptor closed and returns nothing.
        if (n <= 0) {
            closeFd(m_output);
            if (m_pending.empty())
                return std::nullopt;
            return std::exchange(m_pending, {});
        }
        m_pending.append(buffer, static_cast<std::size_t>(n));
    }
}

void ChildProcess::writeInput(const std::string &text)
{
    if (m_input >= 0 && ::write(m_input, text.data(), text.size()) < 0)
        closeFd(m_input);
}

void ChildProcess::closeInput()
{
    closeFd(m_input);
}

std::optional<ChildExit> ChildProcess::wait(std::chrono::milliseconds timeout)
{
    if (m_pid <= 0)
        return std::nullopt;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    ChildExit result;
    while (true) {
        // WNOHANG makes this return 0 while the child runs, so the loop polls about every 2 ms and
        // wallSeconds can be late by about that much.
        const pid_t done = ::wait4(m_pid, &result.status, WNOHANG, &result.usage);
        if (done == m_pid) {
            result.wallSeconds =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - m_started).count();
            m_pid = -1;
            return result;
        }
        if (done < 0 && errno != EINTR) {
            m_pid = -1;
            return std::nullopt;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            // SIGKILL can't be caught or ignored, so the wait that follows may block without a
            // limit of its own.
            kill(SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
            m_pid = -1;
            return std::nullopt;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

void ChildProcess::stop(const std::string &quitCommand, std::chrono::milliseconds grace)
{
    if (m_pid <= 0)
        return;
    writeInput(quitCommand);
    closeInput();
    (void)wait(grace);
}

double processCpuSeconds(pid_t pid)
{
    // schedstat counts nanoseconds; the clock-tick fields of stat are too coarse for one download.
    std::error_code error;
    double total = 0;
    const std::filesystem::path tasks = "/proc/" + std::to_string(pid) + "/task";
    // With the error argument, a pid that is gone gives an empty loop and a total of 0. The first
    // field is the time on the CPU: 2,500,000 adds 0.0025 s.
    for (const auto &task : std::filesystem::directory_iterator(tasks, error)) {
        std::ifstream in(task.path() / "schedstat");
        unsigned long long nanoseconds = 0;
        if (in >> nanoseconds)
            total += static_cast<double>(nanoseconds) / 1e9;
    }
    return total;
}

void ChildProcess::kill(int signal)
{
    // The guard matters: kill with pid -1 would signal every process the user may signal, and pid
    // 0 the whole process group.
    if (m_pid > 0)
        ::kill(m_pid, signal);
}

} // namespace linkbench
