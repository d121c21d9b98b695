#pragma once
// The one view of pictures that live on the server. It loads the picture through the network
// image cache and otherwise shows a state placeholder (icon and short text): while loading,
// when there is no picture, when it may not be shown, when loading failed and when the server
// refused access. A picture marked not displayable is also removed from the cache.
#include "utils/image/image_cache_util.h"

#include <QImage>
#include <QPainter>
#include <QPointer>
#include <QRect>
#include <QSet>
#include <QWidget>
#include <functional>
#include <optional>

enum class ImageFit { cover, contain, fill, fitWidth, scaleDown };
enum class CachedImageState { loading, empty, notDisplayable, failed, accessDenied, loaded };

struct CachedImageTexts {
    QString notDisplayable = QStringLiteral("图片不可显示");
    QString empty = QStringLiteral("暂无图片");
    QString failed = QStringLiteral("图片无法访问");
    QString accessDenied = QStringLiteral("图片不可访问");
    static CachedImageTexts avatar();
};

// Asset paths of the state icons (rounded outline style).
struct CachedImageIcons {
    QString notDisplayable = QStringLiteral("assets/svgs/image_hidden.svg");
    QString empty = QStringLiteral("assets/svgs/image_unsupported.svg");
    QString loading = QStringLiteral("assets/svgs/image_outline.svg");
    QString failed = QStringLiteral("assets/svgs/image_broken.svg");
    QString accessDenied = QStringLiteral("assets/svgs/lock_outline.svg");
    // A person while empty or loading, a crossed-out person otherwise.
    static CachedImageIcons avatar();
};

using ViewFactory = std::function<QWidget*()>;

struct CachedImageOptions {
    QString url;
    bool displayable = true;
    std::optional<double> width;
    std::optional<double> height;
    // None: fill with a centre slice, else scale down (shrink to fit, never enlarge).
    std::optional<ImageFit> fit;
    Qt::Alignment alignment = Qt::AlignCenter;
    std::optional<QRect> centerSlice; // in picture pixels
    double scale = 1;
    std::optional<int> decodeWidth;
    std::optional<int> decodeHeight;
    ImageResizePolicy resizePolicy = ImageResizePolicy::exact;
    CachedImageTexts texts;
    CachedImageIcons icons;
    ViewFactory placeholder; // instead of the loading and empty placeholders
    ViewFactory errorView;   // instead of the failed and access-denied placeholders
    bool clipToCircle = false;
};

// The state placeholder: a box in the image placeholder colour with a centred icon and, when
// there is room, one line of text under it.
class ImageStatePlaceholder : public QWidget {
public:
    ImageStatePlaceholder(std::optional<double> width, std::optional<double> height, QString icon,
                          QString text, QWidget* parent = nullptr);
    QString icon() const { return _icon; }
    QString text() const { return _text; }
    // At the current size: the icon's side, and whether the text shows.
    double iconSize() const;
    bool showsText() const;

    // None for an unbounded available side.
    static double referenceSize(std::optional<double> width, std::optional<double> height,
                                std::optional<double> availableWidth, std::optional<double> availableHeight);
    static double iconSizeFor(double referenceSize);
    static bool textFits(std::optional<double> availableWidth, std::optional<double> availableHeight);
    // Paints a state box (fill, icon, and the text when not empty) in a rectangle of any painter.
    static void paintState(QPainter& painter, const QRectF& box, const QString& icon, const QString& text,
                           double iconSize, double devicePixelRatio);

protected:
    void paintEvent(QPaintEvent*) override;

private:
    std::optional<double> _width;
    std::optional<double> _height;
    QString _icon;
    QString _text;
};

class CachedImage : public QWidget {
    Q_OBJECT
public:
    explicit CachedImage(CachedImageOptions options, QWidget* parent = nullptr);
    ~CachedImage() override;

    // Replaces the options and builds again (what the caller's rebuild does).
    void setOptions(CachedImageOptions options);
    void rebuild();
    const CachedImageOptions& options() const { return _options; }

    CachedImageState state() const { return _state; }
    // The state placeholder shown now, or null (picture, caller's view, nothing).
    ImageStatePlaceholder* statePlaceholder() const { return _statePlaceholder; }
    QWidget* shownView() const { return _view; }
    QImage picture() const { return _picture; }
    QString failureText() const { return _failureText; }
    // The size and policy the picture is decoded at: the decode sizes when given, else at least
    // the view's box in device pixels; always within the shown-picture budget.
    ShownImageSize decodeRequest() const;
    // The picture's fit as painted (the option, or its default).
    ImageFit effectiveFit() const;
    QSize sizeHint() const override;

    // Whether a failure's text means the server refused access.
    static bool _isAccessDeniedError(const QString& text);
    // Resolved addresses whose removal from the cache is under way (UI thread only).
    static const QSet<QString>& evictingUnavailableUrls();

Q_SIGNALS:
    void stateChanged(CachedImageState state);

protected:
    void paintEvent(QPaintEvent*) override;
    void resizeEvent(QResizeEvent*) override;

private:
    void _show(CachedImageState state, QWidget* view);
    void _showPlaceholder(CachedImageState state);
    void _evictUnavailableImage();
    void _startLoad(const QString& url);
    QCoro::Task<void> _load(QString url, int generation);
    void _applyMask();

    CachedImageOptions _options;
    CachedImageState _state = CachedImageState::empty;
    QPointer<QWidget> _view;
    QPointer<ImageStatePlaceholder> _statePlaceholder;
    QImage _picture;
    QString _failureText;
    int _generation = 0;
};
