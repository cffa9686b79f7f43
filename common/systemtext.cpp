/*
 * Words an errno value or a file mode for use inside a message.
 */
#include "systemtext.h"

#include <cstring>
#include <sys/stat.h>

using namespace Qt::StringLiterals;

QString SystemErrorText(int err)
{
    return QString::fromLocal8Bit(std::strerror(err));
}

QString FileKindText(mode_t mode)
{
    if (S_ISFIFO(mode))
        return u"a pipe"_s;
    if (S_ISDIR(mode))
        return u"a folder"_s;
    if (S_ISLNK(mode))
        return u"a symbolic link"_s;
    if (S_ISSOCK(mode))
        return u"a socket"_s;
    // Whatever is left counts as a device, so callers must rule out regular files first.
    return u"a device"_s;
}
