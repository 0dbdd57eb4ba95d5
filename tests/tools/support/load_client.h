#pragma once
// A small load client: many keep-alive connections sending requests as fast
// as the host answers them, with the latency of every request and the host's
// resident memory sampled during the first and the last tenth of the run.
#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

namespace httplib {
class Client;
}

namespace Zarn::KelHost {

struct LoadResult {
    int requests = 0;
    int failures = 0;
    std::string firstFailure;
    double seconds = 0;
    std::vector<double> latenciesUs;  // sorted
    long rssFirstTenthKiB = -1;       // the largest sample of each tenth
    long rssLastTenthKiB = -1;

    double RequestsPerSecond() const { return seconds > 0 ? requests / seconds : 0; }
    double PercentileUs(double p) const;
    std::string Summary() const;
};

// Sends one request; returns "" when the answer was as expected, else what was wrong.
using LoadRequest = std::function<std::string(httplib::Client& client, int connection, int index)>;

LoadResult RunLoad(int port, pid_t host, const std::string& token, int connections, int total,
                   const LoadRequest& request);

long ResidentKiB(pid_t pid);

}  // namespace Zarn::KelHost
