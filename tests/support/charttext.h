#pragma once
// What a chart (a QGraphicsView's scene) draws as text: whether a text holds formatting that
// only markup makes, and whether a text is shown as written.
#include <QGraphicsScene>
#include <QGraphicsTextItem>
#include <QGraphicsView>
#include <QString>
#include <QTextBlock>
#include <QTextDocument>

// A text document (a chart's title or label) holding formatting that only markup makes.
inline bool DocumentHasMarkup(const QTextDocument *doc)
{
    for (QTextBlock b = doc->begin(); b.isValid(); b = b.next()) {
        if (b.blockFormat().headingLevel() > 0)
            return true;
        for (auto it = b.begin(); !it.atEnd(); ++it) {
            const QTextCharFormat f = it.fragment().charFormat();
            if (f.isImageFormat() || f.isAnchor() || f.hasProperty(QTextFormat::FontWeight) ||
                f.hasProperty(QTextFormat::ForegroundBrush) ||
                f.hasProperty(QTextFormat::FontSizeAdjustment) ||
                f.hasProperty(QTextFormat::FontPointSize))
                return true;
        }
    }
    return false;
}

// Some text item of the view shows this text (as text).
inline bool ChartShows(QGraphicsView *view, const QString &text)
{
    for (QGraphicsItem *item : view->scene()->items())
        if (auto *t = qgraphicsitem_cast<QGraphicsTextItem *>(item);
            t && t->toPlainText().contains(text))
            return true;
    return false;
}
