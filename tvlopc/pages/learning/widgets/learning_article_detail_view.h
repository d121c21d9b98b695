#pragma once
// One learning article: a header with its title and meta line, then its body. Until the
// article renderer lands the body is the HTML's text without markup, and nothing is fetched.
#include "entity/learning/learning_records.h"

#include <QString>
#include <QWidget>

class LearningArticleDetailView : public QWidget {
    Q_OBJECT
public:
    LearningArticleDetailView(const LearningArticleDetailEntity& article, bool compact, bool showTitle,
                              QWidget* parent = nullptr);
    QString bodyText() const { return _body; }
    // The body of article HTML as plain text; nothing is fetched.
    static QString plainTextOf(const QString& html);

private:
    QString _body;
};
