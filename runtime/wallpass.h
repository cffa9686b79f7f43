#pragma once
// The window in which a person passes the site's verification page: the walled page itself
// on the program's one browser profile, so what the person earns there (the cookie the
// verification sets) reaches the hidden browser. Once its document is a result page or a
// rating page again, it reports the pass and closes; it frees itself when closed.
#include "pagekind.h"

#include <QUrl>
#include <QWidget>

class QWebEngineView;

class TfmWallPass : public QWidget
{
    Q_OBJECT
public:
    explicit TfmWallPass(const QUrl &url, QWidget *parent = nullptr);
    ~TfmWallPass() override;

    QWebEngineView *wb1 = nullptr;

Q_SIGNALS:
    // The walled page gave way; cookies is the passing document's cookie text.
    void Passed(const QString &cookies);

private:
    void CheckDocument();

    bool m_done = false;
};
