#pragma once
// Driving the real main window in tests: open it, start a keyword from the search box,
// wait for its collector to end.
#include "fmkeys.h"
#include "fmtbmain.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <memory>

inline std::unique_ptr<Tfmtbmain> NewMainWindow()
{
    auto w = std::make_unique<Tfmtbmain>();
    QString error;
    if (!w->FormCreate(&error))
        qWarning("FormCreate: %s", qPrintable(error));
    w->show();
    return w;
}

// Types the keyword and presses the search button; returns its panel.
inline Tfmkeys *StartKeyword(Tfmtbmain &w, const QString &key)
{
    w.edtkeys->setText(key);
    QTest::mouseClick(w.btnsearch, Qt::LeftButton);
    return w.FindKeyFrameByName(key);
}

// True once the keyword's panel shows its collector has ended, false after timeoutMs.
inline bool WaitKeywordEnded(Tfmtbmain &w, const QString &key, int timeoutMs)
{
    Tfmkeys *f = w.FindKeyFrameByName(key);
    return f && QTest::qWaitFor([f] { return f->lblstat->text() == QStringLiteral("已结束"); },
                                timeoutMs);
}
