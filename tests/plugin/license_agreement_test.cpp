// The agreement lists, their events, accepting and declining, through the
// built library and the test host.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "agreement_fixture.h"

namespace Zarn::TestSupport {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Drives the plug-in through starts, acceptances, declines and region changes, then compares its
// lists, events, requests, log and stored setting with what is expected. A start or region change
// loads two texts and lists both in all-agreements, but makes pending only those whose digest is
// not a member of the stored setting. Accepting adds the digest and drops the pending entry;
// declining posts a quit request and drops nothing. The two lists number their entries separately,
// so an id means something only together with its list.
const Listed kPendingEula{"1", "Eula", kDefaultEula};
const Listed kPendingTerms{"2", "TermsOfUse", kDefaultTerms};

// The member names here are part of the check: event payloads are compared with this structure as
// a whole, so a renamed, missing or extra member fails the test.
TestValue AgreementValue(const Listed& l) {
    return TestValue::Structure({{"id", TestValue::String(l.id)},
                                 {"licenseType", TestValue::String(l.type)},
                                 {"text", TestValue::String(l.text)}});
}

// A map orders the members by name, so expectations need not list digests in the order in which
// they were accepted.
std::map<std::string, TestValue> Members(std::vector<std::pair<std::string, TestValue>> members) {
    return {members.begin(), members.end()};
}

TEST_F(AgreementTest, StartLoadsBothTextsAndAnnouncesEachAddition) {
    Start();

    EXPECT_THAT(Pending(), ElementsAre(kPendingEula, kPendingTerms));
    EXPECT_THAT(All(), ElementsAre(Listed{"0", "Eula", kDefaultEula},
                                   Listed{"1", "TermsOfUse", kDefaultTerms}));

    std::vector<std::string> paths;
    for (const RecordedRequest& r : host_.Requests()) {
        paths.push_back(std::string(MethodName(r.method)) + " " + r.path);
    }
    // The stored setting is read once per text, right after that text's asset, which is why the
    // same GET appears twice.
    EXPECT_THAT(paths, ElementsAre("GET /data-store/v1/install-settings/globals",
                                   "GET /kel-license-agreement/assets/eula.txt",
                                   "GET /data-store/v1/install-settings/licensesAgreedTo",
                                   "GET /kel-license-agreement/assets/tou.txt",
                                   "GET /data-store/v1/install-settings/licensesAgreedTo"));

    const std::vector<RecordedEvent> events = host_.SentEvents();
    // Each agreement yields four events: an Update of the whole list, then a Create of the pending
    // entry, both sent first under their own family and again as OnJsonApiEvent.
    EXPECT_THAT(EventLines(events),
                ElementsAre(std::string(kAllFamily) + " Update " + kAllPath,
                            std::string("OnJsonApiEvent Update ") + kAllPath,
                            std::string(kPendingFamily) + " Create " + kPendingPath + "/1",
                            std::string("OnJsonApiEvent Create ") + kPendingPath + "/1",
                            std::string(kAllFamily) + " Update " + kAllPath,
                            std::string("OnJsonApiEvent Update ") + kAllPath,
                            std::string(kPendingFamily) + " Create " + kPendingPath + "/2",
                            std::string("OnJsonApiEvent Create ") + kPendingPath + "/2"));
    // Stops the test here on a wrong count, since the checks below index up to events[7].
    ASSERT_EQ(events.size(), 8u);
    // Each Update carries the list so far; each Create the agreement.
    EXPECT_THAT(ListedOf(events[0].payload["data"]),
                ElementsAre(Listed{"0", "Eula", kDefaultEula}));
    // Index 4 is the list Update for the second agreement, so both entries are in it, while
    // events[0] had only the first.
    EXPECT_EQ(ListedOf(events[4].payload["data"]).size(), 2u);
    EXPECT_EQ(events[2].payload["data"], AgreementValue(kPendingEula));
    EXPECT_EQ(events[7].payload["data"], AgreementValue(kPendingTerms));
    for (const RecordedEvent& e : events) {
        EXPECT_EQ(e.word, 0u);
    }

    // The region/locale subscription comes after the last event, with flag 0.
    const std::vector<std::string> trace = host_.Trace();
    // Searching backwards finds the last match, as a reverse iterator.
    const auto lastEvent = std::find(trace.rbegin(), trace.rend(), "SendEvent OnJsonApiEvent");
    const auto subscribe =
        std::find(trace.begin(), trace.end(), "Subscribe OnRegionLocaleChanged flags=0");
    ASSERT_NE(subscribe, trace.end());
    // The right side turns the reverse iterator into a forward index. In a trace of 10 entries
    // with the last event at index 8, rend minus lastEvent is 9, less 1 gives 8, and the
    // subscription must come at 9.
    EXPECT_GT(subscribe - trace.begin(), trace.rend() - lastEvent - 1);
}

TEST_F(AgreementTest, GlobalsWithoutTextMembersStillLoad) {
    const TestValue globals[] = {
        TestValue::Structure({}),
        TestValue::Structure({{"region", TestValue::Signed(3)}}),
        TestValue::String("not a structure"),
    };
    // Every pass starts the plug-in anew, so each shape of the globals answer is met by a fresh
    // load.
    for (const TestValue& g : globals) {
        services_.SetSetting("globals", g);
        Start();
        EXPECT_EQ(All().size(), 2u) << g.ToString();
    }
}

TEST_F(AgreementTest, AcceptRemembersTheDigestAndRemovesTheAgreement) {
    Start();
    // Drops what the start recorded, so the exact event and log lists below hold the acceptance
    // alone.
    host_.ClearRecords();

    const Reply accepted = Accept("1");
    EXPECT_TRUE(accepted.reached);
    EXPECT_FALSE(accepted.failed) << accepted.errorText;
    EXPECT_EQ(accepted.status, 0u);
    EXPECT_TRUE(accepted.result.IsEmpty());
    EXPECT_TRUE(accepted.releasedToZero);

    // The digest is stored as a member name with an empty value; the name alone records the
    // acceptance.
    EXPECT_EQ(Agreed(), Members({{TextDigestOf(kDefaultEula), TestValue()}}));
    EXPECT_THAT(EventLines(host_.SentEvents()),
                ElementsAre(std::string(kPendingFamily) + " Delete " + kPendingPath + "/1",
                            std::string("OnJsonApiEvent Delete ") + kPendingPath + "/1"));
    EXPECT_THAT(LogMessages(), ElementsAre("0 Accepted Eula agreement."));
    EXPECT_THAT(Pending(), ElementsAre(kPendingTerms));
    // Acceptance shortens the pending list only; all-agreements still shows both texts.
    EXPECT_EQ(All().size(), 2u);

    // Existing members stay when the next one is added.
    ASSERT_FALSE(Accept("2").failed);
    EXPECT_EQ(Agreed(), Members({{TextDigestOf(kDefaultEula), TestValue()},
                                 {TextDigestOf(kDefaultTerms), TestValue()}}));
    EXPECT_TRUE(Pending().empty());
    EXPECT_EQ(All().size(), 2u);
}

TEST_F(AgreementTest, OnlyPendingIdsAreAcceptedOrDeclined) {
    Start();
    ASSERT_FALSE(Accept("1").failed);
    host_.ClearRecords();
    // The acceptance above has already written once, so the refusals are measured against this
    // count and not against zero.
    const int writes = services_.WriteCount(kAgreedKey);

    // "0" names the EULA in all-agreements only; "1" was accepted already.
    for (const std::string id : {"1", "0", "7", "01", "%20"}) {
        // Both actions must refuse an unknown id the same way, with 404 and no result.
        for (const bool accept : {true, false}) {
            const Reply reply = accept ? Accept(id) : Decline(id);
            EXPECT_TRUE(reply.reached) << id;
            EXPECT_TRUE(reply.failed) << id;
            EXPECT_EQ(reply.status, 404u) << id;
            EXPECT_TRUE(reply.result.IsEmpty()) << id;
        }
    }
    EXPECT_EQ(Accept("1").errorText, "No license agreement with ID 1");
    EXPECT_EQ(Decline("7").errorText, "No license agreement with ID 7");
    // The path capture arrives decoded.
    EXPECT_EQ(Accept("%20").errorText, "No license agreement with ID  ");

    EXPECT_EQ(services_.WriteCount(kAgreedKey), writes);
    EXPECT_EQ(services_.QuitCount(), 0);
    EXPECT_TRUE(host_.SentEvents().empty());
    EXPECT_THAT(Pending(), ElementsAre(kPendingTerms));
}

TEST_F(AgreementTest, DeclineAsksToQuitAndKeepsTheAgreementPending) {
    Start();
    host_.ClearRecords();

    const Reply declined = Decline("1");
    EXPECT_FALSE(declined.failed) << declined.errorText;
    EXPECT_EQ(declined.status, 0u);
    EXPECT_TRUE(declined.result.IsEmpty());
    EXPECT_EQ(services_.QuitCount(), 1);
    const std::vector<RecordedRequest> requests = host_.Requests();
    // The quit request is the only one a decline sends; the stored setting is neither read nor
    // written.
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, kPost);
    EXPECT_EQ(requests[0].path, kQuitPath);
    EXPECT_TRUE(requests[0].arguments.empty());
    EXPECT_THAT(LogMessages(), ElementsAre("0 Declined Eula agreement."));
    EXPECT_TRUE(host_.SentEvents().empty());
    EXPECT_THAT(Pending(), ElementsAre(kPendingEula, kPendingTerms));
    EXPECT_EQ(services_.WriteCount(kAgreedKey), 0);

    // From here the quit request is answered with an error, which the decline must pass on as a
    // 500 with the cause in its text, leaving the lists as they were.
    services_.FailQuit("process control is gone");
    const Reply failed = Decline("2");
    EXPECT_TRUE(failed.failed);
    EXPECT_EQ(failed.status, 500u);
    EXPECT_THAT(failed.errorText, ::testing::StartsWith("Failed to quit: "));
    EXPECT_THAT(failed.errorText, HasSubstr("process control is gone"));
    EXPECT_THAT(Pending(), ElementsAre(kPendingEula, kPendingTerms));
}

TEST_F(AgreementTest, RestartRemembersAcceptanceByTheTextsDigest) {
    Start();
    ASSERT_FALSE(Accept("1").failed);

    Start();
    // Pending ids begin at 1 again after a start, and the accepted EULA uses none up, so the terms
    // move from id 2 to id 1.
    EXPECT_THAT(Pending(), ElementsAre(Listed{"1", "TermsOfUse", kDefaultTerms}));
    EXPECT_THAT(All(), ElementsAre(Listed{"0", "Eula", kDefaultEula},
                                   Listed{"1", "TermsOfUse", kDefaultTerms}));

    // One changed byte is a new text: pending again, the old digest kept.
    std::string edited = kDefaultEula;
    edited.back() = '!';
    services_.SetAsset(kEulaFile, edited);
    Start();
    EXPECT_THAT(Pending(),
                ElementsAre(Listed{"1", "Eula", edited}, Listed{"2", "TermsOfUse", kDefaultTerms}));
    ASSERT_FALSE(Accept("1").failed);
    // Acceptances accumulate: the new text's digest joins the old one, so going back to the
    // earlier text would not need another acceptance.
    EXPECT_EQ(Agreed(), Members({{TextDigestOf(kDefaultEula), TestValue()},
                                 {TextDigestOf(edited), TestValue()}}));
}

TEST_F(AgreementTest, ASettingThatIsNoStructureCountsAsNothingAccepted) {
    // The first value is the EULA's own digest as a bare string. It must still not count as
    // accepted, because only a member name of a structure does.
    for (const TestValue& stored :
         {TestValue::String(TextDigestOf(kDefaultEula)),
          TestValue::Collection({TestValue::String("x")}), TestValue::Signed(1)}) {
        services_.SetSetting(kAgreedKey, stored);
        Start();
        EXPECT_THAT(Pending(), ElementsAre(kPendingEula, kPendingTerms)) << stored.ToString();
        ASSERT_FALSE(Accept("2").failed);
        // The unusable value is replaced by a new structure holding just the digest accepted now.
        EXPECT_EQ(Agreed(), Members({{TextDigestOf(kDefaultTerms), TestValue()}}))
            << stored.ToString();
    }
}

TEST_F(AgreementTest, AcceptingAgainKeepsOneMemberAndEmptiesItsValue) {
    // A member left with a value by someone else is set back to empty.
    services_.SetSetting(kAgreedKey, TestValue::Structure({{"OTHER", TestValue::Signed(1)}}));
    std::string text = "a text accepted twice";
    services_.SetAsset(kEulaFile, text);
    Start();
    // Set after the start, so the text is already pending when its digest appears in the setting.
    // The acceptance must work from the value as it stands now, keep OTHER with its 1 and turn
    // true into empty.
    services_.SetSetting(kAgreedKey,
                         TestValue::Structure({{"OTHER", TestValue::Signed(1)},
                                               {TextDigestOf(text), TestValue::Bool(true)}}));
    ASSERT_FALSE(Accept("1").failed);
    EXPECT_EQ(Agreed(),
              Members({{"OTHER", TestValue::Signed(1)}, {TextDigestOf(text), TestValue()}}));
}

TEST_F(AgreementTest, AFailedWriteStillRemovesTheAgreementUntilTheNextStart) {
    Start();
    // Only writes fail; the setting can still be read, and it keeps its old content.
    services_.FailSettingWrites(kAgreedKey, "disk full");
    const Reply accepted = Accept("1");
    EXPECT_FALSE(accepted.failed) << accepted.errorText;
    EXPECT_THAT(Pending(), ElementsAre(kPendingTerms));
    // The caller is not told, but a person reading the log is.
    EXPECT_THAT(LogMessages(),
                ElementsAre(kVersionLine, "0 Accepted Eula agreement.",
                            "1 The acceptance of the Eula agreement was not saved; it will be "
                            "presented again on the next start."));

    // Clears the failure before restarting. The digest was never stored, so the new load finds
    // nothing accepted and presents both texts again.
    services_.FailSettingWrites(kAgreedKey, std::nullopt);
    Start();
    EXPECT_THAT(Pending(), ElementsAre(kPendingEula, kPendingTerms));
}

TEST_F(AgreementTest, TheLastPendingAgreementTakesTheRemovedOnesPlace) {
    services_.SetAsset(kEulaFile, "e");
    services_.SetAsset(kTermsFile, "t");
    Start();
    // Within one running plug-in pending ids go on counting over a reload, unlike after a start,
    // so an id from before the change is not given to a new entry.
    ASSERT_TRUE(ChangeRegion("EU", "de_DE"));  // pending 3 and 4 after 1 and 2 went
    ASSERT_THAT(Pending(), ElementsAre(Listed{"3", "Eula", "e"}, Listed{"4", "TermsOfUse", "t"}));
    ASSERT_FALSE(Accept("3").failed);
    // The remaining entry keeps its own id when it moves up; ids do not follow list positions.
    EXPECT_THAT(Pending(), ElementsAre(Listed{"4", "TermsOfUse", "t"}));
}

// A host may deliver an event from inside a call the plug-in makes, on the
// same thread. Here the data store reports a region change while it stores
// an acceptance: the reload runs inside the acceptance and must neither
// deadlock nor be undone by the acceptance's own removal afterwards.
TEST_F(AgreementTest, AnEventDeliveredFromInsideAHostCallIsHandledAtOnce) {
    Start();
    bool delivered = false;
    host_.SetResponder(kPost, std::string(kSettingsPrefix) + kAgreedKey,
                       [&](const RecordedRequest& request) {
                           // Must come before the region change: the reload it sets off reads this
                           // setting, and without the new digest it would make the EULA pending
                           // again.
                           services_.SetSetting(kAgreedKey, request.arguments.at(0).value);
                           if (!delivered) {
                               // Set before delivering, so that a further write arriving during
                               // the reload would not deliver a second change.
                               delivered = true;
                               EXPECT_TRUE(ChangeRegion("EUW", "en_GB"));
                           }
                           return Answer::Value(TestValue());
                       });
    // Runs on a thread of its own so that this one can notice a deadlock by waiting with a limit.
    auto accepted = std::async(std::launch::async, [this] { return Accept("1"); });
    // Ends the process instead of failing the test, because the destructor of a future from
    // std::async waits for its task and would hang here for good.
    if (accepted.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
        std::fprintf(stderr, "the acceptance deadlocked with the region change it caused\n");
        std::abort();
    }
    // Calling get before reading delivered also orders the other thread's write to it before the
    // read below.
    EXPECT_FALSE(accepted.get().failed);
    EXPECT_TRUE(delivered);
    // Reloaded inside the acceptance: the EULA was already recorded.
    EXPECT_THAT(Pending(), ElementsAre(Listed{"3", "TermsOfUse", kDefaultTerms}));
    EXPECT_EQ(All().size(), 2u);
    EXPECT_EQ(Agreed(), Members({{TextDigestOf(kDefaultEula), TestValue()}}));
}

TEST_F(AgreementTest, StopAfterUseReturnsEveryBlockTheHostGave) {
    Start();
    ASSERT_FALSE(Accept("1").failed);
    ASSERT_FALSE(Decline("2").failed);
    // The reload fetches both texts again, so the counts below also cover streams and answers
    // obtained after the start.
    ASSERT_TRUE(ChangeRegion("EU", "fr_FR"));
    const ReleaseCounts counts = host_.Counts();
    EXPECT_EQ(counts.responsesReleased, counts.responsesGiven);
    EXPECT_EQ(counts.streamsReleased, counts.streamsGiven);
    // Equal totals would not by themselves show that a block went back twice, so repeated releases
    // are checked separately.
    EXPECT_EQ(counts.repeatedReleases, 0);
    EXPECT_EQ(counts.unusedEntryCalls, 0);
}

}  // namespace
}  // namespace Zarn::TestSupport
