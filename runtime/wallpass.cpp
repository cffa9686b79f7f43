#include "wallpass.h"

#include "browserprofile.h"

#include <QPointer>
#include <QVBoxLayout>
#include <QWebEnginePage>
#include <QWebEngineScript>
#include <QWebEngineView>

using namespace Qt::StringLiterals;

TfmWallPass::TfmWallPass(const QUrl &url, QWidget *parent) : QWidget(parent)
{
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(u"安全验证"_s);
    resize(800, 600);
    wb1 = new QWebEngineView(this);
    wb1->setObjectName(u"wb1"_s);
    // The view's own page would use the off-the-record profile.
    wb1->setPage(new QWebEnginePage(BrowserProfile(), wb1));
    auto *l = new QVBoxLayout(this);
    l->setContentsMargins(0, 0, 0, 0);
    l->addWidget(wb1);
    connect(wb1->page(), &QWebEnginePage::loadFinished, this, &TfmWallPass::CheckDocument);
    wb1->load(url);
}

TfmWallPass::~TfmWallPass()
{
    // Hidden first, so that focus leaves the page while the view is whole: a view hidden
    // by its own destructor hands a key event to its half-destroyed parts.
    hide();
    delete wb1; // the page before the profile
}

void TfmWallPass::CheckDocument()
{
    if (m_done)
        return;
    static const QString read = u"[document.documentElement ? document.documentElement.outerHTML"
                                " : '', location.href, document.cookie || '']"_s;
    QPointer<TfmWallPass> self(this);
    wb1->page()->runJavaScript(read, QWebEngineScript::ApplicationWorld, [self](const QVariant &v) {
        if (!self || self->m_done)
            return;
        const QVariantList r = v.toList();
        if (r.size() != 3)
            return;
        const QString source = r.at(0).toString();
        const QString url = r.at(1).toString();
        const QString host = SettingsLoginHost();
        if (ClassifyResultPage(url, source, host) != TPageKind::Result &&
            ClassifyRatePage(url, source, host) != TPageKind::Result)
            return;
        self->m_done = true;
        Q_EMIT self->Passed(r.at(2).toString());
        self->close();
    });
}
