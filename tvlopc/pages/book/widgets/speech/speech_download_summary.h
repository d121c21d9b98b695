#pragma once
// The band under the read-aloud panel's header: the running voice-package download's name,
// phase and progress, with its pause. It takes no space unless a download runs.
#include "pages/book/widgets/speech/speech_action.h"
#include "pages/book/widgets/speech/speech_package_source.h"

#include <QWidget>

class SpeechProgressBar : public QWidget {
    Q_OBJECT
public:
    // progress < 0: an indefinite moving bar.
    SpeechProgressBar(double progress, QColor track, QColor bar, QWidget* parent = nullptr);
    double progress() const { return _progress; }
    bool indefinite() const { return _progress < 0; }

protected:
    void paintEvent(QPaintEvent*) override;
    void showEvent(QShowEvent*) override;
    void hideEvent(QHideEvent*) override;

private:
    double _progress;
    QColor _track;
    QColor _bar;
    int _timer = 0;
    int _phase = 0;
    void timerEvent(QTimerEvent*) override;
};

class SpeechDownloadSummary : public QWidget {
    Q_OBJECT
public:
    SpeechDownloadSummary(SpeechPackageSource* store, const QString& title, const SpeechPalette& palette,
                          QWidget* parent = nullptr);
    static QString phaseText(const SpeechPackageStatus& status);

    bool isShowing() const { return _shown; }
    QString phase() const { return _phase; }
    SpeechAction* pauseAction() const { return _pause; }
    SpeechProgressBar* bar() const { return _bar; }

private:
    bool _shown = false;
    QString _phase;
    SpeechAction* _pause = nullptr;
    SpeechProgressBar* _bar = nullptr;
};
