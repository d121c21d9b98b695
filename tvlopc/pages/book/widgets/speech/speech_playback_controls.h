#pragma once
// The read-aloud panel's playback block: the voice's name, a status line, the speed chip, the
// sentence being read, previous / play-pause / next and the three reading actions. It keeps no
// state: the panel builds it afresh after every change of the session.
#include "pages/book/widgets/speech/speech_action.h"

#include <QAbstractButton>
#include <QPointer>
#include <QWidget>

class SpeechSession;

class SpeechTransportButton : public QAbstractButton {
    Q_OBJECT
public:
    // Without onTap the button is disabled.
    SpeechTransportButton(const QString& label, const QString& icon, std::function<void()> onTap,
                          QWidget* parent = nullptr);
    QString icon() const { return _icon; }
    QColor iconColor() const;
    QSize sizeHint() const override { return {36, 36}; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QString _icon;
    std::function<void()> _onTap;
};

class SpeechPlaybackControls : public QWidget {
    Q_OBJECT
public:
    static constexpr int speedListWidth = 130;
    static constexpr const char* speedTag = "speech-speed";
    static const double speeds[5];

    SpeechPlaybackControls(SpeechSession* session, SpeechRunAction runAction, const SpeechPalette& palette,
                           QWidget* parent = nullptr);

    // "1" for 1.0, "0.75", "1.5": the shortest text that reads back, without a final ".0".
    static QString _speedLabel(double speed);
    QString _voiceName() const;
    QString statusText() const;
    void _chooseSpeed(QWidget* anchor);

    SpeechAction* mainButton() const { return _main; }
    SpeechAction* speedChip() const { return _speed; }
    SpeechTransportButton* previousButton() const { return _previous; }
    SpeechTransportButton* nextButton() const { return _next; }
    SpeechAction* fromStartAction() const { return _fromStart; }
    SpeechAction* fromCursorAction() const { return _fromCursor; }
    SpeechAction* stopAction() const { return _stop; }
    // The status line, or null when there is none.
    SpeechLabel* statusLine() const { return _status; }
    QWidget* spinner() const { return _spinner; }
    SpeechLabel* titleLine() const { return _title; }
    SpeechLabel* sentenceLine() const { return _sentence; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QPointer<SpeechSession> _session;
    SpeechRunAction _run;
    SpeechPalette _palette;
    SpeechLabel* _title = nullptr;
    SpeechLabel* _status = nullptr;
    QWidget* _spinner = nullptr;
    SpeechLabel* _sentence = nullptr;
    SpeechAction* _speed = nullptr;
    SpeechAction* _main = nullptr;
    SpeechTransportButton* _previous = nullptr;
    SpeechTransportButton* _next = nullptr;
    SpeechAction* _fromStart = nullptr;
    SpeechAction* _fromCursor = nullptr;
    SpeechAction* _stop = nullptr;
};
