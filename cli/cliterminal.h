#pragma once
// What the command-line program needs to know about the terminal on stderr. The only unit
// of qarvelo-cli that asks the system about terminals.

namespace CliTerminal {

// True when stderr is a terminal that can redraw a line in place (on Windows, a console
// in which escape sequences have been turned on).
bool StderrIsTerminal();

// The width of that terminal in columns; 80 when the system does not say.
int StderrColumns();

} // namespace CliTerminal
