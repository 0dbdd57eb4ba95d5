#pragma once
// Runs the kel-host program for a test: started on a free port, its standard
// error kept in a file, stopped (or killed) at the end.
#include <sys/types.h>

#include <string>
#include <vector>

namespace Zarn::KelHost {

struct Finished {
    int exitCode = -1;  // -1 when it did not end normally
    int signal = 0;
    std::string out;
    std::string err;
};

// The tests drive the kel-host built with them, or another build of it:
//   KEL_HOST_PROGRAM   the host program to run instead
//   KEL_HOST_LAUNCHER  a program that runs it (wine, for the Windows build)
//   KEL_TEST_PLUGIN    the plug-in library to load instead of the one built here

// True when KEL_HOST_LAUNCHER is set: the host runs under Wine.
bool HostRunsThroughLauncher();

// The signal that asks the host to stop: SIGTERM, or SIGINT through a
// launcher (Wine turns SIGINT into the console's Ctrl-C, and ends the whole
// process at once on SIGTERM).
int HostStopSignal();

// False under a launcher: Wine shows the build machine's symbolic links to
// Windows programs as the files they point at, so a host there cannot tell.
bool HostSeesFileLinks();

// `built` unless KEL_TEST_PLUGIN names another plug-in library.
const char* PluginUnderTest(const char* built);

// Runs kel-host with `args` to the end (at most `timeoutMs`).
Finished RunHost(const std::vector<std::string>& args, int timeoutMs = 60000,
                 const std::vector<std::string>& env = {});

class HostProcess {
public:
    HostProcess() = default;
    ~HostProcess();
    HostProcess(const HostProcess&) = delete;
    HostProcess& operator=(const HostProcess&) = delete;

    // Starts `kel-host run --listen 127.0.0.1:0 args...` and waits for the
    // line that names the port. False (with the reason in Err()) when the
    // host ended or stayed silent instead.
    bool Start(const std::vector<std::string>& args, int timeoutMs = 30000);
    // Starts `kel-host args...` with `env` added and returns at once.
    bool Launch(const std::vector<std::string>& args, const std::vector<std::string>& env);
    int Port() const { return port_; }
    // The token the host printed at start; empty when it runs without one.
    const std::string& Token() const { return token_; }
    pid_t Pid() const { return pid_; }

    // Waits for the end; the exit code, or -1 on timeout or a signal.
    int Wait(int timeoutMs = 30000);
    void Kill(int signal);
    std::string Err() const;
    int TermSignal() const { return termSignal_; }

private:
    pid_t pid_ = -1;
    int port_ = 0;
    std::string token_;
    int termSignal_ = 0;
    std::string errPath_;
    std::string earlyErr_;
};

}  // namespace Zarn::KelHost
