/*
 * Connects the reference panel's widgets to the controller in both directions. A tap on a tab or
 * on refresh only calls into the controller, and the widgets follow when its changed signal
 * arrives. That signal ends in _rebuild, which first moves the tab bar's selection and then either
 * refills the open body or, when the tab differs from the one the body was made for, replaces the
 * body through _showBody. The tab bodies share one scroll memory that the panel owns, so it
 * outlasts the switch from one body to another. Without a controller the panel still builds, on
 * the memo tab.
 */
#include "pages/book/widgets/editor_reference_widget.h"

#include "pages/book/logics/editor_config_logic.h"
#include "pages/book/logics/right_sidebar_logic.h"
#include "pages/book/widgets/editor_reference_bookshelf_widget.h"
#include "pages/book/widgets/editor_reference_learning_widget.h"
#include "pages/book/widgets/editor_reference_memo_widget.h"
#include "platform/router/service_locator.h"
#include "utils/error_zone.h"
#include "utils/motion_preferences.h"
#include "utils/theme_util.h"

#include <QEasingCurve>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QTimer>
#include <QVBoxLayout>
#include <QVariantAnimation>

// ---- tab button and bar -----------------------------------------------------------------

ReferenceTabButton::ReferenceTabButton(const QString& label, bool selected, std::function<void()> onTap,
                                       QWidget* parent)
    : PressableWidget(parent), _label(label), _selected(selected), _underline(selected ? underlineWidth : 0),
      _onTap(std::move(onTap)) {
    setAccessibleName(label);
    setCursor(Qt::PointingHandCursor);
    setAccessibleRole(QAccessible::PageTab);
    setAccessibleChecked(selected);
    // The focus policy depends on canPress, which reads _onTap, so the callback has to be stored
    // before this line; the initializer list does that.
    PressControl::updateFocusPolicy(this, canPress());
}

// Slides the underline towards its full or zero width. An unchanged value returns early, so the
// repeated setTab calls after each controller notice do not restart a running slide.
void ReferenceTabButton::setSelected(bool selected) {
    if (selected == _selected) {
        return;
    }
    _selected = selected;
    setAccessibleChecked(selected);
    const double target = selected ? underlineWidth : 0;
    // Deleting the old animation also stops it; two running at once would both write _underline.
    delete _animation;
    _animation = nullptr;
    if (MotionPreferences::animationsDisabled()) {
        _underline = target;
        update();
        return;
    }
    _animation = new QVariantAnimation(this);
    // Starts from the width on screen, not from 0 or 12. A button deselected halfway, at a width
    // of 5 for instance, shrinks from 5 without a jump.
    _animation->setStartValue(_underline);
    _animation->setEndValue(target);
    _animation->setDuration(animationMs);
    _animation->setEasingCurve(QEasingCurve::OutCubic);
    connect(_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        _underline = v.toDouble();
        update();
    });
    // Started with the default policy, the finished animation is kept, so _animation stays a valid
    // pointer for the delete in the next setSelected.
    _animation->start();
    update();
}

void ReferenceTabButton::click() {
    if (_onTap) {
        // The call runs on a copy: the tap may lead to this button being destroyed, and the
        // function object being executed must outlive that.
        std::function<void()> tap = _onTap;
        tap();
    }
}

void ReferenceTabButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QFont f = font();
    f.setPixelSize(13);
    f.setWeight(_selected ? QFont::DemiBold : QFont::Medium);
    p.setFont(f);
    p.setPen(_selected ? ThemeUtil::titleColor() : ThemeUtil::placeholderColor());
    // The text is centred in a rectangle 3 px shorter than the button, which leaves the bottom to
    // the 2 px underline.
    p.drawText(rect().adjusted(0, 0, 0, -3), Qt::AlignCenter, _label);
    if (_underline > 0) {
        p.setPen(Qt::NoPen);
        p.setBrush(ThemeUtil::accentColor());
        // Grows from the middle outwards: in a button 76 px wide a full underline of 12 starts at
        // 38 - 6 = 32 and ends at 44.
        p.drawRoundedRect(QRectF(width() / 2.0 - _underline / 2, height() - 2, _underline, 2), 1, 1);
    }
}

void ReferenceTabButton::mouseReleaseEvent(QMouseEvent* e) {
    // A release outside the button does nothing, so dragging off it cancels the tap.
    if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint())) {
        click();
    }
}

EditorReferenceTabBar::EditorReferenceTabBar(EditorReferenceTab tab, std::function<void(EditorReferenceTab)> onChanged,
                                             QWidget* parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("referenceTabBar"));
    // In this class height is the constant 40, which hides QWidget::height(); the paint code below
    // relies on the same constant.
    setFixedHeight(height);
    setAccessibleName(QStringLiteral("参考资料分类"));
    auto* row = new QHBoxLayout(this);
    // The bottom margin of 1 keeps the buttons off the divider that paintEvent draws in the last
    // row, y = 39.
    row->setContentsMargins(0, 0, 0, 1);
    row->setSpacing(0);
    for (EditorReferenceTab t : {EditorReferenceTab::memo, EditorReferenceTab::favorite, EditorReferenceTab::bookshelf}) {
        auto* button = new ReferenceTabButton(EditorReferenceLogic::tabLabel(t), t == tab,
                                              [onChanged, t] {
                                                  if (onChanged) {
                                                      onChanged(t);
                                                  }
                                              },
                                              this);
        button->setFixedWidth(buttonWidth);
        // The enum value is the array index here, in setTab and in button(), so the three tabs
        // must keep the values 0 to 2.
        _buttons[int(t)] = button;
        row->addWidget(button);
    }
    row->addStretch(1);
}

void EditorReferenceTabBar::setTab(EditorReferenceTab tab) {
    for (int i = 0; i < 3; ++i) {
        _buttons[i]->setSelected(i == int(tab));
    }
}

void EditorReferenceTabBar::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(QRect(0, height - 1, width(), 1), EditorReferenceColors::current().divider);
}

// ---- tab body ---------------------------------------------------------------------------

QVBoxLayout* EditorReferenceTabBody::freshColumn() {
    // The outer layout is made once and kept; later calls only swap the content widget inside it.
    if (!layout()) {
        auto* outer = new QVBoxLayout(this);
        outer->setContentsMargins(0, 0, 0, 0);
        outer->setSpacing(0);
    }
    if (_content) {
        // Later: the rebuild may run inside an event of one of its children. Detached at once,
        // so that nothing finds the old rows meanwhile.
        _content->hide();
        _content->setParent(nullptr);
        _content->deleteLater();
    }
    _content = new QWidget(this);
    layout()->addWidget(_content);
    // This column belongs to _content and goes away with it, so a caller must not keep the pointer
    // past the next rebuild.
    auto* column = new QVBoxLayout(_content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    return column;
}

// ---- frame ------------------------------------------------------------------------------

EditorReferenceWidget::EditorReferenceWidget(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("EditorReferenceWidget"));
    ServiceLocator& locator = ServiceLocator::instance();
    _logic = locator.find<EditorReferenceLogic>();
    _sidebar = locator.find<RightSidebarLogic>();
    _config = locator.find<EditorConfigLogic>();

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* header = new QWidget(this);
    header->setObjectName(QStringLiteral("referenceHeader"));
    header->setFixedHeight(headerHeight);
    auto* headerRow = new QHBoxLayout(header);
    headerRow->setContentsMargins(16, 0, 8, 0);
    headerRow->setSpacing(0);
    QLabel* title = editorReferenceLabel(QStringLiteral("写作参考"), 15, ThemeUtil::titleColor(), 500, header);
    title->setObjectName(QStringLiteral("referenceTitle"));
    headerRow->addWidget(title, 1);
    // The button callbacks hold guarded pointers, so a tap after a controller is gone does
    // nothing.
    QPointer<EditorReferenceLogic> logic = _logic;
    QPointer<RightSidebarLogic> sidebar = _sidebar;
    _refresh = new EditorReferenceIconButton(EditorReferenceIcons::path("refresh"), QStringLiteral("刷新当前内容"),
                                             [logic] {
                                                 if (logic) {
                                                     ErrorZone::spawn(logic->refreshCurrent());
                                                 }
                                             },
                                             18, std::nullopt, 8, header);
    headerRow->addWidget(_refresh);
    _close = new EditorReferenceIconButton(EditorReferenceIcons::path("close"), QStringLiteral("关闭参考面板"),
                                           [sidebar] {
                                               if (sidebar) {
                                                   sidebar->togglePanel(FeaturePanelType::reference);
                                               }
                                           },
                                           18, std::nullopt, 8, header);
    headerRow->addWidget(_close);
    column->addWidget(header);

    _tabBar = new EditorReferenceTabBar(_logic ? _logic->currentTab : EditorReferenceTab::memo,
                                        [logic](EditorReferenceTab tab) {
                                            if (logic) {
                                                ErrorZone::spawn(logic->switchTab(tab));
                                            }
                                        },
                                        this);
    column->addWidget(_tabBar);
    // The body gets a layout slot of its own, so a replacement lands in the same place under the
    // tab bar and takes the remaining height.
    _bodySlot = new QVBoxLayout();
    _bodySlot->setContentsMargins(0, 0, 0, 0);
    column->addLayout(_bodySlot, 1);
    // The body must exist before the handlers below are registered, as they use _body without a
    // null check.
    _showBody();

    if (_logic) {
        connect(_logic, &EditorReferenceLogic::changed, this, [this] { _rebuild(); });
        // The first load waits until the panel has been drawn once.
        QTimer::singleShot(0, this, [logic] {
            // The controller can be destroyed or closed between queuing and running this call. The
            // timer's context object drops the call if the panel itself goes first.
            if (logic && !logic->isClosed()) {
                ErrorZone::spawn(logic->ensureLoaded());
            }
        });
    }
    if (_config) {
        connect(_config, &EditorConfigLogic::changed, _tabBar, [this] { _tabBar->update(); });
    }
    ThemeUtil::follow(this, [this, title] {
        // The label keeps its colour in its palette, so a repaint alone would leave the old
        // theme's colour.
        QPalette pal = title->palette();
        pal.setColor(QPalette::WindowText, ThemeUtil::titleColor());
        title->setPalette(pal);
        _body->rebuild();
        update();
    });
}

EditorReferenceWidget::~EditorReferenceWidget() = default;

void EditorReferenceWidget::_showBody() {
    const EditorReferenceTab tab = _logic ? _logic->currentTab : EditorReferenceTab::memo;
    if (_body) {
        _body->hide();
        _body->setParent(nullptr);
        // Deletion waits for the event loop, because the tab change may have begun in an event of
        // one of this body's children.
        _body->deleteLater();
    }
    switch (tab) {
    case EditorReferenceTab::memo:
        _body = new EditorReferenceMemoWidget(_logic, &_memory, this);
        break;
    case EditorReferenceTab::favorite:
        _body = new EditorReferenceLearningWidget(_logic, &_memory, this);
        break;
    case EditorReferenceTab::bookshelf:
        _body = new EditorReferenceBookshelfWidget(_logic, &_memory, this);
        break;
    }
    // Remembers which tab the body was built for; _rebuild compares it with the controller's tab
    // to choose between refilling and replacing.
    _bodyTab = tab;
    _bodySlot->addWidget(_body);
    _body->rebuild();
}

void EditorReferenceWidget::_rebuild() {
    if (!_logic) {
        return;
    }
    // The bar is updated in both cases. If the controller moved from memo to favorite, _bodyTab is
    // still memo here and a new body is made; if the tab is unchanged, the same body object is
    // refilled.
    _tabBar->setTab(_logic->currentTab);
    if (_logic->currentTab != _bodyTab) {
        _showBody();
    } else {
        _body->rebuild();
    }
}

void EditorReferenceWidget::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const EditorReferenceColors c = EditorReferenceColors::current();
    // The divider takes the header's last row, y = 47 of its 48.
    p.fillRect(QRect(0, headerHeight - 1, width(), 1), c.divider);
}
