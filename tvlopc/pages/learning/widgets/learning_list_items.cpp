/*
 * Builds article rows and book cards from summary records and hands taps to callbacks given at
 * construction. An article row stacks a title, an optional points tag and a meta row that is
 * either one plain line or separate labels around a tappable book link. A grid creates one card
 * per book, derives its column count from its width, and places the cards by hand whenever it is
 * resized. Sizes are measured with the same fonts and formulas that later paint or place the
 * content, so both sides have to change together.
 */
#include "pages/learning/widgets/learning_list_items.h"

#include "pages/learning/utils/learning_display_util.h"
#include "pages/learning/widgets/learning_style.h"
#include "utils/theme_util.h"
#include "widget/cached_image.h"
#include "widget/small_views.h"
#include "widget/svg_asset_widget.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>
#include <cmath>

namespace {
constexpr QRgb lliPointColor = 0xFFFFA940;
constexpr QRgb lliLinkColor = 0xFF0099FF;

// Starts from the widget's own font, so only size and weight differ. Pixel sizes are whole
// numbers, so halves round up: 12.5 becomes 13 and 11.5 becomes 12. Measuring and painting go
// through this helper with equal arguments; otherwise text would be cut or leave a gap.
QFont lliFont(const QWidget* w, double px, QFont::Weight weight = QFont::Normal) {
    QFont f = w->font();
    f.setPixelSize(qRound(px));
    f.setWeight(weight);
    return f;
}

// One elided line that asks for its whole text's width.
class LearningElidedText : public OverflowTooltipText {
public:
    using OverflowTooltipText::OverflowTooltipText;
    // The width comes from the full text, not the elided one. Under the Maximum size policy set in
    // lliText this hint is also the upper limit, so a label that was squeezed can grow back until
    // its whole text shows.
    QSize sizeHint() const override {
        return {fontMetrics().horizontalAdvance(fullText()) + 1, OverflowTooltipText::sizeHint().height()};
    }
};

OverflowTooltipText* lliText(const QString& text, double px, const QColor& color, QFont::Weight weight,
                             QWidget* parent) {
    auto* label = new LearningElidedText(text, parent);
    label->setFont(lliFont(label, px, weight));
    QPalette pal = label->palette();
    pal.setColor(QPalette::WindowText, color);
    label->setPalette(pal);
    // As wide as the text, narrower when there is no room (the meta row's shares).
    label->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Preferred);
    return label;
}

// A missing value and one of only whitespace both become empty, so callers need a single isEmpty()
// test.
QString lliTrimmed(const std::optional<QString>& s) { return s.value_or(QString()).trimmed(); }

// "《book》": as wide as its text, narrower when the row has no room.
class LearningBookLink : public MouseHover {
public:
    LearningBookLink(const QString& text, QWidget* parent) : MouseHover(parent), _text(text) {}
    // Measured with the 12.5 Medium font that the link's painter uses; the extra pixel keeps a
    // text that just fits from being elided.
    QSize sizeHint() const override {
        return {QFontMetrics(lliFont(this, 12.5, QFont::Medium)).horizontalAdvance(_text) + 1, 24};
    }
    // A zero minimum width lets the layout squeeze the link below its text; the painter then
    // elides.
    QSize minimumSizeHint() const override { return {0, 24}; }

private:
    QString _text;
};
} // namespace

LearningPointTag::LearningPointTag(const QString& text, QWidget* parent) : QWidget(parent), _text(text) {
    setObjectName(QStringLiteral("learningPointTag"));
    // The text is set only here, so the size can be fixed once.
    setFixedSize(sizeHint());
}

QSize LearningPointTag::sizeHint() const {
    const QFontMetrics m(lliFont(this, 11.5, QFont::Medium));
    // The text is painted centred, so the 14 extra pixels leave 7 on each side. The height of 20
    // matches the corner radius of 10 in paintEvent, which makes the ends half circles.
    return {m.horizontalAdvance(_text) + 14, 20};
}

QColor LearningPointTag::background() const {
    QColor c = QColor::fromRgba(lliPointColor);
    c.setAlphaF(ThemeUtil::isDarkMode() ? 0.18 : 0.12);
    return c;
}

void LearningPointTag::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(background());
    p.drawRoundedRect(QRectF(rect()), 10, 10);
    p.setPen(QColor::fromRgba(lliPointColor));
    p.setFont(lliFont(this, 11.5, QFont::Medium));
    p.drawText(rect(), Qt::AlignCenter, _text);
}

LearningArticleMetaRow::LearningArticleMetaRow(const LearningArticleSummaryEntity& article, std::function<void()> onBook,
                                               QWidget* parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("learningArticleMetaRow"));
    const QString channel = lliTrimmed(article.channelName);
    const QString published = lliTrimmed(article.publishedAt);
    const QString book = lliTrimmed(article.bookTitle);
    const QColor muted = LearningStyle::mutedTextColor();
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    const QString separator = QStringLiteral(" · ");
    // The link needs a callback, a positive book id and a title that is not blank. If one of them
    // fails, the row falls back to plain text, _link stays null and the constructor ends here.
    if (!onBook || article.bookId.value_or(0) <= 0 || book.isEmpty()) {
        _plain = learningArticleMetaText(article.channelName, article.publishedAt);
        row->addWidget(lliText(_plain, 12.5, muted, QFont::Normal, this), 1);
        row->addStretch(0);
        return;
    }
    // Each separator belongs to the channel or time label next to it, so a missing part takes its
    // separator along and no stray dot is left.
    if (!channel.isEmpty()) {
        row->addWidget(lliText(channel + separator, 12.5, muted, QFont::Normal, this), 1);
    }
    const QString linkText = QStringLiteral("《%1》").arg(book);
    _link = new LearningBookLink(linkText, this);
    _link->setObjectName(QStringLiteral("learningBookLink"));
    _link->setAccessibleName(QStringLiteral("打开书籍《%1》").arg(book));
    _link->setMinimumHeight(24);
    _link->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Preferred);
    MouseHover* link = _link;
    // Elides to the width the layout granted, while the accessible name set above keeps the whole
    // title.
    _link->setPainter([link, linkText](QPainter& p, const QRect& r, bool hovering) {
        p.setFont(lliFont(link, 12.5, QFont::Medium));
        p.setPen(hovering ? ThemeUtil::titleColor() : QColor::fromRgba(lliLinkColor));
        p.drawText(r, Qt::AlignLeft | Qt::AlignVCenter, p.fontMetrics().elidedText(linkText, Qt::ElideRight, r.width()));
    });
    // No null check is needed: an empty onBook has already led to the plain line.
    _link->setOnTap([onBook](QWidget*, QPoint) { onBook(); });
    // Stretch 2 for the link and the time against 1 for the channel shares out a narrow row, and
    // the Maximum policy stops each part at its own text width.
    row->addWidget(_link, 2);
    if (!published.isEmpty()) {
        row->addWidget(lliText(separator + published, 12.5, muted, QFont::Normal, this), 2);
    }
    row->addStretch(0);
}

LearningArticleListItem::LearningArticleListItem(const LearningArticleSummaryEntity& article, std::function<void()> onTap,
                                                 std::function<void()> onBook, QWidget* parent)
    : MouseHover(parent) {
    setObjectName(QStringLiteral("learningArticleListItem"));
    setPainter([this](QPainter& p, const QRect& r, bool) {
        p.fillRect(r, currentBackground());
        // QRect::bottom() is the last pixel row inside the rectangle, so the separator is drawn
        // within the item. The bottom margin of 13 against 12 at the top makes room for it.
        p.fillRect(QRect(r.left(), r.bottom(), r.width(), 1), ThemeUtil::containerSeparatorColor());
    });
    setOnTap([onTap](QWidget*, QPoint) {
        if (onTap) onTap();
    });
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(16, 12, 16, 13);
    row->setSpacing(12);
    auto* column = new QVBoxLayout();
    column->setSpacing(7);
    auto* titleRow = new QHBoxLayout();
    titleRow->setSpacing(8);
    auto* title = lliText(article.title.value_or(QString()), 14.5, ThemeUtil::titleColor(), QFont::Medium, this);
    title->setObjectName(QStringLiteral("learningArticleTitle"));
    // Replaces the Maximum policy from lliText, so the title's text width no longer caps it.
    title->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    title->setMinimumWidth(0);
    titleRow->addWidget(title, 0);
    // A missing lock flag counts as unlocked. Without a tag text no widget is made and pointTag()
    // stays null.
    if (const std::optional<QString> tag = learningArticleUnlockTagText(article.locked.value_or(false), article.unlockGold)) {
        _tag = new LearningPointTag(*tag, this);
        titleRow->addWidget(_tag, 0, Qt::AlignVCenter);
    }
    // Takes the spare width, which keeps the tag right beside a short title instead of at the far
    // edge.
    titleRow->addStretch(1);
    column->addLayout(titleRow);
    _meta = new LearningArticleMetaRow(article, std::move(onBook), this);
    column->addWidget(_meta);
    row->addLayout(column, 1);
    row->addWidget(new SvgAssetWidget(QStringLiteral("assets/svgs/chevron_right.svg"), 20, ThemeUtil::placeholderColor(), this));
}

QColor LearningArticleListItem::currentBackground() const {
    return isHovering() ? LearningStyle::hoverColor() : ThemeUtil::containerColor();
}

LearningBookCard::LearningBookCard(const LearningBookSummaryEntity& book, std::function<void()> onTap, QWidget* parent)
    : MouseHover(parent) {
    setObjectName(QStringLiteral("learningBookCard"));
    setAccessibleName(book.title.value_or(QString()));
    setPainter([this](QPainter& p, const QRect& r, bool) {
        p.setPen(QPen(LearningStyle::borderColor(), 1));
        p.setBrush(currentBackground());
        // The half-pixel inset centres the 1 px pen on pixels inside the card, so the border is
        // not clipped.
        p.drawRoundedRect(QRectF(r).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
    });
    setOnTap([onTap](QWidget*, QPoint) {
        if (onTap) onTap();
    });
    CachedImageOptions options;
    options.url = book.coverUrl.value_or(QString());
    options.fit = ImageFit::cover;
    _cover = new CachedImage(options, this);
    // Cover and title let mouse events through, so hovering or tapping them counts for the card.
    _cover->setAttribute(Qt::WA_TransparentForMouseEvents);
    _title = lliText(book.title.value_or(QString()), 13.5, ThemeUtil::titleColor(), QFont::Medium, this);
    _title->setAlignment(Qt::AlignCenter);
    _title->setAttribute(Qt::WA_TransparentForMouseEvents);
}

QColor LearningBookCard::currentBackground() const {
    return isHovering() ? LearningStyle::hoverColor() : ThemeUtil::containerColor();
}

// Reserves the title line and a gap of 10 first, then fits a 3:4 cover into the rest. For a 170 ×
// 207 card with a title height of 20, the inner area is 146 × 183, boxWidth 110 and room 153; the
// cover becomes 110 × 146 at y 15 and the title starts at y 175.
void LearningBookCard::resizeEvent(QResizeEvent*) {
    const QRect inner = rect().adjusted(12, 12, -12, -12);
    const int titleHeight = _title->fontMetrics().height() + 2;
    const int boxWidth = int(inner.width() * 0.76);
    const int room = std::max(0, inner.height() - titleHeight - 10);
    // Limited by both the width share and the height left; the clamp gives an empty cover, not a
    // negative size, on a tiny card.
    const int coverWidth = std::max(0, std::min(boxWidth, room * 3 / 4));
    const int coverHeight = coverWidth * 4 / 3;
    const int top = inner.top() + (room - coverHeight) / 2;
    _cover->setGeometry(inner.left() + (inner.width() - coverWidth) / 2, top, coverWidth, coverHeight);
    LearningStyle::roundCorners(_cover, 7);
    _title->setGeometry(inner.left() + (inner.width() - boxWidth) / 2, inner.top() + room + 10, boxWidth, titleHeight);
}

LearningBookGrid::LearningBookGrid(const QList<LearningBookSummaryEntity>& books,
                                   std::function<void(const LearningBookSummaryEntity&)> onTap, QWidget* parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("learningBookGrid"));
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    if (books.isEmpty()) {
        _empty = new EmptyDataPlaceholder(QStringLiteral("暂无书籍"), this);
        return;
    }
    for (const LearningBookSummaryEntity& book : books) {
        // The book is captured by value because the list is only borrowed for the constructor.
        _cards.append(new LearningBookCard(book, [onTap, book] { if (onTap) onTap(book); }, this));
    }
}

// Integer division, then clamped: 340 gives 2 and becomes 3, 900 gives 5, 1200 gives 7 and becomes
// 6.
int LearningBookGrid::columnsFor(int width) { return std::clamp(width / 170, 3, 6); }

// Must mirror resizeEvent. Seven books at width 600 take 3 columns of 189.33 and 3 rows: 568 /
// 0.82 + 32 = 724.7, rounded up to 725 so the last row is not cut.
int LearningBookGrid::heightForWidth(int width) const {
    if (_cards.isEmpty()) {
        return 190;
    }
    const int cols = columnsFor(width);
    const double cellWidth = (width - 16.0 * (cols - 1)) / cols;
    const int rows = int((_cards.size() + cols - 1) / cols);
    return int(std::ceil(rows * cellWidth / 0.82 + 16.0 * (rows - 1)));
}

QSize LearningBookGrid::sizeHint() const { return {600, heightForWidth(600)}; }

void LearningBookGrid::resizeEvent(QResizeEvent*) {
    if (_empty) {
        // The same 190 that heightForWidth reports for an empty grid.
        _empty->setGeometry(0, 0, width(), 190);
        return;
    }
    const int cols = columns();
    const double cellWidth = (width() - 16.0 * (cols - 1)) / cols;
    const double cellHeight = cellWidth / 0.82;
    for (int i = 0; i < _cards.size(); ++i) {
        const int r = i / cols;
        const int c = i % cols;
        const QPointF origin(c * (cellWidth + 16), r * (cellHeight + 16));
        // Rounding happens only here, so errors do not add up across columns: at width 600 the
        // third column starts at 410.67 and still ends at 600.
        _cards[i]->setGeometry(QRectF(origin, QSizeF(cellWidth, cellHeight)).toRect());
    }
}
