#pragma once
// How a system call's failure and a file's kind are worded in the program's messages.
#include <QString>

#include <sys/types.h>

// The system's text for errno value err ("No space left on device").
QString SystemErrorText(int err);
// What a file that is not a regular file is, for "… is a pipe, not a file" (st_mode's kind).
QString FileKindText(mode_t mode);
