#pragma once
// The window's message box behind ShowMsg (common/global.h), which needs no Qt Widgets of
// its own: the windowed program installs it once at start.
void UseMessageBoxes();

#include "global.h"

// Kind 4 whose buttons read 从备份恢复 (ID_OK) and 只读打开 (ID_CANCEL, the default): the
// question a damaged database asks at the window's start (a flag on kind 4, as
// MSG_QUESTION_CANCEL is).
constexpr int MSG_QUESTION_RESTORE = MSG_QUESTION | 0x200;
