#include "tools/kel-host/app.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <pthread.h>
#include <signal.h>

#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>

#include "tools/kel-host/api_json.h"
#include "tools/kel-host/asset_service.h"
#include "tools/kel-host/data_store.h"
#include "tools/kel-host/dispatcher.h"
#include "tools/kel-host/event_bus.h"
#include "tools/kel-host/front_door.h"
#include "tools/kel-host/host_log.h"
#include "tools/kel-host/host_services.h"
#include "tools/kel-host/host_table.h"
#include "tools/kel-host/plugin_loader.h"

#ifndef KEL_DEFAULT_PLUGIN_PATH
#define KEL_DEFAULT_PLUGIN_PATH ""
#endif
#ifndef KEL_DEFAULT_ASSETS_DIR
#define KEL_DEFAULT_ASSETS_DIR ""
#endif

namespace Zarn::KelHost {
namespace {

constexpr const char* kPluginFileName = "hsp-be-kel-license-agreement.so";

int Fail(const std::string& message) {
    std::fprintf(stderr, "kel-host: %s\n", message.c_str());
    return 1;
}

bool IsFile(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

bool IsDirectory(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

std::string ProgramDirectory() {
    char buffer[4096];
    const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (n <= 0) {
        return ".";
    }
    std::string path(buffer, static_cast<std::size_t>(n));
    return path.substr(0, path.rfind('/'));
}

std::string ResolvePluginPath(const Options& options) {
    if (!options.pluginPath.empty()) {
        return options.pluginPath;
    }
    const std::string beside = ProgramDirectory() + "/" + kPluginFileName;
    if (IsFile(beside) || std::strlen(KEL_DEFAULT_PLUGIN_PATH) == 0) {
        return beside;
    }
    return KEL_DEFAULT_PLUGIN_PATH;
}

std::string ResolveAssetsDir(const Options& options) {
    if (!options.assetsDir.empty()) {
        return options.assetsDir;
    }
    const std::string beside = ProgramDirectory() + "/assets";
    if (IsDirectory(beside) || std::strlen(KEL_DEFAULT_ASSETS_DIR) == 0) {
        return beside;
    }
    return KEL_DEFAULT_ASSETS_DIR;
}

bool MakeDirectories(const std::string& path, std::string& error) {
    std::string partial;
    std::size_t start = 0;
    while (start <= path.size()) {
        const auto slash = path.find('/', start);
        partial = path.substr(0, slash == std::string::npos ? path.size() : slash);
        if (!partial.empty() && ::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) {
            error = "cannot create the state directory " + path + ": " + std::strerror(errno);
            return false;
        }
        if (slash == std::string::npos) {
            break;
        }
        start = slash + 1;
    }
    if (!IsDirectory(path)) {
        error = "the state directory " + path + " is not a directory";
        return false;
    }
    return true;
}

// One host per state directory: two would overwrite each other's settings.
class StateLock {
public:
    bool Take(const std::string& directory, std::string& error) {
        const std::string path = directory + "/kel-host.lock";
        fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (fd_ < 0) {
            error = "cannot open " + path + ": " + std::strerror(errno);
            return false;
        }
        if (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
            error = "another kel-host is using the state directory " + directory;
            return false;
        }
        return true;
    }
    ~StateLock() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }

private:
    int fd_ = -1;
};

// Everything a started plug-in needs from the host, in the order it is built.
struct HostParts {
    HostLog log;
    DataStore store;
    std::unique_ptr<AssetService> assets;
    EventBus bus;
    std::unique_ptr<HostServices> services;
    std::unique_ptr<HostTable> table;
    LoadedPlugin plugin;
    StateLock lock;

    std::mutex mutex;
    std::condition_variable changed;
    bool shutdownRequested = false;
    std::string shutdownReason;

    void RequestShutdown(const std::string& reason) {
        {
            std::lock_guard guard(mutex);
            if (shutdownRequested) {
                return;
            }
            shutdownRequested = true;
            shutdownReason = reason;
        }
        changed.notify_all();
    }
};

// Log file, state, assets, services and the plug-in, loaded and (unless only
// described) started.
bool Prepare(const Options& options, HostParts& parts, bool start, std::string& error) {
    if (!options.logFile.empty() && !parts.log.OpenFile(options.logFile, error)) {
        return false;
    }
    const std::string pluginPath = ResolvePluginPath(options);
    if (!start) {
        return parts.plugin.Load(pluginPath, options.hostVersion, error);
    }
    const std::string stateDir = options.stateDir.empty() ? DefaultStateDir() : options.stateDir;
    if (!MakeDirectories(stateDir, error) || !parts.lock.Take(stateDir, error) ||
        !parts.store.Open(stateDir, error)) {
        return false;
    }
    const std::string assetsDir = ResolveAssetsDir(options);
    if (!IsDirectory(assetsDir)) {
        error = "the assets directory " + assetsDir + " does not exist (see --assets)";
        return false;
    }
    parts.assets = std::make_unique<AssetService>(assetsDir);
    parts.services = std::make_unique<HostServices>(
        parts.store, *parts.assets, [&parts] { parts.RequestShutdown("quit requested"); });
    parts.table = std::make_unique<HostTable>(*parts.services, parts.bus, parts.log);
    if (!parts.plugin.Load(pluginPath, options.hostVersion, error)) {
        return false;
    }
    parts.log.Write(0, "kel-host: loaded " + parts.plugin.ShortName() + " (plug-in API " +
                           VersionText(parts.plugin.Version()) + ") from " + pluginPath);
    parts.log.Write(0,
                    "kel-host: settings in " + parts.store.FilePath() + ", assets in " + assetsDir);
    if (!parts.plugin.Start(parts.table->Connection(), error)) {
        parts.plugin.StopAndUnload();
        return false;
    }
    return true;
}

int Describe(const Options& options) {
    HostParts parts;
    std::string error;
    if (!Prepare(options, parts, false, error)) {
        return Fail(error);
    }
    const std::string text = options.openApi
                                 ? OpenApiDocument(parts.plugin.Api(), parts.plugin.ShortName(), "")
                                 : DescribeApi(parts.plugin.Api(), parts.plugin.ShortName());
    std::printf("%s\n", text.c_str());
    parts.plugin.StopAndUnload();
    return 0;
}

int Call(const Options& options) {
    HostParts parts;
    std::string error;
    if (!Prepare(options, parts, true, error)) {
        return Fail(error);
    }
    int status = 0;
    {
        Dispatcher dispatcher(parts.plugin.Api(), parts.plugin.ShortName(),
                              HostTable::kPluginHandle, *parts.services, parts.store, parts.bus);
        IncomingRequest request;
        request.method = options.callMethod;
        request.target = options.callPath;
        request.body = options.callBody;
        if (!request.body.empty()) {
            request.contentType = "application/json";
        }
        const OutgoingAnswer answer = dispatcher.Handle(request);
        status = answer.status;
        std::printf("HTTP %d\n%s\n", answer.status, answer.body.c_str());
        std::fflush(stdout);
    }
    parts.plugin.StopAndUnload();
    return status < 400 ? 0 : 1;
}

int Serve(const Options& options) {
    // Signals are taken by one thread with sigtimedwait; every other thread keeps them blocked.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    ::signal(SIGPIPE, SIG_IGN);

    HostParts parts;
    std::string error;
    if (!Prepare(options, parts, true, error)) {
        return Fail(error);
    }
    Dispatcher dispatcher(parts.plugin.Api(), parts.plugin.ShortName(), HostTable::kPluginHandle,
                          *parts.services, parts.store, parts.bus);
    auto door = std::make_unique<FrontDoor>(dispatcher, parts.bus, options.threads);
    if (!door->Bind(options.listenHost, options.listenPort, error)) {
        parts.plugin.StopAndUnload();
        return Fail(error);
    }
    const std::string url = "http://" + options.listenHost + ":" + std::to_string(door->Port());
    dispatcher.SetServerUrl(url);
    std::printf("kel-host: listening on %s\n", url.c_str());
    std::fflush(stdout);
    parts.log.Write(0, "kel-host: listening on " + url);

    std::thread server([&door] { door->Run(); });
    std::thread signals([&parts, &stopSignals] {
        const timespec tick{0, 200 * 1000 * 1000};
        while (true) {
            {
                std::lock_guard guard(parts.mutex);
                if (parts.shutdownRequested) {
                    return;
                }
            }
            const int sig = ::sigtimedwait(&stopSignals, nullptr, &tick);
            if (sig == SIGINT || sig == SIGTERM) {
                parts.RequestShutdown(sig == SIGINT ? "SIGINT" : "SIGTERM");
            }
        }
    });

    std::string reason;
    {
        std::unique_lock guard(parts.mutex);
        parts.changed.wait(guard, [&parts] { return parts.shutdownRequested; });
        reason = parts.shutdownReason;
    }
    parts.log.Write(0, "kel-host: stopping (" + reason + ")");
    // Requests in flight finish first: the plug-in is stopped only when no worker is inside it.
    door->Stop();
    server.join();
    signals.join();
    door.reset();
    parts.plugin.StopAndUnload();
    parts.log.Write(0, "kel-host: stopped");
    return 0;
}

}  // namespace

int RunCommand(const Options& options) {
    switch (options.command) {
        case Command::Help:
            std::fputs(UsageText(), stdout);
            return 0;
        case Command::Describe:
            return Describe(options);
        case Command::Call:
            return Call(options);
        case Command::Run:
        default:
            return Serve(options);
    }
}

}  // namespace Zarn::KelHost
