/*
 * Lays out a header, a download summary, a scrolling voice list and the playback controls, and
 * turns taps on them into asynchronous session or store work. The outer widgets are created once
 * in the constructor. A signal from the session, store, theme or editor configuration queues
 * _rebuild, which replaces what stands inside them with widgets made from the current state. In
 * the other direction, a tap's callback checks that its target still exists and hands a coroutine
 * to run. New purchases, removals and ending a task pass through confirm first.
 */
#include "pages/book/widgets/speech/speech_panel.h"

#include "data/speech/speech_download.h"
#include "data/speech/speech_session.h"
#include "pages/book/dialogs/speech_help_dialog.h"
#include "pages/book/logics/editor_config_logic.h"
#include "pages/book/widgets/speech/speech_download_summary.h"
#include "pages/book/widgets/speech/speech_package_group.h"
#include "pages/book/widgets/speech/speech_panel_joins.h"
#include "pages/book/widgets/speech/speech_playback_controls.h"
#include "pages/book/widgets/speech/speech_voice_row.h"
#include "platform/overlay/overlay_manager.h"
#include "utils/error_zone.h"
#include "utils/hud_util.h"
#include "utils/theme_util.h"
#include "widget/custom_alert_dialog.h"
#include "widget/mouse_hover.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QResizeEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

namespace {

// A function-local static is built on first use, so the slot is ready whichever caller comes
// first. It owns the one installed object and holds null until install fills it.
std::unique_ptr<SpeechPanelJoins>& joinsSlot() {
    static std::unique_ptr<SpeechPanelJoins> joins;
    return joins;
}

// Both parameters are taken by value so that they live in the coroutine frame: the started task
// may still read captures of the callable, and those must last until the co_await has finished.
// The QPointer turns null once the panel is deleted, however late a failure comes.
QCoro::Task<void> runReportingFailure(QPointer<SpeechPanel> panel, SpeechOperation operation) {
    try {
        // The call sits inside the try as well, so an exception thrown while the task is being
        // created is caught just like one rethrown by co_await.
        QCoro::Task<void> task = operation();
        co_await std::move(task);
    } catch (...) {
        // A failure that arrives after the panel went away is dropped.
        if (panel) {
            HUDUtil::showToast(SpeechDownload::safeError(std::current_exception()));
        }
    }
}

// The header's icon buttons: a hover fill and an accessible name.
MouseHover* iconButton(const QString& icon, const QString& label, QColor color, QColor hover,
                       std::function<void()> onTap, QWidget* parent) {
    auto* button = new MouseHover(parent);
    button->setFixedContentSize(QSize(28, 28));
    button->setCursor(Qt::PointingHandCursor);
    button->setAccessibleName(label);
    // Paints nothing without hover, so the background shows through at rest. The colours are
    // captured by value, which is why a theme switch needs new buttons and not just a repaint.
    button->setPainter([hover](QPainter& p, const QRect& r, bool hovering) {
        if (hovering) {
            p.setRenderHint(QPainter::Antialiasing);
            p.setPen(Qt::NoPen);
            p.setBrush(hover);
            p.drawRoundedRect(QRectF(r), 6, 6);
        }
    });
    button->setIcon(icon, QSizeF(14, 14), [color] { return color; });
    button->setOnTap([onTap](QWidget*, QPoint) { onTap(); });
    return button;
}

} // namespace

// Destroys whatever was installed before, so raw pointers obtained from installed, such as those
// captured by the preview callbacks, are valid only until the next call. Passing null empties the
// slot.
void SpeechPanelJoins::install(std::unique_ptr<SpeechPanelJoins> joins) {
    joinsSlot() = std::move(joins);
}

SpeechPanelJoins* SpeechPanelJoins::installed() {
    return joinsSlot().get();
}

// The order matters here: _header reads _palette, which the initialiser list has already set, and
// the closing _rebuild needs _summarySlot, _scroll and _fixedSlot together with their layouts.
SpeechPanel::SpeechPanel(SpeechSession* session, std::function<void()> onClose, EditorConfigLogic* config,
                         QWidget* parent)
    : QWidget(parent), _session(session), _onClose(std::move(onClose)), _config(config),
      _palette(SpeechPalette::of(config)) {
    setAccessibleName(QStringLiteral("语音朗读"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    _headerView = _header();
    column->addWidget(_headerView);
    _summarySlot = new QWidget(this);
    auto* summary = new QVBoxLayout(_summarySlot);
    summary->setContentsMargins(0, 0, 0, 0);
    column->addWidget(_summarySlot);
    _body = new QWidget(this);
    auto* body = new QVBoxLayout(_body);
    body->setContentsMargins(0, 0, 0, 0);
    body->setSpacing(0);
    _scroll = new QScrollArea(_body);
    _scroll->setFrameShape(QFrame::NoFrame);
    _scroll->setWidgetResizable(true);
    _scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    _scroll->viewport()->setAutoFillBackground(false);
    // The stretch gives spare height to the scroll area, while the slot below it takes what its
    // controls ask for.
    body->addWidget(_scroll, 1);
    _fixedSlot = new QWidget(_body);
    auto* fixed = new QVBoxLayout(_fixedSlot);
    fixed->setContentsMargins(20, 0, 20, 0);
    body->addWidget(_fixedSlot);
    column->addWidget(_body, 1);
    if (_session) {
        connect(_session, &SpeechSession::changed, this, &SpeechPanel::_scheduleRebuild);
        if (SpeechPackageSource* store = SpeechPackageSource::of(_session)) {
            connect(store, &SpeechPackageSource::changed, this, &SpeechPanel::_scheduleRebuild);
        }
    }
    // The colours are read at each build: a theme or editor background switch builds again.
    ThemeUtil::follow(this, [this] { _restyle(); });
    if (_config) {
        connect(_config, &EditorConfigLogic::changed, this, &SpeechPanel::_restyle);
    }
    _rebuild();
}

// Swaps the header at once and leaves the rest to the queued rebuild, because _rebuild does not
// touch the header. The palette is refreshed first, since both take their colours from it.
void SpeechPanel::_restyle() {
    if (!_built) {
        return;
    }
    _palette = SpeechPalette::of(_config);
    QWidget* header = _header();
    // replaceWidget hands back the old header's layout item, which the caller owns; deleting the
    // item leaves the widget alive. The widget itself goes through deleteLater, so it is not
    // destroyed in the middle of one of its own event handlers.
    delete layout()->replaceWidget(_headerView, header);
    _headerView->deleteLater();
    _headerView = header;
    _scheduleRebuild();
}

SpeechPanel::~SpeechPanel() {
    // Nothing opened from the panel stays bound to it.
    SpeechHelpDialog::close();
    // The two overlays are found by tag, so these tags must stay the same as the ones set in
    // SpeechPlaybackControls::_chooseSpeed and in confirm.
    OverlayManager::instance().close(QString::fromLatin1(SpeechPlaybackControls::speedTag));
    OverlayManager::instance().close(QString::fromLatin1(confirmTag));
}

// Deleting the panel does not cancel the operation; the QPointer only lets the wrapper notice that
// nobody is left to show a failure to. Operations must therefore guard the objects they use
// themselves.
void SpeechPanel::run(SpeechOperation operation) {
    ErrorZone::spawn(runReportingFailure(QPointer<SpeechPanel>(this), std::move(operation)));
}

void SpeechPanel::confirm(const QString& title, const QString& message, SpeechOperation action,
                          const QString& confirmText) {
    CustomAlertDialog dialog;
    dialog.title = title;
    dialog.content = message;
    dialog.cancelText = QStringLiteral("取消");
    dialog.confirmText = confirmText;
    dialog.dismissible = false;
    dialog.singleButton = false;
    dialog.tag = QString::fromLatin1(confirmTag);
    const QPointer<SpeechPanel> self(this);
    // Both conditions are tested on confirmation and not on opening, because the session can go
    // away or lose its authorisation while the dialog is up. Confirming then does nothing.
    dialog.onConfirm = [self, action] {
        if (self && self->_session && self->_session->authorized()) {
            self->run(action);
        }
    };
    dialog.show();
}

void SpeechPanel::download(const SpeechPackageEntity& package) {
    SpeechPackageSource* store = SpeechPackageSource::of(_session);
    if (!store) {
        return;
    }
    const QPointer<SpeechPackageSource> st(store);
    // Works in two steps: the outer call fixes confirmed, and the coroutine it returns runs later
    // with its own copy of the package. The store is held by QPointer because it may be gone by
    // the time the user has answered.
    auto start = [st, package](bool confirmed) -> SpeechOperation {
        return [st, package, confirmed]() -> QCoro::Task<void> {
            if (st) {
                QCoro::Task<void> task = st->download(package, confirmed);
                co_await std::move(task);
            }
        };
    };
    if (store->hasTask(package.id)) {
        // The paid task goes on: no second charge to confirm.
        run(start(false));
        return;
    }
    // Only enabled voices are counted for the dialog text: a package of 5 voices with 2 disabled
    // is announced as 3.
    int enabled = 0;
    for (const SpeechVoiceEntity& v : package.voices) {
        enabled += v.enabled ? 1 : 0;
    }
    confirm(QStringLiteral("确认积分下载"),
            QStringLiteral("本次下载 %1 积分，包含 %2 个音色。\n安装后占用 %3。\n重装、换设备或移除后重新下载，均需再次扣积分。")
                .arg(package.priceGold)
                .arg(enabled)
                .arg(SpeechPackageSource::size(package.unpackedBytes)),
            start(true), QStringLiteral("%1 积分下载").arg(package.priceGold));
}

void SpeechPanel::_confirmRemove(const SpeechPackageEntity& package) {
    const QPointer<SpeechPackageSource> st(SpeechPackageSource::of(_session));
    confirm(QStringLiteral("移除音色包"),
            QStringLiteral("确认移除“%1”？\n移除后再次下载需要重新消耗积分。").arg(package.name),
            [st, package]() -> QCoro::Task<void> {
                if (st) {
                    QCoro::Task<void> task = st->removePackage(package);
                    co_await std::move(task);
                }
            },
            QStringLiteral("移除"));
}

void SpeechPanel::_confirmForgetTask(const SpeechPackageEntity& package) {
    const QPointer<SpeechPackageSource> st(SpeechPackageSource::of(_session));
    // The id is enough for forgetTask, so the operation does not carry a copy of the whole
    // package.
    const qint64 id = package.id;
    confirm(QStringLiteral("结束下载任务"),
            QStringLiteral("将删除本机续传记录和临时文件，不自动退还积分。\n下次下载会创建新任务并再次扣除积分。"),
            [st, id]() -> QCoro::Task<void> {
                if (st) {
                    st->forgetTask(id);
                }
                // forgetTask is called without being awaited, so this statement is what makes the
                // lambda a coroutine and gives it a Task to return.
                co_return;
            },
            QStringLiteral("结束任务"));
}

// Runs in the constructor and again on a restyle. Each call points _help and _close at the new
// buttons, so pointers taken earlier from helpButton or closeButton go stale once the old header
// is deleted.
QWidget* SpeechPanel::_header() {
    auto* header = new QWidget(this);
    header->setFixedHeight(headerHeight);
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(20, 0, 14, 0);
    row->setSpacing(4);
    auto* title = new SpeechLabel(QStringLiteral("语音朗读"), SpeechPaint::font(font(), 15, 500),
                                  ThemeUtil::titleColor(), header);
    title->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // Fixes the label to its measured text plus 2 pixels, so a 60-pixel title becomes a 62-pixel
    // label. The help button then sits right beside it and the stretch takes the remaining width.
    title->setFixedWidth(title->fontMetrics().horizontalAdvance(title->fullText()) + 2);
    row->addWidget(title);
    _help = iconButton(QStringLiteral("assets/svgs/question_mark.svg"), QStringLiteral("朗读使用说明"),
                       _palette.secondaryText, _palette.hover, [] { SpeechHelpDialog::show(); }, header);
    row->addWidget(_help);
    row->addStretch(1);
    const QPointer<SpeechPanel> self(this);
    _close = iconButton(QStringLiteral("assets/svgs/close.svg"), QStringLiteral("收起朗读面板"),
                        ThemeUtil::titleColor(), _palette.hover,
                        [self] {
                            if (self && self->_onClose) {
                                // Runs from a local copy, so the callable survives even if closing
                                // destroys the panel and its _onClose member during the call.
                                std::function<void()> close = self->_onClose;
                                close();
                            }
                        },
                        header);
    row->addWidget(_close);
    return header;
}

QWidget* SpeechPanel::_note(const QString& text, QWidget* parent) const {
    return speechNote(text, _palette, parent);
}

QWidget* SpeechPanel::_sectionTitle(const QString& title, const QString& note, QWidget* parent) const {
    auto* line = new QWidget(parent);
    auto* row = new QHBoxLayout(line);
    row->setContentsMargins(0, 14, 0, 6);
    row->addWidget(new SpeechLabel(title, SpeechPaint::font(font(), 13, 500), ThemeUtil::titleColor(), line), 1);
    if (!note.isEmpty()) {
        auto* trailing = new SpeechLabel(note, SpeechPaint::font(font(), 12), _palette.secondaryText, line);
        trailing->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
        trailing->setFixedWidth(trailing->fontMetrics().horizontalAdvance(note) + 2);
        row->addWidget(trailing);
    }
    return line;
}

// Resets the row list, _toggle and the group list without deleting the widgets they point to.
// Those belong to the previous content widget, which _rebuild deletes after this method has filled
// the new one.
void SpeechPanel::_voiceGroups(QVBoxLayout* into, QWidget* parent) {
    _systemRows.clear();
    _toggle = nullptr;
    into->addWidget(_sectionTitle(QStringLiteral("系统音色"), QStringLiteral("免费"), parent));
    const QList<SystemSpeechVoice> all = _session ? _session->systemVoices() : QList<SystemSpeechVoice>{};
    // With 7 voices the collapsed list shows the first 4 and the action below reads 展开全部（7）; with
    // 4 or fewer, both forms are the same and no action is added.
    const QList<SystemSpeechVoice> shown = _showAllSystemVoices ? all : all.mid(0, collapsedSystemVoices);
    if (shown.isEmpty()) {
        into->addWidget(_note(QStringLiteral("暂无可用中文音色"), parent));
    }
    const QPointer<SpeechSession> s(_session);
    const QPointer<SpeechPanel> self(this);
    SpeechPanelJoins* joins = SpeechPanelJoins::installed();
    for (const SystemSpeechVoice& voice : shown) {
        // The same "system:" prefix is used in SpeechPlaybackControls::_voiceName. Both places
        // must build the key alike, or a chosen voice is neither marked here nor named there.
        const QString key = QStringLiteral("system:") + voice.id();
        auto select = [self, s, voice] {
            if (self && s) {
                self->run([s, voice]() -> QCoro::Task<void> {
                    // Tested again inside the coroutine, because the session may disappear between
                    // the tap and the moment the operation starts.
                    if (s) {
                        QCoro::Task<void> task = s->selectSystem(voice);
                        co_await std::move(task);
                    }
                });
            }
        };
        // Stays empty when no previews are installed, and the row then receives no preview
        // callback.
        std::function<void()> preview;
        if (joins) {
            preview = [self, s, voice, key, joins] {
                if (!self || !s) {
                    return;
                }
                // Decided by the state at the tap: the same voice stops, another one starts.
                const bool stopping = s->previewKey() == key;
                self->run([s, voice, stopping, joins]() -> QCoro::Task<void> {
                    if (!s) {
                        co_return;
                    }
                    QCoro::Task<void> task = stopping ? joins->stopPreview(s.data()) : joins->previewSystem(s.data(), voice);
                    co_await std::move(task);
                });
            };
        }
        auto* row = new SpeechVoiceRow(voice.name(), voice.languageLabel(), s && s->voiceKey() == key,
                                       s && s->previewKey() == key, select, preview, _palette, parent,
                                       /*previewNote=*/false);
        _systemRows << row;
        into->addWidget(row);
    }
    // Compares the full count and not the shown one, so the action is still there after expanding
    // and can collapse the list again.
    if (all.size() > collapsedSystemVoices) {
        const QString label = _showAllSystemVoices ? QStringLiteral("收起音色")
                                                   : QStringLiteral("展开全部（%1）").arg(all.size());
        _toggle = new SpeechAction(label,
                                   [self] {
                                       if (self) {
                                           self->_showAllSystemVoices = !self->_showAllSystemVoices;
                                           self->_scheduleRebuild();
                                       }
                                   },
                                   SpeechActionStyle::text, _palette, {}, {}, {}, false, parent);
        into->addWidget(_toggle, 0, Qt::AlignLeft);
    }
    auto* divider = new QWidget(parent);
    divider->setFixedHeight(1);
    divider->setAutoFillBackground(true);
    QPalette pal = divider->palette();
    pal.setColor(QPalette::Window, _palette.divider);
    divider->setPalette(pal);
    into->addSpacing(8);
    into->addWidget(divider);
    into->addWidget(_sectionTitle(QStringLiteral("Tavlio音色"), {}, parent));
    _groups.clear();
    SpeechPackageSource* store = SpeechPackageSource::of(_session);
    const QList<SpeechPackageEntity> packages =
        store ? store->packages() : (_session ? _session->catalog().packages : QList<SpeechPackageEntity>{});
    if (packages.isEmpty()) {
        into->addWidget(_note(QStringLiteral("暂无音色包"), parent));
    }
    if (store) {
        SpeechRunAction run = [self](SpeechOperation op) {
            if (self) {
                self->run(std::move(op));
            }
        };
        for (const SpeechPackageEntity& package : packages) {
            auto* group = new SpeechPackageGroup(
                _session, store, package, run, [self, package] { if (self) self->download(package); },
                [self, package] { if (self) self->_confirmRemove(package); },
                [self, package] { if (self) self->_confirmForgetTask(package); }, _palette, parent);
            // Combines id and hash, so a package with id 7 and hash abc is named 7:abc, and a
            // changed hash gives the group a different name.
            group->setObjectName(QStringLiteral("%1:%2").arg(package.id).arg(package.sha256));
            _groups << group;
            into->addWidget(group);
        }
        if (store->tasksUnreadable()) {
            into->addWidget(_note(store->message(), parent));
        }
    }
    into->addSpacing(16);
}

// The summary's height is taken off along with the header's. A panel 500 high with a 40-pixel
// summary leaves 500 - 55 - 40 = 405, below 420, so the controls scroll with the list; without a
// summary the switch comes at a height of 475.
bool SpeechPanel::_bodyIsTall() const {
    const int bodyHeight = height() - headerHeight - (_summary ? _summary->height() : 0);
    return bodyHeight >= tallBodyHeight;
}

void SpeechPanel::resizeEvent(QResizeEvent* e) {
    QWidget::resizeEvent(e);
    // Rebuilds only when the threshold is crossed, so resizing within one arrangement keeps the
    // existing widgets and leaves the work to their layouts.
    if (_bodyIsTall() != _tall) {
        _rebuild();
    }
}

void SpeechPanel::_scheduleRebuild() {
    // A change often arrives inside a click of a control the rebuild replaces: rebuild after it.
    if (_rebuildQueued) {
        return;
    }
    _rebuildQueued = true;
    QTimer::singleShot(0, this, [this] {
        // Cleared before the rebuild, so a change signalled while it runs queues another one.
        // Several changes before the timer fires share a single rebuild, and the timer is dropped
        // if the panel is deleted first.
        _rebuildQueued = false;
        _rebuild();
    });
}

void SpeechPanel::_rebuild() {
    _built = true;
    // Must come before the summary slot is emptied: _bodyIsTall reads the height of the current
    // _summary, which the loop below deletes.
    _tall = _bodyIsTall();
    const int scrollY = _scroll->verticalScrollBar()->value();
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(20, 0, 20, 0);
    column->setSpacing(2);
    QLayout* summarySlot = _summarySlot->layout();
    // takeAt passes ownership of the layout item to the caller but does not delete its widget, so
    // both are deleted here.
    while (QLayoutItem* item = summarySlot->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    SpeechPackageSource* store = SpeechPackageSource::of(_session);
    QString title = QStringLiteral("音色包");
    // The summary carries the name of the package being worked on. If no id is active, or the id
    // is not in the store's list, the general title stays.
    if (store && store->activePackageId()) {
        for (const SpeechPackageEntity& package : store->packages()) {
            if (package.id == *store->activePackageId()) {
                title = package.name;
                break;
            }
        }
    }
    _summary = new SpeechDownloadSummary(store, title, _palette, _summarySlot);
    summarySlot->addWidget(_summary);
    QLayout* fixed = _fixedSlot->layout();
    while (QLayoutItem* item = fixed->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    const QPointer<SpeechPanel> self(this);
    SpeechRunAction run = [self](SpeechOperation op) {
        if (self) {
            self->run(std::move(op));
        }
    };
    // Tall panels keep the controls in the fixed slot below the list; otherwise they become the
    // first item of the scrolled content. Either way the old controls are deleted with the
    // container they were in, so _controls is simply overwritten.
    if (_tall) {
        _voiceGroups(column, content);
        column->addStretch(1);
        _controls = new SpeechPlaybackControls(_session, run, _palette, _fixedSlot);
        fixed->addWidget(_controls);
        _fixedSlot->show();
    } else {
        _controls = new SpeechPlaybackControls(_session, run, _palette, content);
        column->addWidget(_controls);
        _voiceGroups(column, content);
        column->addStretch(1);
        _fixedSlot->hide();
    }
    // takeWidget returns ownership of the old content, and deleting it removes the voice rows and
    // groups of the previous build in one step.
    delete _scroll->takeWidget();
    _scroll->setWidget(content);
    // setWidget turns filling on; the sidebar paints the panel's background.
    content->setAutoFillBackground(false);
    // Puts back the position read before the swap, so a rebuild need not throw the user to the
    // top. setValue clamps it to the scroll bar's current range.
    _scroll->verticalScrollBar()->setValue(scrollY);
}
