#pragma once
// The frame of the highlight and caret dialogs: a rounded, shadowed panel in the container
// colour with a title and a close button, over a scrolling body that is built afresh whenever
// the editor preferences change.
#include <QPointer>
#include <QWidget>
#include <functional>

class EditorConfigLogic;
class MouseHover;
class QVBoxLayout;

class EditorSettingDialogFrame : public QWidget {
public:
    using BodyBuilder = std::function<void(QVBoxLayout* column, QWidget* body)>;
    EditorSettingDialogFrame(const QString& title, const QString& closeLabel, const QString& tag, QSize panelSize,
                             EditorConfigLogic* config, BodyBuilder builder);
    // Opens a frame as an overlay dialog under its tag, closed by a mask click.
    static void open(const QString& title, const QString& closeLabel, const QString& tag, QSize panelSize,
                     EditorConfigLogic* config, BodyBuilder builder, const QString& objectName);
    MouseHover* closeButton() const { return _close; }
    QWidget* body() const { return _body; }
    // A section or group title in the palette's secondary text colour.
    static QWidget* sectionTitle(const QString& text, int px, EditorConfigLogic* config, QWidget* parent);

protected:
    void paintEvent(QPaintEvent*) override;

private:
    void rebuild();
    QPointer<EditorConfigLogic> _config;
    BodyBuilder _builder;
    MouseHover* _close;
    QWidget* _body;
    QVBoxLayout* _column;
};
