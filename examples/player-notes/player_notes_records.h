#pragma once
// The records of the player-notes API and of the install setting that keeps
// the notes.
#include <cstdint>
#include <string>
#include <vector>

namespace Zarn::Client::PlayerNotes::Api {

struct Note {
    std::int64_t id = 0;
    std::string text;
};

// What POST /player-notes/v1/notes takes: the text only, the id is ours.
struct NewNote {
    std::string text;
};

// The install setting "playerNotes".
struct NoteBook {
    std::int64_t nextId = 1;
    std::vector<Note> notes;
};

}  // namespace Zarn::Client::PlayerNotes::Api
