#pragma once
// The image markup editor: a modal overlay that marks up one post picture (brush, mosaic,
// labels, crop, quarter turns, undo) and answers with a new JPEG file in the temporary folder,
// or with nothing.
#include "pages/circle/pictures/image_markup_document.h"
#include "pages/circle/pictures/image_markup_painter.h"

#include <QWidget>
#include <functional>
#include <optional>
#include <qcoro/qcorotask.h>

class QLabel;
class QHBoxLayout;
class QVBoxLayout;

// The editing area: the picture fitted in the middle, the pointer gestures handed to the state.
class CircleImageMarkupCanvasView : public QWidget {
    Q_OBJECT
public:
    CircleImageMarkupCanvasView(CircleImageMarkupEditorContentState* state, QWidget* parent = nullptr);
    QRectF imageRect() const;
    // Opens the label input for a tap on free space; bound by the editor.
    std::function<void(QPointF imagePoint)> onAddText;

protected:
    void paintEvent(QPaintEvent*) override;
    void mousePressEvent(QMouseEvent*) override;
    void mouseMoveEvent(QMouseEvent*) override;
    void mouseReleaseEvent(QMouseEvent*) override;

private:
    CircleImageMarkupEditorContentState* _state;
    ImageMarkupCanvasCache _cache;
    QPointF _pressAt;
    bool _pressed = false;
    bool _dragging = false;
};

class CircleImageMarkupEditorContent : public QWidget {
    Q_OBJECT
public:
    CircleImageMarkupEditorContent(std::optional<QString> file, QString storageKey,
                                   std::function<void(QString)> onComplete, std::function<void()> onClose,
                                   QWidget* parent = nullptr);
    ~CircleImageMarkupEditorContent() override;
    CircleImageMarkupEditorContentState* state() const { return _state; }
    CircleImageMarkupCanvasView* canvas() const { return _canvas; }
    QCoro::Task<void> _complete();
    void _close();
    QCoro::Task<void> _showTextDialog(QPointF imagePoint);

protected:
    void paintEvent(QPaintEvent*) override;
    void resizeEvent(QResizeEvent*) override;

private:
    void rebuild();
    QString _chrome;
    void rebuildTopBar();
    void rebuildToolbar();
    void rebuildOverlays();
    CircleImageMarkupEditorContentState* _state;
    std::function<void(QString)> _onComplete;
    std::function<void()> _onClose;
    QWidget* _topBar = nullptr;
    QWidget* _toolbar = nullptr;
    QWidget* _tip = nullptr;
    QWidget* _cropBar = nullptr;
    CircleImageMarkupCanvasView* _canvas = nullptr;
};

class ImageMarkupTextInputDialog {
public:
    static constexpr const char* tag = "circle_image_markup_text_input_dialog";
    static constexpr int maxCharacters = 40;
    // The trimmed text confirmed, or none when cancelled or closed.
    static QCoro::Task<std::optional<QString>> show();
};

class CircleImageMarkupEditorDialog {
public:
    static constexpr const char* tag = "circle_image_markup_editor_dialog";
    // With a file the editor reads it, else it loads the key through the picture cache. The
    // marked-up JPEG's absolute path, or none (cancelled, or the picture could not be edited).
    static QCoro::Task<std::optional<QString>> show(std::optional<QString> file, QString storageKey);
};
