/*
 * Drives the proofreading panel between the sidebar, the active pane and the correction session.
 * Opening attaches the session to the pane's chapter; afterwards each change the session reports
 * goes through _changed, which redraws the marks in the text and then notifies the views. Marks,
 * selection and scrolling all use positions in the session's current list of edits, so
 * _selectedIndex is dropped before that list is altered from here. onInit has to run before
 * session changes arrive, and onClose ends the exchange.
 */
#include "pages/book/logics/text_smart_correction_logic.h"

#include "data/account/account.h"
#include "pages/book/logics/book_menu_logic.h"
#include "pages/book/logics/editor_body_tab_logic.h"
#include "pages/book/logics/editor_body_tab_manager_logic.h"
#include "pages/book/logics/right_sidebar_logic.h"
#include "platform/router/service_locator.h"
#include "utils/error_zone.h"
#include "utils/hud_util.h"
#include "widget/custom_alert_dialog.h"

#include <QPointer>

namespace {
// Compares by value because a caller may hold a copy of a suggestion. Position and wording count
// as well as the id, so a suggestion that has moved since no longer matches.
bool sameSuggestion(const CorrectionEditEntity& a, const CorrectionEditEntity& b) {
    return a.id == b.id && a.start == b.start && a.end == b.end && a.original == b.original &&
           a.replacement == b.replacement;
}
} // namespace

// Returns a reference to one shared slot that start-up assigns. Until then the function is empty,
// so callers test it before the call.
std::function<QCoro::Task<void>()>& TextSmartCorrectionLogic::loginDialog() {
    static std::function<QCoro::Task<void>()> open;
    return open;
}

TextStyle TextSmartCorrectionLogic::annotationStyle() {
    TextStyle s;
    s.backgroundColor = colorWithOpacity(0xFFFF5252, 0.35);
    s.underline = true;
    s.decorationColor = QColor::fromRgba(0xFFFF5252);
    s.decorationStyle = TextDecorationStyle::wavy;
    s.decorationThickness = 1.0;
    return s;
}

TextSmartCorrectionLogic::TextSmartCorrectionLogic(CorrectionSession* session)
    : _session(session ? session : &CorrectionSession::instance()) {}

TextSmartCorrectionLogic::~TextSmartCorrectionLogic() {
    // Disconnecting here keeps the session from running the lambda while the base class is being
    // destroyed.
    disconnect(_sessionConnection);
}

void TextSmartCorrectionLogic::onInit() {
    // A second call finds the live connection and does not connect again, which would run _changed
    // twice for one signal.
    if (_session && !_sessionConnection) {
        _sessionConnection = connect(_session, &CorrectionSession::changed, this, [this] { _changed(); });
    }
}

void TextSmartCorrectionLogic::onClose() {
    if (_closed) {
        return;
    }
    // Set before hide(), so a change signalled while hiding can no longer reach the views.
    _closed = true;
    disconnect(_sessionConnection);
    if (_session) {
        _session->hide();
    }
    _isPanelOpen = false;
}

EditorBodyTabLogic* TextSmartCorrectionLogic::_editor() const {
    auto* manager = ServiceLocator::instance().find<EditorBodyTabManagerLogic>();
    if (!manager || manager->isClosed()) {
        return nullptr;
    }
    return manager->getTabLogic(manager->activePaneId());
}

void TextSmartCorrectionLogic::_update() {
    if (!_closed) {
        Q_EMIT changed();
    }
}

void TextSmartCorrectionLogic::_changed() {
    if (_closed) {
        return;
    }
    // The marks are replaced before the signal, so views that rebuild on changed find the text
    // already up to date.
    _annotations();
    _update();
}

void TextSmartCorrectionLogic::_annotations() {
    EditorBodyTabLogic* tab = _editor();
    if (!tab || tab->isClosed() || !_session) {
        return;
    }
    QList<RichTextAnnotation> list;
    const CorrectionPendingEntity* pending = _session->pending();
    // Marks need an open panel, a result that still fits and a pane showing the chapter that was
    // checked. If one of these fails, the empty list is still passed on below and removes the
    // earlier marks.
    if (_isPanelOpen && _session->resultValid() && pending && tab->currentChapterId() == pending->chapterId) {
        const TextStyle style = annotationStyle();
        const QList<CorrectionEditEntity>& edits = _session->edits();
        list.reserve(edits.size());
        for (int i = 0; i < edits.size(); ++i) {
            RichTextAnnotation a;
            a.type = AnnotationType::correction;
            a.range = {int(edits[i].start), int(edits[i].end)};
            a.style = style;
            // The index is the position in edits and is what _selectedIndex refers to: with three
            // edits the marks carry 0 to 2, and a selection of -1 matches none.
            a.index = i;
            list.append(a);
        }
    }
    tab->contentController().changeCorrectionAnnotations(_selectedIndex, list, _isPanelOpen);
}

// ---- opening and closing ----------------------------------------------------------------

void TextSmartCorrectionLogic::switchTextSmartCorrectionPanel() {
    if (_closed) {
        return;
    }
    if (!Account::instance().isLogin()) {
        CustomAlertDialog alert;
        alert.title = QString::fromUtf8(TextSmartCorrectionText::loginTitle);
        alert.content = QString::fromUtf8(TextSmartCorrectionText::loginMessage);
        alert.cancelText = QStringLiteral("取消");
        alert.confirmText = QString::fromUtf8(TextSmartCorrectionText::loginConfirm);
        alert.onConfirm = [] {
            if (loginDialog()) {
                ErrorZone::spawn(loginDialog()());
            }
        };
        alert.show();
        return;
    }
    if (_isPanelOpen) {
        closeTextSmartCorrectionPanel();
        return;
    }
    auto* manager = ServiceLocator::instance().find<EditorBodyTabManagerLogic>();
    // Proofreading is refused with two or more panes. The test comes after the closing branch, so
    // a split cannot prevent an open panel from being closed.
    if (manager && manager->panes().size() >= 2) {
        HUDUtil::showToast(QString::fromUtf8(BookMenuText::noSplitWithCorrection));
        return;
    }
    openTextSmartCorrectionPanel();
}

void TextSmartCorrectionLogic::openTextSmartCorrectionPanel() {
    EditorBodyTabLogic* tab = _editor();
    if (_closed || !_session || !tab || !tab->currentChapter() || !Account::instance().isLogin()) {
        return;
    }
    auto* sidebar = ServiceLocator::instance().find<RightSidebarLogic>();
    // togglePanel would close the panel if it were already showing, so it is called only when
    // another panel or none is open.
    if (sidebar && sidebar->currentPanel() != FeaturePanelType::smartCorrection) {
        sidebar->togglePanel(FeaturePanelType::smartCorrection);
    }
    _isPanelOpen = true;
    const ChapterEntity& chapter = *tab->currentChapter();
    ErrorZone::spawn(_session->attach(chapter.bookId.value(), chapter.id.value(), tab->contentController().value().committedText()));
    _update();
}

void TextSmartCorrectionLogic::closeTextSmartCorrectionPanel() {
    if (_session) {
        _session->hide();
    }
    // Cleared before _annotations, which then builds an empty list and takes the marks out of the
    // text.
    _isPanelOpen = false;
    _selectedIndex = -1;
    _annotations();
    auto* sidebar = ServiceLocator::instance().find<RightSidebarLogic>();
    // When the sidebar itself calls this to make room for another panel, proofreading is still its
    // current one, so this toggle closes it before the sidebar opens the next.
    if (sidebar && sidebar->currentPanel() == FeaturePanelType::smartCorrection) {
        sidebar->togglePanel(FeaturePanelType::smartCorrection);
    }
    _update();
}

// ---- the panel's buttons ------------------------------------------------------------------

void TextSmartCorrectionLogic::onClickCheckBtn() {
    // Looks up the active pane at the moment of the click, so the check covers the chapter shown
    // now, even if the panel was opened for another.
    EditorBodyTabLogic* tab = _editor();
    if (_closed || !_session || !tab || !tab->currentChapter()) {
        return;
    }
    const ChapterEntity& chapter = *tab->currentChapter();
    ErrorZone::spawn(_session->start(chapter.bookId.value(), chapter.id.value(), tab->contentController().value().committedText()));
}

QCoro::Task<void> TextSmartCorrectionLogic::refreshCorrection() {
    if (_closed || _isRefreshing || !_session || _session->catalogLoading() || _session->balanceLoading()) {
        co_return;
    }
    QPointer<TextSmartCorrectionLogic> self(this);
    QPointer<CorrectionSession> session = _session;
    _isRefreshing = true;
    _update();
    std::exception_ptr failure;
    try {
        // QCoro tasks start when they are created, so catalog, balance and, with a pending check,
        // its refresh run side by side; the awaits below only collect them.
        QCoro::Task<void> catalog = session->refreshCatalog(false);
        QCoro::Task<void> balance = session->refreshBalance();
        std::optional<QCoro::Task<void>> task;
        if (session->pending()) {
            task.emplace(session->refresh(false));
        }
        co_await catalog;
        co_await balance;
        if (task) {
            co_await *task;
        }
    } catch (...) {
        // The failure is held back so that _isRefreshing is cleared first; otherwise the guard at
        // the top would refuse later refreshes. It is then rethrown to the caller.
        failure = std::current_exception();
    }
    if (self) {
        self->_isRefreshing = false;
        self->_update();
    }
    if (failure) {
        std::rethrow_exception(failure);
    }
}

void TextSmartCorrectionLogic::_apply(const std::optional<CorrectionEditEntity>& edit) {
    QPointer<EditorBodyTabLogic> tab = _editor();
    if (_closed || !_session || !tab || !tab->currentChapter()) {
        return;
    }
    const QString chapterId = tab->currentChapter()->id.value();
    // The composition has to go before the text is captured, or unfinished input would become part
    // of the text the correction is based on.
    tab->dropComposition();
    const QString captured = tab->contentController().text();
    _selectedIndex = -1;
    _session->apply(
        chapterId,
        [tab, chapterId, captured](const QString& corrected) {
            if (!tab) {
                throw std::runtime_error(EditorBodyTabText::correctionStale);
            }
            tab->applyCorrectionText(chapterId, captured, corrected);
        },
        edit, captured);
}

void TextSmartCorrectionLogic::replaceAll() {
    _apply(std::nullopt);
}

void TextSmartCorrectionLogic::ignore(const CorrectionEditEntity& edit) {
    if (!_session) {
        return;
    }
    // Removing a suggestion shifts those behind it, so an old index could point at a different
    // one.
    _selectedIndex = -1;
    _session->ignore(edit);
}

// Searches the current list instead of trusting an earlier position: after the first of three
// edits is ignored, the former index 2 is found at 1. Returns -1 when the suggestion is gone.
int TextSmartCorrectionLogic::_indexOf(const CorrectionEditEntity& edit) const {
    const QList<CorrectionEditEntity>& edits = _session->edits();
    for (int i = 0; i < edits.size(); ++i) {
        if (sameSuggestion(edits[i], edit)) {
            return i;
        }
    }
    return -1;
}

void TextSmartCorrectionLogic::scroll(const CorrectionEditEntity& edit) {
    if (_closed || !_session || !_session->resultValid()) {
        return;
    }
    const int index = _indexOf(edit);
    if (index < 0) {
        return;
    }
    _selectedIndex = index;
    _annotations();
    if (EditorBodyTabLogic* tab = _editor()) {
        const TextRange range{int(edit.start), int(edit.end)};
        // The second argument is false for an empty range: a suggestion from 12 to 12 passes
        // false, one from 12 to 15 passes true.
        tab->scrollToTextRange(range, range.end > range.start);
    }
    _update();
}

QList<CorrectionEditEntity> TextSmartCorrectionLogic::correctedFragmentList() const {
    // Uses the same validity test as _annotations, so the panel lists nothing once the marks no
    // longer fit the text.
    if (!_session || !_session->resultValid()) {
        return {};
    }
    return _session->edits();
}

void TextSmartCorrectionLogic::adjustCorrectedFragmentPositions(const QString& oldText, const QString& newText,
                                                                const std::optional<QString>& chapterId) {
    // A pane without a chapter has nothing to match against the session, so its text changes are
    // dropped.
    if (chapterId && _session) {
        _session->textChanged(*chapterId, oldText, newText);
    }
}
