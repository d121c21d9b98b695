#pragma once
// What is drawn behind the chapter text for the current preferences: the page colour in dark
// mode, else the preset colour, the preset picture (stretched), the writer's own picture
// (covering, aspect kept) or the cloud picture (covering, loaded through the network image view).
// Anything that cannot be shown (an index outside its list, a missing file, a cloud picture
// still loading or failed, an unknown kind) leaves the view transparent.
//
// Pictures are decoded off the UI thread, at most at the size that can cover a large screen,
// and scaled once per view size: a repaint only copies pixels.
#include <QColor>
#include <QImage>
#include <QPointer>
#include <QWidget>

#include <optional>
#include <qcoro/qcorotask.h>

#include "widget/cached_image.h"
class EditorConfigLogic;

class EditorBackgroundWidget : public QWidget {
    Q_OBJECT
public:
    enum class Kind { none, color, presetPicture, ownPicture, cloudPicture };

    explicit EditorBackgroundWidget(EditorConfigLogic* config, QWidget* parent = nullptr);

    Kind kind() const { return _kind; }
    // The plain colour drawn (transparent unless the kind is colour).
    QColor color() const { return _color; }
    // The decoded picture of a preset, own or cloud background; null while it loads or when
    // it cannot be read.
    QImage picture() const { return _picture; }
    CachedImage* cloudImage() const { return _cloud; }

    // The plain colour shown for the current background, or none when it is a picture.
    static std::optional<QColor> plainColor(const EditorConfigLogic* config);

    // The largest picture kept: pictures are shrunk to cover this (or the screen, if larger).
    static QSize decodeBound();
    // A picture file decoded upright, shrunk (never enlarged) only as far as it still covers
    // the bound; null when it does not decode. Safe on any thread.
    static QImage decodeCovering(const QString& file, QSize bound);
    // The picture at the view's device size: stretched, or covering and cropped evenly.
    static QImage scaledFor(const QImage& picture, QSize deviceSize, bool stretch);

    // An ancestor the view fills: while the view is shown, opaque and over all of it, the
    // ancestor is marked opaque too, so that Qt paints nothing beneath it (the page of the
    // route below) when the text over the view repaints.
    void setCoveredAncestor(QWidget* ancestor);

protected:
    void paintEvent(QPaintEvent*) override;
    void resizeEvent(QResizeEvent*) override;
    bool event(QEvent* e) override;

private:
    void reload();
    void updateOpacity();
    void updateCoveredAncestor();
    void showCloud(const QString& key);
    void takeCloudPicture();
    QCoro::Task<void> loadOwnPicture(QString path, int generation);

    QPointer<EditorConfigLogic> _config;
    Kind _kind = Kind::none;
    QColor _color = Qt::transparent;
    QString _source; // what _picture or the cloud view shows
    QImage _picture;
    QImage _scaled; // _picture at the last painted device size
    QPointer<CachedImage> _cloud;
    QPointer<QWidget> _coveredAncestor;
    int _generation = 0;
};

// The editor's current background as a view of its own: the editor page paints it behind its
// panes, and the previews of the settings behind their samples.
QWidget* currentBgWidget(EditorConfigLogic* config, QWidget* parent = nullptr);
