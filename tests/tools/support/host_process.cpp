/*
 * Runs the host program as a child process, either once to its end with its output collected, or
 * in the background under a HostProcess. Spawn forks and executes, WaitFor polls for the end, and
 * error output goes to a temporary file that can be read even while the child runs. Start also
 * reads standard output through a pipe until it knows the port and token. A positive pid_ means a
 * child that Wait or the destructor still has to reap.
 */
#include "tests/tools/support/host_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include "tests/tools/support/file_contents.h"

namespace Zarn::KelHost {
namespace {

std::string TempFile(const char* stem) {
    std::string pattern = std::string("/tmp/") + stem + "-XXXXXX";
    const int fd = mkstemp(pattern.data());
    if (fd >= 0) {
        close(fd);
    }
    return pattern;
}

// The kel-host built with these tests, or the program KEL_HOST_PROGRAM names
// (the Windows build), run through KEL_HOST_LAUNCHER (Wine) when that is set.
std::vector<std::string> HostCommand() {
    std::vector<std::string> command;
    const char* launcher = std::getenv("KEL_HOST_LAUNCHER");
    const char* program = std::getenv("KEL_HOST_PROGRAM");
    if (launcher != nullptr && launcher[0] != '\0') {
        command.emplace_back(launcher);
    }
    command.emplace_back(program != nullptr && program[0] != '\0' ? program : KEL_HOST_PATH);
    return command;
}

pid_t Spawn(const std::vector<std::string>& args, int outFd, int errFd,
            const std::vector<std::string>& env) {
    const std::vector<std::string> command = HostCommand();
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(outFd, 1);
        dup2(errFd, 2);
        for (const auto& assignment : env) {
            // Changes the child's environment alone. putenv keeps the pointer it is given, hence
            // the strdup; execv then replaces the whole memory, so nothing is freed.
            putenv(strdup(assignment.c_str()));
        }
        std::vector<char*> argv;
        for (const auto& part : command) {
            argv.push_back(const_cast<char*>(part.c_str()));
        }
        for (const auto& a : args) {
            argv.push_back(const_cast<char*>(a.c_str()));
        }
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        // Reached only when execv fails. _exit skips the exit handlers and buffered output
        // inherited from the parent, and the parent sees exit code 127.
        _exit(127);
    }
    return pid;
}

// Waits for `pid` up to `timeoutMs`; true when it ended.
bool WaitFor(pid_t pid, int timeoutMs, int& status) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (true) {
        // WNOHANG returns at once, with 0 while the child runs. Asking before looking at the clock
        // gives even a zero timeout one try. Success reaps the child, so its pid must not be used
        // again.
        const pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid) {
            return true;
        }
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

}  // namespace

Finished RunHost(const std::vector<std::string>& args, int timeoutMs,
                 const std::vector<std::string>& env) {
    // Files rather than pipes: the parent reads only after the child has ended, and a full pipe
    // would block the child until then.
    const std::string outPath = TempFile("kel-host-out");
    const std::string errPath = TempFile("kel-host-err");
    const int out = open(outPath.c_str(), O_WRONLY | O_TRUNC);
    const int err = open(errPath.c_str(), O_WRONLY | O_TRUNC);
    const pid_t pid = Spawn(args, out, err, env);
    close(out);
    close(err);
    Finished result;
    int status = 0;
    if (!WaitFor(pid, timeoutMs, status)) {
        // After a timeout neither exitCode nor signal is set, so they keep their defaults; what
        // the host wrote until then is still returned.
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
    } else if (WIFEXITED(status)) {
        result.exitCode = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        result.signal = WTERMSIG(status);
    }
    result.out = ReadFile(outPath);
    result.err = ReadFile(errPath);
    unlink(outPath.c_str());
    unlink(errPath.c_str());
    return result;
}

HostProcess::~HostProcess() {
    // The check matters: Wait leaves -1 in pid_, and kill with -1 would signal every process the
    // user may signal.
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        int status = 0;
        waitpid(pid_, &status, 0);
    }
    if (!errPath_.empty()) {
        unlink(errPath_.c_str());
    }
}

bool HostProcess::Launch(const std::vector<std::string>& args,
                         const std::vector<std::string>& env) {
    errPath_ = TempFile("kel-host-err");
    const int err = open(errPath_.c_str(), O_WRONLY | O_TRUNC);
    const int out = open("/dev/null", O_WRONLY);
    pid_ = Spawn(args, out, err, env);
    close(out);
    close(err);
    // True means only that the fork worked. A program that could not be executed shows up later,
    // as 127 from Wait.
    return pid_ > 0;
}

bool HostProcess::Start(const std::vector<std::string>& args, int timeoutMs) {
    int pipeFds[2];
    if (pipe(pipeFds) != 0) {
        return false;
    }
    errPath_ = TempFile("kel-host-err");
    const int err = open(errPath_.c_str(), O_WRONLY | O_TRUNC);
    std::vector<std::string> all = {"run", "--listen", "127.0.0.1:0"};
    all.insert(all.end(), args.begin(), args.end());
    pid_ = Spawn(all, pipeFds[1], err, {});
    // With this end still open in the parent, read would not report the end of the output when the
    // host exits early.
    close(pipeFds[1]);
    close(err);

    std::string seen;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    // "listening on http://127.0.0.1:PORT", or another address ([::1]) before the port.
    const std::string marker = "listening on http://";
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd p{pipeFds[0], POLLIN, 0};
        if (poll(&p, 1, 50) > 0) {
            char buffer[256];
            const ssize_t n = read(pipeFds[0], buffer, sizeof buffer);
            if (n <= 0) {
                break;  // the host closed its output: it ended
            }
            seen.append(buffer, static_cast<std::size_t>(n));
            const auto at = seen.find(marker);
            // A read may stop in the middle of a line, so the port is taken only once its line is
            // complete.
            const auto lineEnd = at == std::string::npos ? at : seen.find('\n', at);
            if (lineEnd != std::string::npos) {
                // The last colon of the line stands before the port, also in [::1]:8123. Without a
                // port the search finds the colon of http: itself, at offset 17 of the 20 marker
                // characters, so the port becomes 0 and Start fails.
                const auto colon = seen.rfind(':', lineEnd);
                port_ = colon > at + marker.size() ? std::atoi(seen.c_str() + colon + 1) : 0;
                // The URL with the token comes before the line that names the port.
                const std::string tokenMarker = "/?token=";
                token_.clear();
                if (const auto t = seen.find(tokenMarker); t != std::string::npos && t < at) {
                    const auto end = seen.find('\n', t);
                    token_ = seen.substr(t + tokenMarker.size(), end - t - tokenMarker.size());
                    // A Windows host ends its lines with CR LF.
                    if (!token_.empty() && token_.back() == '\r') {
                        token_.pop_back();
                    }
                }
                close(pipeFds[0]);
                return port_ > 0;
            }
        }
    }
    // The child may still be running. It stays in pid_ for the destructor to end, and Err can show
    // what it reported.
    close(pipeFds[0]);
    return false;
}

int HostProcess::Wait(int timeoutMs) {
    if (pid_ <= 0) {
        return -1;
    }
    int status = 0;
    if (!WaitFor(pid_, timeoutMs, status)) {
        // pid_ is kept after a timeout, so the caller can signal the host and wait again.
        return -1;
    }
    pid_ = -1;
    if (WIFSIGNALED(status)) {
        termSignal_ = WTERMSIG(status);
        return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int HostStopSignal() {
    return HostRunsThroughLauncher() ? SIGINT : SIGTERM;
}

bool HostRunsThroughLauncher() {
    const char* launcher = std::getenv("KEL_HOST_LAUNCHER");
    return launcher != nullptr && launcher[0] != '\0';
}

bool HostSeesFileLinks() {
    return !HostRunsThroughLauncher();
}

const char* PluginUnderTest(const char* built) {
    const char* chosen = std::getenv("KEL_TEST_PLUGIN");
    return chosen != nullptr && chosen[0] != '\0' ? chosen : built;
}

void HostProcess::Kill(int signal) {
    if (pid_ > 0) {
        kill(pid_, signal);
    }
}

std::string HostProcess::Err() const {
    return errPath_.empty() ? "" : ReadFile(errPath_);
}

}  // namespace Zarn::KelHost
