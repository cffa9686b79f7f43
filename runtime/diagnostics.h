#pragma once
// What both programs set up before their application object exists: what Qt WebEngine
// needs from the process, and a terminal that holds only the program's own lines.

namespace Diagnostics {

// QARVELO_VERBOSE=1 in the environment.
bool VerboseRequested();

// Sets the shared OpenGL contexts Qt WebEngine needs. Unless verbose, keeps Qt's and the
// embedded browser's diagnostics (the browser's start-up report, Qt's warnings, Chromium's
// own log) out of stderr; the program's messages do not go through Qt's logging and stay.
// QT_LOGGING_RULES and QTWEBENGINE_CHROMIUM_FLAGS set by the user still take precedence.
void Prepare(bool verbose);

// As root, Chromium runs only without its sandbox, so the site's pages would run with all of
// root's rights. The embedded browser starts then only when the user has said so with
// QTWEBENGINE_DISABLE_SANDBOX=1 (or --no-sandbox in QTWEBENGINE_CHROMIUM_FLAGS); without
// that, true here, and the program says why instead of starting it.
bool BrowserRefusedAsRoot();

} // namespace Diagnostics
