/*
 * Shows a popup menu in a full-window overlay layer and hands back the index of the picked row, or
 * none. _showRows opens the layer and suspends on a session; a row click, a click outside the
 * panel or a dismissal of the overlay finishes that session and resumes it. The layer builds one
 * view per row and recomputes the panel's position through _placement whenever it is shown, moved
 * or resized. The open menu's tag is file-wide state, which keeps menus to one at a time and must
 * be cleared when its menu goes.
 */
#include "pages/circle/utils/circle_overlay_util.h"

#include "pages/circle/widgets/circle_style.h"
#include "pages/learning/widgets/learning_style.h"
#include "platform/clock/completion_signal.h"
#include "platform/overlay/overlay_manager.h"
#include "utils/theme_util.h"
#include "widget/small_views.h"

#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollArea>
#include <QVBoxLayout>
#include <algorithm>

namespace {

// Grows with each menu, so every tag is new and a late close aimed at an old menu cannot hit a
// newer one.
int s_menuNumber = 0;
// Empty while no menu is open.
QString s_openMenuTag;

// The meeting point of the waiting coroutine and the callbacks that can end the menu. The first
// finish wins: a row pick is followed by closing the overlay, and the dismissal's empty result
// must not overwrite the pick.
struct CircleMenuSession {
    std::shared_ptr<CompletionSignal> closed = std::make_shared<CompletionSignal>();
    std::optional<int> result;
    void finish(std::optional<int> picked) {
        if (closed->isDone()) {
            return;
        }
        // Stored before completing, because the waiter reads the result once the signal fires.
        result = picked;
        closed->complete();
    }
};

// One menu row. Headers and dividers are painted directly, while an item hosts the widget from its
// content callback and paints just the hover background itself.
class CircleMenuRowView : public QWidget {
public:
    CircleMenuRowView(const CircleOverlayMenuRow& row, std::function<void()> onPick, QWidget* parent)
        : QWidget(parent), _row(row), _onPick(std::move(onPick)) {
        setObjectName(QStringLiteral("circleMenuRow"));
        setFixedHeight(qRound(row.height));
        if (row.kind == CircleOverlayMenuRow::Kind::item) {
            auto* layout = new QHBoxLayout(this);
            layout->setContentsMargins(14, 0, 14, 0);
            if (row.content) {
                if (QWidget* content = row.content()) {
                    // Lets mouse events fall through to the row; otherwise the content would take
                    // the clicks meant for the row.
                    content->setAttribute(Qt::WA_TransparentForMouseEvents);
                    layout->addWidget(content, 1, Qt::AlignVCenter | Qt::AlignLeft);
                }
            }
            if (row.pickable) {
                setCursor(Qt::PointingHandCursor);
                setAttribute(Qt::WA_Hover);
            }
        } else if (row.kind == CircleOverlayMenuRow::Kind::header) {
            setAccessibleName(row.headerText);
        }
    }
    const CircleOverlayMenuRow& row() const { return _row; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        switch (_row.kind) {
        case CircleOverlayMenuRow::Kind::divider: {
            p.setPen(QPen(CircleStyle::borderColor(), 0.5));
            const double y = height() / 2.0;
            p.drawLine(QPointF(14, y), QPointF(width() - 14, y));
            break;
        }
        case CircleOverlayMenuRow::Kind::header: {
            QFont f = font();
            f.setPixelSize(12);
            f.setWeight(QFont::Medium);
            p.setFont(f);
            p.setPen(CircleStyle::mutedTextColor());
            p.drawText(rect().adjusted(14, 0, -14, 0), Qt::AlignLeft | Qt::AlignVCenter, _row.headerText);
            break;
        }
        case CircleOverlayMenuRow::Kind::item:
            // underMouse is read at paint time, so the enter and leave handlers must request a
            // repaint for the highlight to follow the pointer.
            if (_row.pickable && underMouse()) {
                p.fillRect(rect(), LearningStyle::hoverColor());
            }
            break;
        }
    }
    void enterEvent(QEnterEvent*) override { update(); }
    void leaveEvent(QEvent*) override { update(); }
    // Accepting the press makes this row receive the release and keeps it from reaching the layer
    // behind. Rows that cannot be picked swallow clicks too, so clicking a header leaves the menu
    // open.
    void mousePressEvent(QMouseEvent* e) override { e->accept(); }
    void mouseReleaseEvent(QMouseEvent* e) override {
        e->accept();
        // The pick happens on release, and only inside the row, so dragging off before letting go
        // cancels it.
        if (_row.pickable && e->button() == Qt::LeftButton && rect().contains(e->position().toPoint())) {
            // Picking closes the menu, which may delete this row. The local copy keeps the
            // callback alive until the call returns.
            const auto pick = _onPick;
            pick();
        }
    }

private:
    CircleOverlayMenuRow _row;
    std::function<void()> _onPick;
};

// The full-window layer: a click outside the panel closes the menu without a pick.
class CircleMenuLayer : public QWidget {
public:
    CircleMenuLayer(QPointer<QWidget> anchor, const QList<CircleOverlayMenuRow>& rows, double width,
                    std::optional<QPoint> position, std::function<void(std::optional<int>)> finish)
        : _anchor(std::move(anchor)), _width(width), _position(position), _finish(std::move(finish)) {
        setObjectName(QStringLiteral("circleMenuLayer"));
        for (const CircleOverlayMenuRow& r : rows) {
            // Sum of the row heights alone; the list's 6 px margins above and below are added as
            // 12 where the panel is sized.
            _entriesHeight += r.height;
        }
        _panel = new ContainerPanel(5, this);
        _panel->setObjectName(QStringLiteral("circleMenuPanel"));
        auto* shadow = new QGraphicsDropShadowEffect(_panel);
        shadow->setColor(ThemeUtil::containerShadowColor());
        shadow->setBlurRadius(8 + 2.5 * 2);
        shadow->setOffset(0, 0);
        _panel->setGraphicsEffect(shadow);
        auto* panelLayout = new QVBoxLayout(_panel);
        panelLayout->setContentsMargins(0, 0, 0, 0);
        _scroll = new QScrollArea(_panel);
        _scroll->setObjectName(QStringLiteral("circleMenuScroll"));
        _scroll->setFrameShape(QFrame::NoFrame);
        _scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        _scroll->setWidgetResizable(true);
        _scroll->setAutoFillBackground(false);
        _scroll->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }"));
        _scroll->viewport()->setAutoFillBackground(false);
        auto* list = new QWidget();
        list->setAutoFillBackground(false);
        auto* column = new QVBoxLayout(list);
        column->setContentsMargins(0, 6, 0, 6);
        column->setSpacing(0);
        for (int i = 0; i < rows.size(); ++i) {
            // The index counts all rows, headers and dividers included, so the result refers to a
            // position in the list given to _showRows.
            column->addWidget(new CircleMenuRowView(rows[i], [this, i] { _finish(i); }, list));
        }
        // Takes up spare height so that the rows stay packed at the top.
        column->addStretch();
        _scroll->setWidget(list);
        list->setAutoFillBackground(false); // setWidget turns it on
        panelLayout->addWidget(_scroll);
    }
    // Asks for the whole window, so that clicks anywhere outside the panel land on this layer.
    QSize sizeHint() const override { return OverlayManager::instance().windowSize(); }

protected:
    void resizeEvent(QResizeEvent*) override { place(); }
    void moveEvent(QMoveEvent*) override { place(); }
    void showEvent(QShowEvent*) override { place(); }
    void mousePressEvent(QMouseEvent* e) override { e->accept(); }
    void mouseReleaseEvent(QMouseEvent* e) override {
        e->accept();
        if (!_panel->geometry().contains(e->position().toPoint())) {
            _finish(std::nullopt);
        }
    }

private:
    void place() {
        if (!parentWidget()) {
            return; // not in the overlay yet
        }
        std::optional<QRect> anchorRect;
        // An anchor that is gone, hidden, empty or in another window cannot be mapped to a useful
        // place. The rectangle then stays unset and _placement falls back to the given position,
        // or to the margin corner.
        if (_anchor && _anchor->isVisible() && !_anchor->size().isEmpty() && _anchor->window() == window()) {
            anchorRect = QRect(mapFrom(window(), _anchor->mapTo(window(), QPoint(0, 0))), _anchor->size());
        }
        const QRect placed = CircleOverlayUtil::_placement(anchorRect, _position, _width, _entriesHeight, size());
        const int panelHeight = static_cast<int>(std::min<double>(_entriesHeight + 12, CircleOverlayUtil::maxPanelHeight));
        // Only the corner comes from the placement; the size is set here, and taller content
        // scrolls.
        _panel->setGeometry(QRect(placed.topLeft(), QSize(qRound(_width), panelHeight)));
    }

    QPointer<QWidget> _anchor;
    double _width;
    std::optional<QPoint> _position;
    std::function<void(std::optional<int>)> _finish;
    double _entriesHeight = 0;
    ContainerPanel* _panel;
    QScrollArea* _scroll;
};

} // namespace

QString CircleOverlayUtil::openTag() { return s_openMenuTag; }

// An anchor takes precedence over a position. The panel's right edge lines up with the anchor's:
// with x 700, anchor width 80 and menu width 125, the panel starts at 655. It hangs 4 px below the
// anchor, or sits 4 px above it when it would cross the bottom margin: an anchor at y 560 with h
// 100 gives 456.
QRect CircleOverlayUtil::_placement(const std::optional<QRect>& anchorRect, const std::optional<QPoint>& position,
                                    double width, double entriesHeight, QSize window) {
    const double h = std::clamp(entriesHeight, 0.0, double(maxPanelHeight)) + 12;
    const double W = window.width();
    const double H = window.height();
    double x = margin;
    double y = margin;
    if (anchorRect) {
        x = anchorRect->x() + anchorRect->width() - width;
        y = anchorRect->y() + anchorRect->height() + 4;
        if (y + h > H - margin) {
            y = anchorRect->y() - h - 4;
        }
    } else if (position) {
        x = position->x();
        y = position->y();
    }
    // The inner max keeps the upper bound from falling below the lower one, which std::clamp does
    // not allow. In a window too small for the panel, the panel is pinned to the margin.
    x = std::clamp(x, double(margin), std::max(double(margin), W - width - margin));
    y = std::clamp(y, double(margin), std::max(double(margin), H - h - margin));
    return QRect(qRound(x), qRound(y), qRound(width), qRound(h));
}

QCoro::Task<std::optional<int>> CircleOverlayUtil::_showRows(QPointer<QWidget> anchor,
                                                             QList<CircleOverlayMenuRow> rows, double width,
                                                             std::optional<QPoint> position) {
    if (rows.isEmpty()) {
        co_return std::nullopt;
    }
    OverlayManager& overlay = OverlayManager::instance();
    // Closes the previous menu first, so its waiter ends before the new tag is stored.
    if (!s_openMenuTag.isEmpty()) {
        overlay.close(s_openMenuTag);
    }
    const QString tag = QString::fromLatin1(tagPrefix) + QString::number(++s_menuNumber);
    s_openMenuTag = tag;
    // Shared by this coroutine and both callbacks, so it outlives whichever of them goes first.
    auto session = std::make_shared<CircleMenuSession>();
    // Records the result before closing, since a dismissal during the close would otherwise finish
    // the session with no pick.
    const auto finish = [session, tag](std::optional<int> picked) {
        session->finish(picked);
        OverlayManager::instance().close(tag);
    };
    OverlayOptions options;
    options.tag = tag;
    options.maskColor = Qt::transparent;
    options.alignment = Qt::AlignTop | Qt::AlignLeft;
    // The layer handles outside clicks itself, so the overlay's own mask must not close the menu
    // as well.
    options.maskClickCloses = false;
    options.animationMs = 0;
    options.onDismiss = [session, tag] {
        // A menu dismissed after another has opened must leave the newer menu's tag in place.
        if (s_openMenuTag == tag) {
            s_openMenuTag.clear();
        }
        session->finish(std::nullopt);
    };
    OverlayEntry* entry = overlay.show(
        [anchor, rows, width, position, finish] { return new CircleMenuLayer(anchor, rows, width, position, finish); },
        options);
    // With no entry there is nothing on screen to finish the session, so waiting could hang. The
    // tag is cleared here and the caller gets no pick.
    if (!entry) {
        if (s_openMenuTag == tag) {
            s_openMenuTag.clear();
        }
        co_return std::nullopt;
    }
    co_await CompletionSignal::wait(session->closed);
    const std::optional<int> result = session->result;
    co_return result;
}
