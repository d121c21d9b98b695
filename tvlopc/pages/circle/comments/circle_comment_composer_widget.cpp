/*
 * Draws the comment input with its reply line, tools, counter, send button and panels, and keeps
 * it in step with a composer that holds the draft. Text and selection run both ways between the
 * input and the composer's text controller, with a flag that stops one direction from setting off
 * the other. Changes of the composer, the account or the login state end in a rebuild, which
 * replaces the light parts and keeps the input and an open panel. Using a tool first goes through
 * an access check that can open the login dialog, and the state is checked again after each wait.
 */
#include "pages/circle/comments/circle_comment_composer_widget.h"

#include "data/account/account.h"
#include "event/events.h"
#include "pages/circle/comments/circle_comment_panels.h"
#include "pages/circle/widgets/circle_small_views.h"
#include "pages/circle/widgets/circle_style.h"
#include "pages/main/login_dialog.h"
#include "utils/error_zone.h"
#include "utils/theme_util.h"
#include "widget/flow_layout.h"
#include "widget/text_line_height.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QFocusEvent>
#include <QHBoxLayout>
#include <QInputMethodEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QTextBlock>
#include <QVBoxLayout>
#include <algorithm>

namespace {

// One counter for the whole process, returned by reference so that the constructor can take a
// number and raise it in one step: the first access gets 0, the next 1.
int& accessCounter() {
    static int counter = 0;
    return counter;
}

// The rounded box of the input in the page background colour.
class ComposerInputBox : public QWidget {
public:
    using QWidget::QWidget;

protected:
    // The colour is read at each paint, so a repaint is enough to pick up another theme.
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        path.addRoundedRect(QRectF(rect()), 8, 8);
        p.fillPath(path, ThemeUtil::pageBgColor());
    }
};

// The parameters are taken by value because the coroutine outlives the call that starts it, and
// its frame must own the tag and the callback while the dialog is up.
QCoro::Task<void> watchLoginDialog(QPointer<CircleCommentAccess> access, QString tag, bool* open,
                                   std::function<void()> closed) {
    QCoro::Task<void> showing = LoginDialog::show(tag);
    co_await std::move(showing);
    // open is a bare pointer to a member of access, so it may be written only while access still
    // exists. If the object died during the wait, both the flag and the callback are left alone.
    if (access) {
        *open = false;
        closed();
    }
}

} // namespace

// ---- CircleCommentAccess

CircleCommentAccess::CircleCommentAccess(std::function<bool()> canUseTools, QObject* parent)
    : QObject(parent), _canUseTools(std::move(canUseTools)), _sequence(accessCounter()++) {
    // Each of these events can change what the tools may do, so each ends in changed(). Two of
    // them also switch _tokenInvalid: an invalid token sets it, and it stays set until a session
    // is ready again. The other events leave the flag as it is.
    auto notifyOn = [this](const auto&) { notify(); };
    _subscriptions.push_back(eventBus().on<UserInfoUpdatedEvent>(notifyOn));
    _subscriptions.push_back(eventBus().on<AccountSessionReadyEvent>([this](const AccountSessionReadyEvent&) {
        _tokenInvalid = false;
        notify();
    }));
    _subscriptions.push_back(eventBus().on<LogoutSuccessEvent>(notifyOn));
    _subscriptions.push_back(eventBus().on<AccountSessionChangedEvent>(notifyOn));
    _subscriptions.push_back(eventBus().on<TokenInvalidEvent>([this](const TokenInvalidEvent&) {
        _tokenInvalid = true;
        notify();
    }));
    // Coming back to the application counts as a possible change as well. The cast fails in a
    // process without a GUI application object, and the connection is then left out.
    if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        connect(app, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
            if (state == Qt::ApplicationActive) {
                notify();
            }
        });
    }
}

CircleCommentAccess::~CircleCommentAccess() {
    dispose();
}

// Once disposed the object stays silent, even if a login dialog started earlier closes later.
void CircleCommentAccess::notify() {
    if (!_disposed) {
        Q_EMIT changed();
    }
}

// Answers at once whether the tools can be used now, and never waits for a login. Without a login
// it starts the dialog and still returns false, so the user has to press the tool again
// afterwards. A signed-in user whose tools are unusable, or whose token is invalid, gets false and
// no dialog.
bool CircleCommentAccess::request(const std::function<bool()>& current) {
    if (_disposed || _requestRunning || _loginDialogOpen || !current()) {
        return false;
    }
    // Covers the two callbacks below: a request made from inside one of them is refused by the
    // test above instead of nesting.
    _requestRunning = true;
    const bool usable = _canUseTools ? _canUseTools() : false;
    bool answer = false;
    // current() is asked a second time because _canUseTools() ran in between and may have changed
    // the state it looks at.
    if (!_tokenInvalid && current() && usable) {
        answer = true;
    } else if (!Account::instance().isLogin()) {
        // Set before the task starts, so that a dialog that finishes at once clears the flag after
        // it was set and not before. While it is set, further requests return false and no second
        // dialog opens.
        _loginDialogOpen = true;
        QPointer<CircleCommentAccess> self(this);
        ErrorZone::spawn(watchLoginDialog(self, loginTag(), &_loginDialogOpen, [self] {
            if (self) {
                self->notify();
            }
        }));
    }
    _requestRunning = false;
    return answer;
}

// May be called more than once: the composer view calls it early and the destructor calls it
// again, when the first test ends it.
void CircleCommentAccess::dispose() {
    if (_disposed) {
        return;
    }
    _disposed = true;
    _subscriptions.clear();
    disconnect(QCoreApplication::instance(), nullptr, this, nullptr);
}

// ---- The input

CircleCommentMentionHighlighter::CircleCommentMentionHighlighter(CircleCommentTextController* controller,
                                                                 QTextDocument* document)
    : QSyntaxHighlighter(document), _controller(controller) {}

// A full rehighlight is costly, so it runs when composing starts or ends and not for every input
// method event in between.
void CircleCommentMentionHighlighter::setComposing(bool composing) {
    if (_composing != composing) {
        _composing = composing;
        rehighlight();
    }
}

// Mentions are given in document positions with an exclusive end, while setFormat() counts from
// the start of the block, so each range is cut to the block and shifted. With a block at 10 to 30
// and a mention at 8 to 14, from is 10 and to is 14, which colours 4 characters from offset 0.
// While text is being composed nothing is coloured.
void CircleCommentMentionHighlighter::highlightBlock(const QString& text) {
    if (_composing || !_controller) {
        return;
    }
    const int begin = currentBlock().position();
    const int end = begin + int(text.size());
    QTextCharFormat mention;
    mention.setForeground(CircleStyle::accentColor());
    for (const CircleCommentMentionRange& range : _controller->mentions()) {
        const int from = std::max(range.start, begin);
        const int to = std::min(range.end, end);
        if (from < to) {
            setFormat(from - begin, to - from, mention);
        }
    }
}

CircleCommentInput::CircleCommentInput(QWidget* parent) : QTextEdit(parent) {
    // Pasted text comes in without its formatting, which fits a controller that is given plain
    // text.
    setAcceptRichText(false);
    setObjectName(QStringLiteral("commentInput"));
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setTabChangesFocus(true);
    viewport()->setAutoFillBackground(false);
    setAutoFillBackground(false);
    QFont f = font();
    f.setPixelSize(14); // 13.5 rounds up in pixels
    setFont(f);
    TextLineHeight::keep(this, lineHeightPercent);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // The value goes to the controller first, then the height follows the new text.
    connect(this, &QTextEdit::textChanged, this, [this] {
        pushToController();
        fitLines();
    });
    fitLines();
    // Moving the caret changes no text, but the controller's value holds the selection too, so it
    // has to be pushed as well.
    connect(this, &QTextEdit::cursorPositionChanged, this, [this] { pushToController(); });
}

// Counts lines as laid out, so a wrapped paragraph counts several times. A block without a layout,
// or with one that has no lines yet, counts as one. Blocks of 1 and 5 lines make 6, which the
// clamp cuts to 4; an empty document gives 1.
QSize CircleCommentInput::sizeHint() const {
    int lines = 0;
    for (QTextBlock b = document()->begin(); b.isValid(); b = b.next()) {
        lines += std::max(1, b.layout() ? b.layout()->lineCount() : 1);
    }
    lines = std::clamp(lines, 1, 4);
    const int margins = contentsMargins().top() + contentsMargins().bottom() + 2 * int(document()->documentMargin());
    return {200, lines * TextLineHeight::lineHeight(this, lineHeightPercent) + margins + 8};
}

// The width may shrink to 80, but the height is that of sizeHint(), so a tight layout does not cut
// lines off.
QSize CircleCommentInput::minimumSizeHint() const {
    return {80, sizeHint().height()};
}

// Repeats the count of sizeHint() without the clamp, because the clamped number could not tell
// four lines from five.
void CircleCommentInput::fitLines() {
    int lines = 0;
    for (QTextBlock b = document()->begin(); b.isValid(); b = b.next()) {
        lines += std::max(1, b.layout() ? b.layout()->lineCount() : 1);
    }
    // Up to four lines show whole; beyond them the input scrolls.
    setVerticalScrollBarPolicy(lines > 4 ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
    setFixedHeight(sizeHint().height());
}

// Ties the input to another controller, or to none. The controller is not owned here. With null
// the input keeps its text but no longer passes anything on.
void CircleCommentInput::bind(CircleCommentTextController* controller) {
    if (_controller) {
        disconnect(_controller, nullptr, this, nullptr);
    }
    // The old highlighter has to go before a new one is made, otherwise two would format the same
    // document, one of them with the mentions of the old controller.
    delete _highlighter;
    _highlighter = nullptr;
    _controller = controller;
    if (!controller) {
        return;
    }
    _highlighter = new CircleCommentMentionHighlighter(controller, document());
    connect(controller, &CircleCommentTextController::changed, this, [this] { pullFromController(); });
    // The controller wins on binding: its text and selection replace what the input showed before.
    pullFromController();
}

void CircleCommentInput::pushToController() {
    // While a pull is writing into the widget, its signals arrive here and must not travel back as
    // if the user had typed.
    if (_syncing || !_controller) {
        return;
    }
    const QTextCursor cursor = textCursor();
    CircleCommentTextValue value;
    value.text = toPlainText();
    value.selectionStart = cursor.selectionStart();
    value.selectionEnd = cursor.selectionEnd();
    // The text being composed is not part of the document, so its range is given as if it began at
    // the caret: with the caret at 5 and 3 characters in composition, the range is 5 to 8. Outside
    // composition both fields keep their defaults.
    if (_composing) {
        const QString preedit = cursor.block().layout() ? cursor.block().layout()->preeditAreaText() : QString();
        value.composingStart = cursor.position();
        value.composingEnd = cursor.position() + int(preedit.size());
    }
    // One keystroke can raise both the text and the cursor signal; the second finds an equal value
    // and stops here.
    if (value == _controller->value()) {
        return;
    }
    _syncing = true;
    _controller->setValue(value);
    _syncing = false;
    // The colours come from the controller's mention ranges, so they are drawn again once it has
    // taken the new value.
    if (_highlighter) {
        _highlighter->rehighlight();
    }
}

void CircleCommentInput::pullFromController() {
    if (_syncing || !_controller) {
        return;
    }
    // Must be set before the widget is touched. setPlainText() moves the caret to the start and
    // raises signals, and a push at that moment would overwrite the very selection that is read
    // below.
    _syncing = true;
    const CircleCommentTextValue& value = _controller->value();
    // Text that already matches is left alone, because setPlainText() would also throw away the
    // undo history and the caret.
    if (toPlainText() != value.text) {
        setPlainText(value.text);
    }
    QTextCursor cursor = textCursor();
    const int length = int(value.text.size());
    // Positions are held inside the text, and a negative one means the end. For 10 characters, a
    // selection of 4 to 20 becomes 4 to 10. A negative start falls back on the position, which
    // gives a bare caret.
    const int position = value.selectionEnd >= 0 ? std::min(value.selectionEnd, length) : length;
    const int anchor = value.selectionStart >= 0 ? std::min(value.selectionStart, length) : position;
    if (cursor.anchor() != anchor || cursor.position() != position) {
        cursor.setPosition(anchor);
        cursor.setPosition(position, QTextCursor::KeepAnchor);
        setTextCursor(cursor);
    }
    _syncing = false;
    if (_highlighter) {
        _highlighter->rehighlight();
    }
    fitLines();
}

void CircleCommentInput::inputMethodEvent(QInputMethodEvent* event) {
    // Set before the base class handles the event, since committing text raises textChanged, and
    // the push that follows reads this flag. An event that commits has an empty preedit string, so
    // composing is already over by then.
    _composing = !event->preeditString().isEmpty();
    if (_highlighter) {
        _highlighter->setComposing(_composing);
    }
    QTextEdit::inputMethodEvent(event);
    // A change of the preedit string alone puts nothing into the document, so the push is made by
    // hand.
    pushToController();
}

void CircleCommentInput::focusInEvent(QFocusEvent* event) {
    QTextEdit::focusInEvent(event);
    Q_EMIT focused();
}

void CircleCommentInput::contextMenuEvent(QContextMenuEvent* event) {
    QTextEdit::contextMenuEvent(event);
}

// ---- The composer view

CircleCommentComposerWidget::CircleCommentComposerWidget(CircleCommentComposer* composer, qint64 postId,
                                                         std::optional<QString> replyToName,
                                                         std::function<void()> onSubmit,
                                                         std::function<void()> onCancelReply, QWidget* parent)
    : QWidget(parent), _composer(composer), _postId(postId), _replyToName(std::move(replyToName)),
      _onSubmit(std::move(onSubmit)), _onCancelReply(std::move(onCancelReply)) {
    setObjectName(QStringLiteral("commentComposer"));
    // Remembered so that _accessChanged() can tell a change of account from the other notices.
    _accountGeneration = Account::instance().sessionGeneration();
    QPointer<CircleCommentComposerWidget> self(this);
    _access = new CircleCommentAccess(
        [self] { return self && self->_composer && self->_composer->canUseTools(); }, this);
    connect(_access, &CircleCommentAccess::changed, this, [this] { _accessChanged(); });

    _column = new QVBoxLayout(this);
    _column->setContentsMargins(0, 0, 0, 0);
    _column->setSpacing(8);
    _inputBox = new ComposerInputBox(this);
    _inputBox->setObjectName(QStringLiteral("commentInputBox"));
    auto* boxLayout = new QVBoxLayout(_inputBox);
    boxLayout->setContentsMargins(8, 4, 8, 4);
    _input = new CircleCommentInput(_inputBox);
    boxLayout->addWidget(_input);
    connect(_input, &CircleCommentInput::focused, this, [this] { _focusChanged(); });
    _column->addWidget(_inputBox);
    _note = circleLabel(QStringLiteral("发送结果尚未确认，请重试确认结果。原内容已保留。"), 12,
                        CircleStyle::orangeAccent(), QFont::Normal, this);
    _note->setObjectName(QStringLiteral("commentUnknownNote"));
    _note->setWordWrap(true);
    _note->hide();
    _column->addWidget(_note);
    _divider = new QWidget(this);
    _divider->setObjectName(QStringLiteral("commentPanelDivider"));
    _divider->setFixedHeight(1);
    _divider->setAutoFillBackground(true);
    _divider->hide();
    _column->addWidget(_divider);
    // The input has to be bound before the first rebuild(). The configuration is loaded last, when
    // the view already listens and can show the tools as they arrive.
    listen();
    rebuild();
    if (_composer) {
        ErrorZone::spawn(_composer->loadConfig());
    }
}

CircleCommentComposerWidget::~CircleCommentComposerWidget() {
    // The composer belongs to someone else and may outlive this view, while _access is a child
    // that would go only in the base destructor, after the members here. Both are silenced now, so
    // that neither calls into a half-destroyed widget.
    disconnect(_composerConnection);
    if (_access) {
        _access->dispose();
    }
}

void CircleCommentComposerWidget::listen() {
    disconnect(_composerConnection);
    _input->bind(_composer ? _composer->textController() : nullptr);
    if (_composer) {
        // Taking the current revision here keeps the first change notice from being mistaken for a
        // new draft.
        _draftRevision = _composer->draftRevision();
        _composerConnection =
            connect(_composer, &CircleCommentComposer::changed, this, [this] { _composerChanged(); });
    }
}

void CircleCommentComposerWidget::setComposer(CircleCommentComposer* composer) {
    if (composer == _composer) {
        return;
    }
    // Replaced before setPanel(), whose rebuild already works on the new composer. Closing the
    // panel also removes a view that was built for the old one, such as the attachments panel.
    _composer = composer;
    setPanel(Panel::none);
    _input->clearFocus();
    listen();
    rebuild();
    if (_composer) {
        ErrorZone::spawn(_composer->loadConfig());
    }
}

void CircleCommentComposerWidget::setReplyToName(std::optional<QString> name) {
    if (name != _replyToName) {
        _replyToName = std::move(name);
        rebuild();
    }
}

// _panel is what the user chose, and this tells whether it may be seen now. While the composer is
// locked a chosen panel is hidden but not forgotten, and a later rebuild brings it back unless the
// draft changed or the tools were lost in between.
bool CircleCommentComposerWidget::panelShown() const {
    return _composer && _panel != Panel::none && _composer->richCommentsEnabled() && !_composer->locked() &&
           _composer->canUseTools();
}

void CircleCommentComposerWidget::setPanel(Panel panel) {
    if (_panel != panel) {
        _panel = panel;
        rebuild();
    }
}

// Resolves to true if the tools may be used on the draft that was there at the call. The composer
// and its revision are noted first, so another composer, a new draft, a lock or disabled rich
// comments turns the answer into false.
QCoro::Task<bool> CircleCommentComposerWidget::_requestToolAccess() {
    QPointer<CircleCommentComposerWidget> self(this);
    QPointer<CircleCommentComposer> draft = _composer;
    const int revision = draft ? draft->draftRevision() : -1;
    const std::function<bool()> current = [self, draft, revision] {
        return self && draft && self->_composer == draft && draft->draftRevision() == revision && !draft->locked() &&
               draft->richCommentsEnabled();
    };
    if (!current()) {
        co_return false;
    }
    if (!draft->canUseTools()) {
        _input->clearFocus();
    }
    const bool granted = _access->request(current);
    // A yes from the access object is not enough: the checks before it may have changed the state,
    // so both conditions are tested again at the end.
    co_return granted && current() && draft->canUseTools();
}

QCoro::Task<void> CircleCommentComposerWidget::_toggle(Panel panel) {
    if (!_composer || _composer->locked()) {
        co_return;
    }
    // Pressing the tool of the open panel closes it and returns to typing, without an access
    // check.
    if (panel == _panel) {
        setPanel(Panel::none);
        _input->setFocus(Qt::OtherFocusReason);
        co_return;
    }
    QPointer<CircleCommentComposerWidget> self(this);
    QCoro::Task<bool> checking = _requestToolAccess();
    const bool granted = co_await std::move(checking);
    // The view may have been destroyed during the wait, so self is tested before any member is
    // touched.
    if (!granted || !self) {
        co_return;
    }
    // Focus must leave the input before the panel opens. The panel closes when the input gains
    // focus, and an input that had kept it would raise no such event on the next click.
    if (QWidget* focused = QApplication::focusWidget(); focused && isAncestorOf(focused)) {
        focused->clearFocus();
    }
    setPanel(panel);
}

// The emoji is taken by value, because the panel's reference may be gone when the wait ends. The
// panel stays open, so several can be inserted in a row.
QCoro::Task<void> CircleCommentComposerWidget::_selectEmoji(CircleCommentEmoji emoji) {
    QPointer<CircleCommentComposerWidget> self(this);
    QCoro::Task<bool> checking = _requestToolAccess();
    const bool granted = co_await std::move(checking);
    if (granted && self && self->_composer) {
        self->_composer->insertEmoji(emoji);
    }
}

QCoro::Task<void> CircleCommentComposerWidget::_selectFriend(CircleAuthorEntity author) {
    QPointer<CircleCommentComposerWidget> self(this);
    QCoro::Task<bool> checking = _requestToolAccess();
    const bool granted = co_await std::move(checking);
    // A mention that the composer refuses changes nothing here: the panel stays open and the focus
    // stays where it is.
    if (granted && self && self->_composer && self->_composer->mention(author)) {
        self->setPanel(Panel::none);
        self->_input->setFocus(Qt::OtherFocusReason);
    }
}

void CircleCommentComposerWidget::_submit() {
    if (_onSubmit) {
        // Called through a copy, so that the function object survives even if the call destroys
        // this view.
        const auto submit = _onSubmit;
        submit();
    }
}

void CircleCommentComposerWidget::_focusChanged() {
    if (_input->hasFocus() && _panel != Panel::none) {
        setPanel(Panel::none);
    }
}

void CircleCommentComposerWidget::_composerChanged() {
    const bool newDraft = _composer && _composer->draftRevision() != _draftRevision;
    // A new draft closes the panel, and so does losing the tools while one is chosen. A lock by
    // itself is not tested here, which is why the choice outlasts it.
    if (newDraft || (_composer && !_composer->canUseTools() && _panel != Panel::none)) {
        _draftRevision = _composer->draftRevision();
        if (newDraft) {
            _input->clearFocus();
        }
        // Assigned directly and not through setPanel(), which would add a rebuild of its own
        // before the one below.
        _panel = Panel::none;
    }
    rebuild();
}

void CircleCommentComposerWidget::_accessChanged() {
    const int generation = Account::instance().sessionGeneration();
    if (generation != _accountGeneration) {
        // Stored before reset(), so that a notice raised during the reset finds the generation
        // already known and does not reset again. A draft is not carried over to another account.
        _accountGeneration = generation;
        if (_composer) {
            _composer->reset();
        }
    }
    if (_composer) {
        // Done even when the account is the same, because the answer of canUseTools() may have
        // changed without any change to the draft.
        _composer->notifyChanged();
    }
}

QWidget* CircleCommentComposerWidget::toolbar() {
    // Two groups, the tools and the counter with the send button, that wrap on narrow widths.
    auto* bar = new QWidget(this);
    bar->setObjectName(QStringLiteral("commentToolbar"));
    auto* groups = new FlowLayout(bar, 12, 8);
    groups->setAlignment(Qt::AlignJustify);
    auto* tools = new QWidget(bar);
    tools->setObjectName(QStringLiteral("commentTools"));
    auto* row = new QHBoxLayout(tools);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(4);
    groups->addWidget(tools);
    QPointer<CircleCommentComposerWidget> self(this);
    const bool locked = !_composer || _composer->locked();
    // The lock is captured as it is now, which is enough because every rebuild makes a new
    // toolbar. When locked, the tool gets an empty callback.
    auto toggleTo = [self, locked](Panel panel) -> std::function<void()> {
        if (locked) {
            return {};
        }
        return [self, panel] {
            if (self) {
                ErrorZone::spawn(self->_toggle(panel));
            }
        };
    };
    if (_composer && _composer->richCommentsEnabled()) {
        const bool emojiOpen = _panel == Panel::emoji;
        auto* emoji = new CircleCommentAction(
            emojiOpen ? QStringLiteral("键盘") : QStringLiteral("表情"),
            QStringLiteral("assets/svgs/comment_") + (emojiOpen ? QStringLiteral("keyboard") : QStringLiteral("emotion")) +
                QStringLiteral(".svg"),
            toggleTo(Panel::emoji), emojiOpen, false, tools);
        emoji->setObjectName(QStringLiteral("toolEmoji"));
        row->addWidget(emoji);
        auto* images = new CircleCommentAction(QStringLiteral("图片"), QStringLiteral("assets/svgs/comment_image.svg"),
                                               toggleTo(Panel::images), _panel == Panel::images, false, tools);
        images->setObjectName(QStringLiteral("toolImages"));
        row->addWidget(images);
        auto* friends = new CircleCommentAction(QStringLiteral("@好友"),
                                                QStringLiteral("assets/svgs/comment_mention.svg"),
                                                toggleTo(Panel::friends), _panel == Panel::friends, false, tools);
        friends->setObjectName(QStringLiteral("toolFriends"));
        row->addWidget(friends);
    } else {
        // Without rich comments a single text action takes the place of the three tools. It can
        // start loading the configuration again, and has no callback while a load is running.
        const bool loading = _composer && _composer->configLoading();
        QPointer<CircleCommentComposer> draft = _composer;
        auto* load = new CircleCommentAction(loading ? QStringLiteral("加载工具中") : QStringLiteral("加载评论工具"),
                                             std::nullopt,
                                             loading ? std::function<void()>()
                                                     : std::function<void()>([draft] {
                                                           if (draft)
                                                               ErrorZone::spawn(draft->loadConfig());
                                                       }),
                                             false, true, tools);
        load->setObjectName(QStringLiteral("toolLoadConfig"));
        row->addWidget(load);
    }
    auto* sending = new QWidget(bar);
    sending->setObjectName(QStringLiteral("commentSending"));
    auto* sendRow = new QHBoxLayout(sending);
    sendRow->setContentsMargins(0, 0, 0, 0);
    sendRow->setSpacing(4);
    groups->addWidget(sending);
    // The counter does not stop at the limit: a longer text shows its true length, in the title
    // colour instead of the muted one.
    const int length = _composer ? _composer->contentLength() : 0;
    QLabel* counter = circleLabel(QStringLiteral("%1/%2").arg(length).arg(CircleCommentComposer::maxLength), 12,
                                  length > CircleCommentComposer::maxLength ? ThemeUtil::titleColor()
                                                                            : CircleStyle::mutedTextColor(),
                                  QFont::Normal, sending);
    counter->setObjectName(QStringLiteral("commentCounter"));
    sendRow->addWidget(counter);
    QString sendLabel = QStringLiteral("发送");
    // Submitting is tested first, so a repeated attempt after an unknown result reads as sending
    // while it runs.
    if (_composer && _composer->submitting()) {
        sendLabel = QStringLiteral("发送中");
    } else if (_composer && _composer->resultUnknown()) {
        sendLabel = QStringLiteral("重试发送");
    }
    auto* send = new CircleCommentAction(sendLabel, std::nullopt,
                                         _composer && _composer->canSend() ? std::function<void()>([self] {
                                             if (self)
                                                 self->_submit();
                                         })
                                                                           : std::function<void()>(),
                                         true, true, sending);
    send->setObjectName(QStringLiteral("commentSend"));
    sendRow->addWidget(send);
    return bar;
}

// Brings every part in line with the composer and the fields here. The input box, note and divider
// are kept, the reply line and the toolbar are made anew, and a panel is replaced when its kind
// changes.
void CircleCommentComposerWidget::rebuild() {
    const bool locked = !_composer || _composer->locked();
    // The reply line.
    if (_replyRow) {
        _column->removeWidget(_replyRow);
        _replyRow->hide();
        // Deleted later and not at once, because a rebuild can start from a click on a button
        // inside the very row that is being replaced. The same holds for the toolbar and the panel
        // below.
        _replyRow->deleteLater();
        _replyRow = nullptr;
    }
    if (_replyToName) {
        auto* row = new QWidget(this);
        row->setObjectName(QStringLiteral("commentReplyLine"));
        auto* h = new QHBoxLayout(row);
        h->setContentsMargins(0, 0, 0, 0);
        h->setSpacing(6);
        auto* name = new CircleElidedText(QStringLiteral("回复 @") + *_replyToName, 12.5, QFont::Normal,
                                          CircleStyle::secondaryTextColor(), 1, row);
        name->setObjectName(QStringLiteral("commentReplyTo"));
        h->addWidget(name, 1);
        QPointer<CircleCommentComposerWidget> self(this);
        auto* cancel = new CircleCommentAction(QStringLiteral("取消回复"), std::nullopt,
                                               locked ? std::function<void()>() : std::function<void()>([self] {
                                                   if (self && self->_onCancelReply) {
                                                       const auto cancelReply = self->_onCancelReply;
                                                       cancelReply();
                                                   }
                                               }),
                                               false, true, row);
        cancel->setObjectName(QStringLiteral("commentCancelReply"));
        h->addWidget(cancel);
        _column->insertWidget(0, row);
        row->show();
        _replyRow = row;
    }
    // The input.
    _input->setReadOnly(locked);
    _input->setPlaceholderText(_replyToName ? QStringLiteral("写下你的回复") : QStringLiteral("写下你的评论"));
    QPalette palette = _input->palette();
    palette.setColor(QPalette::Text, ThemeUtil::titleColor());
    palette.setColor(QPalette::PlaceholderText, ThemeUtil::placeholderColor());
    _input->setPalette(palette);
    // The toolbar.
    QWidget* bar = toolbar();
    if (_toolbar) {
        // replaceWidget() hands back the old layout item, which the caller owns. This deletes that
        // item; the widget itself is dealt with in the next two lines.
        delete _column->replaceWidget(_toolbar, bar);
        _toolbar->hide();
        _toolbar->deleteLater();
    } else {
        // The toolbar goes right below the input box: at index 1 without a reply line, at 2 with
        // one. Later rebuilds swap it in place, so the position is worked out once.
        _column->insertWidget(_column->indexOf(_inputBox) + 1, bar);
    }
    bar->show();
    _toolbar = bar;
    _note->setVisible(_composer && _composer->resultUnknown());
    // The open panel; the emoji and friends panels keep their own state while they stay open.
    const Panel wanted = panelShown() ? _panel : Panel::none;
    // The view goes when another kind is wanted or none may be shown. If the kind is the same it
    // stays, so inserting an emoji does not close or reset the emoji panel.
    if (wanted != _shownPanel && _panelView) {
        _column->removeWidget(_panelView);
        _panelView->hide();
        _panelView->deleteLater();
        _panelView = nullptr;
    }
    if (wanted != Panel::none && !_panelView) {
        QPointer<CircleCommentComposerWidget> self(this);
        QWidget* view = nullptr;
        if (wanted == Panel::emoji) {
            // The panel is given the packs known at this moment and is not updated by later
            // rebuilds while it stays open.
            view = new CircleCommentEmojiPanel(
                _composer->emojiPacks(),
                [self](const CircleCommentEmoji& emoji) {
                    if (self)
                        ErrorZone::spawn(self->_selectEmoji(emoji));
                },
                this);
        } else if (wanted == Panel::images) {
            view = new CircleCommentAttachmentsPanel(_composer, _postId, this);
        } else {
            view = new CircleCommentFriendsPanel(
                [self](const CircleAuthorEntity& author) {
                    if (self)
                        ErrorZone::spawn(self->_selectFriend(author));
                },
                this);
        }
        _column->addWidget(view);
        view->show();
        _panelView = view;
    } else if (wanted == Panel::images && _panelView) {
        // The cast holds because a view that is still here has the kind in _shownPanel, which
        // equals wanted at this point. This panel shows the composer's images, so it is refreshed
        // on each rebuild.
        static_cast<CircleCommentAttachmentsPanel*>(_panelView.data())->refresh();
    }
    // Records what is on screen, as opposed to _panel, so that the next rebuild can tell whether
    // the view has to change.
    _shownPanel = wanted;
    _divider->setVisible(wanted != Panel::none);
    QPalette dividerPalette = _divider->palette();
    dividerPalette.setColor(QPalette::Window, CircleStyle::borderColor());
    _divider->setPalette(dividerPalette);
    updateGeometry();
}
