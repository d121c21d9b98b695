/*
 * Keeps at most one tool panel open and runs the read-aloud session behind the speech panel. The
 * open panel changes only in togglePanel, which raises _panelGeneration, picks a first width,
 * informs the reminder logic and emits changed. toggleSpeech stamps its attempt with a generation,
 * awaits the backend and shows the session only if nothing has raised the number since. Closing
 * the speech panel keeps its session, whereas _closeSpeechSession and onClose end it. Once _closed
 * is set, requests to open a panel or start speech are ignored.
 */
#include "pages/book/logics/right_sidebar_logic.h"

#include "pages/book/logics/editor_fishing_reminder_logic.h"
#include "pages/book/logics/text_smart_correction_logic.h"
#include "data/speech/speech_session.h"
#include "platform/router/service_locator.h"
#include "utils/error_zone.h"
#include "utils/hive/hive_util.h"
#include "utils/hud_util.h"
#include "utils/log_util.h"

#include <cmath>

namespace {
bool isSettingsPanel(FeaturePanelType type) {
    return type == FeaturePanelType::settingFont || type == FeaturePanelType::settingFormat ||
           type == FeaturePanelType::settingBackground || type == FeaturePanelType::settingMore;
}

// Closing without waiting: the panel never blocks the interface on a session's shutdown.
void closeDetached(SpeechSession* session) {
    if (!session) {
        return;
    }
    QCoro::Task<void> closing = session->close();
    ErrorZone::spawn(std::move(closing));
}
} // namespace

double RightSidebarLogic::minPanelWidth(FeaturePanelType type) {
    if (isSettingsPanel(type)) {
        return 250;
    }
    switch (type) {
    case FeaturePanelType::smartCorrection:
    case FeaturePanelType::fullSearch:
    case FeaturePanelType::speech:
        return 270;
    case FeaturePanelType::reference:
        return 320;
    default:
        return 0;
    }
}

// The settings panels get 250 here and in minPanelWidth, so their width is fixed, while the
// reference panel may range from 320 to 560. A type without limits, such as none, yields 0 from
// both functions.
double RightSidebarLogic::maxPanelWidth(FeaturePanelType type) {
    if (isSettingsPanel(type)) {
        return 250;
    }
    switch (type) {
    case FeaturePanelType::smartCorrection:
    case FeaturePanelType::fullSearch:
        return 400;
    case FeaturePanelType::reference:
        return 560;
    case FeaturePanelType::speech:
        return 440;
    default:
        return 0;
    }
}

double RightSidebarLogic::defaultPanelWidth(FeaturePanelType type) {
    return type == FeaturePanelType::reference ? 380 : minPanelWidth(type);
}

QString RightSidebarLogic::unavailableText(FeaturePanelType type) {
    switch (type) {
    case FeaturePanelType::smartCorrection:
        return QStringLiteral("智能纠错暂不可用");
    case FeaturePanelType::fullSearch:
        return QStringLiteral("全文搜索暂不可用");
    case FeaturePanelType::reference:
        return QStringLiteral("参考资料暂不可用");
    case FeaturePanelType::speech:
        return QStringLiteral("语音朗读暂不可用");
    default:
        break;
    }
    return QString();
}

void RightSidebarLogic::togglePanel(FeaturePanelType type) {
    if (_closed || type == FeaturePanelType::none) {
        return;
    }
    const bool opening = type != _currentPanel;
    // Only opening asks for a view, so an open panel can be closed even if its view is no longer
    // available. A refused request leaves the generation alone and does not disturb a speech
    // session that is being opened.
    if (opening && !(isPanelAvailable && isPanelAvailable(type))) {
        HUDUtil::showToast(unavailableText(type));
        return;
    }
    ++_panelGeneration;
    if (_currentPanel == FeaturePanelType::smartCorrection && type != FeaturePanelType::smartCorrection) {
        // Proofreading ends before another panel takes its place; it closes its own panel.
        if (auto* correction = ServiceLocator::instance().find<TextSmartCorrectionLogic>()) {
            correction->closeTextSmartCorrectionPanel();
        }
    }
    // With proofreading open and reference requested, the call above has re-entered this method
    // with smartCorrection and set the current panel to none, so the else branch opens reference.
    // The inner call cannot recurse further because its type is smartCorrection itself.
    if (type == _currentPanel) {
        _currentPanel = FeaturePanelType::none;
    } else {
        _currentPanel = type;
        // The width is chosen on the first opening only; later openings find the remembered one,
        // including a value given to setPanelWidth.
        if (!_panelWidths.contains(int(type))) {
            _panelWidths.insert(int(type), _initialWidth(type));
        }
    }
    _syncReminderSurface();
    Q_EMIT changed();
}

// A stored reference width counts only within the panel's own limits: 450 is returned as it is,
// while 700 or a missing value falls through to the default of 380.
double RightSidebarLogic::_initialWidth(FeaturePanelType type) const {
    if (type == FeaturePanelType::reference) {
        double stored = 0;
        try {
            stored = HiveUtil().getDouble(QString::fromUtf8(referenceWidthKey));
        } catch (const std::exception&) {
            stored = 0; // a value of another type counts as none
        }
        // NaN fails both comparisons.
        if (stored >= 320 && stored <= 560) {
            return stored;
        }
    }
    return defaultPanelWidth(type);
}

double RightSidebarLogic::getCurrentWidth() const {
    if (_currentPanel == FeaturePanelType::none) {
        return 0;
    }
    return _panelWidths.value(int(_currentPanel), _initialWidth(_currentPanel));
}

std::optional<double> RightSidebarLogic::panelWidth(FeaturePanelType type) const {
    auto it = _panelWidths.constFind(int(type));
    if (it == _panelWidths.constEnd()) {
        return std::nullopt;
    }
    return *it;
}

// Stores the width as given, without applying the minimum or maximum, and only in memory. Writing
// it to storage is the separate step in persistPanelWidth.
void RightSidebarLogic::setPanelWidth(FeaturePanelType type, double width) {
    _panelWidths.insert(int(type), width);
    Q_EMIT changed();
}

void RightSidebarLogic::persistPanelWidth(FeaturePanelType type) {
    if (type != FeaturePanelType::reference) {
        return;
    }
    const auto width = panelWidth(type);
    if (width) {
        ErrorZone::spawn(HiveUtil().setDouble(QString::fromUtf8(referenceWidthKey), *width));
    }
}

// Must run after _currentPanel has changed, since the surface is derived from it. The speech panel
// has no case of its own and counts as settings, like the four settings panels.
void RightSidebarLogic::_syncReminderSurface() {
    auto* reminder = ServiceLocator::instance().find<EditorFishingReminderLogic>();
    if (!reminder) {
        return;
    }
    EditorWorkSurface surface = EditorWorkSurface::settings;
    switch (_currentPanel) {
    case FeaturePanelType::none:
        surface = EditorWorkSurface::mainDocument;
        break;
    case FeaturePanelType::smartCorrection:
    case FeaturePanelType::fullSearch:
        surface = EditorWorkSurface::search;
        break;
    case FeaturePanelType::reference:
        surface = EditorWorkSurface::reference;
        break;
    default:
        break;
    }
    reminder->activateSurface(surface);
}

QCoro::Task<void> RightSidebarLogic::toggleSpeech(RichTextEditingController* controller,
                                                  std::function<bool()> isOwnerAlive) {
    QPointer<RightSidebarLogic> self(this);
    if (_closed) {
        co_return;
    }
    if (_currentPanel == FeaturePanelType::speech) {
        closeSpeechPanel();
        co_return;
    }
    // The flag stays set until the running attempt has finished, even one already superseded, so
    // two openings never overlap.
    if (_isSpeechLoading) {
        co_return;
    }
    SpeechSession::Backend* backend = SpeechSession::backend();
    if (!backend || !controller) {
        HUDUtil::showToast(unavailableText(FeaturePanelType::speech));
        co_return;
    }
    auto ownerAlive = [isOwnerAlive] { return !isOwnerAlive || isOwnerAlive(); };
    // A retained session is shown again without opening another. This is how reading that went on
    // behind a closed panel gets its panel back.
    if (SpeechSession* retained = backend->retainedFor(controller); retained && ownerAlive()) {
        _showSpeechSession(retained);
        co_return;
    }

    // Claims a new generation for this attempt. If the counter was 4, the attempt holds 5; opening
    // another panel makes it 6, and the attempt no longer matches.
    const int generation = _panelGeneration + 1;
    _panelGeneration = generation;
    auto shown = std::make_shared<bool>(false);
    _isSpeechLoading = true;
    _loadingController = controller;
    Q_EMIT changed();

    // Passed to the backend, which may call it after the sidebar is gone, hence the QPointer.
    // Before the session is shown, any panel change withdraws the wish; afterwards shown keeps it
    // true, so closing the panel does not stop the reading.
    std::function<bool()> stillWanted = [self, ownerAlive, shown, generation] {
        if (!self || self->_closed || !ownerAlive()) {
            return false;
        }
        return *shown || self->_panelGeneration == generation;
    };
    QPointer<SpeechSession> session;
    std::exception_ptr failure;
    try {
        QCoro::Task<SpeechSession*> opening = backend->open(controller, stillWanted);
        SpeechSession* opened = co_await std::move(opening);
        session = opened;
    } catch (...) {
        failure = std::current_exception();
    }
    if (session) {
        // An equal generation also proves that the speech panel is still closed, because opening
        // it would have raised the number. The toggle inside _showSpeechSession therefore opens
        // the panel rather than closing it.
        if (self && self->_panelGeneration == generation && session->authorized()) {
            *shown = true;
            self->_showSpeechSession(session);
        } else {
            // Nobody else in the sidebar holds this unwanted session, so it is closed here instead
            // of being left running.
            QCoro::Task<void> closing = session->close();
            co_await std::move(closing);
        }
    }
    if (failure) {
        // A failure of an attempt the writer has moved away from is dropped silently.
        if (self && !self->_closed && self->_panelGeneration == generation && ownerAlive()) {
            SpeechSession::Backend* current = SpeechSession::backend();
            HUDUtil::showToast(current ? current->safeError(failure) : ErrorZone::describe(failure));
        } else {
            LogUtil::d(QStringLiteral("丢弃过期的朗读打开失败: ") + ErrorZone::describe(failure));
        }
    }
    // The sidebar may have been destroyed during an await, so members are reached only through
    // self from here on. The loading state is reset even when closed, but changed is emitted only
    // while open.
    if (!self) {
        co_return;
    }
    self->_isSpeechLoading = false;
    self->_loadingController = nullptr;
    if (!self->_closed) {
        Q_EMIT self->changed();
    }
}

void RightSidebarLogic::_showSpeechSession(SpeechSession* session) {
    // Set before the toggle, because togglePanel emits changed and listeners may read
    // speechSession() at that moment.
    _speechSession = session;
    QPointer<RightSidebarLogic> self(this);
    QPointer<SpeechSession> guard(session);
    // The comparison keeps a session that has since been replaced from closing its successor. The
    // guard is tested first because two null pointers would also compare equal.
    session->onInvalidated = [self, guard] {
        if (self && guard && self->_speechSession == guard) {
            self->_closeSpeechSession();
        }
    };
    togglePanel(FeaturePanelType::speech);
}

void RightSidebarLogic::closeSpeechPanel() {
    if (_currentPanel == FeaturePanelType::speech) {
        togglePanel(FeaturePanelType::speech);
    } else {
        // There is no panel to close, but raising the generation makes an attempt that is still
        // opening discard its session.
        ++_panelGeneration;
    }
}

void RightSidebarLogic::closeSpeechFor(RichTextEditingController* controller) {
    // Null has to be refused: _loadingController is null while nothing loads, so a null argument
    // would match it and end an unrelated session.
    if (!controller) {
        return;
    }
    const bool shownFor = _speechSession && _speechSession->controller() == controller;
    if (shownFor || _loadingController == controller) {
        _closeSpeechSession();
    }
}

void RightSidebarLogic::_closeSpeechSession() {
    // The member is cleared before the session closes, so an onInvalidated call during the
    // shutdown no longer matches and cannot enter this method again.
    QPointer<SpeechSession> s = _speechSession;
    _speechSession = nullptr;
    closeSpeechPanel();
    closeDetached(s);
}

void RightSidebarLogic::onClose() {
    if (_closed) {
        return;
    }
    // Set first so that later calls to togglePanel and toggleSpeech do nothing. An attempt still
    // waiting in toggleSpeech sees the raised generation and closes its own session.
    _closed = true;
    ++_panelGeneration;
    QPointer<SpeechSession> s = _speechSession;
    _speechSession = nullptr;
    closeDetached(s);
}
