/*
 * Builds the two ways a book summary is shown, a clickable list row and a dialog header with
 * actions. Both constructors read the entity once, replace absent texts with empty strings and
 * absent numbers with 0, and lay out a cover beside a column of text lines made by the shared
 * helpers. Backgrounds and separators are painted by the widget itself, with the children on top.
 * The row reports a click through one callback, the header through the callbacks of its separate
 * actions. Neither class has a setter for the book, so changed data needs a new widget.
 */
#include "pages/learning/widgets/learning_book_views.h"

#include "pages/learning/utils/learning_display_util.h"
#include "pages/learning/widgets/learning_buttons.h"
#include "pages/learning/widgets/learning_style.h"
#include "utils/theme_util.h"
#include "widget/cached_image.h"
#include "widget/small_views.h"
#include "widget/svg_asset_widget.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

namespace {
// A cover in a 3:4 frame of the width, its corners rounded.
CachedImage* lbvCover(const LearningBookSummaryEntity& book, int width, double radius, QWidget* parent) {
    CachedImageOptions options;
    options.url = book.coverUrl.value_or(QString());
    options.fit = ImageFit::cover;
    auto* cover = new CachedImage(options, parent);
    // Integer arithmetic, so the height is cut down to whole pixels: a width of 96 gives 128, a
    // width of 76 gives 101.
    const int height = width * 4 / 3;
    cover->setFixedSize(width, height);
    LearningStyle::roundCorners(cover, radius);
    // Lets clicks and hover fall through to the parent, so that pressing the cover of a list row
    // counts as pressing the row.
    cover->setAttribute(Qt::WA_TransparentForMouseEvents);
    return cover;
}

// With maxLines above 1 the text wraps and the height is capped at that many line spacings plus 2
// px; text beyond the cap is cut off. With maxLines 1 the label neither wraps nor gets a cap here.
QLabel* lbvLine(const QString& text, double px, const QColor& color, QFont::Weight weight, int maxLines, QWidget* parent) {
    QLabel* label = LearningStyle::label(text, px, color, weight, parent);
    if (maxLines > 1) {
        label->setWordWrap(true);
        label->setMaximumHeight(label->fontMetrics().lineSpacing() * maxLines + 2);
    }
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    return label;
}

// Unlike lbvLine() this leaves mouse events switched on, so a caller inside a clickable row has to
// switch them off itself. Font sizes are rounded to whole pixels, and the colour goes in through
// the palette.
OverflowTooltipText* lbvElided(const QString& text, double px, const QColor& color, QFont::Weight weight, QWidget* parent) {
    auto* label = new OverflowTooltipText(text, parent);
    QFont f = label->font();
    f.setPixelSize(qRound(px));
    f.setWeight(weight);
    label->setFont(f);
    QPalette pal = label->palette();
    pal.setColor(QPalette::WindowText, color);
    label->setPalette(pal);
    return label;
}

// A bordered pill 30 high with a 16 px icon and a 12.5 px label.
MouseHover* lbvSmallAction(const QString& icon, const QString& label, std::function<void()> onTap, QWidget* parent) {
    auto* action = new MouseHover(parent);
    action->setAccessibleName(label);
    QFont f = action->font();
    f.setPixelSize(13);
    // Left margin, icon, gap, label, right margin. The first three add up to 31, the x at which
    // the painter starts the label, so these numbers must change together. A label 26 px wide
    // gives 10 + 16 + 5 + 26 + 12 = 69. The font size must also match the painter's, or the label
    // would not fit its space.
    const int width = 10 + 16 + 5 + QFontMetrics(f).horizontalAdvance(label) + 12;
    action->setFixedSize(width, 30);
    action->setPainter([action, icon, label](QPainter& p, const QRect& r, bool hovering) {
        p.setPen(QPen(LearningStyle::borderColor(), 1));
        p.setBrush(hovering ? LearningStyle::hoverColor() : ThemeUtil::containerColor());
        // A 1 px pen is centred on its path, so the half pixel inset keeps the border inside the
        // widget and on whole pixels. The radius of 15 is half the height, which makes the ends
        // round.
        p.drawRoundedRect(QRectF(r).adjusted(0.5, 0.5, -0.5, -0.5), 15, 15);
        // Rendered on each paint, so the icon follows the current title colour and the pixel ratio
        // of the screen the action is on.
        const QImage picture =
            SvgAssetWidget::render(icon, QSizeF(16, 16), ThemeUtil::titleColor(), action->devicePixelRatioF());
        p.drawImage(QPointF(10, 7), picture);
        QFont font = action->font();
        font.setPixelSize(13);
        p.setFont(font);
        p.setPen(ThemeUtil::titleColor());
        p.drawText(r.adjusted(31, 0, 0, 0), Qt::AlignVCenter | Qt::AlignLeft, label);
    });
    action->setOnTap([onTap](QWidget*, QPoint) {
        if (onTap) onTap();
    });
    return action;
}
} // namespace

// With one name missing the other stands alone without a separator, and with both missing the
// result is an empty string.
QString learningBookMetaText(const LearningBookSummaryEntity& book) {
    const QString section = book.sectionName.value_or(QString());
    const QString channel = book.channelName.value_or(QString());
    return section + (!section.isEmpty() && !channel.isEmpty() ? QStringLiteral(" / ") : QString()) + channel;
}

// Each arg() fills the lowest numbered marker still left, so the calls have to stay in the order
// of the numbers in the text.
QString learningBookFiguresText(const LearningBookSummaryEntity& book) {
    return QStringLiteral("%1 篇 · 收费 %2 篇 · 剩余解锁 %3 积分 · 浏览 %4 · 收藏 %5")
        .arg(book.articleCount.value_or(0))
        .arg(book.lockedArticleCount.value_or(0))
        .arg(book.remainingUnlockGold.value_or(0))
        .arg(book.viewCount.value_or(0))
        .arg(book.favoriteCount.value_or(0));
}

// The row itself is the click target. Its painter asks currentBackground() on every paint, so
// hover needs no stored colour, while the text colours are taken once here.
LearningBookListItem::LearningBookListItem(const LearningBookSummaryEntity& book, std::function<void()> onTap,
                                           QWidget* parent)
    : MouseHover(parent) {
    setObjectName(QStringLiteral("learningBookListItem"));
    setAccessibleName(book.title.value_or(QString()));
    setPainter([this](QPainter& p, const QRect& r, bool) {
        p.fillRect(r, currentBackground());
        // Drawn after the background, which would otherwise cover it.
        p.fillRect(QRect(r.left(), r.bottom(), r.width(), 1), ThemeUtil::containerSeparatorColor());
    });
    setOnTap([onTap](QWidget*, QPoint) {
        if (onTap) onTap();
    });
    auto* row = new QHBoxLayout(this);
    // The bottom margin is 1 px larger than the top one to leave room for the separator line.
    row->setContentsMargins(16, 12, 16, 13);
    row->setSpacing(14);
    row->addWidget(lbvCover(book, 76, 6, this), 0, Qt::AlignTop);
    auto* column = new QVBoxLayout();
    column->setSpacing(6);
    OverflowTooltipText* title = lbvElided(book.title.value_or(QString()), 15, ThemeUtil::titleColor(), QFont::Medium, this);
    // Without this the title would take the mouse events itself and a click on it would not reach
    // the row.
    title->setAttribute(Qt::WA_TransparentForMouseEvents);
    column->addWidget(title);
    column->addWidget(lbvLine(learningBookMetaText(book), 12.5, LearningStyle::mutedTextColor(), QFont::Normal, 1, this));
    column->addWidget(lbvLine(learningBookSummaryText(book.summary), 13, LearningStyle::secondaryTextColor(), QFont::Normal, 2, this));
    column->addWidget(lbvLine(learningBookFiguresText(book), 12, LearningStyle::mutedTextColor(), QFont::Normal, 1, this));
    // Takes up spare height, so the text lines stay together at the top when the cover is taller
    // than they are.
    column->addStretch(1);
    row->addLayout(column, 1);
    row->addWidget(new SvgAssetWidget(QStringLiteral("assets/svgs/chevron_right.svg"), 20, ThemeUtil::placeholderColor(), this));
}

QColor LearningBookListItem::currentBackground() const {
    return isHovering() ? LearningStyle::hoverColor() : ThemeUtil::containerColor();
}

// Favourite state and unlock price are fixed at construction. The callbacks are moved into the
// actions, and an empty one for info or favourite leaves its action visible but without effect.
LearningBookHeader::LearningBookHeader(const LearningBookSummaryEntity& book, std::function<void()> onInfo,
                                       std::function<void()> onFavorite, std::function<void()> onUnlock, QWidget* parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("learningBookHeader"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(20, 16, 20, 17);
    row->setSpacing(16);
    row->addWidget(lbvCover(book, 96, 7, this), 0, Qt::AlignTop);
    auto* column = new QVBoxLayout();
    column->setSpacing(8);
    auto* titleRow = new QHBoxLayout();
    titleRow->setSpacing(8);
    // The stretch of 1 gives the title the width the two fixed size actions leave over.
    titleRow->addWidget(lbvElided(book.title.value_or(QString()), 18, ThemeUtil::titleColor(), QFont::DemiBold, this), 1);
    _info = lbvSmallAction(QStringLiteral("assets/svgs/info.svg"), QStringLiteral("详情"), std::move(onInfo), this);
    const bool favorited = book.favorited.value_or(false);
    _favorite = lbvSmallAction(favorited ? QStringLiteral("assets/svgs/star_fill.svg") : QStringLiteral("assets/svgs/star_outline.svg"),
                               favorited ? QStringLiteral("已收藏") : QStringLiteral("收藏"), std::move(onFavorite), this);
    titleRow->addWidget(_info);
    titleRow->addWidget(_favorite);
    column->addLayout(titleRow);
    column->addWidget(lbvLine(learningBookMetaText(book), 12.5, LearningStyle::mutedTextColor(), QFont::Normal, 1, this));
    column->addWidget(lbvLine(learningBookSummaryText(book.summary), 13, LearningStyle::secondaryTextColor(), QFont::Normal, 3, this));
    // An absent, zero or negative amount creates no button and leaves _unlock null, so users of
    // unlockButton() have to check for null.
    const qint64 remaining = book.remainingUnlockGold.value_or(0);
    if (remaining > 0) {
        _unlock = new LearningPrimaryButton(QStringLiteral("整本解锁 %1 积分").arg(remaining), std::move(onUnlock), false, this);
        auto* unlockRow = new QHBoxLayout();
        unlockRow->addWidget(_unlock);
        // Keeps the button at its own width at the left instead of letting it fill the column.
        unlockRow->addStretch(1);
        column->addLayout(unlockRow);
    }
    column->addStretch(1);
    row->addLayout(column, 1);
}

// The separator takes the last pixel row, height() - 1, and is painted after the background so
// that it stays visible. The layout's bottom margin of 17 against 16 at the top leaves space for
// it.
void LearningBookHeader::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), ThemeUtil::containerColor());
    p.fillRect(QRect(0, height() - 1, width(), 1), ThemeUtil::containerSeparatorColor());
}
