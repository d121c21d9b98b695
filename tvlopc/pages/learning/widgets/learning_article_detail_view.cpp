/*
 * Builds the page of one article from its record: an optional header with title and meta line
 * above a rich text body that takes the remaining height. Everything is laid out once in the
 * constructor from the values passed in, and the record itself is not kept. The compact flag
 * selects margins and font sizes here and is handed on to the body. The header is created only
 * when it would have something to show.
 */
#include "pages/learning/widgets/learning_article_detail_view.h"

#include "pages/learning/widgets/learning_style.h"
#include "pages/learning/widgets/learning_article_rich_text.h"
#include "pages/learning/widgets/learning_article_video_player.h"
#include "utils/theme_util.h"

#include <QLabel>
#include <QPainter>
#include <QStringList>
#include <QVBoxLayout>

namespace {
// The shared label of title and meta line: it wraps, so a long title grows downwards, and its text
// can be selected with the mouse.
QLabel* ladvLabel(const QString& text, double px, const QColor& color, QFont::Weight weight, QWidget* parent) {
    QLabel* label = LearningStyle::label(text, px, color, weight, parent);
    label->setWordWrap(true);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return label;
}

// The header's bottom border in the learning border colour.
class LearningArticleHeaderBlock : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        // A filled strip on the last pixel row stays exactly one pixel high, where a pen line
        // could be smoothed over two.
        p.fillRect(QRect(0, height() - 1, width(), 1), LearningStyle::borderColor());
    }
};

QString ladvTrimmed(const std::optional<QString>& s) { return s.value_or(QString()).trimmed(); }
} // namespace

QString LearningArticleDetailView::_metaText(const LearningArticleDetailEntity& article) {
    QStringList parts;
    const QString channel = ladvTrimmed(article.channelName);
    // The section stands in only for a blank channel, so the two are not shown together.
    const QString where = channel.isEmpty() ? ladvTrimmed(article.sectionName) : channel;
    if (!where.isEmpty()) parts << where;
    const QString book = ladvTrimmed(article.bookTitle);
    if (!book.isEmpty()) parts << book;
    // Tested for presence and not for value, so a count of 0 is still shown.
    if (article.viewCount) parts << QStringLiteral("浏览 %1").arg(*article.viewCount);
    if (article.favoriteCount) parts << QStringLiteral("收藏 %1").arg(*article.favoriteCount);
    const QString published = ladvTrimmed(article.publishedAt);
    if (!published.isEmpty()) parts << published;
    return parts.join(QStringLiteral(" · "));
}

LearningArticleDetailView::LearningArticleDetailView(const LearningArticleDetailEntity& article, bool compact,
                                                     bool showTitle, QWidget* parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("learningArticleDetailView"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    const QString meta = _metaText(article);
    // Without a title line and with an empty meta text no header is made, and _header stays null
    // for callers of header().
    if (showTitle || !meta.isEmpty()) {
        _header = new LearningArticleHeaderBlock(this);
        _header->setObjectName(QStringLiteral("learningArticleHeader"));
        auto* lines = new QVBoxLayout(_header);
        lines->setContentsMargins(compact ? QMargins(16, 14, 16, 13) : QMargins(42, 28, 42, 20));
        lines->setSpacing(0);
        if (showTitle) {
            const QString title = ladvTrimmed(article.title);
            QLabel* t = ladvLabel(title.isEmpty() ? QStringLiteral("无标题文章") : title, compact ? 19 : 27,
                                  ThemeUtil::titleColor(), QFont::DemiBold, _header);
            t->setObjectName(QStringLiteral("learningArticleTitle"));
            lines->addWidget(t);
            // The gap belongs between the two lines, so it is left out when no meta line follows.
            if (!meta.isEmpty()) lines->addSpacing(compact ? 7 : 9);
        }
        if (!meta.isEmpty()) {
            QLabel* m = ladvLabel(meta, compact ? 11 : 12.5, LearningStyle::mutedTextColor(), QFont::Normal, _header);
            m->setObjectName(QStringLiteral("learningArticleMeta"));
            lines->addWidget(m);
        }
        column->addWidget(_header);
    }
    // Absent content is passed as an empty string, which the body shows as its empty state. The
    // stretch of 1 gives the body the height the header leaves.
    _body = new LearningArticleRichText(article.contentHtml.value_or(QString()), compact, buildLearningArticleVideoPlayer, this);
    column->addWidget(_body, 1);
}

// Reads what the body has prepared so far: a long body is parsed in the background, so the text
// can be empty or just the article's start until that is done.
QString LearningArticleDetailView::bodyText() const { return _body->preparedDocument().plainText; }
