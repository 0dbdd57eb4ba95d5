/*
 * Serves a player's notes over three routes that list, create and delete them, with the whole book
 * kept in one install setting. Each handler takes bookMutex_ and reads the book from the setting;
 * the two that change it write it back in full under the same lock, so concurrent requests do not
 * overwrite each other's changes. A failed read passes its error and status on as the handler's
 * answer. Events go out after the lock is released, and only for changes that were saved.
 */
#include "player_notes_plugin.h"

#include <algorithm>
#include <string>
#include <utility>

#include "runtime/binding/native_conversion.h"
#include "runtime/binding/native_registration.h"
#include "runtime/host/install_settings.h"
#include "runtime/host/outgoing_request.h"
#include "runtime/host/runtime_types.h"
#include "runtime/rest/typed_route_registration.h"
#include "runtime/support/logger.h"

namespace Zarn::Client::PlayerNotes {

namespace {

constexpr const char* kSetting = "playerNotes";
constexpr const char* kNotesPath = "/player-notes/v1/notes";
constexpr const char* kPendingAgreementsPath = "/kel-license-agreement/v1/agreements";

}  // namespace

void PlayerNotesPlugin::RegisterApi() {
    using namespace Runtime;
    BindingRegistry& registry = OwnRegistry();
    const std::string& prefix = ApiPrefix();
    RegisterStruct<Api::Note>(registry, prefix + "Note")
        .Member("id", &Api::Note::id)
        .Member("text", &Api::Note::text)
        .Tags(ApiTags());
    // The required flag belongs to the request body alone; a stored or returned Note has no such
    // rule.
    RegisterStruct<Api::NewNote>(registry, prefix + "NewNote")
        .Member("text", &Api::NewNote::text, {.flags = kBindingFieldRequired})
        .Tags(ApiTags());
    // No route takes or returns a NoteBook. It is registered because ReadBook and WriteBook
    // convert it through this registry.
    RegisterStruct<Api::NoteBook>(registry, prefix + "NoteBook")
        .Member("nextId", &Api::NoteBook::nextId)
        .Member("notes", &Api::NoteBook::notes)
        .Tags(ApiTags());

    RouteTable& routes = Routes();
    // The handlers capture this, so the plug-in must outlive the routes it adds.
    AddRoute(routes, ApiTags(), {HttpMethod::Get, kNotesPath, 0, "Lists the player's notes."},
             [this] { return List(); });
    AddRoute(
        routes, ApiTags(),
        {HttpMethod::Post, kNotesPath, 201,
         "Creates a note; refused while licence agreements are pending."},
        [this](const Api::NewNote& note) { return Create(note); },
        BodyArgument<Api::NewNote>("note", "The note's text"));
    AddRoute(
        routes, ApiTags(),
        {HttpMethod::Delete, "/player-notes/v1/notes/{id}", 204, "Deletes a note."},
        [this](std::int64_t id) { return Delete(id); },
        PathArgument<std::int64_t>("id", "The note's id"));
}

// Does not lock; the caller has to hold bookMutex_ from here until any WriteBook that depends on
// the result.
Runtime::RouteAnswer<Api::NoteBook> PlayerNotesPlugin::ReadBook() {
    const Runtime::CallResult read = Runtime::ReadInstallSetting(*this, kSetting);
    if (!read.Ok()) {
        return Runtime::RouteAnswer<Api::NoteBook>::Failure(read.ErrorText(), 500);
    }
    Api::NoteBook book;
    // A key never written answers an empty value.
    if (read.result.GetValue().IsEmpty()) {
        return book;
    }
    const Runtime::ValueResult converted =
        Runtime::FromValue(OwnRegistry(), read.result.GetValue(), book, kSetting);
    // Failing here, rather than going on with an empty book, keeps Create and Delete from
    // overwriting a setting that could not be understood.
    if (!converted.Ok()) {
        return Runtime::RouteAnswer<Api::NoteBook>::Failure(converted.ErrorText(), 500);
    }
    return book;
}

// Returns false both when the book cannot be converted and when the setting cannot be written; in
// the first case nothing is written.
bool PlayerNotesPlugin::WriteBook(const Api::NoteBook& book) {
    const Runtime::ValueResult value = Runtime::ToValue(OwnRegistry(), book);
    return value.Ok() && Runtime::WriteInstallSetting(*this, kSetting, value.GetValue());
}

Runtime::RouteAnswer<std::vector<Api::Note>> PlayerNotesPlugin::List() {
    const Platform::LockGuard lock(bookMutex_);
    Runtime::RouteAnswer<Api::NoteBook> book = ReadBook();
    if (!book.Ok()) {
        return Runtime::RouteAnswer<std::vector<Api::Note>>::Failure(book.Error(), book.Status());
    }
    return book.Value().notes;
}

// An empty optional means creation may go on; otherwise it holds the answer to send.
std::optional<Runtime::RouteAnswer<Api::Note>> PlayerNotesPlugin::RefuseWhileAgreementsPending() {
    Runtime::Value pending;
    const Runtime::CallResult call =
        Runtime::CallForValue(*this, Runtime::HttpMethod::Get, kPendingAgreementsPath, pending);
    // A check that fails counts as a refusal, so notes are not created while the state of the
    // agreements is unknown.
    if (!call.Ok()) {
        return Runtime::RouteAnswer<Api::Note>::Failure(
            "The licence agreements could not be checked: " + std::string(call.ErrorText()), 503);
    }
    // An empty collection lets creation go on, while one with two entries is answered with 409.
    if (pending.Kind() == Runtime::ValueKind::Collection && pending.Size() != 0) {
        return Runtime::RouteAnswer<Api::Note>::Failure(
            "Notes can be created once every licence agreement is accepted.", 409);
    }
    return std::nullopt;
}

Runtime::RouteAnswer<Api::Note> PlayerNotesPlugin::Create(const Api::NewNote& note) {
    // Runs before bookMutex_ is taken, so other requests for the notes do not wait on this call.
    if (auto refused = RefuseWhileAgreementsPending()) {
        return std::move(*refused);
    }
    Api::Note created;
    {
        const Platform::LockGuard lock(bookMutex_);
        Runtime::RouteAnswer<Api::NoteBook> read = ReadBook();
        if (!read.Ok()) {
            return Runtime::RouteAnswer<Api::Note>::Failure(read.Error(), read.Status());
        }
        Api::NoteBook book = read.Value();
        // With nextId at 5 the note gets ID 5 and 6 is stored. Delete leaves nextId alone, so the
        // ID of a deleted note is not handed out again.
        created = {book.nextId, note.text};
        ++book.nextId;
        book.notes.push_back(created);
        // The book is a local copy, so after a failed write there is nothing in memory to undo.
        if (!WriteBook(book)) {
            return Runtime::RouteAnswer<Api::Note>::Failure("The note could not be saved.", 500);
        }
    }
    Runtime::Log(Runtime::LogLevel::Okay, Runtime::LogGroups::GEN, "Created note %s.",
                 std::to_string(created.id).c_str());
    // The lock is already released, so a listener that asks for the notes in response does not
    // wait on this request.
    SendNoteEvent(created, Runtime::PluginResourceEventType::Create);
    return created;
}

Runtime::RouteAnswer<void> PlayerNotesPlugin::Delete(std::int64_t id) {
    Api::Note deleted;
    {
        const Platform::LockGuard lock(bookMutex_);
        Runtime::RouteAnswer<Api::NoteBook> read = ReadBook();
        if (!read.Ok()) {
            return Runtime::RouteAnswer<void>::Failure(read.Error(), read.Status());
        }
        Api::NoteBook book = read.Value();
        const auto found = std::find_if(book.notes.begin(), book.notes.end(),
                                        [id](const Api::Note& n) { return n.id == id; });
        // Nothing has changed yet, so an unknown ID is answered without writing the setting.
        if (found == book.notes.end()) {
            return Runtime::RouteAnswer<void>::Failure("No note with ID " + std::to_string(id),
                                                       404);
        }
        // Copied before the erase, which invalidates the iterator; the event below still needs the
        // note's contents.
        deleted = *found;
        book.notes.erase(found);
        if (!WriteBook(book)) {
            return Runtime::RouteAnswer<void>::Failure("The note could not be deleted.", 500);
        }
    }
    SendNoteEvent(deleted, Runtime::PluginResourceEventType::Delete);
    return {};
}

void PlayerNotesPlugin::SendNoteEvent(const Api::Note& note,
                                      Runtime::PluginResourceEventType type) {
    // A note that cannot be converted sends no event. The caller is not told, since its change is
    // already saved.
    Runtime::ValueResult data = Runtime::ToValue(OwnRegistry(), note);
    if (!data.Ok()) {
        return;
    }
    Runtime::PluginResourceEvent event;
    // Note 5 gives "/player-notes/v1/notes/5", the same path the delete route takes.
    event.uri = std::string(kNotesPath) + "/" + std::to_string(note.id);
    event.eventType = type;
    event.data = std::move(data.GetValue());
    // The change stands whether or not the host took the event.
    (void)SendResourceEvent("OnJsonApiEvent", event, 0);
}

}  // namespace Zarn::Client::PlayerNotes
