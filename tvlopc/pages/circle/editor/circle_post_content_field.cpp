/*
 * Edits the text of a post, holds it to a maximum length and lets the user mention friends in it.
 * Each edit passes through limitTypedInput(), which cuts what is too long, and then
 * _onContentInputChanged(), which looks for a typed "@", redraws the footer and tells the owner.
 * Both the button and a typed "@" open the friend dialog, and its pick comes back through
 * _insertMention(). The mentions in force are not stored here: they are worked out from the text
 * and the friends recorded in the shared _media. Two flags, _limiting and _inserting, keep the
 * field's own edits from being taken for typing.
 */
#include "pages/circle/editor/circle_post_content_field.h"

#include "pages/circle/editor/circle_post_content_mention_dialog.h"
#include "pages/circle/members/circle_member_kit.h"
#include "pages/circle/widgets/circle_small_views.h"
#include "pages/circle/widgets/circle_style.h"
#include "platform/overlay/overlay_manager.h"
#include "utils/theme_util.h"
#include "widget/desktop_text_context_menu.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPalette>
#include <QPointer>
#include <QResizeEvent>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QVBoxLayout>

CirclePostContentField::CirclePostContentField(CirclePostEditorMediaRef media, std::function<void()> onChanged,
                                               QWidget* parent)
    : QWidget(parent), _media(std::move(media)), _onChanged(std::move(onChanged)) {
    setObjectName(QStringLiteral("circlePostContentField"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    _edit = new QPlainTextEdit(this);
    _edit->setObjectName(QStringLiteral("contentInput"));
    _edit->setPlaceholderText(QStringLiteral("分享你的写作进度、灵感、问题或经验"));
    _edit->setFixedHeight(fieldHeight);
    _edit->setFrameShape(QFrame::NoFrame);
    QFont font = _edit->font();
    font.setPixelSize(14);
    _edit->setFont(font);
    DesktopEditableTextContextMenu::install(_edit);
    column->addWidget(_edit);

    auto* footer = new QHBoxLayout();
    footer->setContentsMargins(0, 0, 0, 0);
    footer->setSpacing(8);
    QPointer<CirclePostContentField> self(this);
    _mentionButton = new CircleDialogButton(
        QStringLiteral("@好友"), false,
        [self] {
            if (self) {
                self->_showMentionFriendDialog();
            }
        },
        this);
    _mentionButton->setObjectName(QStringLiteral("mentionButton"));
    _mentionButton->setBordered(true);
    _mentionButton->setHeight(28);
    footer->addWidget(_mentionButton);
    _mentionNames = circleLabel(QString(), 12, CircleStyle::mutedTextColor(), QFont::Normal, this);
    _mentionNames->setObjectName(QStringLiteral("mentionNames"));
    // Ignored lets the names take the space left over without their text demanding any, so a long
    // list can't widen the footer.
    _mentionNames->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    footer->addWidget(_mentionNames, 1);
    _counter = circleLabel(QString(), 12, CircleStyle::mutedTextColor(), QFont::Normal, this);
    _counter->setObjectName(QStringLiteral("contentCounter"));
    // Room for the longest count, so the footer does not shift while typing.
    _counter->setMinimumWidth(_counter->fontMetrics().horizontalAdvance(QStringLiteral("15000/15000")));
    _counter->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    footer->addWidget(_counter, 0, Qt::AlignRight | Qt::AlignVCenter);
    column->addLayout(footer);

    // The document emits contentsChange before the editor reports textChanged, so the text is cut
    // to length before the second handler reads it.
    connect(_edit->document(), &QTextDocument::contentsChange, this,
            [this](int position, int, int added) { limitTypedInput(position, added); });
    connect(_edit, &QPlainTextEdit::textChanged, this, [this] { _onContentInputChanged(); });
    refresh();
}

QString CirclePostContentField::text() const {
    return _edit->toPlainText();
}

void CirclePostContentField::setText(const QString& text) {
    _edit->setPlainText(text);
    refresh();
}

QList<CircleAuthorEntity> CirclePostContentField::_activeMentionFriends() const {
    return CirclePostMentions::activeMentionFriends(text(), _media->mentionFriends, _media->pointsUnlock);
}

// Cuts the end of what was just inserted, not the end of the document. With a limit of 15000,
// inserting 10 characters at 100 and reaching 15004 leaves an excess of 4, so 106 to 110 goes and
// the text behind it stays. Deletions report nothing added and return at once.
void CirclePostContentField::limitTypedInput(int position, int added) {
    if (_limiting || added <= 0) {
        return;
    }
    QTextDocument* doc = _edit->document();
    // characterCount() holds the closing paragraph separator.
    const int excess = doc->characterCount() - 1 - CirclePostMentions::maxContentLength;
    if (excess <= 0) {
        return;
    }
    // The removal below changes the document again; the flag stops both handlers from treating it
    // as input.
    _limiting = true;
    QTextCursor cursor(doc);
    const int cutEnd = position + added;
    // Bounded by the insert position, so existing text survives even if the excess is larger than
    // the insertion.
    int cutStart = std::max(position, cutEnd - excess);
    // Never keep half of a surrogate pair.
    if (cutStart > position && doc->characterAt(cutStart).isLowSurrogate()) {
        --cutStart;
    }
    cursor.setPosition(cutStart);
    cursor.setPosition(cutEnd, QTextCursor::KeepAnchor);
    cursor.removeSelectedText();
    _limiting = false;
}

void CirclePostContentField::_onContentInputChanged() {
    if (_limiting) {
        return;
    }
    // A mention being inserted contains an "@" itself, so the search is skipped while _inserting
    // is set. The flag is tested here, when the signal arrives, because it is cleared again before
    // a queued call could run.
    if (!_media->pointsUnlock && !_inserting) {
        // Looked at once the edit has placed its caret after the change.
        QPointer<CirclePostContentField> self(this);
        QMetaObject::invokeMethod(
            this,
            [self] {
                // The call is queued, so the field may be gone or the post type changed by now;
                // the text and caret are read afresh too.
                if (!self || self->_media->pointsUnlock) {
                    return;
                }
                const QTextCursor cursor = self->_edit->textCursor();
                const std::optional<int> at =
                    CirclePostMentions::typedMentionAt(self->text(), cursor.selectionStart(), cursor.selectionEnd());
                if (at) {
                    // An index of 6 means the "@" is the character from 5 to 6, the range the pick
                    // will replace.
                    self->_showMentionFriendDialog(*at - 1, *at);
                }
            },
            Qt::QueuedConnection);
    }
    refresh();
    if (_onChanged) {
        _onChanged();
    }
}

// The footer button passes no range, so the insertion goes by the selection at the time of the
// pick. Posts with pointsUnlock take no mentions.
void CirclePostContentField::_showMentionFriendDialog(std::optional<int> replaceStart,
                                                      std::optional<int> replaceEnd) {
    if (_media->pointsUnlock) {
        return;
    }
    CircleMentionFriendDialog dialog;
    dialog.selectedUserIds = CirclePostMentions::activeIds(_activeMentionFriends());
    QPointer<CirclePostContentField> self(this);
    dialog.onSelected = [self, replaceStart, replaceEnd](const CircleAuthorEntity& f) {
        if (self) {
            self->_insertMention(f, replaceStart, replaceEnd);
        }
    };
    dialog.show();
}

void CirclePostContentField::_insertMention(const CircleAuthorEntity& friendRecord, std::optional<int> replaceStart,
                                            std::optional<int> replaceEnd) {
    const QTextCursor current = _edit->textCursor();
    const CircleMentionInsertion result = CirclePostMentions::insertMention(
        text(), current.selectionStart(), current.selectionEnd(), friendRecord,
        CirclePostMentions::activeIds(_activeMentionFriends()), replaceStart, replaceEnd);
    // Returning here leaves the friend dialog open, since it is closed by the last line of this
    // method.
    if (result.error) {
        circleMemberToast(*result.error);
        return;
    }
    // Recorded before the text changes: insertText() raises textChanged at once, and the refresh
    // it sets off counts active mentions from the recorded friends.
    _media->mentionFriends.record(friendRecord);
    QTextCursor cursor(_edit->document());
    cursor.setPosition(result.rangeStart);
    cursor.setPosition(result.rangeEnd, QTextCursor::KeepAnchor);
    _inserting = true;
    // Replaces the selected range, if there is one. The caret is set afterwards because inserting
    // moves the cursor.
    cursor.insertText(result.token);
    cursor.setPosition(result.caret);
    _edit->setTextCursor(cursor);
    _inserting = false;
    refresh();
    if (_onChanged) {
        _onChanged();
    }
    // Last, because this runs inside the dialog's pick callback and friendRecord refers to a
    // record held by the dialog's row.
    OverlayManager::instance().close(QString::fromLatin1(CircleMentionFriendDialog::tag));
}

// Colours are read from the theme on each call, so a theme change shows after the next refresh.
void CirclePostContentField::refresh() {
    QPalette fieldPalette = _edit->palette();
    fieldPalette.setColor(QPalette::Base, ThemeUtil::pageBgColor());
    fieldPalette.setColor(QPalette::Text, ThemeUtil::titleColor());
    fieldPalette.setColor(QPalette::PlaceholderText, ThemeUtil::placeholderColor());
    _edit->setPalette(fieldPalette);
    const bool pointsUnlock = _media->pointsUnlock;
    const QList<CircleAuthorEntity> active = _activeMentionFriends();
    _mentionButton->setVisible(!pointsUnlock);
    _mentionNames->setVisible(!pointsUnlock);
    _mentionButton->setLabel(active.isEmpty() ? QStringLiteral("@好友")
                                              : QStringLiteral("@好友 ") + QString::number(active.size()));
    _mentionButton->setActive(!_media->busy());
    QPalette palette = _mentionNames->palette();
    if (active.isEmpty()) {
        _mentionNames->setAccessibleName(QStringLiteral("可提及互关好友"));
        palette.setColor(QPalette::WindowText, CircleStyle::mutedTextColor());
    } else {
        QStringList names;
        for (const CircleAuthorEntity& f : active) {
            names << u'@' + f.nick.value_or(QString());
        }
        // The full list, such as "@a @b", is kept here because the visible text may be shortened;
        // elideMentionNames() cuts from this copy each time.
        _mentionNames->setAccessibleName(names.join(u' '));
        palette.setColor(QPalette::WindowText, CircleStyle::accentColor());
    }
    _mentionNames->setPalette(palette);
    elideMentionNames();
    // Counts UTF-16 units, as the limit does, so an emoji outside the basic plane adds 2. The
    // 15000 is a literal here and in the width sample in the constructor; both have to follow a
    // change of maxContentLength.
    _counter->setText(QString::number(text().size()) + QStringLiteral("/15000"));
}

void CirclePostContentField::elideMentionNames() {
    const int width = std::max(0, _mentionNames->width());
    _mentionNames->setText(
        _mentionNames->fontMetrics().elidedText(_mentionNames->accessibleName(), Qt::ElideRight, width));
}

// A new width changes the room for the names. This also corrects the cut made in the constructor,
// before the label had its real width.
void CirclePostContentField::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    elideMentionNames();
}
