#include "plaintext.h"

using namespace Qt::StringLiterals;

QString PlainToolTip(const QString &text)
{
    // Qt::mightBeRichText needs a '<', or an "&lt;": a text without either stays as it is.
    if (!text.contains(u'<') && !text.contains(u'&'))
        return text;
    return u"<p style=\"white-space:pre-wrap\">"_s + text.toHtmlEscaped() + u"</p>"_s;
}

QString HtmlText(const QString &text)
{
    return text.toHtmlEscaped();
}

QString NotificationText(const QString &text)
{
    QString s = text;
    s.replace(u'<', u'\uFF1C');
    s.replace(u'>', u'\uFF1E');
    s.replace(u'&', u'\uFF06');
    return s;
}
