/*
 * Runs one thread per connection, each sending its requests one after another through its own
 * client, while a sampler thread reads the host's memory from /proc. The workers share atomic
 * counters and write latencies to separate vectors, so timing a request takes no lock. The vectors
 * are merged and sorted once the workers are joined, and the percentiles in the summary depend on
 * that order.
 */
#include "tests/tools/support/load_client.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <thread>

#include <httplib.h>

namespace Zarn::KelHost {

long ResidentKiB(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("VmRSS:", 0) == 0) {
            // atol skips the blanks before the number and stops at the unit: "VmRSS:   1234 kB"
            // gives 1234.
            return std::atol(line.c_str() + 6);
        }
    }
    return -1;
}

double LoadResult::PercentileUs(double p) const {
    if (latenciesUs.empty()) {
        return 0;
    }
    // Takes the sample at the rank rounded down, without interpolation: with 100 samples, p 0.99
    // gives 0.99 * 99 = 98.01, so index 98. p must lie between 0 and 1 to stay inside the vector.
    return latenciesUs[static_cast<std::size_t>(p * static_cast<double>(latenciesUs.size() - 1))];
}

std::string LoadResult::Summary() const {
    char text[512];
    std::snprintf(text, sizeof text,
                  "%d requests in %.2f s = %.0f req/s, %d failed; latency us p50 %.0f p90 %.0f "
                  "p99 %.0f p99.9 %.0f max %.0f; host RSS KiB first tenth %ld, last tenth %ld",
                  requests, seconds, RequestsPerSecond(), failures, PercentileUs(0.5),
                  PercentileUs(0.9), PercentileUs(0.99), PercentileUs(0.999),
                  latenciesUs.empty() ? 0.0 : latenciesUs.back(), rssFirstTenthKiB,
                  rssLastTenthKiB);
    return text;
}

LoadResult RunLoad(int port, pid_t host, const std::string& token, int connections, int total,
                   const LoadRequest& request) {
    // The remainder is dropped: a total of 1000 over 3 connections gives 333 each and 999 planned.
    // `connections` must be at least 1.
    const int perConnection = total / connections;
    const int planned = perConnection * connections;
    std::atomic<int> done{0};
    std::atomic<int> failures{0};
    std::mutex mutex;
    std::string firstFailure;
    std::vector<std::vector<double>> latencies(static_cast<std::size_t>(connections));
    long firstMax = -1;
    long lastMax = -1;
    std::atomic<bool> finished{false};

    std::thread sampler([&] {
        while (!finished.load()) {
            const int count = done.load();
            const long rss = ResidentKiB(host);
            // With 999 planned, samples count for the first tenth while fewer than 99 requests are
            // done, and for the last tenth from 900 on. A tenth in which no sample fell keeps -1,
            // which a short run can cause.
            if (count < planned / 10) {
                firstMax = std::max(firstMax, rss);
            } else if (count >= planned - planned / 10) {
                lastMax = std::max(lastMax, rss);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    const auto start = std::chrono::steady_clock::now();
    std::vector<std::thread> clients;
    for (int c = 0; c < connections; ++c) {
        clients.emplace_back([&, c] {
            httplib::Client client("127.0.0.1", port);
            if (!token.empty()) {
                client.set_bearer_token_auth(token);
            }
            client.set_keep_alive(true);
            client.set_tcp_nodelay(true);
            client.set_read_timeout(30, 0);
            // The outer vector has its final size before the threads start, so this reference
            // stays valid and no other thread touches the element.
            auto& mine = latencies[static_cast<std::size_t>(c)];
            mine.reserve(static_cast<std::size_t>(perConnection));
            for (int i = 0; i < perConnection; ++i) {
                const auto t0 = std::chrono::steady_clock::now();
                // The time measured covers the whole callback, including its check of the answer,
                // and failed requests are recorded too.
                const std::string problem = request(client, c, i);
                mine.push_back(
                    std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0)
                        .count());
                // fetch_add returns the value before the addition, so only the thread that raises
                // the count from 0 to 1 stores its text.
                if (!problem.empty() && failures.fetch_add(1) == 0) {
                    std::lock_guard lock(mutex);
                    firstFailure = problem;
                }
                done.fetch_add(1);
            }
        });
    }
    for (auto& t : clients) {
        t.join();
    }
    LoadResult result;
    result.seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // The elapsed time is taken before this, so the sampler's last sleep does not lengthen it. The
    // join must come before firstMax and lastMax are read, as they are plain variables.
    finished = true;
    sampler.join();
    result.requests = done.load();
    result.failures = failures.load();
    result.firstFailure = firstFailure;
    for (const auto& l : latencies) {
        result.latenciesUs.insert(result.latenciesUs.end(), l.begin(), l.end());
    }
    std::sort(result.latenciesUs.begin(), result.latenciesUs.end());
    result.rssFirstTenthKiB = firstMax;
    result.rssLastTenthKiB = lastMax;
    return result;
}

}  // namespace Zarn::KelHost
