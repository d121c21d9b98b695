#include "pages/book/widgets/editor_bottom_bar_widget.h"

#include "event/events.h"
#include "main/error_zone.h"
#include "pages/book/logics/book_editor_logic.h"
#include "pages/book/logics/editor_body_tab_logic.h"
#include "pages/book/logics/editor_body_tab_manager_logic.h"
#include "pages/book/logics/editor_bottom_bar_logic.h"
#include "pages/book/logics/editor_config_logic.h"
#include "platform/router/service_locator.h"
#include "utils/string_util.h"
#include "utils/theme_util.h"
#include "utils/time_util.h"
#include "widget/mouse_hover.h"
#include "widget/svg_asset_widget.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QTextLayout>
#include <QTimer>
#include <QVBoxLayout>
#include <cmath>

namespace {
constexpr int ebwTextPx = 12;

QFont ebwFont(const QFont& base) {
    QFont f = base;
    f.setPixelSize(ebwTextPx);
    return f;
}

EditorBodyTabLogic* ebwActivePane() {
    auto* manager = ServiceLocator::instance().find<EditorBodyTabManagerLogic>();
    return manager ? manager->getActiveTabLogic() : nullptr;
}
} // namespace

// ---- status text ----

EditorBottomBarStatusText::EditorBottomBarStatusText(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("bottomBarStatusText"));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
}

void EditorBottomBarStatusText::setText(const QString& text) {
    if (text == _text) {
        return;
    }
    _text = text;
    setAccessibleName(text);
    update();
}

void EditorBottomBarStatusText::paintEvent(QPaintEvent*) {
    if (_text.isEmpty()) {
        return;
    }
    QPainter p(this);
    const QFont f = ebwFont(font());
    const QFontMetricsF metrics(f);
    p.setFont(f);
    p.setPen(ThemeUtil::titleColor());
    const double w = width();
    if (metrics.horizontalAdvance(_text) <= w) {
        p.drawText(rect(), Qt::AlignRight | Qt::AlignVCenter, _text);
        return;
    }
    // Two lines at most: the first as wide as it may be, the rest cut with an ellipsis.
    QTextLayout layout(_text, f);
    layout.beginLayout();
    QTextLine first = layout.createLine();
    first.setLineWidth(w);
    layout.endLayout();
    const int firstLength = std::max(1, first.textLength());
    const QString head = _text.left(firstLength);
    const QString rest = metrics.elidedText(_text.mid(firstLength), Qt::ElideRight, w);
    const double lineHeight = metrics.height();
    const double top = (height() - 2 * lineHeight) / 2;
    p.drawText(QRectF(0, top, w, lineHeight), Qt::AlignLeft | Qt::AlignVCenter, head);
    p.drawText(QRectF(0, top + lineHeight, w, lineHeight), Qt::AlignLeft | Qt::AlignVCenter, rest);
}

// ---- the bar ----

EditorBottomBarWidget::EditorBottomBarWidget(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("editorBottomBar"));
    ServiceLocator& locator = ServiceLocator::instance();
    _logic = locator.find<EditorBottomBarLogic>();
    _config = locator.find<EditorConfigLogic>();
    _editor = locator.find<BookEditorLogic>();

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 1, 0, 0);
    column->setSpacing(0);

    _strip = new QWidget(this);
    _strip->setObjectName(QStringLiteral("quickInputStrip"));
    _strip->setFixedHeight(rowHeight);
    auto* stripRow = new QHBoxLayout(_strip);
    stripRow->setContentsMargins(0, 0, 0, 1);
    stripRow->setSpacing(0);
    _stripScroll = new QScrollArea(_strip);
    _stripScroll->setObjectName(QStringLiteral("quickInputScroll"));
    _stripScroll->setFrameShape(QFrame::NoFrame);
    _stripScroll->setWidgetResizable(true);
    _stripScroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    _stripScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    _stripScroll->viewport()->setAutoFillBackground(false);
    stripRow->addWidget(_stripScroll, 1);
    QPointer<EditorBottomBarWidget> self(this);
    connect(_stripScroll->horizontalScrollBar(), &QScrollBar::valueChanged, this, [self](int value) {
        if (self && self->_logic) {
            self->_logic->quickInputScrollOffset = value;
        }
    });
    stripRow->addWidget(iconButton(QStringLiteral("addQuickInput"), QStringLiteral("assets/svgs/add_circle_stroke.svg"),
                                   {},
                                   [self] {
                                       if (self && self->_logic) {
                                           self->_logic->showAddQuickInputTextDialog();
                                       }
                                   },
                                   _strip));
    stripRow->addWidget(iconButton(QStringLiteral("manageQuickInput"), QStringLiteral("assets/svgs/more.svg"), {},
                                   [self] {
                                       if (self && self->_logic) {
                                           self->_logic->showBookQuickInputDialog();
                                       }
                                   },
                                   _strip));
    stripRow->addSpacing(10);
    column->addWidget(_strip);

    _status = new QWidget(this);
    _status->setObjectName(QStringLiteral("bottomBarStatusRow"));
    _status->setFixedHeight(rowHeight);
    auto* statusRow = new QHBoxLayout(_status);
    statusRow->setContentsMargins(5, 0, 5, 0);
    statusRow->setSpacing(0);
    _statusText = new EditorBottomBarStatusText(_status);
    statusRow->addWidget(_statusText, 1);
    statusRow->addSpacing(10);
    // Painted like the status text, so both follow the theme at once.
    _clock = new EditorBottomBarStatusText(_status);
    _clock->setObjectName(QStringLiteral("bottomBarClock"));
    _clock->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    statusRow->addWidget(_clock);
    statusRow->addSpacing(10);
    statusRow->addWidget(iconButton(QStringLiteral("nightMode"), QStringLiteral("assets/svgs/night_mode.svg"),
                                    [] { return ThemeUtil::isDarkMode(); },
                                    [self] {
                                        if (self) {
                                            ErrorZone::spawn(self->switchTheme());
                                        }
                                    },
                                    _status));
    statusRow->addWidget(iconButton(QStringLiteral("quickInput"), QStringLiteral("assets/svgs/article_quick.svg"),
                                    [self] { return self && self->_config && self->_config->isShowQuickInput(); },
                                    [self] {
                                        if (self && self->_config) {
                                            self->_config->setIsShowQuickInput(!self->_config->isShowQuickInput());
                                        }
                                    },
                                    _status));
    column->addWidget(_status);

    if (_logic) {
        connect(_logic, &EditorBottomBarLogic::changed, this, &EditorBottomBarWidget::scheduleRefresh);
    }
    if (_config) {
        connect(_config, &EditorConfigLogic::changed, this, &EditorBottomBarWidget::scheduleRefresh);
    }
    if (_editor) {
        connect(_editor, &BookEditorLogic::changed, this, &EditorBottomBarWidget::scheduleRefresh);
    }
    if (auto* manager = locator.find<EditorBodyTabManagerLogic>()) {
        connect(manager, &EditorBodyTabManagerLogic::changed, this, &EditorBottomBarWidget::scheduleRefresh);
    }
    ThemeUtil::follow(this, [this] { scheduleRefresh(); });
    _planSubscription = eventBus().on<CodeWordPlanUpdatedEvent>([self](const CodeWordPlanUpdatedEvent&) {
        if (self) {
            self->_loadPlan();
        }
    });
    _syncSubscription = eventBus().on<SyncStateUpdateEvent>([self](const SyncStateUpdateEvent& e) {
        if (self && e.status == SyncStatus::finished) {
            self->_loadPlan();
        }
    });
    refreshNow();
    _loadPlan();
}

EditorBottomBarWidget::~EditorBottomBarWidget() = default;

MouseHover* EditorBottomBarWidget::iconButton(const QString& name, const QString& icon,
                                              std::function<bool()> highlighted, std::function<void()> onTap,
                                              QWidget* parent) {
    auto* b = new MouseHover(parent);
    b->setObjectName(name);
    b->setFixedContentSize(QSize(buttonWidth, rowHeight));
    b->setCursor(Qt::PointingHandCursor);
    QPointer<EditorConfigLogic> config = _config;
    b->setPainter([icon, highlighted, config](QPainter& p, const QRect& r, bool hovering) {
        if (hovering && config) {
            p.fillRect(r.adjusted(0, 5, 0, -5), config->chromeHoverColor());
        }
        const QColor color = highlighted && highlighted() ? QColor::fromRgba(0xFF0099FF) : ThemeUtil::titleColor();
        const QImage image = SvgAssetWidget::render(icon, QSizeF(iconSize, iconSize), color, p.device()->devicePixelRatioF());
        p.drawImage(QPointF((r.width() - iconSize) / 2.0, (r.height() - iconSize) / 2.0), image);
    });
    b->setOnTap([onTap = std::move(onTap)](QWidget*, QPoint) {
        if (onTap) {
            onTap();
        }
    });
    _buttons.append(b);
    return b;
}

MouseHover* EditorBottomBarWidget::button(const QString& name) const {
    for (MouseHover* b : _buttons) {
        if (b->objectName() == name) {
            return b;
        }
    }
    return nullptr;
}

void EditorBottomBarWidget::_loadPlan() {
    if (_logic) {
        ErrorZone::spawn(loadPlanTask(++_planLoadGeneration));
    }
}

QCoro::Task<void> EditorBottomBarWidget::loadPlanTask(int generation) {
    QPointer<EditorBottomBarWidget> self(this);
    QCoro::Task<CodeWordPlanSnapshot> task =
        _logic->loadCodeWordPlanSnapshot([] { return CodeWordPlanRepository::instance().loadSnapshot(); });
    CodeWordPlanSnapshot snapshot = co_await std::move(task);
    if (!self || _planLoadGeneration != generation) {
        co_return;
    }
    _planSnapshot = std::move(snapshot);
    scheduleRefresh();
}

QCoro::Task<void> EditorBottomBarWidget::switchTheme() {
    QPointer<EditorBottomBarWidget> self(this);
    QCoro::Task<void> task = ThemeUtil::switchThemeMode();
    co_await std::move(task);
    if (self) {
        scheduleRefresh();
    }
}

void EditorBottomBarWidget::scheduleRefresh() {
    if (_refreshPending) {
        return;
    }
    _refreshPending = true;
    QPointer<EditorBottomBarWidget> self(this);
    QTimer::singleShot(0, this, [self] {
        if (self) {
            self->refreshNow();
        }
    });
}

std::optional<qint64> EditorBottomBarWidget::selectedCount(const QString& text, int start, int end) {
    if (start < 0 || end < 0 || start == end || end > text.size()) {
        return std::nullopt;
    }
    return qint64(StringUtil::getTextContentCountInRange(text, std::min(start, end), std::max(start, end)));
}

EditorBottomBarFigures EditorBottomBarWidget::figures() const {
    EditorBottomBarFigures f;
    if (_config) {
        f.showSpeed = _config->isShowRealTimeWriteSpeed();
        f.showPlan = _config->isShowTodayCodeWordPlan();
        f.showWordCount = _config->isShowWordCount();
        f.feePer1kWords = _config->feePer1kWords();
    }
    if (_logic) {
        f.writingWordCount = _logic->writingWordCount();
        f.speed = _logic->writingSpeed();
        f.sessionSeconds = _logic->sessionSeconds();
        f.idleSeconds = _logic->idleSeconds();
        f.focusSeconds = _logic->focusSeconds();
        if (_planSnapshot.plan()) {
            f.dailyTarget = _planSnapshot.plan()->dailyTarget;
            f.planDone = _planSnapshot.todayWords() + _logic->todayPlanAdditionalWordCount();
        }
    }
    if (EditorBodyTabLogic* pane = ebwActivePane()) {
        if (pane->currentChapter()) {
            f.chapterWordCount = pane->currentChapter()->wordCount;
        }
        if (f.showWordCount) {
            const RichTextEditingController& body = pane->contentController();
            const TextSelection& s = body.selection();
            // Caret moves and clock ticks leave the selection as it was: walk it only when it changed.
            if (_countedPane != pane || _countedRevision != body.textRevision() || _countedStart != s.baseOffset ||
                _countedEnd != s.extentOffset) {
                _countedPane = pane;
                _countedRevision = body.textRevision();
                _countedStart = s.baseOffset;
                _countedEnd = s.extentOffset;
                _countedSelection = selectedCount(body.text(), s.start(), s.end());
            }
            f.selectedCount = _countedSelection;
        }
    }
    return f;
}

QString EditorBottomBarWidget::statusText(const EditorBottomBarFigures& f) {
    QString out;
    if (f.showSpeed) {
        out += QStringLiteral("码字: %1字").arg(f.writingWordCount);
        out += QStringLiteral(" | 速度: %1字/时").arg(f.speed);
        out += QStringLiteral(" | 时长: ") + TimeUtil::secondsToFormattedString(f.sessionSeconds);
        out += QStringLiteral(" | 摸鱼: ") + TimeUtil::secondsToFormattedString(f.idleSeconds);
        out += QStringLiteral(" | 专注: ") + TimeUtil::secondsToFormattedString(f.focusSeconds);
    }
    const bool plan = f.showPlan && f.dailyTarget.has_value();
    if (plan) {
        if (f.showSpeed) {
            out += QStringLiteral(" | ");
        }
        out += QStringLiteral("今日计划: %1 / %2").arg(f.planDone).arg(*f.dailyTarget);
        if (f.planDone >= *f.dailyTarget) {
            out += QStringLiteral(" ✓");
        }
    }
    if (f.showWordCount) {
        if (f.showSpeed || plan) {
            out += QStringLiteral(" | ");
        }
        out += QStringLiteral("本章字数: ");
        if (f.selectedCount) {
            out += QString::number(*f.selectedCount) + QLatin1Char('/');
        }
        out += QString::number(f.chapterWordCount);
        if (f.feePer1kWords > 0) {
            const double fee = double(f.chapterWordCount) / 1000.0 * f.feePer1kWords;
            out += QStringLiteral(" | 稿费: ￥") + QString::number(fee, 'f', 2);
        }
    }
    return out;
}

void EditorBottomBarWidget::refreshNow() {
    _refreshPending = false;
    const bool hidden = !_config || _config->isHideBottomToolBar();
    if (hidden) {
        if (isVisible() || !isHidden()) {
            setVisible(false);
        }
        return;
    }
    if (isHidden()) {
        setVisible(true);
    }
    const bool strip = _config->isShowQuickInput();
    if (_strip->isHidden() == strip) {
        _strip->setVisible(strip);
    }
    if (strip) {
        rebuildStrip();
    }
    EditorBodyTabLogic* pane = ebwActivePane();
    const bool chapter = pane && pane->currentChapter().has_value();
    _statusText->setText(chapter ? statusText(figures()) : QString());
    const QString clock = _config->isShowSystemTime() && _logic ? _logic->currentTimeText() : QString();
    if (_clock->text() != clock) {
        _clock->setText(clock);
        _clock->setFixedWidth(int(std::ceil(QFontMetricsF(ebwFont(_clock->font())).horizontalAdvance(clock))) + 1);
    }
    if (_clock->isHidden() != clock.isEmpty()) {
        _clock->setVisible(!clock.isEmpty());
    }
    for (MouseHover* b : std::as_const(_buttons)) {
        b->update();
    }
    update();
}

void EditorBottomBarWidget::rebuildStrip() {
    const QStringList phrases = _editor ? _editor->quickInputs() : QStringList();
    if (phrases == _shownPhrases && _stripScroll->widget()) {
        return;
    }
    _shownPhrases = phrases;
    auto* content = new QWidget;
    content->setObjectName(QStringLiteral("quickInputPhrases"));
    content->setAutoFillBackground(false);
    auto* row = new QHBoxLayout(content);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    QPointer<EditorConfigLogic> config = _config;
    for (const QString& phrase : phrases) {
        auto* item = new MouseHover(content);
        item->setObjectName(QStringLiteral("quickInputPhrase"));
        item->setAccessibleName(phrase);
        item->setCursor(Qt::PointingHandCursor);
        const QFont f = ebwFont(item->font());
        const int textWidth = int(std::ceil(QFontMetricsF(f).horizontalAdvance(phrase)));
        item->setFixedContentSize(QSize(textWidth + 20, rowHeight - 1));
        item->setPainter([phrase, f, config](QPainter& p, const QRect& r, bool hovering) {
            if (hovering && config) {
                p.fillRect(r, config->chromeHoverColor());
            }
            p.setFont(f);
            p.setPen(ThemeUtil::titleColor());
            p.drawText(r.adjusted(10, 0, -10, 0), Qt::AlignCenter, phrase);
        });
        item->setOnTap([phrase](QWidget*, QPoint) {
            if (EditorBodyTabLogic* pane = ebwActivePane()) {
                pane->insertTextAtCurrentCursor(phrase);
            }
        });
        row->addWidget(item);
    }
    row->addStretch(1);
    delete _stripScroll->takeWidget();
    _stripScroll->setWidget(content);
    if (_logic) {
        _stripScroll->horizontalScrollBar()->setValue(_logic->quickInputScrollOffset);
    }
}

QString EditorBottomBarWidget::shownStatusText() const {
    return _statusText->text();
}

QString EditorBottomBarWidget::shownClockText() const {
    return _clock->isVisibleTo(this) ? _clock->text() : QString();
}

bool EditorBottomBarWidget::isStripShown() const {
    return !_strip->isHidden();
}

void EditorBottomBarWidget::paintEvent(QPaintEvent*) {
    if (!_config) {
        return;
    }
    QPainter p(this);
    p.fillRect(rect(), _config->chromeSurfaceColor());
    const QColor divider = _config->chromeDividerColor();
    p.fillRect(QRect(0, 0, width(), 1), divider);
    if (!_strip->isHidden()) {
        p.fillRect(QRect(0, _strip->geometry().bottom(), width(), 1), divider);
    }
}
