/*
 * Stacks the group bar over a two-page stack, with the note list on page 0 and the empty notices
 * on page 1, and paints its own background and right-hand separator. The width is kept as a double
 * in _width: it starts from the stored setting, is clamped at each drag step and is written back
 * once the drag ends. One event filter handles both the panel's own resizes, which keep the handle
 * on the right edge, and the handle's mouse events.
 */
#include "pages/memo/widgets/memo_list_panel.h"

#include "pages/memo/utils/memo_note_list_util.h"
#include "pages/memo/widgets/memo_group_bar.h"
#include "pages/memo/widgets/memo_note_list_view.h"
#include "utils/error_zone.h"
#include "utils/hive/hive_util.h"
#include "utils/theme_util.h"
#include "widget/small_views.h"

#include <QMouseEvent>
#include <QPainter>
#include <QStackedWidget>
#include <QVBoxLayout>

MemoListPanel::MemoListPanel(QWidget* parent) : QWidget(parent), _width(MemoListSettings::storedPanelWidth()) {
    setObjectName(QStringLiteral("memoLeftPanel"));
    setFixedWidth(qRound(_width));
    auto* l = new QVBoxLayout(this);
    // The right margin of 1 leaves the last pixel column free for the separator that paintEvent
    // draws there.
    l->setContentsMargins(0, 0, 1, 0);
    _stack = new QStackedWidget(this);
    _listView = new MemoNoteListView();
    _stack->addWidget(_listView);
    _emptyList = new EmptyDataPlaceholder(QStringLiteral("暂无备忘录"));
    auto* emptyHolder = new QWidget();
    auto* el = new QVBoxLayout(emptyHolder);
    el->addStretch(1);
    el->addWidget(_emptyList, 0, Qt::AlignHCenter);
    _emptyTrash = new EmptyDataPlaceholder(QStringLiteral("回收站为空"));
    el->addWidget(_emptyTrash, 0, Qt::AlignHCenter);
    el->addStretch(2);
    _stack->addWidget(emptyHolder);
    _groupBar = new MemoGroupBar();
    l->addWidget(_groupBar);
    l->addWidget(_stack);
    // The handle belongs to no layout, so the Resize branch of eventFilter is what gives it a
    // place.
    _resizeHandle = new QWidget(this);
    _resizeHandle->setObjectName(QStringLiteral("memoPanelResizeHandle"));
    _resizeHandle->setCursor(Qt::SizeHorCursor);
    _resizeHandle->installEventFilter(this);
    installEventFilter(this);
}

void MemoListPanel::showList() { _stack->setCurrentIndex(0); }

void MemoListPanel::showEmpty(bool trash) {
    _emptyList->setVisible(!trash);
    _emptyTrash->setVisible(trash);
    _stack->setCurrentIndex(1);
}

void MemoListPanel::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), ThemeUtil::containerColor());
    p.fillRect(QRect(width() - 1, 0, 1, height()), ThemeUtil::containerSeparatorColor());
}

bool MemoListPanel::eventFilter(QObject* watched, QEvent* event) {
    if (watched == this && event->type() == QEvent::Resize) {
        _resizeHandle->setGeometry(width() - 4, 0, 4, height());
        // The 4 px handle overlaps the list's right edge and must lie on top to receive the mouse
        // there.
        _resizeHandle->raise();
    } else if (watched == _resizeHandle) {
        auto* me = static_cast<QMouseEvent*>(event);
        switch (event->type()) {
        case QEvent::MouseButtonPress:
            _dragging = true;
            // Global coordinates are needed because the handle moves along with the edge being
            // dragged.
            _dragStartX = me->globalPosition().x();
            return true;
        case QEvent::MouseMove:
            if (_dragging) {
                const double x = me->globalPosition().x();
                _width = MemoListSettings::clampPanelWidth(_width + x - _dragStartX);
                // The start moves on with the pointer, so each move adds its own distance: 300,
                // then +5 and +3, gives 308.
                _dragStartX = x;
                setFixedWidth(qRound(_width));
            }
            return true;
        case QEvent::MouseButtonRelease:
            if (_dragging) {
                _dragging = false;
                ErrorZone::spawn(HiveUtil().setDouble(QString::fromLatin1(MemoListSettings::leftPanelWidthKey), _width));
            }
            return true;
        default:
            break;
        }
    }
    return QWidget::eventFilter(watched, event);
}
