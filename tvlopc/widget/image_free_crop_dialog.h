#pragma once
// Cuts a freely sized rectangle out of a picture after blur, brightness, saturation and hue
// have been adjusted: the writer moves and resizes a frame over the picture shown in a
// 300 x 300 square, and the cut is taken at close to the picture's own resolution (at most
// 10 pixels per unit) from exactly what the square shows.
#include <QByteArray>
#include <QImage>
#include <QPainterPath>
#include <QPointF>
#include <QRectF>
#include <QWidget>
#include <functional>

class ThinSlider;

// The frame over the picture, in square units, and the four effect values.
class ImageFreeCropState {
public:
    static constexpr double square = 300;
    static constexpr double minSide = 50;
    static constexpr double handleRadius = 8;
    static constexpr double maxRatio = 10;
    enum class Corner { topLeft, topRight, bottomLeft, bottomRight };

    // Lays the picture out centred with its long side 300 and the frame over all of it.
    void setImagePixels(QSize pixels);
    bool hasImage() const { return _displaySize.width() > 0 && _displaySize.height() > 0; }
    QSizeF imageDisplaySize() const { return _displaySize; }
    QPointF imageDisplayOffset() const { return _displayOffset; }
    QRectF imageRect() const { return {_displayOffset, _displaySize}; }
    // Picture pixels per unit of the shown picture.
    double imageRatio() const { return _ratio; }

    QRectF frame() const { return {_clipOffset, QSizeF(_clipWidth, _clipHeight)}; }
    // The frame as a path; empty before a picture.
    QPainterPath previewPath() const;
    QPointF handleCentre(Corner corner) const;

    // A frame drag moves only when it starts strictly inside the frame.
    void beginFrameDrag(QPointF point);
    void updateFrameDrag(QPointF point);
    void endFrameDrag();
    bool isDraggingClip() const { return _isDraggingClip; }
    // One step of a handle drag by the pointer's movement since the last step.
    void dragHandle(Corner corner, QPointF delta);
    void endHandleDrag() { _dragStartOffset = _clipOffset; }

    double brightness = 0;
    double saturation = 0;
    double hue = 0;
    double blur = 0;
    bool hasEffects() const { return brightness != 0 || saturation != 0 || hue != 0 || blur != 0; }

private:
    QPointF limitOffset(QPointF p) const;

    QPointF _clipOffset;
    QPointF _dragStartOffset;
    QPointF _dragStartPoint;
    double _clipWidth = 0;
    double _clipHeight = 0;
    QSizeF _displaySize;
    QPointF _displayOffset;
    double _ratio = 1;
    bool _isDraggingClip = false;
};

// One labelled slider row: the title in a 38-unit box, the slider filling the rest.
class EffectControlSlider : public QWidget {
public:
    EffectControlSlider(QString title, double initialValue, double min, double max,
                        QWidget* parent = nullptr);
    double value() const;
    void setInitialValue(double v) { _initialValue = v; }
    // Back to the row's initial value.
    void resetSliderValue();
    std::function<void(double)> onChanged;
    std::function<void(double)> onChangeEnd;

private:
    ThinSlider* _slider;
    double _initialValue;
};

class ImageFreeCropDialog {
public:
    static constexpr const char* tag = "image_free_crop_dialog";
    static constexpr const char* failedMessage = "图片裁剪失败";

    QByteArray imageBytes;
    // The cut as JPEG bytes (PNG when JPEG encoding yields nothing), after the dialog has gone;
    // never called on cancel or when the cut fails.
    std::function<void(const QByteArray&)> onCrop;

    // Opens the dialog and returns at once.
    void show() const;

    // The square as shown, at `pixelsPerUnit` pixels per unit: the picture at its place with
    // the colour effects applied, then blurred by `blur` units; transparent around the picture.
    // Null without a picture. Safe on any thread.
    static QImage renderCaptureArea(const QImage& picture, const ImageFreeCropState& state,
                                    double pixelsPerUnit);
    // The frame cut out of a rendered square (steps of whole pixels, sides truncated).
    static QImage cutFrame(const QImage& area, const ImageFreeCropState& state);
    // The whole cut at the picture's ratio as PNG; empty when rendering or encoding fails.
    // Safe on any thread.
    static QByteArray cutToPng(const QImage& picture, const ImageFreeCropState& state);
    // The decoded picture, its long side brought down to what the largest ratio can use; null
    // when the bytes are no picture. `pixels` receives the picture's own size.
    static QImage decode(const QByteArray& bytes, QSize* pixels);
};
