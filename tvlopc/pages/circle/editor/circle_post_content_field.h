#pragma once
// The post editor's content box with its footer: the "@好友" button, the friends that count
// as mentioned, and the counter. An "@" left right before the caret opens the friend dialog,
// whose pick replaces that "@" with "@nick ".
#include "services/community/circle_post_media.h"

#include <QWidget>
#include <functional>
#include <optional>

class QLabel;
class QPlainTextEdit;
class CircleDialogButton;

class CirclePostContentField : public QWidget {
    Q_OBJECT
public:
    static constexpr int fieldHeight = 250;

    // `onChanged` runs after every change of the text or of the mentions (the form rebuilds).
    CirclePostContentField(CirclePostEditorMediaRef media, std::function<void()> onChanged = {},
                           QWidget* parent = nullptr);

    QPlainTextEdit* editor() const { return _edit; }
    QString text() const;
    void setText(const QString& text);
    QList<CircleAuthorEntity> _activeMentionFriends() const;
    // Redraws the footer from the state (busy, post type, mentions).
    void refresh();

    void _onContentInputChanged();
    void _showMentionFriendDialog(std::optional<int> replaceStart = std::nullopt,
                                  std::optional<int> replaceEnd = std::nullopt);
    void _insertMention(const CircleAuthorEntity& friendRecord, std::optional<int> replaceStart = std::nullopt,
                        std::optional<int> replaceEnd = std::nullopt);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void elideMentionNames();
    void limitTypedInput(int position, int added);

    CirclePostEditorMediaRef _media;
    std::function<void()> _onChanged;
    QPlainTextEdit* _edit = nullptr;
    CircleDialogButton* _mentionButton = nullptr;
    QLabel* _mentionNames = nullptr; // its full text is the accessible name
    QLabel* _counter = nullptr;
    bool _limiting = false;
    bool _inserting = false; // a mention going in opens no dialog of its own
};
