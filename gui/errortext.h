#pragma once
// How the window words a failure for the user.
#include <QString>

#include <exception>

// A database error names the database file and the cause; anything else gives its own text.
QString ErrorText(const std::exception &e);
