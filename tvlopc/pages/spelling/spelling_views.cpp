#include "pages/spelling/spelling_views.h"

#include "utils/theme_util.h"
#include "widget/mouse_hover.h"
#include "widget/small_views.h"

#include <QPainter>
#include <QPainterPath>

namespace SpellingViews {

QLabel* label(const QString& text, double px, const QColor& color, QFont::Weight weight, QWidget* parent) {
    auto* l = new QLabel(text, parent);
    l->setTextFormat(Qt::PlainText);
    QFont f = l->font();
    f.setPixelSize(qRound(px));
    f.setWeight(weight);
    l->setFont(f);
    QPalette pal = l->palette();
    pal.setColor(QPalette::WindowText, color);
    l->setPalette(pal);
    return l;
}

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
    close->setOnTap([onTap](QWidget*, QPoint) {
        if (onTap) {
            onTap();
        }
    });
    return close;
}

bool isOpen(const QString& tag) {
    for (OverlayEntry* entry : OverlayManager::instance().dialogs()) {
        if (entry->tag() == tag && entry->state() != OverlayEntry::State::closing) {
            return true;
        }
    }
    return false;
}

QColor mask(double alpha) {
    return QColor(0, 0, 0, qRound(255 * alpha));
}

OverlayOptions dialogOptions(const QString& tag, double maskAlpha, bool maskClickCloses) {
    OverlayOptions o;
    o.tag = tag;
    o.maskColor = mask(maskAlpha);
    o.maskClickCloses = maskClickCloses;
    o.backCloses = maskClickCloses;
    return o;
}

} // namespace SpellingViews
