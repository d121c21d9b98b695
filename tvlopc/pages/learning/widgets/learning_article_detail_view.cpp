#include "pages/learning/widgets/learning_article_detail_view.h"

#include "pages/learning/utils/learning_display_util.h"
#include "pages/learning/widgets/learning_style.h"
#include "utils/theme_util.h"

#include <QLabel>
#include <QPlainTextEdit>
#include <QTextDocumentFragment>
#include <QVBoxLayout>

namespace {
QLabel* ladvLabel(const QString& text, int px, const QColor& color, int weight) {
    auto* label = new QLabel(text);
    QFont f = label->font();
    f.setPixelSize(px);
    f.setWeight(QFont::Weight(weight));
    label->setFont(f);
    QPalette pal = label->palette();
    pal.setColor(QPalette::WindowText, color);
    label->setPalette(pal);
    return label;
}

QLabel* ladvWrapped(const QString& text, int px, const QColor& color, int weight, int maxLines) {
    QLabel* label = ladvLabel(text, px, color, weight);
    label->setWordWrap(true);
    label->setMaximumHeight(label->fontMetrics().height() * maxLines + 2);
    return label;
}
} // namespace

QString LearningArticleDetailView::plainTextOf(const QString& html) {
    // Parsing a fragment lays nothing out, so no image or other resource is ever requested.
    QString text = QTextDocumentFragment::fromHtml(html).toPlainText();
    text.remove(QChar::ObjectReplacementCharacter); // the places of images
    return text.trimmed();
}

LearningArticleDetailView::LearningArticleDetailView(const LearningArticleDetailEntity& article, bool compact,
                                                     bool showTitle, QWidget* parent)
    : QWidget(parent), _body(plainTextOf(article.contentHtml.value_or(QString()))) {
    setObjectName(QStringLiteral("learningArticleDetailView"));
    const int inset = compact ? 16 : 24;
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* head = new QWidget(this);
    auto* headColumn = new QVBoxLayout(head);
    headColumn->setContentsMargins(inset, compact ? 12 : 20, inset, 8);
    headColumn->setSpacing(4);
    if (showTitle) {
        headColumn->addWidget(ladvWrapped(article.title.value_or(QString()).trimmed(), compact ? 15 : 20,
                                          ThemeUtil::titleColor(), 600, 3));
    }
    const QString meta = learningArticleMetaText(article.channelName, article.publishedAt);
    if (!meta.isEmpty()) {
        headColumn->addWidget(ladvLabel(meta, compact ? 11 : 12, LearningStyle::mutedTextColor(), 400));
    }
    column->addWidget(head);
    auto* text = new QPlainTextEdit(this);
    text->setObjectName(QStringLiteral("learningArticleBody"));
    text->setReadOnly(true);
    text->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    text->setFrameShape(QFrame::NoFrame);
    text->setContentsMargins(inset - 4, 0, inset - 4, 16);
    QPalette pal = text->palette();
    pal.setColor(QPalette::Base, Qt::transparent);
    pal.setColor(QPalette::Text, ThemeUtil::titleColor());
    text->setPalette(pal);
    QFont f = text->font();
    f.setPixelSize(compact ? 14 : 16);
    text->setFont(f);
    text->setPlainText(_body);
    column->addWidget(text, 1);
}

