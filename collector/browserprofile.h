#pragma once
// The one browser profile of the program: persistent, stored in the folder "browser" of
// the program folder, shared by the hidden page loader and every login window, so they
// share one cookie store (a login in one is seen by the other).
class QWebEngineProfile;

// Created on first use (main thread). Pages on it must be deleted before
// ReleaseBrowserProfile().
QWebEngineProfile *BrowserProfile();

// Deletes the profile; the next BrowserProfile() makes a new one. Called once at the end
// of the program after every page on it is gone.
void ReleaseBrowserProfile();
