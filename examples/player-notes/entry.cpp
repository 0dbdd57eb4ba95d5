// The plug-in's one export: load_ and the short name with "-" as "_".
#include <cstdint>

#include "player_notes_plugin.h"
#include "runtime/abi/host_interface.h"
#include "runtime/host/plugin_entry.h"
#include "runtime/host/plugin_names.h"
#include "runtime/platform/symbol_export.h"

// C linkage keeps the exported name unmangled, so it can be looked up as exactly
// load_player_notes. The host's record goes straight to LoadPlugin, whose number is returned
// unchanged.
extern "C" KEL_EXPORT std::uint32_t load_player_notes(Zarn::Runtime::HostInterface* record) {
    using Zarn::Client::PlayerNotes::PlayerNotesPlugin;
    return Zarn::Runtime::LoadPlugin<PlayerNotesPlugin>(record, PlayerNotesPlugin::kShortName,
                                                        Zarn::Runtime::BackendPluginKind());
}
