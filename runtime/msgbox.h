#pragma once
// The window's message box behind ShowMsg (common/global.h), which needs no Qt Widgets of
// its own: the windowed program installs it once at start.
void UseMessageBoxes();
