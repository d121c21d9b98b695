#pragma once
// The image viewer: a dark box over the page showing one picture at a time fitted whole, with
// paging, zoom (buttons, wheel, double click, pinch), panning, quarter turns, fit-width for
// long pictures and saving the current picture to a file.
#include <QList>
#include <QPointF>
#include <QSizeF>
#include <QString>
#include <optional>

struct DesktopImagePreviewItem {
    // The server address or storage key; may be empty when a local file is given.
    QString key;
    // A local file, shown and saved instead of the key.
    std::optional<QString> file;
    std::optional<int> width;
    std::optional<int> height;
    bool displayable = true;
    // Goes into the suggested file name when saving.
    std::optional<QString> name;

    bool hasSource() const;
};

// A picture's transform over its fitted-whole page: scale, then shift. Identity: fitted whole.
struct PreviewTransform {
    double scale = 1;
    QPointF offset;
    bool isIdentity() const { return scale == 1 && offset.isNull(); }
    QPointF map(QPointF p) const { return p * scale + offset; }
};

// What the viewer knows of each shown picture, and every rule that changes it.
class DesktopImagePreviewState {
public:
    static constexpr double minScale = 1;
    static constexpr double maxScale = 80;

    DesktopImagePreviewState(QList<DesktopImagePreviewItem> items, int startIndex);

    int count() const { return static_cast<int>(_items.size()); }
    int index() const { return _index; }
    const DesktopImagePreviewItem& item(int i) const { return _items[i]; }
    const PreviewTransform& transform(int i) const { return _transforms[i]; }
    bool isFitWidth(int i) const { return _fitWidthModes[i]; }
    bool isAutoFitDisabled(int i) const { return _autoFitDisabled[i]; }
    int rotationTurns(int i) const { return _rotationTurns[i]; }
    bool isZoomed() const { return _zoomed; }
    bool saving = false;

    // The item's size, sides exchanged for odd quarter turns; empty when unknown.
    QSizeF imageSize(int i) const;
    bool isLongImage(int i) const;
    static QSizeF dialogSizeFor(QSizeF window, bool longImage);
    QSizeF viewportFor(int i, QSizeF window) const;
    static QSizeF containDisplaySize(QSizeF image, QSizeF viewport);
    double fitWidthScale(int i, QSizeF viewport) const;
    QString fitButtonTooltip(QSizeF viewport) const;

    void applyFitWidth(int i, QSizeF viewport);
    // Whether a long picture should be fitted to the width for this viewport now.
    bool wantsLongImageFit(int i, QSizeF viewport) const;
    void toggleFitWidth(QSizeF viewport);
    void markManualTransform(int i);
    void zoomWithScaleDelta(double factor, QPointF focal);
    void zoomToScale(int i, double scale, QPointF focal);
    void handleDoubleTap(std::optional<QPointF> point, QSizeF viewport);
    // Panning by the pointer's movement; in fit-width only vertically. The picture's page never
    // uncovers the viewport.
    void pan(QPointF delta, QSizeF viewport);
    // A pinch step (factor relative to the last step) about a point.
    void pinch(double factor, QPointF focal);
    void rotate(bool clockwise);
    // Another page became current: the one left behind starts over (its rotation stays).
    void setIndex(int index);
    int nextIndex() const { return (_index + 1) % count(); }
    int previousIndex() const { return (_index + count() - 1) % count(); }

private:
    void syncZoomState(int i);
    void resetPicture(int i);
    void restore(int i);

    QList<DesktopImagePreviewItem> _items;
    QList<PreviewTransform> _transforms;
    QList<bool> _fitWidthModes;
    QList<bool> _autoFitDisabled;
    QList<std::optional<QSizeF>> _fitWidthViewportSizes;
    QList<int> _rotationTurns;
    int _index = 0;
    bool _zoomed = false;
};

class DesktopImagePreviewDialog {
public:
    static constexpr const char* tag = "desktop_image_preview_dialog";

    QList<DesktopImagePreviewItem> items;
    int initialIndex = 0;
    // First part of the suggested file name ("memo-image", "circle-image" …).
    QString fileNamePrefix;

    void show() const;

    // ".jpg", ".jpeg", ".png", ".webp" or ".gif" from the file or the address, else ".jpg".
    static QString imageExtension(const DesktopImagePreviewItem& item);
    // prefix-name.ext, the time in milliseconds standing in for an empty name.
    static QString suggestedFileName(const QString& prefix, const DesktopImagePreviewItem& item,
                                     qint64 nowMs);
};
