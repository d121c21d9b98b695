/*
 * Turns one record into one card: each constructor lays out the cover, text lines and tags once,
 * and the cards have no way to take another record, so changed data needs a new card. YouthCardBox
 * supplies the tap handling and the painted box beneath that content. Most optional parts are left
 * out of the layout when their text is missing, and the matching pointers then stay null. The text
 * getters read back from the built widgets, so they return what is displayed, not what the record
 * held.
 */
#include "pages/youth_home/widgets/youth_cards.h"

#include "pages/learning/widgets/learning_style.h"
#include "pages/youth_home/widgets/youth_common_widgets.h"
#include "services/youth/youth_format.h"
#include "utils/theme_util.h"
#include "widget/cached_image.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QLabel>
#include <QVBoxLayout>

using namespace YouthKit;

namespace {

// The picture is requested, decoded and fixed at the same square size, so its row keeps its place
// whatever the image's own dimensions are.
CachedImage* ycCover(const QString& key, int side, QWidget* parent) {
    CachedImageOptions o = YouthKit::coverImage(key, QStringLiteral("暂无封面"));
    o.width = side;
    o.height = side;
    o.decodeWidth = side;
    o.decodeHeight = side;
    auto* image = new CachedImage(o, parent);
    image->setFixedSize(side, side);
    LearningStyle::roundCorners(image, 7);
    // Lets hover and clicks over the cover reach the card, which is the tappable widget.
    image->setAttribute(Qt::WA_TransparentForMouseEvents);
    return image;
}

// Makes a text line that never forces its card wider: the horizontal policy ignores the text's own
// width. With more than one line the text wraps and its height is capped.
QLabel* ycLine(const QString& text, double px, YouthKit::ThemeRole color, QFont::Weight weight, QWidget* parent, int lines = 1) {
    QLabel* l = YouthKit::label(text, px, color, weight, parent);
    l->setWordWrap(lines > 1);
    l->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    if (lines > 1) {
        // The cap follows the label's font: a line spacing of 20 with two lines gives 42 pixels,
        // the extra 2 being slack. Text beyond that is cut off.
        l->setMaximumHeight(l->fontMetrics().lineSpacing() * lines + 2);
    } else {
        l->setText(text);
        l->setToolTip(QString());
    }
    return l;
}

} // namespace

// Parts are trimmed as well as filtered: {" A ", " ", "B"} gives "A · B", and a list of blanks
// gives an empty string, which callers use to leave a line out.
QString youthJoinedText(const QStringList& parts) {
    QStringList kept;
    for (const QString& p : parts) {
        if (!p.trimmed().isEmpty()) kept.append(p.trimmed());
    }
    return kept.join(QStringLiteral(" · "));
}

YouthCardBox::YouthCardBox(const QString& label, std::function<void()> onTap, QWidget* parent)
    : YouthDesktopAction(label, std::move(onTap), parent) {
    // The colours are fetched inside the painter, at each paint, so a theme change shows with the
    // next repaint without rebuilding the card.
    setPainter([](QPainter& p, const QRect& r, YouthDesktopActionState s) {
        p.setPen(QPen(ThemeUtil::containerSeparatorColor(), 1));
        p.setBrush(s.hovered ? LearningStyle::hoverColor() : ThemeUtil::containerColor());
        // Moved in by half the pen width, so the one-pixel border lies wholly inside the widget
        // and is not clipped at its edges.
        p.drawRoundedRect(QRectF(r).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
    });
}

// ---- content card --------------------------------------------------------------------------

std::optional<QString> YouthContentCard::availabilityText(const YouthContentSummaryEntity& c) {
    // Either sign is enough: the content cannot be acquired, or it has a status other than
    // "available". An empty status alone does not count against it.
    const bool unavailable =
        !c.canAcquire || (!c.effectiveStatus.isEmpty() && c.effectiveStatus != QLatin1String("available"));
    if (!unavailable) return std::nullopt;
    // The most specific text wins: the status text, then the reason, then a general phrase. A
    // content with no status text but a reason "X" is tagged "X".
    if (!c.effectiveStatusText.isEmpty()) return c.effectiveStatusText;
    if (!c.unavailableReason.isEmpty()) return c.unavailableReason;
    return QStringLiteral("暂不可用");
}

// Compact cards differ in three ways: a 78 pixel cover instead of 92, a title of at most two lines
// instead of four, and no venue type tag.
YouthContentCard::YouthContentCard(const YouthContentSummaryEntity& c, std::function<void()> onTap, bool compact,
                                   QWidget* parent)
    : YouthCardBox(QStringLiteral("查看") + (c.contentTypeText.isEmpty() ? QStringLiteral("青年之家内容") : c.contentTypeText) +
                       QStringLiteral("：") + c.title,
                   std::move(onTap), parent) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(12, 12, 12, 12);
    row->setSpacing(12);
    const int side = compact ? 78 : 92;
    row->addWidget(ycCover(c.coverResourceKey, side, this), 0, Qt::AlignTop);
    auto* col = new QVBoxLayout();
    col->setSpacing(6);
    auto* titleRow = new QHBoxLayout();
    titleRow->setSpacing(12);
    // The title takes all the spare width, which keeps the points label at the right edge; both
    // are aligned from the top when the title wraps.
    titleRow->addWidget(ycLine(c.title, 15, &ThemeUtil::titleColor, QFont::DemiBold, this, compact ? 2 : 4), 1);
    if (const std::optional<QString> points = youthPointsCostText(c.acquisitionType, c.pointsValue)) {
        _points = YouthKit::label(*points, 13, QColor::fromRgba(accent), QFont::DemiBold, this);
        titleRow->addWidget(_points, 0, Qt::AlignTop);
    }
    col->addLayout(titleRow);
    const QString place = youthJoinedText({c.venueName, c.districtName});
    if (!place.isEmpty()) {
        _place = ycLine(place, 12.5, &ThemeUtil::mutedTextColor, QFont::Normal, this);
        col->addWidget(_place);
    }
    // The tag row is created even if no tag follows, so tags() can read it without a null check.
    // The order of the add() calls is the order tagTexts() reports.
    _tags = new YouthWrapRow(6, 5, this);
    if (const std::optional<QString> availability = availabilityText(c)) {
        _tags->add(new YouthTag(*availability, youthAvailabilityTone(c.effectiveStatus)));
    }
    if (c.recommended) _tags->add(new YouthTag(QStringLiteral("推荐"), YouthTagTone::featured));
    if (c.official) _tags->add(new YouthTag(QStringLiteral("官方发布"), YouthTagTone::brand));
    if (!compact && !c.venueTypeName.isEmpty()) _tags->add(new YouthTag(c.venueTypeName, YouthTagTone::neutral));
    col->addWidget(_tags);
    col->addStretch(1);
    row->addLayout(col, 1);
}

QList<YouthTag*> YouthContentCard::tags() const {
    QList<YouthTag*> out;
    // The cast holds because the constructor adds nothing but YouthTag objects to this row.
    // Another kind of widget added there would break it, and tagTexts() with it.
    for (QWidget* w : _tags->items()) out.append(static_cast<YouthTag*>(w));
    return out;
}

QStringList YouthContentCard::tagTexts() const {
    QStringList out;
    for (YouthTag* t : tags()) out.append(t->text());
    return out;
}

// _points exists just when youthPointsCostText() gave a text, so a card without a cost returns an
// empty string.
QString YouthContentCard::pointsText() const {
    return _points ? _points->text() : QString();
}

QString YouthContentCard::placeText() const {
    return _place ? _place->text() : QString();
}

// The layout's height for a width can come out below what its fixed parts need, so the minimum
// height is the floor. The cover and margins alone ask for 92 + 24 = 116 pixels, or 78 + 24 = 102
// when compact.
int YouthContentCard::heightForWidth(int width) const {
    return std::max(layout()->heightForWidth(width), layout()->minimumSize().height());
}

// ---- right card ----------------------------------------------------------------------------

YouthRightCard::YouthRightCard(const YouthRightItemEntity& r, std::function<void()> onTap, QWidget* parent)
    : YouthCardBox(QStringLiteral("查看") + r.contentTitle + QStringLiteral("权益"), std::move(onTap), parent) {
    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(15, 15, 15, 15);
    col->setSpacing(6);
    auto* top = new QHBoxLayout();
    top->setSpacing(12);
    top->addWidget(ycLine(r.contentTitle, 15, &ThemeUtil::titleColor, QFont::DemiBold, this, 2), 1);
    _status = new YouthTag(youthRightStatusText(r.status, r.statusText), youthRightStatusTone(r.status), this);
    top->addWidget(_status, 0, Qt::AlignTop);
    col->addLayout(top);
    const QString place = youthJoinedText({r.venueName, r.operatorName});
    // Unlike on the content card, this line is added even when the place is empty.
    col->addWidget(ycLine(place, 12.5, &ThemeUtil::mutedTextColor, QFont::Normal, this));
    col->addWidget(ycLine(youthDateRangeText(r.currentStartAt, r.currentEndAt), 12, &ThemeUtil::mutedTextColor,
                          QFont::Normal, this));
    if (!r.reason.isEmpty()) {
        col->addWidget(ycLine(QStringLiteral("处理说明：") + r.reason, 12, &ThemeUtil::mutedTextColor, QFont::Normal, this, 3));
    }
    const std::optional<QString> points = youthPointsCostText(r.acquisitionType, r.pointsCost);
    // The bottom row is made if at least one of its three parts exists; hasBottomRow() reports
    // this through _bottom.
    if (points || r.pointsRefunded || !r.businessNo.isEmpty()) {
        _bottom = new QWidget(this);
        _bottom->setObjectName(QStringLiteral("youthRightCardBottom"));
        auto* bottom = new QHBoxLayout(_bottom);
        bottom->setContentsMargins(0, 0, 0, 0);
        bottom->setSpacing(0);
        if (points) bottom->addWidget(YouthKit::label(*points, 12, QColor::fromRgba(accent), QFont::Medium, _bottom));
        // The gap belongs between the two labels, so it is added when both are there; a refund
        // note alone starts at the left edge.
        if (points && r.pointsRefunded) bottom->addSpacing(8);
        if (r.pointsRefunded) bottom->addWidget(YouthKit::label(QStringLiteral("积分已退回"), 12, &ThemeUtil::successColor, QFont::Normal, _bottom));
        // The stretch takes the free width and pushes the business number to the right.
        bottom->addStretch(1);
        if (!r.businessNo.isEmpty()) bottom->addWidget(YouthKit::label(r.businessNo, 11, &ThemeUtil::mutedTextColor, QFont::Normal, _bottom));
        col->addWidget(_bottom);
    }
}

QString YouthRightCard::statusText() const {
    return _status->text();
}

// ---- venue card ----------------------------------------------------------------------------

QString YouthVenueCard::locationText(const YouthVenueSummaryEntity& v) {
    // Runs from city to address. Being static, it can be called in the constructor's initializer
    // list, before the card itself exists.
    return youthJoinedText({v.cityName, v.districtName, v.address});
}

YouthVenueCard::YouthVenueCard(const YouthVenueSummaryEntity& v, std::function<void()> onTap, QWidget* parent)
    : YouthCardBox(QStringLiteral("查看场所") + v.venueName + QStringLiteral("，") + v.businessStatusText +
                       QStringLiteral("，") + locationText(v),
                   std::move(onTap), parent) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(12, 12, 12, 12);
    row->setSpacing(12);
    row->addWidget(ycCover(v.coverResourceKey, 96, this), 0, Qt::AlignTop);
    auto* col = new QVBoxLayout();
    col->setSpacing(5);
    auto* top = new QHBoxLayout();
    top->setSpacing(8);
    top->addWidget(ycLine(v.venueName, 15, &ThemeUtil::titleColor, QFont::DemiBold, this), 1);
    // Without a status text there is no tag, though the status code may be set; the code just
    // picks the tone.
    if (!v.businessStatusText.isEmpty()) {
        top->addWidget(new YouthTag(v.businessStatusText, youthAvailabilityTone(v.businessStatus), this));
    }
    col->addLayout(top);
    col->addWidget(ycLine(v.operatorName, 12.5, &ThemeUtil::mutedTextColor, QFont::Normal, this));
    const QString location = locationText(v);
    if (!location.isEmpty()) col->addWidget(ycLine(location, 12.5, &ThemeUtil::mutedTextColor, QFont::Normal, this));
    _tags = new YouthWrapRow(6, 5, this);
    if (!v.venueTypeName.isEmpty()) _tags->add(new YouthTag(v.venueTypeName, YouthTagTone::neutral));
    if (v.official) _tags->add(new YouthTag(QStringLiteral("官方认证"), YouthTagTone::brand));
    // The first three facilities share a single tag, so they count as one entry in tagTexts(); a
    // fourth and later ones are not shown.
    const QString facilities = v.facilityTags.mid(0, 3).join(QStringLiteral(" · "));
    if (!facilities.isEmpty()) _tags->add(new YouthTag(facilities, YouthTagTone::neutral));
    col->addWidget(_tags);
    // Counts of zero are shown too, so this line is present on every venue card and countsText()
    // needs no null check.
    _counts = YouthKit::label(QStringLiteral("服务 %1  ·  兑换券 %2  ·  活动 %3").arg(v.serviceCount).arg(v.voucherCount).arg(v.activityCount),
                    11.5, &ThemeUtil::mutedTextColor, QFont::Normal, this);
    col->addWidget(_counts);
    row->addLayout(col, 1);
}

QStringList YouthVenueCard::tagTexts() const {
    QStringList out;
    // Relies on the constructor adding only YouthTag objects to the row.
    for (QWidget* w : _tags->items()) out.append(static_cast<YouthTag*>(w)->text());
    return out;
}

QString YouthVenueCard::countsText() const {
    return _counts->text();
}
