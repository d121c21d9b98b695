#pragma once
// One learning article: a header with its title and meta line, then its body as styled rich
// text with pictures, tables, media cards and video players; nothing is fetched.
#include "entity/learning/learning_records.h"

#include <QString>
#include <QWidget>

class LearningArticleRichText;

class LearningArticleDetailView : public QWidget {
    Q_OBJECT
public:
    // compact: the reference panel's smaller layout; showTitle: the title line of the header.
    LearningArticleDetailView(const LearningArticleDetailEntity& article, bool compact, bool showTitle,
                              QWidget* parent = nullptr);
    // The body's plain text (the prepared article's, as the fallback shows it).
    QString bodyText() const;
    LearningArticleRichText* body() const { return _body; }
    // Channel (or else section), book, "浏览 n", "收藏 n" and the publishing time, the present
    // ones joined by " · ".
    static QString _metaText(const LearningArticleDetailEntity& article);
    // The header block, or null when it is not shown.
    QWidget* header() const { return _header; }

private:
    LearningArticleRichText* _body = nullptr;
    QWidget* _header = nullptr;
};
