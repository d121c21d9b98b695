#pragma once
// One learning article: a header with its title and meta line, then its body. Until the
// article renderer lands the body is the prepared article's plain text, selectable; nothing is
// fetched.
#include "entity/learning/learning_records.h"

#include <QString>
#include <QWidget>

class LearningArticleDetailView : public QWidget {
    Q_OBJECT
public:
    // compact: the reference panel's smaller layout; showTitle: the title line of the header.
    LearningArticleDetailView(const LearningArticleDetailEntity& article, bool compact, bool showTitle,
                              QWidget* parent = nullptr);
    QString bodyText() const { return _body; }
    // Channel (or else section), book, "浏览 n", "收藏 n" and the publishing time, the present
    // ones joined by " · ".
    static QString _metaText(const LearningArticleDetailEntity& article);
    // The header block, or null when it is not shown.
    QWidget* header() const { return _header; }

private:
    QString _body;
    QWidget* _header = nullptr;
};
