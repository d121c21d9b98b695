#pragma once
// The pictures under a comment's text: one picture as a thumbnail sized by its own proportions,
// several as a grid of square thumbnails. Thumbnails decode at a bounded size, mark long
// pictures, show unavailable ones as such and open the shared viewer on a click.
#include "entity/circle/circle_comment_entity.h"
#include "services/community/circle_comment_image_sizing.h"
#include "widget/image_preview_dialog.h"

#include <QWidget>
#include <functional>

class CachedImage;
class QLabel;

class CircleCommentImageThumb : public QWidget {
    Q_OBJECT
public:
    CircleCommentImageThumb(const CircleCommentImageEntity& image, int position, bool cover,
                            std::function<void()> onTap, QWidget* parent = nullptr);
    // Places the picture in a box of that size (decode size included).
    void setBoxSize(QSizeF size);
    bool isAvailable() const { return _available; }
    bool showsLongChip() const;
    CachedImage* image() const { return _image; }

protected:
    void paintEvent(QPaintEvent*) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    CircleCommentImageEntity _record;
    QString _url;
    CircleCommentImageSizing _sizing;
    bool _cover;
    bool _available;
    std::function<void()> _onTap;
    CachedImage* _image = nullptr;
    QLabel* _chip = nullptr;
};

class CircleCommentImages : public QWidget {
    Q_OBJECT
public:
    static constexpr const char* fileNamePrefix = "circle-comment";

    explicit CircleCommentImages(QList<CircleCommentImageEntity> images, QWidget* parent = nullptr);
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return {0, 0}; }
    const QList<CircleCommentImageThumb*>& thumbs() const { return _thumbs; }
    // The boxes of the thumbnails at a width.
    QList<QRectF> boxesFor(std::optional<double> width) const;

    // The viewer on all of the comment's pictures at that start index.
    static DesktopImagePreviewDialog viewerFor(const QList<CircleCommentImageEntity>& images, int index);
    // Opens the viewer (the preview dialog unless a test replaced it).
    static std::function<void(const DesktopImagePreviewDialog&)>& opener();

protected:
    void resizeEvent(QResizeEvent*) override;

private:
    void place();
    QList<CircleCommentImageEntity> _images;
    QList<CircleCommentImageThumb*> _thumbs;
};
