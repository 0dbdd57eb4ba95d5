// Request threads and region/locale changes at once, as a host with a
// thread pool produces them. Run under ThreadSanitizer as well.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "agreement_fixture.h"

namespace Zarn::TestSupport {
namespace {

// Of its 400 rounds a thread spends 100 on the list of all agreements (i % 4 == 3), 50 on declines
// (i % 8 == 5) and the other 250 on acceptances, as long as something is pending.
constexpr int kRequestThreads = 8;
constexpr int kRequestsPerThread = 400;
constexpr int kRegionChanges = 40;

TEST_F(AgreementTest, ConcurrentRequestsAndRegionChangesLoseNoAcceptance) {
    Start();
    // One warm round, so that what the runtime keeps for reuse is in the baseline.
    ASSERT_TRUE(ChangeRegion("NA", "en_US"));
    (void)Pending();
    const PluginMemoryStats baseline = plugin_->MemoryStats();

    // Guards textOfId and acceptedIds while the workers run; the two atomics below need no lock.
    std::mutex seenMutex;
    std::map<std::string, std::string> textOfId;  // ids are never reused
    std::set<std::string> acceptedIds;
    std::atomic<int> failures{0};
    std::atomic<bool> changing{true};

    std::thread regions([&] {
        for (int i = 0; i < kRegionChanges; ++i) {
            // Both texts are new in every round, so earlier acceptances do not cover them and the
            // workers keep finding something to accept.
            services_.SetAsset(kEulaFile, "EULA edition " + std::to_string(i));
            services_.SetAsset(kTermsFile, "Terms edition " + std::to_string(i));
            if (!ChangeRegion(i % 2 == 0 ? "EUW" : "NA", "xx_" + std::to_string(i))) {
                ++failures;
            }
            std::this_thread::yield();
        }
        changing = false;
    });

    std::vector<std::thread> workers;
    for (int t = 0; t < kRequestThreads; ++t) {
        // t is captured by value because the loop goes on changing it; what is captured by
        // reference outlives the joins below.
        workers.emplace_back([&, t] {
            for (int i = 0; i < kRequestsPerThread; ++i) {
                const Reply list = client_->Send(kPendingFunction, kGet, kPendingPath);
                if (!list.reached || list.failed) {
                    ++failures;
                    continue;
                }
                const std::vector<Listed> pending = ListedOf(list.result);
                std::set<std::string> ids;
                for (const Listed& l : pending) {
                    if (!ids.insert(l.id).second) {
                        ++failures;  // the same id twice in one list
                    }
                }
                {
                    const std::lock_guard lock(seenMutex);
                    for (const Listed& l : pending) {
                        // emplace leaves a known id untouched, so it->second is the text first
                        // seen for it. Recording before any accept also guarantees that
                        // textOfId.at finds each accepted id later.
                        const auto [it, added] = textOfId.emplace(l.id, l.text);
                        if (!added && it->second != l.text) {
                            ++failures;  // an id came back for another text
                        }
                    }
                }
                if (pending.empty() || i % 4 == 3) {
                    (void)client_->Send(kAllFunction, kGet, kAllPath);
                    continue;
                }
                // Spreads the threads over the list: in round 4 with two pending, thread 0 takes
                // index 0 and thread 1 index 1.
                const std::string& id = pending[(t + i) % pending.size()].id;
                const std::string path = std::string(kPendingPath) + "/" + id;
                if (i % 8 == 5) {
                    const Reply declined =
                        client_->Send(kDeclineFunction, kPost, path + "/decline");
                    // 404 is a legitimate answer: another thread or a region change may have
                    // removed the agreement since it was listed.
                    if (declined.failed && declined.status != 404) {
                        ++failures;
                    }
                    continue;
                }
                const Reply accepted = client_->Send(kAcceptFunction, kPost, path + "/accept");
                if (!accepted.failed) {
                    const std::lock_guard lock(seenMutex);
                    acceptedIds.insert(id);
                } else if (accepted.status != 404) {
                    ++failures;
                }
            }
        });
    }
    // Once both joins are done no other thread touches the map and the set, so they are read below
    // without the lock.
    for (std::thread& w : workers) {
        w.join();
    }
    regions.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_FALSE(changing.load());

    ASSERT_FALSE(acceptedIds.empty()) << "no acceptance succeeded: the test proves nothing";
    const std::map<std::string, TestValue> agreed = Agreed();
    for (const std::string& id : acceptedIds) {
        // The record is keyed by the digest of the text, not by id. An acceptance reads the record
        // and writes it back, so two that overlapped without a lock would leave one of their
        // digests missing.
        EXPECT_EQ(agreed.count(TextDigestOf(textOfId.at(id))), 1u)
            << "the acceptance of " << id << " (" << textOfId.at(id) << ") was lost";
    }

    // Back to the warm state: the same texts, nothing accepted.
    services_.SetSetting(kAgreedKey, TestValue());
    // The baseline was taken with the default texts, so live bytes compare only after these are
    // loaded again.
    services_.SetAsset(kEulaFile, kDefaultEula);
    services_.SetAsset(kTermsFile, kDefaultTerms);
    ASSERT_TRUE(ChangeRegion("NA", "en_US"));
    EXPECT_EQ(Pending().size(), 2u);
    const PluginMemoryStats after = plugin_->MemoryStats();
    // Compares what is still held, not the totals, which grow with every request.
    EXPECT_EQ(after.allocations - after.frees, baseline.allocations - baseline.frees);
    EXPECT_EQ(after.bytesAllocated - after.bytesFreed,
              baseline.bytesAllocated - baseline.bytesFreed);

    const ReleaseCounts counts = host_.Counts();
    EXPECT_EQ(counts.responsesReleased, counts.responsesGiven);
    EXPECT_EQ(counts.streamsReleased, counts.streamsGiven);
    // Checked separately because equal totals could also come from one object released twice and
    // another not at all.
    EXPECT_EQ(counts.repeatedReleases, 0);
}

}  // namespace
}  // namespace Zarn::TestSupport
