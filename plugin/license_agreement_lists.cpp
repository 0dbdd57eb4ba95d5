// The two agreement lists and the events that announce their changes.
#include <algorithm>
#include <utility>

#include "plugin/license_agreement_plugin.h"
#include "runtime/binding/native_conversion.h"

namespace Zarn::Client::LicenseAgreement {

namespace {

// The id is appended directly, so the trailing slash is needed: id "2" gives
// "/kel-license-agreement/v1/agreements/2".
constexpr const char* kPendingUriPrefix = "/kel-license-agreement/v1/agreements/";
constexpr const char* kAllAgreementsUri = "/kel-license-agreement/v1/all-agreements";

// The pointer leads into the list itself, so it is good only while the caller holds listMutex_ and
// leaves the vector unchanged. Null means no entry has that id.
const Api::LicenseAgreement* FindAgreement(const std::vector<Api::LicenseAgreement>& list,
                                           std::string_view id) {
    const auto found = std::find_if(list.begin(), list.end(),
                                    [id](const Api::LicenseAgreement& a) { return a.id == id; });
    return found == list.end() ? nullptr : &*found;
}

}  // namespace

void LicenseAgreementPlugin::SendAgreementEvent(std::string uri,
                                                Runtime::PluginResourceEventType type,
                                                Runtime::ValueResult data) {
    // A value that could not be converted drops the event only; the caller has already changed the
    // list, and that change stands.
    if (!data.Ok()) {
        return;
    }
    Runtime::PluginResourceEvent event;
    event.uri = std::move(uri);
    event.eventType = type;
    event.data = std::move(data.GetValue());
    // A failed send leaves the list change standing; there is nobody to tell.
    (void)SendResourceEvent("OnJsonApiEvent", event, 0);
}

void LicenseAgreementPlugin::AddPendingAgreement(Api::LicenseAgreementType type,
                                                 const std::string& text) {
    Api::LicenseAgreement added;
    {
        const Platform::LockGuard lock(listMutex_);
        // The copy in added lets the conversion and the event run after listMutex_ is released, so
        // a list read triggered by the event does not meet a held lock.
        added = {std::to_string(nextAgreementId_), type, text};
        // ClearAgreements leaves this counter alone, so ids are not reused after a reload: if the
        // first load gave "0" and "1", the next starts at "2", and a late accept of "0" finds
        // nothing instead of hitting another text.
        ++nextAgreementId_;
        pendingAgreements_.push_back(added);
    }
    Runtime::ValueResult data = Runtime::ToValue(*Registry(), added);
    SendAgreementEvent(kPendingUriPrefix + added.id, Runtime::PluginResourceEventType::Create,
                       std::move(data));
}

void LicenseAgreementPlugin::AddToAllAgreements(Api::LicenseAgreementType type,
                                                const std::string& text) {
    std::vector<Api::LicenseAgreement> snapshot;
    {
        const Platform::LockGuard lock(listMutex_);
        // The id here is the position in this list and starts at "0" again after a clear. It is
        // unrelated to the pending id of the same text, so it cannot be used with the accept and
        // decline routes.
        allAgreements_.push_back({std::to_string(allAgreements_.size()), type, text});
        snapshot = allAgreements_;
    }
    SendAgreementEvent(kAllAgreementsUri, Runtime::PluginResourceEventType::Update,
                       Runtime::ToValue(*Registry(), snapshot));
}

std::optional<Api::LicenseAgreement> LicenseAgreementPlugin::FindPendingAgreement(
    std::string_view id) const {
    const Platform::LockGuard lock(listMutex_);
    const Api::LicenseAgreement* found = FindAgreement(pendingAgreements_, id);
    if (found == nullptr) {
        return std::nullopt;
    }
    // Copied while the lock is still held, because a later push or removal could move or overwrite
    // the entry.
    return *found;
}

// An id that is no longer there (an event delivered from inside one of our
// host calls may have reloaded the lists) changes nothing and sends nothing.
void LicenseAgreementPlugin::RemovePendingAgreement(std::string_view id) {
    {
        const Platform::LockGuard lock(listMutex_);
        const auto found =
            std::find_if(pendingAgreements_.begin(), pendingAgreements_.end(),
                         [id](const Api::LicenseAgreement& a) { return a.id == id; });
        if (found == pendingAgreements_.end()) {
            return;
        }
        // The last one takes the removed one's place: the list order is not
        // part of what the endpoints promise.
        if (found != pendingAgreements_.end() - 1) {
            *found = std::move(pendingAgreements_.back());
        }
        // Removing A from [A, B, C] moves C to the front and drops the old tail, leaving [C, B].
        // Removing C itself skips the move, which would be a self-move.
        pendingAgreements_.pop_back();
    }
    // The id is read again after its entry is gone, so callers must pass a view of their own
    // string, not of the list entry.
    SendResourceDeleted(kPendingUriPrefix + std::string(id));
}

void LicenseAgreementPlugin::ClearAgreements() {
    // Each round takes the lock only to copy the front id, then lets RemovePendingAgreement lock
    // again and send one delete event per entry. No iterator is kept between rounds, so the list
    // may change in the meantime.
    for (;;) {
        std::string first;
        {
            const Platform::LockGuard lock(listMutex_);
            if (pendingAgreements_.empty()) {
                break;
            }
            first = pendingAgreements_.front().id;
        }
        RemovePendingAgreement(first);
    }
    // This list is emptied without an event; the next AddToAllAgreements sends the new contents.
    const Platform::LockGuard lock(listMutex_);
    allAgreements_.clear();
}

}  // namespace Zarn::Client::LicenseAgreement
