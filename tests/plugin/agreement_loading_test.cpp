// Loading the texts at start and on a region or locale change, and the
// failures that skip an agreement or end the process.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "agreement_fixture.h"
#include "support/abnormal_exit.h"

namespace Zarn::TestSupport {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

TEST_F(AgreementTest, AFailingAssetRequestSkipsThatAgreement) {
    services_.FailAsset(kTermsFile, "no such asset");
    Start();
    EXPECT_THAT(Pending(), ElementsAre(Listed{"1", "Eula", kDefaultEula}));
    EXPECT_THAT(All(), ElementsAre(Listed{"0", "Eula", kDefaultEula}));
    const std::vector<std::string> log = LogMessages();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0], kVersionLine);
    EXPECT_THAT(log[1],
                ::testing::StartsWith("2 Failed to open TermsOfUse license agreement file by "
                                      "GETting '/kel-license-agreement/assets/tou.txt': "));
    EXPECT_THAT(log[1], ::testing::HasSubstr("no such asset"));
}

TEST_F(AgreementTest, AFailingStreamReadSkipsThatAgreementWithTheReadsMessage) {
    services_.FailAssetRead(kEulaFile);
    Start();
    EXPECT_THAT(Pending(), ElementsAre(Listed{"1", "TermsOfUse", kDefaultTerms}));
    EXPECT_THAT(All(), ElementsAre(Listed{"0", "TermsOfUse", kDefaultTerms}));
    const std::vector<std::string> log = LogMessages();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0], kVersionLine);
    EXPECT_THAT(log[1], ::testing::StartsWith("2 "));
    EXPECT_THAT(log[1], ::testing::Not(::testing::HasSubstr("Failed to open")));
    const ReleaseCounts counts = host_.Counts();
    EXPECT_EQ(counts.streamsReleased, counts.streamsGiven);
}

TEST_F(AgreementTest, NoTextLoadedLeavesBothListsEmpty) {
    services_.FailAsset(kEulaFile, "gone");
    services_.FailAsset(kTermsFile, "gone");
    Start();
    EXPECT_THAT(Pending(), IsEmpty());
    EXPECT_THAT(All(), IsEmpty());
    EXPECT_TRUE(host_.SentEvents().empty());
    // The subscription must exist even with nothing loaded, since a later region change is what
    // loads the texts again.
    EXPECT_TRUE(host_.IsSubscribed("OnRegionLocaleChanged"));
}

TEST_F(AgreementTest, RegionChangeDeletesThePendingAgreementsAndReloadsWithNewIds) {
    Start();
    // Drops the events of the start, so that the positions checked below count from the region
    // change.
    host_.ClearRecords();
    // Only the terms change; the EULA keeps its text and still gets a new id below, so an id
    // belongs to one load and not to a text.
    services_.SetAsset(kTermsFile, "Nutzungsbedingungen.\n");

    ASSERT_TRUE(ChangeRegion("EUW", "de_DE"));
    const std::string pending = std::string(kPendingPath) + "/";
    // Each change is sent twice, first under the family name and then as plain OnJsonApiEvent. Two
    // Deletes, then an Update and a Create for each of the two reloaded texts, make 2 * (2 + 2 +
    // 2) = 12 events, which puts the first Update at index 4.
    EXPECT_THAT(EventLines(host_.SentEvents()),
                ElementsAre(std::string(kPendingFamily) + " Delete " + pending + "1",
                            "OnJsonApiEvent Delete " + pending + "1",
                            std::string(kPendingFamily) + " Delete " + pending + "2",
                            "OnJsonApiEvent Delete " + pending + "2",
                            std::string(kAllFamily) + " Update " + kAllPath,
                            std::string("OnJsonApiEvent Update ") + kAllPath,
                            std::string(kPendingFamily) + " Create " + pending + "3",
                            "OnJsonApiEvent Create " + pending + "3",
                            std::string(kAllFamily) + " Update " + kAllPath,
                            std::string("OnJsonApiEvent Update ") + kAllPath,
                            std::string(kPendingFamily) + " Create " + pending + "4",
                            "OnJsonApiEvent Create " + pending + "4"));
    // The first Update after the change carries only the reloaded EULA.
    EXPECT_THAT(ListedOf(host_.SentEvents()[4].payload["data"]),
                ElementsAre(Listed{"0", "Eula", kDefaultEula}));
    EXPECT_THAT(Pending(), ElementsAre(Listed{"3", "Eula", kDefaultEula},
                                       Listed{"4", "TermsOfUse", "Nutzungsbedingungen.\n"}));
    EXPECT_THAT(All(), ElementsAre(Listed{"0", "Eula", kDefaultEula},
                                   Listed{"1", "TermsOfUse", "Nutzungsbedingungen.\n"}));
    // Id 1 went with the Delete and is not handed to a reloaded agreement, so a client holding the
    // old id gets 404 instead of accepting a text it has not seen.
    EXPECT_EQ(Accept("1").status, 404u);
}

TEST_F(AgreementTest, RegionChangeWithEverythingAcceptedOnlyRebuildsAllAgreements) {
    Start();
    ASSERT_FALSE(Accept("1").failed);
    ASSERT_FALSE(Accept("2").failed);
    host_.ClearRecords();

    ASSERT_TRUE(ChangeRegion("NA", "en_US"));
    // Nothing was pending, so there is no Delete; both texts are unchanged and already accepted,
    // so there is no Create. What remains is one pair of Updates for each reloaded text.
    EXPECT_THAT(EventLines(host_.SentEvents()),
                ElementsAre(std::string(kAllFamily) + " Update " + kAllPath,
                            std::string("OnJsonApiEvent Update ") + kAllPath,
                            std::string(kAllFamily) + " Update " + kAllPath,
                            std::string("OnJsonApiEvent Update ") + kAllPath));
    EXPECT_THAT(Pending(), IsEmpty());
    EXPECT_EQ(All().size(), 2u);
}

TEST_F(AgreementTest, AnUndecodableRegionEventChangesNothing) {
    Start();
    host_.ClearRecords();
    // Delivery succeeds because the plug-in is subscribed; the payload is a number where a
    // structure with region and locale belongs.
    ASSERT_TRUE(host_.Deliver("OnRegionLocaleChanged", TestValue::Signed(5)));
    EXPECT_TRUE(host_.SentEvents().empty());
    EXPECT_EQ(Pending().size(), 2u);
}

// The three conditions the plug-in cannot survive: the report is the last
// thing logged before the process aborts.
using AgreementDeathTest = AgreementTest;

// Runs in the child process of a death test with a host of its own. With failAfterStart false the
// read fails during Start; with true the start is clean and the accept request makes the first
// failing read.
void StartWithFailingRead(const char* key, bool failAfterStart) {
    TestHost host;
    // A death test matches its pattern against the child's standard error, so the log has to be
    // copied there.
    host.EchoLogToStandardError(true);
    AgreementServices services(host);
    if (!failAfterStart) {
        services.FailSettingReads(key, "store unavailable");
    }
    LoadedPlugin plugin;
    if (!plugin.Load() || plugin.Start(host) != 1) {
        // The exit codes tell the survivals apart: 3 for a load or start that returned without
        // success, 4 for an accept request that came back.
        std::exit(3);
    }
    services.FailSettingReads(key, "store unavailable");
    const PluginClient client(plugin, host.Handle());
    (void)client.Send(kAcceptFunction, kPost, std::string(kPendingPath) + "/1/accept");
    std::exit(4);
}

TEST_F(AgreementDeathTest, FailedSettingReadsEndTheProcessWithTheirCodes) {
    // This style runs the test binary afresh for each child instead of continuing in a bare fork,
    // which matters once threads may exist.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The code depends on the moment as well as the key: the same failing key ends in 21 when read
    // during the start and in 22 when read for an acceptance.
    EXPECT_EXIT(StartWithFailingRead("globals", false), TestSupport::EndedAbnormally(),
                "Expression: ALE-10000023");
    EXPECT_EXIT(StartWithFailingRead(kAgreedKey, false), TestSupport::EndedAbnormally(),
                "Expression: ALE-10000021");
    EXPECT_EXIT(StartWithFailingRead(kAgreedKey, true), TestSupport::EndedAbnormally(),
                "Expression: ALE-10000022");
}

}  // namespace
}  // namespace Zarn::TestSupport
