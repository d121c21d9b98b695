/*
 * Makes the labels, cards, mouse controls and overlay settings that the spelling dialogs share.
 * The functions keep no state: each control carries its text and tap callback in captured copies,
 * and its painter asks ThemeUtil for theme colours at paint time. A label instead takes its colour
 * once, when it is made.
 */
#include "pages/spelling/spelling_views.h"
#include "utils/string_util.h"

#include "utils/theme_util.h"
#include "widget/mouse_hover.h"
#include "widget/small_views.h"

#include <QFontMetrics>
#include <QPainter>
#include <QPainterPath>

namespace SpellingViews {

QLabel* label(const QString& text, double px, const QColor& color, QFont::Weight weight, QWidget* parent) {
    // Labels show outside names and titles: a cluster too long to shape is shortened.
    auto* l = new QLabel(StringUtil::shortenedClusters(text), parent);
    // Plain text keeps names or remarks containing markup from being rendered as rich text.
    l->setTextFormat(Qt::PlainText);
    QFont f = l->font();
    // Pixel sizes are whole numbers in Qt, so 12.5 becomes 13.
    f.setPixelSize(qRound(px));
    f.setWeight(weight);
    l->setFont(f);
    QPalette pal = l->palette();
    pal.setColor(QPalette::WindowText, color);
    l->setPalette(pal);
    return l;
}

// The card has no parent, so whoever receives it has to take ownership.
QWidget* dialogCard(int width, double radius) {
    auto* card = new ContainerPanel(radius);
    card->setFixedWidth(width);
    return card;
}

MouseHover* closeControl(int side, double iconSize, std::function<void()> onTap, QWidget* parent) {
    auto* close = new MouseHover(parent);
    close->setObjectName(QStringLiteral("closeButton"));
    close->setAccessibleName(QStringLiteral("关闭"));
    close->setFixedContentSize(QSize(side, side));
    close->setCursor(Qt::PointingHandCursor);
    close->setIcon(QStringLiteral("assets/svgs/close.svg"), QSizeF(iconSize, iconSize), [] { return ThemeUtil::titleColor(); });
    close->setPainter([](QPainter& p, const QRect& r, bool hovering) {
        if (hovering) {
            QPainterPath path;
            path.addRoundedRect(QRectF(r), 6, 6);
            p.fillPath(path, ThemeUtil::pageBgColor());
        }
    });
    // The callback may be empty, which makes a tap do nothing. Callers can also replace the action
    // later with setOnTap.
    close->setOnTap([onTap](QWidget*, QPoint) {
        if (onTap) {
            onTap();
        }
    });
    return close;
}

// A select box: the value and a drop-down arrow (or a right arrow), greyed when `muted`.
MouseHover* selectBox(const QString& name, const QString& text, bool muted, const QString& arrow,
                            std::function<void(QWidget*)> onTap, QWidget* parent) {
    auto* box = new MouseHover(parent);
    box->setObjectName(name);
    box->setAccessibleName(text);
    box->setCursor(Qt::PointingHandCursor);
    QFont f = box->font();
    f.setPixelSize(13);
    box->setFont(f);
    box->setFixedContentSize(QSize(200, 34));
    box->setMinimumWidth(120);
    box->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // The painter draws its captured copy of the text, so showing another value means making a new
    // box.
    box->setPainter([text, muted, arrow, f](QPainter& p, const QRect& r, bool hovering) {
        p.setRenderHint(QPainter::Antialiasing);
        // The half-pixel inset puts the 1 px outline on pixel centres, which keeps it sharp under
        // antialiasing.
        const QRectF rect = QRectF(r).adjusted(0.5, 0.5, -0.5, -0.5);
        p.setPen(QPen(hovering ? QColor::fromRgba(0xFF0099FF) : ThemeUtil::containerSeparatorColor(), 1));
        p.setBrush(ThemeUtil::pageBgColor());
        p.drawRoundedRect(rect, 6, 6);
        p.setFont(f);
        p.setPen(muted ? ThemeUtil::placeholderColor() : ThemeUtil::titleColor());
        // The 28 px kept free on the right hold the arrow, drawn 10 px from the edge, so a long
        // value is clipped before reaching it.
        p.drawText(r.adjusted(10, 0, -28, 0), Qt::AlignLeft | Qt::AlignVCenter, text);
        p.setPen(ThemeUtil::placeholderColor());
        p.drawText(r.adjusted(0, 0, -10, 0), Qt::AlignRight | Qt::AlignVCenter, arrow);
    });
    // Hands over the box itself so that a dropdown can anchor to it. The callback is called
    // directly and must not be empty.
    box->setOnTap([onTap, box](QWidget*, QPoint) { onTap(box); });
    return box;
}

MouseHover* linkControl(const QString& text, std::function<void()> onTap, QWidget* parent) {
    auto* link = new MouseHover(parent);
    link->setAccessibleName(text);
    link->setCursor(Qt::PointingHandCursor);
    QFont font = link->font();
    font.setPixelSize(13);
    // Measured with the same font the painter uses, plus 4 px on either side; the height of 34
    // matches the select box.
    link->setFixedContentSize(QSize(QFontMetrics(font).horizontalAdvance(text) + 8, 34));
    link->setPainter([text, font](QPainter& p, const QRect& r, bool hovering) {
        QFont f = font;
        f.setUnderline(hovering);
        p.setFont(f);
        p.setPen(QColor::fromRgba(0xFF0099FF));
        p.drawText(r, Qt::AlignCenter, text);
    });
    link->setOnTap([onTap](QWidget*, QPoint) {
        if (onTap) {
            onTap();
        }
    });
    return link;
}

bool isOpen(const QString& tag) {
    for (OverlayEntry* entry : OverlayManager::instance().dialogs()) {
        // An overlay that is closing can still be in the list but counts as not open.
        if (entry->tag() == tag && entry->state() != OverlayEntry::State::closing) {
            return true;
        }
    }
    return false;
}

QColor mask(double alpha) {
    // An alpha of 0.25 gives 63.75, rounded to 64 of 255.
    return QColor(0, 0, 0, qRound(255 * alpha));
}

OverlayOptions dialogOptions(const QString& tag, double maskAlpha, bool maskClickCloses) {
    OverlayOptions o;
    o.tag = tag;
    o.maskColor = mask(maskAlpha);
    o.maskClickCloses = maskClickCloses;
    // A dialog that ignores clicks on its mask ignores the back action as well.
    o.backCloses = maskClickCloses;
    return o;
}

} // namespace SpellingViews
