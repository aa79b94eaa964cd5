#pragma once

// The hot-folder session, its settings, its callback table, the event and the auto-RIP intent
// are the hot-folder library's (hotfolder/hot_folder_session.h). The session calls back into the
// runtime only through its callback table.

#include <cstdint>
#include <functional>
#include <set>
#include <string>

#include "hotfolder/hot_folder_history.h"
#include "hotfolder/hot_folder_intent.h"
#include "hotfolder/hot_folder_session.h"
