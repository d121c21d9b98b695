#pragma once
// The editor page's background for the current preferences: the page colour in dark mode,
// else the preset colour, the preset picture or the writer's own picture; a picture that
// cannot be read leaves its matching base colour.
#include <QImage>
#include <QPointer>
#include <QWidget>

class EditorConfigLogic;

class EditorBackgroundWidget : public QWidget {
public:
    explicit EditorBackgroundWidget(EditorConfigLogic* config, QWidget* parent = nullptr);
    // The colour drawn under any picture.
    QColor baseColor() const;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    void reload();

    QPointer<EditorConfigLogic> _config;
    QImage _picture;
    QString _pictureSource;
};

// The editor's current background as a view of its own: the previews of the settings paint
// it behind their samples.
QWidget* currentBgWidget(EditorConfigLogic* config, QWidget* parent = nullptr);
