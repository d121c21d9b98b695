#pragma once
// One voice package of the read-aloud panel: name, voice count and size or installed state,
// the download / continue / remove action, notes on its task, and a row per enabled voice.
#include "pages/book/widgets/speech/speech_action.h"
#include "pages/book/widgets/speech/speech_package_source.h"

#include <QPointer>
#include <QWidget>

class SpeechSession;
class SpeechVoiceRow;

class SpeechPackageGroup : public QWidget {
    Q_OBJECT
public:
    SpeechPackageGroup(SpeechSession* session, SpeechPackageSource* store, const SpeechPackageEntity& package,
                       SpeechRunAction runAction, std::function<void()> onDownload, std::function<void()> onRemove,
                       std::function<void()> onForgetTask, const SpeechPalette& palette, QWidget* parent = nullptr);

    // The header's action, or null while the download runs here.
    SpeechAction* action() const { return _action; }
    SpeechAction* forgetTaskAction() const { return _forget; }
    QList<SpeechVoiceRow*> rows() const { return _rows; }
    QStringList notes() const { return _notes; }
    QString subtitle() const { return _subtitle; }
    bool actionBelow() const;

protected:
    void resizeEvent(QResizeEvent*) override;

private:
    SpeechAction* _action = nullptr;
    SpeechAction* _forget = nullptr;
    QWidget* _info = nullptr;
    QWidget* _headerBox = nullptr;
    QList<SpeechVoiceRow*> _rows;
    QStringList _notes;
    QString _subtitle;
};
