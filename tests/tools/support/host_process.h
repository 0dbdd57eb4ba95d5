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
