#pragma once
// The quick message of the joined room ("快捷发言", overlay "spellingQuickMessageDialog"): one
// line to the room chat without opening the live room, up to 120 characters.
#include "platform/overlay/overlay_manager.h"

#include <QPointer>
#include <QWidget>

class QPlainTextEdit;
class SpellingLogic;

class SpellingQuickMessageDialog : public QWidget {
    Q_OBJECT
public:
    static inline const QString tag = QStringLiteral("spellingQuickMessageDialog");
    static constexpr int maxLength = 120;

    explicit SpellingQuickMessageDialog(QWidget* parent = nullptr);

    // Opens it (one at a time) while the joined room is active on this device; otherwise the
    // floating entry is brought up to date instead.
    static void show();
    static void dismiss() { OverlayManager::instance().close(tag); }

    QPlainTextEdit* field() const { return _field; }
    // Sends the text as typed; closes on success, keeps the text otherwise.
    void send();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void _limitLength();

    QPointer<SpellingLogic> _logic;
    QPlainTextEdit* _field = nullptr;
    QString _accepted;
    int _acceptedCursor = 0;
};
