#pragma once
// One voice of the read-aloud panel: the choosing part (mark, name, subtitle) and its preview
// control, which moves under the texts when the row is narrow.
#include "pages/book/widgets/speech/speech_action.h"

#include <QAbstractButton>
#include <QWidget>
#include <functional>

class QLabel;

class SpeechVoiceChoice : public QAbstractButton {
    Q_OBJECT
public:
    SpeechVoiceChoice(const QString& title, const QString& subtitle, bool selected, std::function<void()> onSelect,
                      const SpeechPalette& palette, QWidget* parent = nullptr);
    QColor titleColor() const;
    int heightFor(int width) const;

protected:
    void paintEvent(QPaintEvent*) override;
    void enterEvent(QEnterEvent*) override;
    void leaveEvent(QEvent*) override;

private:
    QFont titleFont() const;
    QRect titleRect(int width) const;

    QString _title;
    QString _subtitle;
    bool _selected;
    std::function<void()> _onSelect;
    SpeechPalette _palette;
    bool _hovering = false;
};

class SpeechVoiceRow : public QWidget {
    Q_OBJECT
public:
    static constexpr int wideWidth = 220;

    // Without onSelect the voice cannot be chosen; without onPreview it offers no preview and
    // says "下载后试听" when previewNote is set.
    SpeechVoiceRow(const QString& title, const QString& subtitle, bool selected, bool previewing,
                   std::function<void()> onSelect, std::function<void()> onPreview, const SpeechPalette& palette,
                   QWidget* parent = nullptr, bool previewNote = true);

    SpeechVoiceChoice* choice() const { return _choice; }
    SpeechAction* previewAction() const { return _previewAction; }
    // The preview chip, the "下载后试听" note, or null.
    QWidget* previewControl() const { return _preview; }
    bool isWide() const { return width() >= wideWidth; }

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;

protected:
    void resizeEvent(QResizeEvent*) override;

private:
    SpeechVoiceChoice* _choice;
    SpeechAction* _previewAction = nullptr;
    QWidget* _preview = nullptr;
};
