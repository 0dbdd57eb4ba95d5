#include "tools/kel-host/plugins/plugin_set.h"

#include "tools/kel-host/http/route_match.h"

namespace Zarn::KelHost {
namespace {

std::string RouteText(const FunctionModel& function) {
    const std::string method = function.method == HttpMethod::Custom ? function.customMethod
                               : function.method == HttpMethod::None
                                   ? std::string("any method")
                                   : std::string(MethodName(function.method));
    return method + " " + function.pathTemplate;
}

}  // namespace

PluginSet::~PluginSet() {
    StopAll();
}

bool PluginSet::Load(const std::vector<PluginChoice>& choices,
                     Runtime::PluginApiVersion hostVersion, std::string& error) {
    StopAll();
    for (const PluginChoice& choice : choices) {
        auto hosted = std::make_unique<Hosted>();
        hosted->handle = static_cast<std::uint32_t>(plugins_.size() + 1);
        if (!hosted->library.Load(choice.path, choice.entry, hostVersion, error)) {
            StopAll();
            return false;
        }
        const LoadedPlugin& added = hosted->library;
        for (const auto& earlier : plugins_) {
            const LoadedPlugin& other = earlier->library;
            if (other.ShortName() == added.ShortName()) {
                error = "the plug-ins " + other.Path() + " and " + added.Path() +
                        " have the same short name '" + added.ShortName() +
                        "'; a host serves one plug-in of a name";
                hosted->library.StopAndUnload();
                StopAll();
                return false;
            }
            for (const FunctionModel& mine : added.Api().functions) {
                for (const FunctionModel& theirs : other.Api().functions) {
                    if (RoutesOverlap(mine, theirs)) {
                        error = "the plug-ins " + other.ShortName() + " (" + other.Path() +
                                ") and " + added.ShortName() + " (" + added.Path() +
                                ") both answer requests of their routes " + RouteText(theirs) +
                                " and " + RouteText(mine);
                        hosted->library.StopAndUnload();
                        StopAll();
                        return false;
                    }
                }
            }
        }
        plugins_.push_back(std::move(hosted));
    }
    for (const auto& hosted : plugins_) {
        for (FunctionModel function : hosted->library.Api().functions) {
            function.pluginHandle = hosted->handle;
            function.pluginName = hosted->library.ShortName();
            api_.functions.push_back(std::move(function));
        }
        const ApiModel& api = hosted->library.Api();
        api_.types.insert(api_.types.end(), api.types.begin(), api.types.end());
        api_.events.insert(api_.events.end(), api.events.begin(), api.events.end());
        names_ += (names_.empty() ? "" : ", ") + hosted->library.ShortName();
    }
    return true;
}

bool PluginSet::Start(HostServices& services, EventBus& bus, HostLog& log, std::string& error) {
    log_ = &log;
    for (const auto& hosted : plugins_) {
        hosted->table = std::make_unique<HostTable>(services, bus, log, hosted->handle,
                                                    hosted->library.ShortName(), &api_);
    }
    for (const auto& hosted : plugins_) {
        if (!hosted->library.Start(hosted->table->Connection(), error)) {
            StopAll();
            return false;
        }
    }
    return true;
}

void PluginSet::StopAll() {
    for (auto it = plugins_.rbegin(); it != plugins_.rend(); ++it) {
        LoadedPlugin& library = (*it)->library;
        Runtime::PluginMemoryStats stats{};
        if (log_ != nullptr && library.Started() && library.MemoryStats(stats)) {
            log_->Write(
                0, "kel-host: stopping " + library.ShortName() + " (" + MemoryFigures(stats) + ")");
        }
        library.StopAndUnload();
    }
    plugins_.clear();
    api_ = ApiModel{};
    names_.clear();
}

std::string MemoryFigures(const Runtime::PluginMemoryStats& stats) {
    return "peak " + std::to_string(stats.peakBytesInUse) + " bytes in use, " +
           std::to_string(stats.allocations) + " allocations, " + std::to_string(stats.frees) +
           " frees";
}

}  // namespace Zarn::KelHost
