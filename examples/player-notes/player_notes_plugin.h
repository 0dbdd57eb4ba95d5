#pragma once
// Notes a player keeps, in the install setting "playerNotes": listed,
// created (only once every licence agreement is accepted) and deleted, each
// change published as a resource event.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "player_notes_records.h"
#include "runtime/host/plugin_base.h"
#include "runtime/platform/lock.h"
#include "runtime/rest/route_answer.h"

namespace Zarn::Client::PlayerNotes {

class PlayerNotesPlugin final : public Runtime::PluginBase {
public:
    static constexpr const char* kShortName = "player-notes";

    void RegisterApi() override;

private:
    Runtime::RouteAnswer<std::vector<Api::Note>> List();
    Runtime::RouteAnswer<Api::Note> Create(const Api::NewNote& note);
    Runtime::RouteAnswer<void> Delete(std::int64_t id);

    // The setting as stored; a key never written is an empty book. Fails
    // with the data store's text.
    Runtime::RouteAnswer<Api::NoteBook> ReadBook();
    bool WriteBook(const Api::NoteBook& book);
    // Null when creating is allowed, else why not.
    std::optional<Runtime::RouteAnswer<Api::Note>> RefuseWhileAgreementsPending();
    void SendNoteEvent(const Api::Note& note, Runtime::PluginResourceEventType type);

    // Serialises the read-modify-write of the setting. Recursive because the
    // host may call into the plug-in from inside a call made while it is held.
    Platform::RecursiveMutex bookMutex_;
};

}  // namespace Zarn::Client::PlayerNotes
