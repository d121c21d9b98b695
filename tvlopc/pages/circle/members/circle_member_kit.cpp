#include "pages/circle/members/circle_member_kit.h"

#include "data/account/account.h"
#include "pages/circle/widgets/circle_small_views.h"
#include "pages/circle/widgets/circle_style.h"
#include "pages/learning/widgets/learning_style.h"
#include "pages/main/login_dialog.h"
#include "platform/overlay/overlay_manager.h"
#include "utils/error_zone.h"
#include "utils/hud_util.h"
#include "utils/theme_util.h"
#include "widget/app_hud.h"
#include "widget/mouse_hover.h"
#include "widget/small_views.h"

#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

void CircleMemberPostDetail::open(const CirclePostDetailOpening& opening) {
    if (opener()) {
        opener()(opening);
    }
}

std::function<void(const CirclePostDetailOpening&)>& CircleMemberPostDetail::opener() {
    static std::function<void(const CirclePostDetailOpening&)> current = [](const CirclePostDetailOpening&) {
        circleMemberToast(QString::fromUtf8(unavailableText));
    };
    return current;
}

void circleMemberToast(const QString& text) {
    ErrorZone::spawn(HUDUtil::showToast(text));
}

bool circleMemberDemandSignIn() {
    if (Account::instance().isLogin()) {
        return true;
    }
    ErrorZone::spawn(LoginDialog::show());
    return false;
}

bool circleMemberIsManager() {
    const auto& user = Account::instance().user();
    return Account::instance().isLogin() && user && user->communityRole == QStringLiteral("1");
}

std::optional<PageEntity> circleMemberPage(const ResponseEntity& reply) {
    if (reply.status != 200 || !reply.data.is_object()) {
        return std::nullopt;
    }
    try {
        return PageEntity::fromJson(reply.data);
    } catch (const PageEntityFormatError&) {
        return std::nullopt;
    }
}

QWidget* circleMemberSpinner(QWidget* parent, int size) {
    HudSpinnerStyle style;
    style.size = size;
    style.stroke = size <= 18 ? 2 : 3;
    style.track = [] { return QColor(0, 0, 0, 0); };
    style.arc = [] { return CircleStyle::accentColor(); };
    auto* spinner = new HudSpinner(parent, style);
    spinner->setObjectName(QStringLiteral("memberSpinner"));
    return spinner;
}

MouseHover* circleMemberIconButton(const QString& name, const QString& label, const QString& icon,
                                   QWidget* parent) {
    auto* button = new MouseHover(parent);
    button->setObjectName(name);
    button->setAccessibleName(label);
    button->setFixedContentSize(QSize(34, 34));
    button->setCursor(Qt::PointingHandCursor);
    button->setIcon(icon, QSizeF(19, 19), [] { return ThemeUtil::titleColor(); });
    button->setPainter(circleHoverPainter(8));
    return button;
}

QWidget* circleMemberSeparator(QWidget* parent, bool vertical) {
    auto* line = new QWidget(parent);
    if (vertical) {
        line->setFixedWidth(1);
    } else {
        line->setFixedHeight(1);
    }
    line->setAutoFillBackground(true);
    QPalette pal = line->palette();
    pal.setColor(QPalette::Window, CircleStyle::borderColor());
    line->setPalette(pal);
    return line;
}

QWidget* circleMemberFooter(QWidget* parent, bool loadingMore, bool pagesRemain,
                            std::function<void()> loadMore, bool endLine) {
    auto* footer = new QWidget(parent);
    footer->setObjectName(QStringLiteral("listFooter"));
    auto* row = new QHBoxLayout(footer);
    row->setContentsMargins(0, 6, 0, 6);
    if (loadingMore) {
        row->addWidget(circleMemberSpinner(footer, 18), 0, Qt::AlignCenter);
    } else if (pagesRemain) {
        auto* more = new CircleLoadMoreButton(QStringLiteral("加载更多"), std::move(loadMore), footer);
        more->setObjectName(QStringLiteral("loadMoreButton"));
        row->addWidget(more, 0, Qt::AlignCenter);
    } else if (endLine) {
        QLabel* end = circleLabel(QStringLiteral("没有更多了"), 12.5, CircleStyle::mutedTextColor(),
                                  QFont::Normal, footer);
        end->setObjectName(QStringLiteral("listEnd"));
        row->addWidget(end, 0, Qt::AlignCenter);
    }
    return footer;
}

void circleMemberWatchEnd(QScrollArea* scroll, int distance, std::function<void()> reached) {
    QScrollBar* bar = scroll->verticalScrollBar();
    QObject::connect(bar, &QScrollBar::valueChanged, scroll, [bar, distance, reached](int value) {
        if (bar->maximum() > 0 && value >= bar->maximum() - distance) {
            reached();
        }
    });
}

QScrollArea* circleMemberScrollArea(QWidget* parent, QWidget** content, QVBoxLayout** layout) {
    auto* scroll = new QScrollArea(parent);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }"));
    scroll->viewport()->setAutoFillBackground(false);
    auto* inner = new QWidget();
    auto* column = new QVBoxLayout(inner);
    column->setContentsMargins(18, 14, 18, 14);
    column->setSpacing(10);
    scroll->setWidget(inner);
    inner->setAutoFillBackground(false); // setWidget turns it on
    *content = inner;
    *layout = column;
    return scroll;
}

namespace {
void circleMemberClearLayout(QLayout* layout) {
    while (QLayoutItem* item = layout->takeAt(0)) {
        if (QWidget* w = item->widget()) {
            w->hide();
            w->deleteLater();
        } else if (QLayout* inner = item->layout()) {
            circleMemberClearLayout(inner);
        }
        delete item;
    }
}
} // namespace

void circleMemberClear(QLayout* layout) {
    circleMemberClearLayout(layout);
}

// ---- CircleMemberButton

CircleMemberButton::CircleMemberButton(const QString& label, Look look, std::function<void()> onTap,
                                       QWidget* parent)
    : PressableWidget(parent), _label(label), _look(look), _onTap(std::move(onTap)) {
    setAccessibleName(label);
    setCursor(_onTap ? Qt::PointingHandCursor : Qt::ArrowCursor);
    if (look == Look::chip || look == Look::chipSelected) setAccessibleChecked(look == Look::chipSelected);
    setActionDisabled(!isActive());
    PressControl::updateFocusPolicy(this, isActive());
    setFixedHeight(_height);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void CircleMemberButton::setEnabledAction(bool enabled) {
    _enabled = enabled;
    setCursor(isActive() ? Qt::PointingHandCursor : Qt::ArrowCursor);
    setActionDisabled(!isActive());
    PressControl::updateFocusPolicy(this, isActive());
    update();
}

QString CircleMemberButton::badgeText() const {
    if (_badge <= 0) {
        return {};
    }
    return _badge >= 100 ? QStringLiteral("99+") : QString::number(_badge);
}

QSize CircleMemberButton::sizeHint() const {
    QFont f = font();
    f.setPixelSize(qRound(_px));
    const int text = QFontMetrics(f).horizontalAdvance(_label);
    const int badge = _badge > 0 ? 22 : 0;
    return {std::max(_minWidth, text + 28 + badge), _height};
}

void CircleMemberButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QString badge = badgeText();
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath path;
    path.addRoundedRect(r, 7, 7);
    const bool active = isActive();
    QColor text;
    switch (_look) {
    case Look::filled:
    case Look::chipSelected: {
        QColor fill = ThemeUtil::titleColor();
        if (!active && _look == Look::filled) {
            fill = CircleStyle::withOpacity(fill, 0.45);
        } else if (_hovering && active) {
            fill = CircleStyle::withOpacity(fill, 0.88);
        }
        p.fillPath(path, fill);
        text = ThemeUtil::containerColor();
        break;
    }
    case Look::outlined:
        p.fillPath(path, _hovering && active ? LearningStyle::hoverColor() : ThemeUtil::containerColor());
        p.setPen(QPen(CircleStyle::borderColor(), 1));
        p.drawPath(path);
        text = CircleStyle::secondaryTextColor();
        break;
    case Look::danger:
        p.fillPath(path, _hovering && active ? CircleStyle::withOpacity(CircleStyle::redAccent(), 0.08)
                                             : ThemeUtil::containerColor());
        p.setPen(QPen(CircleStyle::withOpacity(CircleStyle::redAccent(), active ? 0.7 : 0.35), 1));
        p.drawPath(path);
        text = CircleStyle::redAccent();
        break;
    case Look::chip:
        p.fillPath(path, _hovering && active ? LearningStyle::hoverColor() : ThemeUtil::pageBgColor());
        text = CircleStyle::secondaryTextColor();
        break;
    }
    if (!active && _look != Look::filled && _look != Look::chipSelected) {
        text = CircleStyle::withOpacity(text, 0.55);
    }
    QFont f = font();
    f.setPixelSize(qRound(_px));
    f.setWeight(_look == Look::chipSelected ? QFont::DemiBold : QFont::Medium);
    p.setFont(f);
    p.setPen(text);
    // With a count badge the label moves left, clear of it.
    p.drawText(badge.isEmpty() ? rect() : rect().adjusted(0, 0, -16, 0), Qt::AlignCenter, _label);
    if (!badge.isEmpty()) {
        QFont bf = font();
        bf.setPixelSize(10);
        bf.setWeight(QFont::DemiBold);
        const int w = std::max(16, QFontMetrics(bf).horizontalAdvance(badge) + 8);
        const QRectF b(width() - w - 2, 2, w, 14);
        QPainterPath pill;
        pill.addRoundedRect(b, 7, 7);
        p.fillPath(pill, CircleStyle::redAccent());
        p.setFont(bf);
        p.setPen(Qt::white);
        p.drawText(b, Qt::AlignCenter, badge);
    }
}

void CircleMemberButton::enterEvent(QEnterEvent*) {
    _hovering = true;
    update();
}

void CircleMemberButton::leaveEvent(QEvent*) {
    _hovering = false;
    update();
}

// Taken here, so that a row holding the button never sees the click as its own.
void CircleMemberButton::mousePressEvent(QMouseEvent* event) {
    event->accept();
}

void CircleMemberButton::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) press();
}

void CircleMemberButton::press() {
    if (isActive()) {
        const auto action = _onTap; // the tap may delete the button
        action();
    }
}

// ---- CircleMemberDialogFrame

CircleMemberDialogFrame::CircleMemberDialogFrame(const QString& tag, const QString& icon,
                                                 const QColor& iconColor, const QString& title, Size size,
                                                 std::function<void()> onRefresh)
    : _tag(tag), _size(size) {
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(shadowRoom, shadowRoom, shadowRoom, shadowRoom);
    _card = new ContainerPanel(8, this);
    auto* shadow = new QGraphicsDropShadowEffect(_card);
    shadow->setColor(QColor(0, 0, 0, qRound(255 * 0.18)));
    shadow->setBlurRadius(24);
    shadow->setOffset(0, 0);
    _card->setGraphicsEffect(shadow);
    outer->addWidget(_card);
    auto* column = new QVBoxLayout(_card);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* top = new QHBoxLayout();
    top->setContentsMargins(18, 10, 12, 10);
    top->setSpacing(6);
    top->addWidget(new CircleSvgIcon(icon, 19, iconColor, _card));
    _title = circleLabel(title, 17, ThemeUtil::titleColor(), QFont::DemiBold, _card);
    _title->setObjectName(QStringLiteral("dialogTitle"));
    top->addWidget(_title, 1);
    _actions = new QHBoxLayout();
    _actions->setSpacing(4);
    top->addLayout(_actions);
    if (onRefresh) {
        MouseHover* reload = circleMemberIconButton(QStringLiteral("refreshButton"), QStringLiteral("刷新"),
                                                    QStringLiteral("assets/svgs/refresh.svg"), _card);
        reload->setOnTap([onRefresh](QWidget*, QPoint) { onRefresh(); });
        top->addWidget(reload);
    }
    MouseHover* close = circleMemberIconButton(QStringLiteral("closeButton"), QStringLiteral("关闭"),
                                               QStringLiteral("assets/svgs/close.svg"), _card);
    const QString closing = tag;
    close->setOnTap([closing](QWidget*, QPoint) { OverlayManager::instance().close(closing); });
    top->addWidget(close);
    column->addLayout(top);
    column->addWidget(circleMemberSeparator(_card));
    _body = new QVBoxLayout();
    _body->setContentsMargins(0, 0, 0, 0);
    _body->setSpacing(0);
    column->addLayout(_body, 1);
}

QSize CircleMemberDialogFrame::sizeHint() const {
    const QSize window = OverlayManager::instance().windowSize();
    const int w = std::min(_size.width, qRound(window.width() * _size.widthShare));
    const int shareH = qRound(window.height() * _size.heightShare);
    const int h = _size.height ? std::min(*_size.height, shareH) : shareH;
    return {w + 2 * shadowRoom, h + 2 * shadowRoom};
}
