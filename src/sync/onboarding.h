#pragma once
// The Full Disk Access onboarding watcher: tells the page whether chat.db can
// be read, opens the settings pane when it cannot, and runs the first sync
// pass as soon as access is granted while it watches.
#include "app/app.h"
#include "platform/paths.h"

namespace vantrove {

// True exactly when the newest-row query on chat.db succeeds; any failure
// (missing database, refused open, query error) means no access.
bool has_full_disk_access(const Paths& paths);

// The body of the watcher thread; returns when its check or its watch is over.
// Delays and counts come from app.timing().
void watch_full_disk_access(const AppHandle& app);

}  // namespace vantrove
