#pragma once
// The plug-in started against a test host with the agreement services, and
// the readings the agreement tests share.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "kel_version.h"
#include "support/agreement_services.h"
#include "support/loaded_plugin.h"
#include "support/plugin_client.h"
#include "support/test_host.h"
#include "support/test_value.h"

namespace Zarn::TestSupport {

inline constexpr HttpMethod kGet = HttpMethod::Get;
inline constexpr HttpMethod kPost = HttpMethod::Post;
inline constexpr const char* kPendingFunction = "GetKelLicenseAgreementV1Agreements";
inline constexpr const char* kAllFunction = "GetKelLicenseAgreementV1AllAgreements";
inline constexpr const char* kAcceptFunction = "PostKelLicenseAgreementV1AgreementsByIdAccept";
inline constexpr const char* kDeclineFunction = "PostKelLicenseAgreementV1AgreementsByIdDecline";
inline constexpr const char* kPendingPath = "/kel-license-agreement/v1/agreements";
inline constexpr const char* kAllPath = "/kel-license-agreement/v1/all-agreements";
inline constexpr const char* kPendingFamily = "OnJsonApiEvent_kel-license-agreement_v1_agreements";
inline constexpr const char* kAllFamily = "OnJsonApiEvent_kel-license-agreement_v1_all-agreements";
// The plug-in's first line in the host's log at every start, as LogMessages() shows it.
inline constexpr const char* kVersionLine = "0 kel-license-agreement " KEL_VERSION_TEXT;

// One agreement as the endpoints answer it.
struct Listed {
    std::string id;
    std::string type;
    std::string text;
    friend bool operator==(const Listed&, const Listed&) = default;
};

// GoogleTest finds this by argument-dependent lookup when it prints a mismatch. The text goes
// through PrintToString so that a line feed inside it shows up as an escape.
inline void PrintTo(const Listed& l, std::ostream* os) {
    *os << "{" << l.id << ", " << l.type << ", " << testing::PrintToString(l.text) << "}";
}

// The kind of the value is not looked at here: a value without elements gives an empty vector. Get
// adds the check that the answer is a collection.
inline std::vector<Listed> ListedOf(const TestValue& list) {
    std::vector<Listed> out;
    for (const TestValue& e : list.elements) {
        out.push_back({e["id"].bytes, e["licenseType"].bytes, e["text"].bytes});
    }
    return out;
}

// "<event name> <eventType> <uri>" for each resource event, in order.
inline std::vector<std::string> EventLines(const std::vector<RecordedEvent>& events) {
    std::vector<std::string> lines;
    for (const RecordedEvent& e : events) {
        lines.push_back(e.name + " " + e.payload["eventType"].bytes + " " + e.payload["uri"].bytes);
    }
    return lines;
}

class AgreementTest : public ::testing::Test {
protected:
    // Loads and starts a fresh plug-in object against the same host and
    // services, stopping the one before: a restart of the client.
    void Start() {
        if (plugin_) {
            plugin_->Stop();
        }
        // The client was built from *plugin_, so it goes before the assignment below destroys that
        // object.
        client_.reset();
        plugin_ = std::make_unique<LoadedPlugin>();
        // The ASSERT_ macros return from the function they stand in, so Start has to be void, and
        // a failure ends Start rather than the calling test.
        ASSERT_TRUE(plugin_->Load()) << plugin_->Error();
        ASSERT_EQ(plugin_->Start(host_), 1);
        client_ = std::make_unique<PluginClient>(*plugin_, host_.Handle());
        ASSERT_TRUE(client_->HasFunction(kPendingFunction));
    }

    std::vector<Listed> Pending() { return ListedOf(Get(kPendingFunction, kPendingPath)); }
    std::vector<Listed> All() { return ListedOf(Get(kAllFunction, kAllPath)); }

    TestValue Get(const char* function, const char* path) {
        const Reply reply = client_->Send(function, kGet, path);
        EXPECT_TRUE(reply.reached && !reply.failed) << path << ": " << reply.errorText;
        EXPECT_EQ(reply.result.kind, HostValueKind::Collection) << reply.result.ToString();
        return reply.result;
    }

    // The whole reply is returned unjudged, so that a test can also expect a refusal such as 404.
    Reply Accept(const std::string& id) {
        return client_->Send(kAcceptFunction, kPost,
                             std::string(kPendingPath) + "/" + id + "/accept");
    }
    Reply Decline(const std::string& id) {
        return client_->Send(kDeclineFunction, kPost,
                             std::string(kPendingPath) + "/" + id + "/decline");
    }

    // True tells that the event was delivered, not that the plug-in could use it: a payload it
    // cannot decode is delivered with true as well.
    bool ChangeRegion(const std::string& region, const std::string& locale) {
        return host_.Deliver("OnRegionLocaleChanged",
                             TestValue::Structure({{"region", TestValue::String(region)},
                                                   {"locale", TestValue::String(locale)}}));
    }

    // The stored acceptance record's members by name (their order is the
    // store's business); "<kind N>" stands for a record that is no structure.
    std::map<std::string, TestValue> Agreed() const {
        const TestValue record = services_.Setting(kAgreedKey);
        std::map<std::string, TestValue> members;
        if (record.kind != HostValueKind::Structure) {
            members["<kind " + std::to_string(static_cast<int>(record.kind)) + ">"] = record;
        }
        for (const auto& [name, value] : record.members) {
            members[name] = value;
        }
        return members;
    }

    std::vector<std::string> LogMessages() const {
        std::vector<std::string> messages;
        for (const LogLine& line : host_.LogLines()) {
            messages.push_back(std::to_string(line.level) + " " + line.message);
        }
        return messages;
    }

    // Destruction runs in reverse order: client, plug-in, services, host. services_ is initialised
    // from host_, so it has to stay below it.
    TestHost host_;
    AgreementServices services_{host_};
    std::unique_ptr<LoadedPlugin> plugin_;  // after the host: stopped before it goes
    std::unique_ptr<PluginClient> client_;
};

}  // namespace Zarn::TestSupport
