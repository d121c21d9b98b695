#pragma once
// The learning centre's list pieces: the article row with its meta line and points tag, and
// the book grid with its cards. They hold nothing but their inputs and report taps.
#include "entity/learning/learning_records.h"
#include "widget/mouse_hover.h"

#include <QList>
#include <QString>
#include <functional>

class CachedImage;
class OverflowTooltipText;

// The orange points tag of a locked article ("20积分").
class LearningPointTag : public QWidget {
public:
    explicit LearningPointTag(const QString& text, QWidget* parent = nullptr);
    QString text() const { return _text; }
    QSize sizeHint() const override;
    QColor background() const;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QString _text;
};

// The channel, the book link and the publication time of an article; one plain text line when
// there is no book to link.
class LearningArticleMetaRow : public QWidget {
public:
    LearningArticleMetaRow(const LearningArticleSummaryEntity& article, std::function<void()> onBook,
                           QWidget* parent = nullptr);
    // The link "《…》", or null when the plain line is shown.
    MouseHover* bookLink() const { return _link; }
    // The plain line's text (empty while the link is shown).
    QString plainText() const { return _plain; }

private:
    MouseHover* _link = nullptr;
    QString _plain;
};

class LearningArticleListItem : public MouseHover {
public:
    LearningArticleListItem(const LearningArticleSummaryEntity& article, std::function<void()> onTap,
                            std::function<void()> onBook = {}, QWidget* parent = nullptr);
    LearningPointTag* pointTag() const { return _tag; }
    LearningArticleMetaRow* metaRow() const { return _meta; }
    QColor currentBackground() const;

private:
    LearningPointTag* _tag = nullptr;
    LearningArticleMetaRow* _meta = nullptr;
};

class LearningBookCard : public MouseHover {
public:
    LearningBookCard(const LearningBookSummaryEntity& book, std::function<void()> onTap, QWidget* parent = nullptr);
    CachedImage* cover() const { return _cover; }
    QColor currentBackground() const;

protected:
    void resizeEvent(QResizeEvent*) override;

private:
    CachedImage* _cover;
    OverflowTooltipText* _title;
};

// As tall as its rows: 3 to 6 columns of floor(width / 170), 16 apart, cells 0.82 as wide as
// high; "暂无书籍" in a 190-high area without books.
class LearningBookGrid : public QWidget {
public:
    LearningBookGrid(const QList<LearningBookSummaryEntity>& books,
                     std::function<void(const LearningBookSummaryEntity&)> onTap, QWidget* parent = nullptr);
    static int columnsFor(int width);
    int columns() const { return columnsFor(width()); }
    QList<LearningBookCard*> cards() const { return _cards; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;

protected:
    void resizeEvent(QResizeEvent*) override;

private:
    QList<LearningBookCard*> _cards;
    QWidget* _empty = nullptr;
};
