#pragma once
// The wall guard's state on the main window's keyword panels.
class TCollectService;
class TWallGuard;
class Tfmtbmain;

// Shows the guard's state on the main window's keyword panels and serves their offers.
void ConnectWallPanels(TWallGuard *guard, TCollectService *service, Tfmtbmain *w);
