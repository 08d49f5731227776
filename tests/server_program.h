#pragma once

#include <chrono>
#include <csignal>
#include <cstddef>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char **environ;

namespace server_testing {

// ROLLMERE_SERVER from the environment, else the program built beside this test.
inline const char *serverProgram()
{
    if (const char *fromEnvironment = std::getenv("ROLLMERE_SERVER"))
        return fromEnvironment;
#ifdef ROLLMERE_SERVER_PROGRAM
    return ROLLMERE_SERVER_PROGRAM;
#else
    return nullptr;
#endif
}

// The program itself: started with the demo seed on a free loopback port, it announces the port,
// answers, and ends with status 0 on SIGTERM.
class ServerProgram
{
public:
    // With `stderrFile` the program's standard error goes to that file instead of the test's.
    explicit ServerProgram(std::vector<std::string> args, const std::string &stderrFile = {})
    {
        const char *program = serverProgram();
        if (!program)
            return;
        int out[2];
        if (pipe(out) != 0)
            return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        if (!stderrFile.empty())
            posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, stderrFile.c_str(),
                                             O_WRONLY | O_CREAT | O_TRUNC, 0600);
        args.insert(args.begin(), program);
        std::vector<char *> argv;
        for (std::string &a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        if (posix_spawn(&pid_, program, &actions, nullptr, argv.data(), environ) != 0)
            pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        close(out[1]);
        out_ = out[0];
    }
    ~ServerProgram()
    {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (out_ >= 0)
            close(out_);
    }

    bool started() const { return pid_ > 0; }

    // The first line of standard output, or "" when none comes within ten seconds.
    std::string readLine()
    {
        std::string line;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        char c = 0;
        while (std::chrono::steady_clock::now() < deadline) {
            pollfd fd{out_, POLLIN, 0};
            if (poll(&fd, 1, 100) <= 0)
                continue;
            if (read(out_, &c, 1) != 1 || c == '\n')
                return line;
            line += c;
        }
        return "";
    }

    // Exit status after `signal`, or -1 when the program does not end within ten seconds.
    int stop(int signal)
    {
        kill(pid_, signal);
        for (int i = 0; i < 1000; ++i) {
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return -1;
    }

    int wait()
    {
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    // Exit status once the program ended by itself, or -1 when it has not within `limit`.
    int wait(std::chrono::milliseconds limit)
    {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        do {
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        } while (std::chrono::steady_clock::now() < deadline);
        return -1;
    }

    pid_t pid() const { return pid_; }

    // The largest resident set the program has had so far, in bytes; 0 when unknown.
    std::size_t peakResidentBytes() const
    {
        std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
        for (std::string line; std::getline(status, line);) {
            if (line.rfind("VmHWM:", 0) == 0)
                return std::stoull(line.substr(6)) * 1024;
        }
        return 0;
    }

private:
    pid_t pid_ = -1;
    int out_ = -1;
};

// A folder of its own for one test's files, removed with everything in it.
class TemporaryFolder
{
public:
    TemporaryFolder()
    {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "rollmere-server-test-XXXXXX").string();
        if (mkdtemp(pattern.data()) != nullptr)
            path_ = pattern;
    }
    ~TemporaryFolder()
    {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    std::string file(const std::string &name, std::optional<std::string> content = std::nullopt) const
    {
        const std::string path = (path_ / name).string();
        if (content)
            std::ofstream(path, std::ios::binary) << *content;
        return path;
    }
    // A file of `content` with the permission bits `mode`, such as 0600 for a secret.
    std::string file(const std::string &name, const std::string &content, unsigned mode) const
    {
        const std::string path = file(name, content);
        std::filesystem::permissions(path, static_cast<std::filesystem::perms>(mode));
        return path;
    }
    std::string path() const { return path_.string(); }

private:
    std::filesystem::path path_;
};

inline std::string readAll(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The port of the ready line "rollmere-server ready on http://127.0.0.1:PORT", 0 for another line.
inline int portOf(const std::string &readyLine)
{
    const std::string prefix = "rollmere-server ready on http://127.0.0.1:";
    return readyLine.rfind(prefix, 0) == 0 ? std::stoi(readyLine.substr(prefix.size())) : 0;
}

} // namespace server_testing
