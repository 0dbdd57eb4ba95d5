#include "tools/kel-host/options.h"

#include <cstdlib>

#include "tools/kel-host/http/host_routes.h"

namespace Zarn::KelHost {
namespace {

// Takes text only if strtol reads it to the end and the value lies from low to high, both
// included; otherwise out stays untouched. With the range 1 to 1024, "16" gives 16, while "16x"
// and "2000" fail.
bool ParseNumber(const std::string& text, long low, long high, long& out) {
    // strtol reads an empty string as 0 and stops at its terminator, so without this test the
    // missing port in "localhost:" would pass as port 0.
    if (text.empty()) {
        return false;
    }
    char* end = nullptr;
    const long value = std::strtol(text.c_str(), &end, 10);
    if (*end != '\0' || value < low || value > high) {
        return false;
    }
    out = value;
    return true;
}

bool ParseListen(const std::string& text, Options& options) {
    // An IPv6 address comes in brackets, as the host prints it: [::1]:8080.
    const bool bracketed = !text.empty() && text.front() == '[';
    const auto close = bracketed ? text.find(']') : std::string::npos;
    if (bracketed && (close == std::string::npos || close < 2 || close + 1 >= text.size() ||
                      text[close + 1] != ':')) {
        return false;
    }
    const auto colon = bracketed ? close + 1 : text.rfind(':');
    if (colon == std::string::npos || colon == 0) {
        return false;
    }
    long port = 0;
    if (!ParseNumber(text.substr(colon + 1), 0, 65535, port)) {
        return false;
    }
    options.listenHost = bracketed ? text.substr(1, close - 1) : text.substr(0, colon);
    options.listenPort = static_cast<int>(port);
    return true;
}

// Wants exactly three numbers. In "18.2.5" the pieces start at 0, 3 and 5, and version is assigned
// only once all three have passed.
bool ParseVersion(const std::string& text, Runtime::PluginApiVersion& version) {
    long parts[3] = {0, 0, 0};
    std::size_t start = 0;
    for (int i = 0; i < 3; ++i) {
        const auto dot = text.find('.', start);
        const bool last = i == 2;
        if (last != (dot == std::string::npos)) {
            return false;
        }
        const std::string piece = text.substr(start, last ? std::string::npos : dot - start);
        if (!ParseNumber(piece, 0, 0x7FFFFFFF, parts[i])) {
            return false;
        }
        // After the third piece dot is npos and this wraps to 0, but the loop ends before start is
        // used again.
        start = dot + 1;
    }
    version = {static_cast<std::uint32_t>(parts[0]), static_cast<std::uint32_t>(parts[1]),
               static_cast<std::uint32_t>(parts[2])};
    return true;
}

}  // namespace

std::string UsageText() {
    return std::string() +
           R"(kel-host: runs back-end plug-ins for real (by default kel-license-agreement).

Usage:
  kel-host [run] [OPTIONS]              load and start the plug-in, serve it over HTTP
  kel-host describe [--openapi] [OPTIONS]
                                        print the plug-in's API description (or an
                                        OpenAPI 3.0 document) and exit
  kel-host call METHOD PATH [--body JSON] [OPTIONS]
                                        start the plug-in, perform one request, print
                                        the status line and the JSON answer, stop
  kel-host token [--state-dir DIR]      print the token of the host using DIR, for scripts
  kel-host --version                    the program's version
  kel-host --help                       this text

Options:
  --plugin PATH        a plug-in library (default: hsp-be-kel-license-agreement.so,
                       or .dll on Windows, beside kel-host or in ../lib/kel-host/,
                       else the one this build made); repeat it to host several
                       plug-ins at once. The entry point of hsp-be-NAME.so (.dll)
                       is load_NAME, each '-' of NAME as '_'
  --entry SYMBOL       the entry point of the --plugin just before, when its file
                       name does not give it
  --assets DIR         agreement texts, looked up as DIR/<region>/<locale>/<file>,
                       DIR/<locale>/<file>, DIR/<file> (default: assets/ beside
                       kel-host or ../share/kel-host/assets/, else examples/assets)
  --state-dir DIR      where the install settings are kept (default:
                       $XDG_STATE_HOME/kel-host, or ~/.local/state/kel-host;
                       on Windows %LOCALAPPDATA%\kel-host)
  --listen HOST:PORT   address of the HTTP front door (default 127.0.0.1:8080;
                       an IPv6 address in brackets, [::1]:8080; port 0 picks a
                       free port, printed at start)
  --max-asset-bytes N  the largest asset file served (default 16777216, 16 MiB);
                       a larger one is answered 413
  --log-file PATH      also append the log to PATH
  --threads N          worker threads that answer requests (default 16); event
                       streams and slow clients do not hold them
  --no-token           accept requests without the token: any program of any user
                       of this machine could then drive the host (a throwaway demo
                       only; a warning says so at start)
  --header-timeout S   seconds for a request line and its headers (default 10)
  --body-timeout S     seconds for a request body after its headers (default 30)
  --host-version X.Y.Z plug-in API version offered in the handshake (default 18.0.0)

HTTP front door (only on this machine's loopback address by default):
  the plug-ins' routes                e.g. GET /kel-license-agreement/v1/agreements
)" + HostRoutesHelp() +
           R"(
Every request carries the token that the host writes to DIR/kel-host.token at
start (readable by its owner only): as "Authorization: Bearer TOKEN", or a
browser opens the URL printed at start (?token=...) and keeps it in a cookie.
Requests naming another Host or coming from another origin are refused, and so
are state changes whose body is not JSON, MessagePack or YAML.
Failures answer {"httpStatus": N, "message": "..."}.

The host stops on SIGINT, SIGTERM (Ctrl-C or Ctrl-Break on Windows) and on the quit
request (exit status 0).
)";
}

bool ParseOptions(const std::vector<std::string>& args, Options& options, std::string& error) {
    std::size_t i = 0;
    if (i < args.size() && args[i] == "run") {
        ++i;
    } else if (i < args.size() && args[i] == "describe") {
        options.command = Command::Describe;
        ++i;
    } else if (i < args.size() && args[i] == "token") {
        options.command = Command::Token;
        ++i;
    } else if (i < args.size() && args[i] == "call") {
        options.command = Command::Call;
        ++i;
        if (i + 1 >= args.size() || args[i].rfind("--", 0) == 0 ||
            args[i + 1].rfind("--", 0) == 0) {
            error = "call needs a METHOD and a PATH";
            return false;
        }
        options.callMethod = args[i++];
        options.callPath = args[i++];
        if (options.callPath.empty() || options.callPath[0] != '/') {
            error = "the PATH of call must begin with /";
            return false;
        }
    }
    auto value = [&](const std::string& name, std::string& out) {
        if (i + 1 >= args.size()) {
            error = name + " needs a value";
            return false;
        }
        out = args[++i];
        return true;
    };
    for (; i < args.size(); ++i) {
        const std::string& arg = args[i];
        std::string text;
        if (arg == "--help" || arg == "-h") {
            options.command = Command::Help;
            return true;
        } else if (arg == "--version") {
            options.command = Command::Version;
            return true;
        } else if (arg == "--no-token" && options.command == Command::Run) {
            options.noToken = true;
        } else if (arg == "--header-timeout" || arg == "--body-timeout") {
            long seconds = 0;
            if (!value(arg, text)) {
                return false;
            }
            if (!ParseNumber(text, 1, 3600, seconds)) {
                error = arg;
                error.append(" wants a number of seconds from 1 to 3600, not '").append(text) +=
                    '\'';
                return false;
            }
            (arg == "--header-timeout" ? options.headerTimeoutMs : options.bodyTimeoutMs) =
                static_cast<int>(seconds * 1000);
        } else if (arg == "--plugin") {
            PluginChoice choice;
            if (!value(arg, choice.path)) {
                return false;
            }
            options.plugins.push_back(std::move(choice));
        } else if (arg == "--entry") {
            if (!value(arg, text)) {
                return false;
            }
            if (options.plugins.empty() || !options.plugins.back().entry.empty()) {
                error = "--entry names the entry point of the --plugin just before it";
                return false;
            }
            options.plugins.back().entry = text;
        } else if (arg == "--assets") {
            if (!value(arg, options.assetsDir)) {
                return false;
            }
        } else if (arg == "--state-dir") {
            if (!value(arg, options.stateDir)) {
                return false;
            }
        } else if (arg == "--log-file") {
            if (!value(arg, options.logFile)) {
                return false;
            }
        } else if (arg == "--listen") {
            if (!value(arg, text)) {
                return false;
            }
            if (!ParseListen(text, options)) {
                error = "--listen wants HOST:PORT with a port from 0 to 65535, not '" + text + "'";
                return false;
            }
        } else if (arg == "--max-asset-bytes") {
            long bytes = 0;
            if (!value(arg, text)) {
                return false;
            }
            if (!ParseNumber(text, 1, 0x7FFFFFFF, bytes)) {
                error = "--max-asset-bytes wants a number of bytes from 1 to 2147483647, not '" +
                        text + "'";
                return false;
            }
            options.maxAssetBytes = static_cast<std::uint64_t>(bytes);
        } else if (arg == "--threads") {
            long threads = 0;
            if (!value(arg, text)) {
                return false;
            }
            if (!ParseNumber(text, 1, 1024, threads)) {
                error = "--threads wants a number from 1 to 1024, not '" + text + "'";
                return false;
            }
            options.threads = static_cast<int>(threads);
        } else if (arg == "--host-version") {
            if (!value(arg, text)) {
                return false;
            }
            if (!ParseVersion(text, options.hostVersion)) {
                error = "--host-version wants X.Y.Z, not '" + text + "'";
                return false;
            }
        } else if (arg == "--openapi" && options.command == Command::Describe) {
            options.openApi = true;
        } else if (arg == "--body" && options.command == Command::Call) {
            if (!value(arg, options.callBody)) {
                return false;
            }
        } else {
            error = "unknown argument '" + arg + "' (see kel-host --help)";
            return false;
        }
    }
    return true;
}

}  // namespace Zarn::KelHost
