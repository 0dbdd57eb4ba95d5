#pragma once
// The command line of kel-host.
#include <cstdint>
#include <string>
#include <vector>

#include "runtime/abi/host_interface.h"

namespace Zarn::KelHost {

// One --plugin, with the --entry that follows it (empty: the file name's).
struct PluginChoice {
    std::string path;
    std::string entry;
};

enum class Command { Run, Describe, Call, Token, Help, Version };

struct Options {
    Command command = Command::Run;
    std::vector<PluginChoice> plugins;  // empty: the default plug-in beside the program
    std::string assetsDir;              // empty: the project's examples/assets
    std::string stateDir;               // empty: $XDG_STATE_HOME/kel-host
    std::string listenHost = "127.0.0.1";
    int listenPort = 8080;
    std::string logFile;
    int threads = 16;
    bool noToken = false;         // run without the access token (a throwaway demo)
    int headerTimeoutMs = 10000;  // a request's line and headers must arrive within this
    int bodyTimeoutMs = 30000;    // and its body within this after them
    std::uint64_t maxAssetBytes = 16 * 1024 * 1024;
    bool openApi = false;  // describe --openapi
    std::string callMethod;
    std::string callPath;
    std::string callBody;
    Runtime::PluginApiVersion hostVersion{18, 0, 0};
};

// False with a message when the command line cannot be understood.
[[nodiscard]] bool ParseOptions(const std::vector<std::string>& args, Options& options,
                                std::string& error);

std::string UsageText();

// Where the state lives when --state-dir is not given.
std::string DefaultStateDir();

}  // namespace Zarn::KelHost
