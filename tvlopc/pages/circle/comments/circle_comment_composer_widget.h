#pragma once
// The comment composer at the bottom of a post detail: the reply line, the input bound to the
// draft's text controller (mentions coloured, kept across every edit), the tools (emoji,
// images, mentions) or the offer to load them, the counter and the send button, and the open
// tool panel. The host keeps the draft and disposes it; this view never does.
#include "event/event_bus.h"
#include "services/community/circle_comment_composer.h"

#include <QTextEdit>
#include <QPointer>
#include <QSyntaxHighlighter>
#include <QWidget>
#include <functional>
#include <optional>
#include <vector>

class CircleCommentAction;
class QLabel;
class QVBoxLayout;
class QHBoxLayout;

// Watches what decides whether the comment tools may be used (sign-in, session, token, the
// application's return to the foreground) and opens the sign-in dialog when a tool is used
// signed out.
class CircleCommentAccess : public QObject {
    Q_OBJECT
public:
    explicit CircleCommentAccess(std::function<bool()> canUseTools, QObject* parent = nullptr);
    ~CircleCommentAccess() override;

    int sequence() const { return _sequence; }
    QString loginTag() const { return QStringLiteral("circle-comment-login-%1").arg(_sequence); }
    bool loginDialogOpen() const { return _loginDialogOpen; }
    // True when the tools may act now; signed out, opens the sign-in dialog and answers false.
    bool request(const std::function<bool()>& current);
    void dispose();

Q_SIGNALS:
    void changed();

private:
    void notify();

    std::function<bool()> _canUseTools;
    int _sequence;
    bool _tokenInvalid = false;
    bool _disposed = false;
    bool _requestRunning = false;
    bool _loginDialogOpen = false;
    std::vector<EventSubscription> _subscriptions;
};

// Colours the draft's mentions, except while an input method is composing.
class CircleCommentMentionHighlighter : public QSyntaxHighlighter {
    Q_OBJECT
public:
    CircleCommentMentionHighlighter(CircleCommentTextController* controller, QTextDocument* document);
    void setComposing(bool composing);

protected:
    void highlightBlock(const QString& text) override;

private:
    QPointer<CircleCommentTextController> _controller;
    bool _composing = false;
};

// The input: its text and selection go to the controller on every change, the controller's
// programmatic changes come back.
class CircleCommentInput : public QTextEdit {
    Q_OBJECT
public:
    // Plain text at a line height of 1.4.
    static constexpr qreal lineHeightPercent = 140;

    explicit CircleCommentInput(QWidget* parent = nullptr);
    void bind(CircleCommentTextController* controller);
    CircleCommentMentionHighlighter* highlighter() const { return _highlighter; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

Q_SIGNALS:
    void focused();

protected:
    void inputMethodEvent(QInputMethodEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    void pushToController();
    void pullFromController();
    void fitLines();

    QPointer<CircleCommentTextController> _controller;
    CircleCommentMentionHighlighter* _highlighter = nullptr;
    bool _syncing = false;
    bool _composing = false;
};

class CircleCommentComposerWidget : public QWidget {
    Q_OBJECT
public:
    enum class Panel { none, emoji, images, friends };

    CircleCommentComposerWidget(CircleCommentComposer* composer, qint64 postId, std::optional<QString> replyToName,
                                std::function<void()> onSubmit, std::function<void()> onCancelReply,
                                QWidget* parent = nullptr);
    ~CircleCommentComposerWidget() override;

    // Another draft, reply target or post: the view updates in place.
    void setComposer(CircleCommentComposer* composer);
    void setReplyToName(std::optional<QString> name);

    CircleCommentComposer* composer() const { return _composer; }
    Panel panel() const { return _panel; }
    CircleCommentInput* input() const { return _input; }
    CircleCommentAccess* access() const { return _access; }
    QWidget* panelView() const { return _panelView; }

    QCoro::Task<bool> _requestToolAccess();
    QCoro::Task<void> _toggle(Panel panel);
    QCoro::Task<void> _selectEmoji(CircleCommentEmoji emoji);
    QCoro::Task<void> _selectFriend(CircleAuthorEntity author);
    void _submit();

private:
    void listen();
    void _composerChanged();
    void _accessChanged();
    void _focusChanged();
    void setPanel(Panel panel);
    void rebuild();
    QWidget* toolbar();
    bool panelShown() const;

    QPointer<CircleCommentComposer> _composer;
    qint64 _postId;
    std::optional<QString> _replyToName;
    std::function<void()> _onSubmit;
    std::function<void()> _onCancelReply;
    Panel _panel = Panel::none;
    Panel _shownPanel = Panel::none;
    int _draftRevision = 0;
    int _accountGeneration = 0;
    CircleCommentAccess* _access = nullptr;
    QMetaObject::Connection _composerConnection;

    QVBoxLayout* _column = nullptr;
    QPointer<QWidget> _replyRow;
    QWidget* _inputBox = nullptr;
    CircleCommentInput* _input = nullptr;
    QPointer<QWidget> _toolbar;
    QLabel* _note = nullptr;
    QWidget* _divider = nullptr;
    QPointer<QWidget> _panelView;
};
