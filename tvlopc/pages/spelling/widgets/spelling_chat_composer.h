#pragma once
// The room chat's input band: a 1 to 4 line field (14 px at a line height of 1.4) that sends on Enter and the "发送" control,
// enabled only for text that is not blank. The text stays until the send reports success. The
// field has the desktop text menu, and a press anywhere outside it takes its focus away.
#include <QWidget>
#include <functional>

class MouseHover;
class QLabel;
class QTextEdit;

class SpellingChatComposer : public QWidget {
    Q_OBJECT
public:
    // onSend takes the text as typed and answers whether it was sent.
    explicit SpellingChatComposer(std::function<bool(const QString&)> onSend, QWidget* parent = nullptr);
    ~SpellingChatComposer() override;

    QTextEdit* field() const { return _field; }
    bool canSend() const;
    // Sends the field's text unless it is blank; keeps the focus in the field.
    void submit();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool _pressIsOutside(const QPoint& globalPos) const;
    void _onTextChanged();
    void _fitHeight();

    std::function<bool(const QString&)> _onSend;
    QTextEdit* _field = nullptr;
    MouseHover* _send = nullptr;
    QLabel* _sendLabel = nullptr;
};
