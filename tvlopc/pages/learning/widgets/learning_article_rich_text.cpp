/*
 * Shows an article's HTML as a read-only body with pictures, media cards, tables and players. The
 * HTML is prepared, converted to a Delta, cut into pieces and loaded a piece per event loop turn,
 * with long bodies parsed on worker threads. Embeds found in the loaded text become slots, which
 * serve hit testing, accessibility and the placing of hosted widgets. Those widgets must exist
 * before the text loads, and slots can be collected only afterwards. When no document can be
 * built, the prepared plain text is shown, and without that a centred label.
 */
#include "pages/learning/widgets/learning_article_rich_text.h"

#include "mindmap_engine/src/utils/url_opener.h"
#include "pages/learning/utils/learning_article_delta.h"
#include "pages/learning/utils/learning_article_image_layout.h"
#include "pages/learning/widgets/learning_style.h"
#include "platform/rich_text/colour_glyphs.h"
#include "platform/rich_text/rich_text_editor.h"
#include "services/learning/learning_article_video_source.h"
#include "utils/error_zone.h"
#include "utils/hud_util.h"
#include "utils/image/image_cache_util.h"
#include "utils/theme_util.h"
#include "utils/url_launch_util.h"
#include "widget/cached_image.h"
#include "widget/desktop_quill_text_context_menu.h"
#include "widget/image_preview_dialog.h"
#include "widget/svg_asset_widget.h"

#include <QAbstractTextDocumentLayout>
#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QFutureWatcher>
#include <QtConcurrent/QtConcurrentRun>
#include <QDesktopServices>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QStackedLayout>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>
#include <QTimer>
#include <QVBoxLayout>
#include <cmath>

namespace {

// The article body's viewport reads as a widget whose children are its pictures and cards.
QAccessibleInterface* larViewportAccessible(const QString&, QObject* object) {
    auto* viewport = qobject_cast<QWidget*>(object);
    // Qt offers the factory objects of many kinds, so all but the named viewport are declined with
    // null, which leaves them to other factories.
    if (!viewport || viewport->objectName() != QLatin1String("learningArticleBodyViewport")) return nullptr;
    for (QWidget* w = viewport->parentWidget(); w; w = w->parentWidget()) {
        if (auto* view = qobject_cast<LearningArticleRichText*>(w)) {
            return new CharacterGraphAccessibleWidget(viewport, &view->embedAccessibility(), QAccessible::Client);
        }
    }
    return nullptr;
}
constexpr QRgb larAccent = 0xFF0099FF;

// One converter shared by all views. While it is empty the built-in conversion is used; _parse
// copies it before starting workers, so they do not read this static.
std::function<Json(const QString&)>& larConverter() {
    static std::function<Json(const QString&)> converter;
    return converter;
}

QString larText(const Json& value) {
    if (value.is_string()) return QString::fromStdString(value.get<std::string>());
    return {};
}

QString larAttributeText(const Json& attributes, const char* key) {
    auto it = attributes.find(key);
    return it == attributes.end() ? QString() : larText(*it);
}

QFont larFont(double px, QFont::Weight weight = QFont::Normal) {
    QFont f = QApplication::font();
    // Rounded and kept at 1 or more, because Qt rejects a pixel size of 0 or below.
    f.setPixelSize(qMax(1, qRound(px)));
    f.setWeight(weight);
    return f;
}

// The fallback's selectable text with room around it inside the scrolling area.
class LarFallbackText : public QPlainTextEdit {
public:
    using QPlainTextEdit::QPlainTextEdit;
    void setPadding(const QMargins& margins) { setViewportMargins(margins); }
};

// The item a marker value names, as an index; -1 for a picture.
int larItemIndex(const Json& value, qsizetype count) {
    const QString text = larText(value).trimmed();
    const QLatin1String prefix(learningArticleEmbedMarkerPrefix);
    if (!text.startsWith(prefix)) return -1;
    bool ok = false;
    const int n = text.mid(prefix.size()).toInt(&ok, 10);
    // The range check lets callers index the list directly. With 5 items the number 4 is accepted,
    // while 5, a negative number or trailing letters give -1.
    return ok && n >= 0 && n < count ? n : -1;
}

// Runs across a suspension, so the address is taken by value and the view through a guarded
// pointer. The generation travels along unchanged, which lets the view recognise an answer that is
// out of date.
QCoro::Task<void> larLoadPicture(QPointer<LearningArticleRichText> view, QString address, int generation) {
    QImage image;
    QString failure;
    try {
        const NetworkImageProvider provider(address);
        // Asks for at least 720 pixels of width, so a view that is still narrow or not yet laid
        // out does not get a tiny decode that would look coarse once it is widened.
        const ShownImageSize size = ShownImageDecoder::atMostWidth(view ? std::max(view->width(), 720) : 720);
        QCoro::Task<QImage> loading = provider.load(size.width, size.height, size.policy);
        image = co_await loading;
    } catch (const std::exception& e) {
        failure = QString::fromUtf8(e.what());
    }
    // The view may have been destroyed while the load was running, and the result is then dropped.
    if (!view) co_return;
    view->_pictureLoaded(address, generation, image, failure);
}
} // namespace

// --- the embeds --------------------------------------------------------------------------

LearningArticleEmbedBuilder::LearningArticleEmbedBuilder(LearningArticleRichText* view,
                                                         QList<LearningArticleEmbedData> embeds, bool compact)
    : _view(view), _embeds(std::move(embeds)), _compact(compact) {}

std::optional<LearningArticleEmbedData> LearningArticleEmbedBuilder::_embedFromValue(const Json& value) const {
    return LearningArticleEmbeds::embedFromValue(value, _embeds);
}

QString LearningArticleEmbedBuilder::toPlainText(const Json& value) const {
    return LearningArticleEmbeds::toPlainText(value, _embeds);
}

// Sizing, painting, clicks and hosted widgets all follow this one decision, so they agree on what
// stands in a row. A value that names no known item is taken as a picture address. A table without
// rows becomes a card, and so does media the player cannot take.
LearningArticleEmbedBuilder::Face LearningArticleEmbedBuilder::faceOf(const Json& value) const {
    const std::optional<LearningArticleEmbedData> item = _embedFromValue(value);
    if (!item) return Face::picture;
    if (item->kind == LearningArticleEmbedKind::table) return item->rows.isEmpty() ? Face::card : Face::table;
    if (LearningArticleVideoSourceResolver::supports(*item)) return Face::player;
    return Face::card;
}

std::optional<QUrl> LearningArticleEmbedBuilder::_safeExternalUri(const QString& url) {
    const QUrl parsed(url.trimmed(), QUrl::StrictMode);
    if (!UrlLaunchUtil::isOpenable(parsed)) return std::nullopt;
    return parsed;
}

void LearningArticleEmbedBuilder::_openMedia(const LearningArticleEmbedData& item) {
    const std::optional<QUrl> url = _safeExternalUri(item.url);
    // A refused address and a failed launch end in the same message.
    if (!url || !LearningArticleRichText::_launchExternal(*url)) {
        HUDUtil::showToast(QStringLiteral("无法打开媒体内容"));
    }
}

// Measuring, painting, hit testing and accessibility all use this rectangle, so the clickable area
// matches what is drawn. In a row 800 wide, "width:50%" gives a width of 400. Before loading, the
// height is then 400 * 0.45 = 180; a loaded picture of 1000 by 500 takes 400 by 200. Both assume
// that the maximum height allows it.
QRectF LearningArticleEmbedBuilder::pictureRect(const QRectF& row, const QString& address, const Json& attributes,
                                                const Json& lineAttributes) const {
    const LearningArticleImageLayout layout = LearningArticleImageLayout::fromDeltaStyle(
        larAttributeText(lineAttributes, "align"), larAttributeText(attributes, "style"));
    const qreal maxHeight = maxPictureHeight();
    const qreal width = layout.resolveWidth(row.width());
    const std::optional<qreal> height = layout.resolveHeight(maxHeight);
    // Without a height of its own the picture may grow to the maximum, and the box then acts as a
    // limit and not as the final size.
    QSizeF box(width, height.value_or(maxHeight));
    QSizeF size = box;
    // Asking for the picture also starts its load the first time, so measuring a row is enough to
    // fetch it. The address is trimmed here as in _image, so both find the same entry.
    const LearningArticleRichText::Picture* picture =
        address.trimmed().isEmpty() ? nullptr : &_view->picture(address.trimmed());
    if (picture && picture->state == LearningArticleRichText::PictureState::loaded && !picture->image.isNull()) {
        // Keeps the proportions and scales in both directions: a small picture is enlarged until
        // it touches the box.
        size = QSizeF(picture->image.size()).scaled(box, Qt::KeepAspectRatio);
    } else if (!height) {
        // Until the picture is known its box is a placeholder of a fixed share of the width.
        size = QSizeF(width, std::min(maxHeight, std::max<qreal>(120, width * 0.45)));
    }
    // Shifts by the width left over after scaling, not by the width asked for, so a tall picture
    // that became narrow is still centred or flush right.
    qreal x = row.left();
    if (layout.alignment == LearningArticleImageLayout::Alignment::centre) x += (row.width() - size.width()) / 2;
    else if (layout.alignment == LearningArticleImageLayout::Alignment::right) x += row.width() - size.width();
    return QRectF(QPointF(x, row.top() + rowMargin), size);
}

qreal LearningArticleEmbedBuilder::rowHeight(const Json& value, const Json& attributes, const Json& lineAttributes,
                                              qreal available) const {
    switch (faceOf(value)) {
    case Face::card:
        return cardHeight() + 2 * rowMargin;
    case Face::table:
    case Face::player:
        // Zero tells the size function in build() to ask hostedHeight instead.
        return 0; // the view sizes these by their widgets
    case Face::picture:
        break;
    }
    // Only the height of the result is used, so a row at the origin without a height is enough.
    const QRectF r = pictureRect(QRectF(0, 0, available, 0), larText(value), attributes, lineAttributes);
    return r.height() + 2 * rowMargin;
}

void LearningArticleEmbedBuilder::_image(QPainter* painter, const QRectF& row, const QString& rawAddress,
                                         const Json& attributes, const Json& lineAttributes, bool hovered) const {
    const QString address = rawAddress.trimmed();
    const QRectF r = pictureRect(row, address, attributes, lineAttributes);
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setRenderHint(QPainter::SmoothPixmapTransform);
    // Picture, placeholder and hover tint are all cut to the same rounded corners by this clip.
    QPainterPath clip;
    clip.addRoundedRect(r, 7, 7);
    painter->setClipPath(clip);
    const CachedImageTexts texts{QStringLiteral("图片不可显示"), QStringLiteral("文章图片暂不可用"),
                                 QStringLiteral("图片无法访问"), QStringLiteral("图片不可访问")};
    const CachedImageIcons icons;
    const double iconSide = ImageStatePlaceholder::iconSizeFor(std::min(r.width(), r.height()));
    // A small box shows the icon alone, since its message would not fit.
    const bool textFits = ImageStatePlaceholder::textFits(r.width(), r.height());
    const double dpr = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
    // Returns before the picture is looked up, so an empty address starts no load and gets no
    // hover tint.
    if (address.isEmpty()) {
        ImageStatePlaceholder::paintState(*painter, r, icons.empty, textFits ? texts.empty : QString(), iconSide, dpr);
        return;
    }
    const LearningArticleRichText::Picture& picture = _view->picture(address);
    switch (picture.state) {
    case LearningArticleRichText::PictureState::loading:
        ImageStatePlaceholder::paintState(*painter, r, icons.loading, QString(), iconSide, dpr);
        break;
    case LearningArticleRichText::PictureState::failed:
        ImageStatePlaceholder::paintState(*painter, r, icons.failed, textFits ? texts.failed : QString(), iconSide, dpr);
        break;
    case LearningArticleRichText::PictureState::accessDenied:
        ImageStatePlaceholder::paintState(*painter, r, icons.accessDenied, textFits ? texts.accessDenied : QString(),
                                          iconSide, dpr);
        break;
    case LearningArticleRichText::PictureState::loaded:
        painter->drawImage(r, picture.image);
        break;
    }
    // Drawn last, over whatever state was painted, and slightly stronger in dark mode.
    if (hovered) {
        QColor tint = ThemeUtil::titleColor();
        tint.setAlphaF(ThemeUtil::isDarkMode() ? 0.07 : 0.055);
        painter->fillRect(r, tint);
    }
}

void LearningArticleEmbedBuilder::_mediaCard(QPainter* painter, const QRectF& row, const LearningArticleEmbedData& item,
                                             bool hovered) const {
    const bool openable = isOpenable(item);
    const QRectF card(row.left(), row.top() + rowMargin, row.width(), cardHeight());
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setPen(QPen(LearningStyle::borderColor(), 1));
    painter->setBrush(openable && hovered ? LearningStyle::hoverColor() : LearningStyle::softBackgroundColor());
    // Moved in by half a pixel, so the one-pixel outline falls on whole pixels instead of blurring
    // over two.
    painter->drawRoundedRect(card.adjusted(0.5, 0.5, -0.5, -0.5), 7, 7);
    const double iconSide = _compact ? 21 : 24;
    const QColor iconColor = openable ? QColor::fromRgba(larAccent) : ThemeUtil::placeholderColor();
    QString icon;
    switch (item.kind) {
    case LearningArticleEmbedKind::video: icon = QStringLiteral("assets/svgs/play_circle_outline.svg"); break;
    case LearningArticleEmbedKind::audio: icon = QStringLiteral("assets/svgs/headphones.svg"); break;
    case LearningArticleEmbedKind::external: icon = QStringLiteral("assets/svgs/open_in_browser.svg"); break;
    case LearningArticleEmbedKind::table: icon = QStringLiteral("assets/svgs/table_chart.svg"); break;
    }
    const double dpr = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
    const qreal inset = _compact ? 12 : 14;
    painter->drawImage(QRectF(card.left() + inset, card.center().y() - iconSide / 2, iconSide, iconSide),
                       SvgAssetWidget::render(icon, QSizeF(iconSide, iconSide), iconColor, dpr));
    const qreal textLeft = card.left() + inset + iconSide + 12;
    // The text ends at the card's inset, or further left when the open icon takes its place: in
    // the regular size 14 + 18 + 10 = 42 from the right edge.
    qreal textRight = card.right() - inset;
    if (openable) {
        const qreal side = _compact ? 16 : 18;
        painter->drawImage(QRectF(card.right() - inset - side, card.center().y() - side / 2, side, side),
                           SvgAssetWidget::render(QStringLiteral("assets/svgs/open_in_new.svg"), QSizeF(side, side),
                                                  LearningStyle::mutedTextColor(), dpr));
        textRight -= side + 10;
    }
    const QFont titleFont = larFont(_compact ? 13 : 14, QFont::Medium);
    const QFont lineFont = larFont(_compact ? 11.5 : 12.5);
    const QFontMetricsF tm(titleFont), lm(lineFont);
    // Title and second line are centred as one block with 3 pixels between them, so the pair stays
    // in the middle whatever the font's height.
    const qreal block = tm.height() + 3 + lm.height();
    const qreal top = card.center().y() - block / 2;
    painter->setFont(titleFont);
    painter->setPen(ThemeUtil::titleColor());
    // Kept at zero or more, because on a very narrow card the icons alone can use up the width.
    const qreal width = std::max<qreal>(0, textRight - textLeft);
    painter->drawText(QRectF(textLeft, top, width, tm.height()), Qt::AlignLeft | Qt::AlignVCenter,
                      tm.elidedText(item.title, Qt::ElideRight, width));
    painter->setFont(lineFont);
    painter->setPen(LearningStyle::mutedTextColor());
    painter->drawText(QRectF(textLeft, top + tm.height() + 3, width, lm.height()), Qt::AlignLeft | Qt::AlignVCenter,
                      openable ? QStringLiteral("使用系统浏览器或播放器打开") : QStringLiteral("媒体地址不可用"));
}

// The functions made here hold a bare pointer to this builder, so it must outlive their
// registration with the document. That is why setCompact registers the new builder before it drops
// the old one, and why _clearShown releases the document first.
RichTextEmbedBuilder LearningArticleEmbedBuilder::build() const {
    RichTextEmbedBuilder b;
    const LearningArticleEmbedBuilder* self = this;
    b.plainText = [self](const Json& value) { return self->toPlainText(value); };
    b.sizeWithAttributes = [self](const Json& value, const Json& attributes, const Json& line, qreal available) {
        qreal height = self->rowHeight(value, attributes, line, available);
        // Tables and players report 0 from rowHeight, and their height then comes from the widget
        // itself. An embed takes the full width available whatever its face.
        if (height <= 0) height = self->_view->hostedHeight(value, available);
        return QSizeF(available, height);
    };
    b.paintWithAttributes = [self](QPainter* painter, const QRectF& rect, const Json& value, const Json& attributes,
                                   const Json& line) {
        const bool hovered = self->_view->isHovered(rect);
        switch (self->faceOf(value)) {
        case Face::picture:
            self->_image(painter, rect, larText(value), attributes, line, hovered);
            break;
        case Face::card: {
            // The dereference holds because faceOf returns a card only after it found the item. It
            // is a copy, so the changes for a table below do not reach the stored embeds.
            LearningArticleEmbedData item = *self->_embedFromValue(value);
            if (item.kind == LearningArticleEmbedKind::table) {
                item.title = QStringLiteral("表格");
                item.url.clear();
            }
            self->_mediaCard(painter, rect, item, hovered);
            break;
        }
        case Face::table:
        case Face::player:
            break; // their widgets stand over the place
        }
    };
    return b;
}

// --- the view ----------------------------------------------------------------------------

void LearningArticleRichText::setConverterForTesting(std::function<Json(const QString&)> converter) {
    // Affects parses started from now on in any view; one already running keeps the converter it
    // copied.
    larConverter() = std::move(converter);
}

LearningArticleRichText::LearningArticleRichText(QString html, bool compact, VideoPlayerBuilder videoPlayerBuilder,
                                                 QWidget* parent)
    : QWidget(parent), _html(std::move(html)), _compact(compact), _videoPlayerBuilder(std::move(videoPlayerBuilder)) {
    setObjectName(QStringLiteral("learningArticleRichText"));
    _stack = new QStackedLayout(this);
    // The stack holds three pages: the editor, the plain fallback text and a centred label.
    // showView picks the one that is in front.
    _stack->setContentsMargins(0, 0, 0, 0);

    _editor = new RichTextEditor(this);
    _editor->setObjectName(QStringLiteral("learningArticleBody"));
    _editor->setEditable(false);
    // A reading view: selection without a blinking caret.
    _editor->setCursorWidth(0);
    // A screen of outside emoji costs more than a frame to draw.
    _editor->setColourGlyphsPerPaint(32);
    _editor->setContextMenuBuilder([](RichTextEditor* editor, QPoint at) { DesktopQuillTextContextMenu::build(editor, at); });
    _editor->setLinkHandler([this](const QString& url) { _launchSafeLink(url); });
    _editor->viewport()->setMouseTracking(true);
    _editor->viewport()->installEventFilter(this);
    _editor->viewport()->setObjectName(QStringLiteral("learningArticleBodyViewport"));
    // A function-local static, so the factory is installed once for the process and not again with
    // each view.
    static const bool accessibleInstalled = [] {
        QAccessible::installFactory(larViewportAccessible);
        return true;
    }();
    Q_UNUSED(accessibleInstalled);
    _embedAccessibility = std::make_unique<CharacterGraphAccessibility>(_editor->viewport());
    // The published nodes are placed relative to the viewport, so scrolling has to publish them
    // again.
    connect(_editor->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { publishEmbeds(); });
    _stack->addWidget(_editor);

    _fallbackText = new LarFallbackText(this);
    _fallbackText->setObjectName(QStringLiteral("learningArticleFallbackText"));
    _fallbackText->setReadOnly(true);
    _fallbackText->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    _fallbackText->setFrameShape(QFrame::NoFrame);
    _stack->addWidget(_fallbackText);

    _buildTimer = new QTimer(this);
    _buildTimer->setSingleShot(true);
    // A zero interval fires when the event loop has worked through what is waiting, so input and
    // painting get their turn between two pieces. Being single shot, the timer is started again
    // for the next piece by continueBuild.
    _buildTimer->setInterval(0);
    connect(_buildTimer, &QTimer::timeout, this, [this] { continueBuild(); });

    _emptyLabel = new QLabel(QStringLiteral("暂无正文内容"), this);
    _emptyLabel->setObjectName(QStringLiteral("learningArticleEmpty"));
    _emptyLabel->setAlignment(Qt::AlignCenter);
    _stack->addWidget(_emptyLabel);

    // A width or appearance change of a long body lays it out again a piece a turn, as the
    // build puts it in.
    _editor->setRelayoutPiece(relayoutPieceCharacters);
    // Text colours are part of the document's styles, so a theme change needs new styles as well
    // as a new palette. Without a document the palette is all there is to change.
    ThemeUtil::follow(this, [this] {
        applyPalette();
        if (_controller) _editor->relayOut([this] { _controller->setStyles(_styles()); });
    });
    // A short body is loaded by the time _parse returns; for a long one showView finds no document
    // yet and shows the loading text.
    _parse();
    showView();
}

LearningArticleRichText::~LearningArticleRichText() {
    // The views go before the document they show.
    for (QPointer<QWidget>& w : _hosted) delete w;
    // The editor lets go of the document while it still exists, since _controller is a member and
    // is destroyed only after this body has run.
    _editor->setRichDocument(nullptr);
}

void LearningArticleRichText::setHtml(const QString& html) {
    // Setting the same text again keeps the reader's place and any load in progress.
    if (html == _html) return;
    _html = html;
    _parse();
    showView();
    _editor->verticalScrollBar()->setValue(0);
    _fallbackText->verticalScrollBar()->setValue(0);
}

void LearningArticleRichText::setCompact(bool compact) {
    if (compact == _compact) return;
    _compact = compact;
    // Read before anything is laid out again, because new styles and padding change the scroll
    // range and can move the bars.
    const int editorAt = _editor->verticalScrollBar()->value();
    const int fallbackAt = _fallbackText->verticalScrollBar()->value();
    if (_controller) {
        for (Slot& s : _slots) {
            // A table has a setter that also drops its cached grid. Other hosted widgets come from
            // the caller's builder and have an unknown type, so they are told through a dynamic
            // property.
            if (auto* table = qobject_cast<LearningArticleTableView*>(s.widget)) table->setCompact(_compact);
            else if (s.widget) s.widget->setProperty("compact", _compact);
        }
        // The document draws through the builder it holds: the new one is in place before the
        // old one goes, and before the styles lay the document out again.
        auto builder = std::make_unique<LearningArticleEmbedBuilder>(this, _prepared.embeds, _compact);
        // The padding last: its new width lays the lines out once, in the new styles.
        _editor->relayOut([&] {
            _controller->registerEmbed("image", builder->build());
            _embedBuilder = std::move(builder);
            _controller->setStyles(_styles());
            _editor->setPadding(_padding());
        });
    }
    showView();
    // Laid out again in pieces, the editor keeps the reader's place itself.
    if (!_editor->isRelayingOut()) _editor->verticalScrollBar()->setValue(editorAt);
    _fallbackText->verticalScrollBar()->setValue(fallbackAt);
}

// The result of one parse, free of widgets so that a worker thread can build it. Blank HTML gives
// no pieces with failed still false, whereas failed means there was text but no usable Delta.
struct LearningArticleRichText::Parsed {
    LearningArticleNativeDocument prepared;
    QList<Json> pieces; // the Delta in pieces of whole lines
    bool failed = false;
};

namespace {
// Preparation and conversion: no widgets, so either thread may run it.
LearningArticleRichText::Parsed larPrepareAndConvert(const QString& html, const std::function<Json(const QString&)>& converter);
// The same for the body's first screen: the first piece of its start.
LearningArticleRichText::Parsed larPrepareStart(const QString& html, const std::function<Json(const QString&)>& converter);
} // namespace

// Takes everything shown back to the state before a parse. The timer stops first, so no piece
// arrives for a document that is going away. Loaded pictures are kept, so an address that appears
// again needs no second load.
void LearningArticleRichText::_clearShown() {
    _buildTimer->stop();
    _editor->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    _pieces.clear();
    _nextPiece = 0;
    _largestBuildStep = 0;
    for (QPointer<QWidget>& w : _hosted) delete w;
    _hosted.clear();
    _slots.clear();
    _hovered = -1;
    // The order of these three matters: the editor drops the document, then the document is
    // destroyed, and last the builder that the document's embed functions point to.
    _editor->setRichDocument(nullptr);
    _controller.reset();
    _embedBuilder.reset();
    _fallbackTextValue.clear();
    _prepared = {};
}

void LearningArticleRichText::_parse() {
    _clearShown();
    // Counts parses, and each watcher keeps the number it was started with. A result whose number
    // is no longer current belongs to HTML that has since been replaced.
    const int generation = ++_parseGeneration;
    // A short body is done here and now, so it appears without passing through the loading text.
    if (_html.size() <= inlineParseLimit) {
        _loading = false;
        _showParsed(larPrepareAndConvert(_html, larConverter()));
        return;
    }
    // A long body is parsed and converted off the window's thread; the window stays live. Its
    // start comes first, parsed alone, and shows until the whole is ready.
    _loading = true;
    auto* starter = new QFutureWatcher<Parsed>(this);
    connect(starter, &QFutureWatcher<Parsed>::finished, this, [this, starter, generation] {
        starter->deleteLater();
        // The start is useless once the whole body has arrived, which clears _loading, or once
        // another parse has begun.
        if (!_loading || generation != _parseGeneration) return;
        Parsed start = starter->future().takeResult();
        // A start that failed, is empty or contains embeds is dropped, and the loading text stays
        // until the whole body is ready.
        if (start.failed || start.pieces.isEmpty() || !start.prepared.embeds.isEmpty()) return;
        _showParsed(std::move(start));
        showView();
    });
    auto* watcher = new QFutureWatcher<Parsed>(this);
    connect(watcher, &QFutureWatcher<Parsed>::finished, this, [this, watcher, generation] {
        watcher->deleteLater();
        if (generation != _parseGeneration) return;
        // Cleared before the body is shown: a start that finishes later is then ignored, and an
        // empty result reads as having no content instead of still loading.
        _loading = false;
        // The start shown stands where the whole begins: the reader keeps the place.
        const bool started = _controller != nullptr;
        // Read before _clearShown, which takes the document from the editor and with it the scroll
        // position.
        const int at = _editor->verticalScrollBar()->value();
        if (started) _clearShown();
        // Taken, not copied: a copy would share the pieces with the future's store, so the
        // first change to them would copy them all, and the store's end would free them all,
        // each in one turn.
        _showParsed(watcher->future().takeResult());
        showView();
        // _showParsed has already loaded the first piece, so there is text to scroll in. When no
        // start was shown, the body opens at the top.
        _editor->verticalScrollBar()->setValue(started ? at : 0);
        _fallbackText->verticalScrollBar()->setValue(0);
    });
    const auto converter = larConverter();
    // The start is queued ahead of the whole. Both tasks capture their own copy of the HTML and
    // converter and do not touch the view, so it may be destroyed while they run.
    starter->setFuture(QtConcurrent::run([html = _html, converter] { return larPrepareStart(html, converter); }));
    watcher->setFuture(QtConcurrent::run([html = _html, converter] { return larPrepareAndConvert(html, converter); }));
}

namespace {
// ColourGlyphs::count on UTF-8. Colour glyphs and the joiner are the code points led by
// 0xE2 or 0xF0; every other character only ends a join.
int larColourGlyphs(const char* text, size_t size) {
    int count = 0;
    bool joined = false;
    for (size_t i = 0; i < size; ++i) {
        const auto b = static_cast<unsigned char>(text[i]);
        // Bytes of the form 10xxxxxx continue a character already handled and are passed over.
        if ((b & 0xC0) == 0x80) continue;
        if (b != 0xE2 && b != 0xF0) {
            joined = false;
            continue;
        }
        const size_t units = b == 0xE2 ? 3 : 4;
        // A sequence cut off by the end of the text is not decoded, which keeps the reads below
        // within the buffer.
        if (i + units > size) break;
        // Keeps the payload bits of the lead byte; the loop then adds six bits per following byte.
        // F0 9F 98 80 goes 0, 0x1F, 0x7D8, 0x1F600, and E2 80 8D gives 0x200D, the joiner.
        char32_t c = b & (b == 0xE2 ? 0x0F : 0x07);
        for (size_t k = 1; k < units; ++k) c = (c << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
        // One less than the length, because the loop's own step adds the last one.
        i += units - 1;
        if (c == 0x200D) {
            joined = true;
            continue;
        }
        // A glyph right after a joiner is drawn as part of the one before it, so glyph, joiner,
        // glyph count as one.
        if (ColourGlyphs::isColour(c) && !joined) ++count;
        joined = false;
    }
    return count;
}

// What laying out a line of UTF-8 costs, in bytes of Chinese prose: a character costs as much
// as a Chinese one whatever its length in bytes (white space and Latin letters are laid out no
// faster), a colour glyph some 400 bytes.
size_t larLineCost(const char* text, size_t size) {
    constexpr size_t colourGlyphBytes = 400;
    size_t characters = 0;
    // Counts characters by their first bytes. "hello" has 5 bytes and 5 characters and costs 15;
    // two Chinese characters have 6 bytes and cost 6; a colour glyph of four bytes costs 4 + 400 =
    // 404.
    for (size_t i = 0; i < size; ++i) characters += (static_cast<unsigned char>(text[i]) & 0xC0) != 0x80;
    return std::max(size, 3 * characters) + colourGlyphBytes * static_cast<size_t>(larColourGlyphs(text, size));
}

// A Delta in pieces costing about `bytes` to lay out (the first `firstBytes`: the first screen
// goes in on its own), each ending at a line end (an op holding line ends is split after one,
// both halves keeping its attributes). An embed counts as a byte, each op (a run of its own
// format) some 24 bytes more than its text. Ops go into the pieces moved, not copied.
QList<Json> larPieces(Json delta, size_t firstBytes, size_t bytes) {
    constexpr size_t opBytes = 24;
    QList<Json> pieces;
    Json piece = Json::array();
    size_t size = 0;
    // Closes the current piece. An empty one is not added, so calling this right after a cut or
    // for an empty Delta does no harm. The moved-from array is replaced before it is used again.
    const auto finish = [&] {
        if (!piece.empty()) pieces.append(std::move(piece));
        piece = Json::array();
        size = 0;
    };
    for (Json& op : delta) {
        const Json& insert = op.at("insert");
        if (!insert.is_string()) {
            // An embed joins the piece without a check of the bound, since a piece may end only
            // after a line end.
            piece.push_back(std::move(op));
            ++size;
            continue;
        }
        const std::string& text = insert.get_ref<const std::string&>();
        size += opBytes;
        // Copies a stretch of the op's text with the op's attributes. It reads from the op itself,
        // so the op may be moved only when no further part is needed.
        const auto part = [&op, &text](size_t from, size_t to) {
            Json out = Json::object();
            out["insert"] = text.substr(from, to - from);
            if (const auto attributes = op.find("attributes"); attributes != op.end()) out["attributes"] = *attributes;
            return out;
        };
        // Line by line; the op is cut after the line end that reaches the bound.
        const size_t textSize = text.size();
        size_t start = 0;
        size_t at = 0;
        bool whole = false;
        while (at < textSize) {
            const size_t lineEnd = text.find('\n', at);
            const size_t end = lineEnd == std::string::npos ? textSize : lineEnd + 1;
            size += larLineCost(text.data() + at, end - at);
            at = end;
            // With both bounds at 100 and an op of three lines costing 60 each, the size runs 24,
            // 84, 144. The cut comes after the second line, and the third starts the next piece
            // with 60. A single line that costs more than the bound stays whole.
            if (lineEnd != std::string::npos && size >= (pieces.isEmpty() ? firstBytes : bytes)) {
                // The bound is reached exactly at the end of an op that was not split, so the op
                // can be moved as it is instead of copied.
                if (start == 0 && at == textSize) {
                    whole = true;
                    break;
                }
                piece.push_back(part(start, at));
                finish();
                start = at;
            }
        }
        // Three ways out of the loop: the op closes a piece whole, it was never cut and goes on
        // into the open piece, or just its tail is left to add. After a cut at its very end
        // nothing remains.
        if (whole) {
            piece.push_back(std::move(op));
            finish();
        } else if (start == 0) {
            piece.push_back(std::move(op));
        } else if (start < textSize) {
            piece.push_back(part(start, textSize));
        }
    }
    finish();
    return pieces;
}

LearningArticleRichText::Parsed larPrepareAndConvert(const QString& html, const std::function<Json(const QString&)>& converter) {
    LearningArticleRichText::Parsed out;
    out.prepared = prepareLearningArticleNativeDocument(html);
    // Blank HTML is not a failure: it returns without pieces, and the view then shows that there
    // is no content.
    if (out.prepared.html.trimmed().isEmpty()) return out;
    try {
        // A converter that was set gets the prepared HTML as text, whereas the built-in one takes
        // the whole prepared document.
        Json delta = converter ? converter(out.prepared.html) : convertLearningArticleDocumentToDelta(out.prepared);
        // A Delta without ops counts as failed too, so text that converted to nothing still shows
        // through the plain fallback.
        out.failed = !RichTextDocument::isValidDelta(delta) || delta.empty();
        if (!out.failed) {
            out.pieces = larPieces(learningBreakLongLines(std::move(delta)), LearningArticleRichText::firstPieceBytes,
                                   LearningArticleRichText::buildPieceBytes);
        }
    } catch (...) {
        // Whatever is thrown ends up as a flag in the result, so the caller on the window's thread
        // handles it like an invalid Delta.
        out.failed = true;
    }
    // The parsed tree is no longer needed once it is a Delta.
    out.prepared.fragment.reset();
    return out;
}

LearningArticleRichText::Parsed larPrepareStart(const QString& html, const std::function<Json(const QString&)>& converter) {
    // Cut before a tag, never inside one (a cut element is closed by the parser).
    qsizetype cut = html.lastIndexOf(QLatin1Char('<'), LearningArticleRichText::startParseChars);
    // Without a tag to cut at, the text is cut by length, one step earlier if that would split a
    // surrogate pair. The HTML must be longer than startParseChars here, because the character at
    // the cut is read.
    if (cut <= 0) {
        cut = LearningArticleRichText::startParseChars;
        if (html[cut].isLowSurrogate()) --cut;
    }
    LearningArticleRichText::Parsed out = larPrepareAndConvert(html.left(cut), converter);
    // One piece is enough, because the whole body replaces this start as soon as it is ready.
    if (out.pieces.size() > 1) out.pieces.resize(1);
    return out;
}
} // namespace

void LearningArticleRichText::_showParsed(Parsed parsed) {
    _prepared = std::move(parsed.prepared);
    // Leaves both the document and the fallback text empty, which showView turns into the centred
    // label.
    if (_prepared.html.trimmed().isEmpty()) return;
    try {
        // Thrown so that a failed parse and a document that refuses to load share the clean-up and
        // fallback below.
        if (parsed.failed || parsed.pieces.isEmpty()) throw std::runtime_error("no document");
        auto document = std::make_unique<RichTextDocument>();
        document->textDocument()->setDocumentMargin(0);
        document->setEmbedLinesSingleHeight(true);
        // Made first, because createHostedWidgets asks it for the face of every embed and the
        // document needs its functions before the text goes in.
        _embedBuilder = std::make_unique<LearningArticleEmbedBuilder>(this, _prepared.embeds, _compact);
        createHostedWidgets();
        document->registerEmbed("image", _embedBuilder->build());
        document->setStyles(_styles());
        // A body built in pieces keeps its scroll bar from the start: the bar showing up
        // part way would lay out again all that is in, in one go.
        if (parsed.pieces.size() > 1) _editor->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
        // Laid out at the width it is read at from the start: without one each line would be
        // laid out whole. A hidden editor still has its first size, and showing it lays all its
        // text out again: it is placed and shown while still empty.
        _editor->setGeometry(contentsRect());
        _stack->setCurrentWidget(_editor);
        _editor->setPadding(_padding());
        document->textDocument()->setTextWidth(std::max(1, _editor->viewport()->width()));
        // In the editor before the text goes in: taking a document lays all of it out again.
        _editor->setRichDocument(document.get());
        // Read through a const view of the list, so that taking the first piece does not make the
        // list copy itself.
        if (!document->load(std::as_const(parsed.pieces).front())) throw std::runtime_error("not a document");
        // Handed over only after the load succeeded, so a set _controller stands for a document
        // that took its first piece.
        _controller = std::move(document);
    } catch (...) {
        _editor->setRichDocument(nullptr);
        for (QPointer<QWidget>& w : _hosted) delete w;
        _hosted.clear();
        _controller.reset();
        _embedBuilder.reset();
        // The prepared plain text takes the place of the document; if it is blank as well,
        // showView ends at the label.
        _fallbackTextValue = _prepared.plainText;
        return;
    }
    _editor->setSelection(0, 0);
    // The text's height changes with pieces, pictures and width, and the hosted widgets must
    // follow. The sender belongs to the document, so the connection ends with it.
    connect(_controller->textDocument()->documentLayout(), &QAbstractTextDocumentLayout::documentSizeChanged, this,
            [this] { schedulePlacing(); });
    collectSlots();
    // The rest a piece a turn: the text document lays out what it is given at once, so a
    // turn lays out one piece.
    _largestBuildStep = static_cast<int>(_controller->length());
    _pieces = std::move(parsed.pieces);
    // Piece 0 was loaded above; the timer carries on from the second and is not needed for a body
    // of a single piece.
    _nextPiece = 1;
    if (isBuilding()) _buildTimer->start();
}

void LearningArticleRichText::continueBuild() {
    if (!_controller || !isBuilding()) return;
    // Lines in view still being drawn, or laid out again, take the turn first: the two
    // together could hold it too long, and new lines would show before those still hidden.
    if (_editor->isPaintPending() || _editor->isRelayingOut()) {
        // Waits by starting the timer again; returning without that would leave the build
        // unfinished.
        _buildTimer->start();
        return;
    }
    // The length before the piece goes in: collectSlots scans from there, and the difference
    // afterwards is the size of this step.
    const int from = _controller->length();
    // Pieces are parts of one checked Delta: each is one too.
    _controller->continueLoad(_pieces[_nextPiece], _nextPiece + 1 < _pieces.size());
    // The piece's lines in view are drawn on the next turn, not after their layout in this one.
    _editor->holdNextPaint();
    // Frees the piece now, so the memory of a long body goes bit by bit and not in one turn at the
    // end.
    _pieces[_nextPiece] = Json();
    ++_nextPiece;
    _largestBuildStep = std::max(_largestBuildStep, _controller->length() - from);
    collectSlots(from);
    schedulePlacing();
    if (isBuilding()) {
        _buildTimer->start();
    } else {
        _pieces.clear();
        _nextPiece = 0;
        // The bar was forced on for the time of the build and may hide again when the text fits.
        _editor->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    }
}

void LearningArticleRichText::applyPalette() {
    QPalette pal = _editor->palette();
    // Transparent in both text areas, so the background behind the view shows through in either
    // theme.
    pal.setColor(QPalette::Base, Qt::transparent);
    pal.setColor(QPalette::Text, ThemeUtil::titleColor());
    QColor selection = QColor::fromRgba(larAccent);
    selection.setAlphaF(0.18);
    pal.setColor(QPalette::Highlight, selection);
    pal.setColor(QPalette::HighlightedText, ThemeUtil::titleColor());
    _editor->setPalette(pal);
    _editor->viewport()->setAutoFillBackground(false);
    QPalette fb = _fallbackText->palette();
    fb.setColor(QPalette::Base, Qt::transparent);
    fb.setColor(QPalette::Text, ThemeUtil::titleColor());
    fb.setColor(QPalette::Highlight, selection);
    fb.setColor(QPalette::HighlightedText, ThemeUtil::titleColor());
    _fallbackText->setPalette(fb);
    QPalette el = _emptyLabel->palette();
    el.setColor(QPalette::WindowText, ThemeUtil::placeholderColor());
    _emptyLabel->setPalette(el);
}

QMarginsF LearningArticleRichText::_padding() const {
    return _compact ? QMarginsF(16, 14, 16, 28) : QMarginsF(42, 22, 42, 42);
}

// Chooses the page to show from what the last parse left: the editor for a document, else the
// fallback. Colours are applied first, so whichever page comes to the front already has the
// current theme.
void LearningArticleRichText::showView() {
    applyPalette();
    if (_controller) {
        _editor->setPadding(_padding());
        _stack->setCurrentWidget(_editor);
        schedulePlacing();
        return;
    }
    _fallbackView();
}

void LearningArticleRichText::_fallbackView() {
    const QMargins padding = _padding().toMargins();
    if (!_fallbackTextValue.trimmed().isEmpty()) {
        QFont f = larFont(_compact ? 14 : 16);
        _fallbackText->setFont(f);
        // The cast holds because the constructor creates this member as a LarFallbackText.
        static_cast<LarFallbackText*>(_fallbackText)->setPadding(padding);
        // Setting the text again would drop the reader's selection, so it is set only when it
        // differs.
        if (_fallbackText->toPlainText() != _fallbackTextValue) _fallbackText->setPlainText(_fallbackTextValue);
        QTextBlockFormat line;
        line.setLineHeight(178, QTextBlockFormat::ProportionalHeight);
        QTextCursor all(_fallbackText->document());
        all.select(QTextCursor::Document);
        all.mergeBlockFormat(line);
        _stack->setCurrentWidget(_fallbackText);
        return;
    }
    // No document and no fallback text can mean that a worker is still busy, and the two cases
    // need different words.
    _emptyLabel->setText(_loading ? QStringLiteral("正文加载中…") : QStringLiteral("暂无正文内容"));
    _emptyLabel->setFont(larFont(_compact ? 12.5 : 14));
    _emptyLabel->setContentsMargins(padding);
    _stack->setCurrentWidget(_emptyLabel);
}

RichTextBlockStyle LearningArticleRichText::_block(const RichTextTextStyle& text, qreal top, qreal bottom, qreal lineBottom) {
    RichTextBlockStyle b;
    b.text = text;
    b.vertical = {top, bottom};
    b.line = {0, lineBottom};
    return b;
}

RichTextStyles LearningArticleRichText::_styles() const {
    const bool c = _compact;
    // Picks between the compact and the regular value, so both layouts are kept side by side in
    // one place.
    auto pick = [c](qreal compact, qreal regular) { return c ? compact : regular; };
    RichTextTextStyle base;
    base.color = ThemeUtil::titleColor();
    base.size = pick(14, 16);
    base.height = pick(1.72, 1.75);
    // Derives a style from the body text, so the colour carries over. Bold is left unset when not
    // asked for, rather than being set to false.
    auto sized = [&base](qreal size, qreal height, bool bold) {
        RichTextTextStyle t = base;
        t.size = size;
        t.height = height;
        if (bold) t.bold = true;
        return t;
    };
    // Starts from the defaults, so a style that is not assigned below keeps a usable value.
    RichTextStyles s = RichTextStyles::defaults();
    struct Heading {
        qreal compact, regular, height, top, bottom;
    };
    // Sizes for both layouts, line height, then space above and below. A third-level heading is 17
    // or 20 pixels at a line height of 1.45, with 10 above and 6 below.
    const Heading headings[6] = {{21, 27, 1.38, 12, 8}, {19, 23, 1.4, 11, 7},    {17, 20, 1.45, 10, 6},
                                 {15.5, 18, 1.5, 8, 5}, {14.5, 17, 1.55, 7, 4}, {14, 16, 1.6, 6, 3}};
    for (int i = 0; i < 6; ++i) {
        const Heading& h = headings[i];
        s.headings[i] = _block(sized(pick(h.compact, h.regular), h.height, true), h.top, h.bottom);
    }
    const qreal paragraphBottom = pick(12, 14);
    s.paragraph = _block(base, 0, paragraphBottom);
    s.lineHeightNormal = _block(sized(*base.size, 1.5, false));
    s.lineHeightTight = _block(sized(*base.size, 1.35, false));
    s.lineHeightOneAndHalf = _block(sized(*base.size, 1.65, false));
    s.lineHeightDouble = _block(sized(*base.size, 1.95, false));
    s.lists = _block(base, 2, 2, 4);
    s.lists->listKind = true;
    RichTextTextStyle quoteText = base;
    quoteText.color = LearningStyle::secondaryTextColor();
    s.quote = _block(quoteText, 7, 7, 4);
    s.quote->horizontal = {14, 0};
    QColor bar = QColor::fromRgba(larAccent);
    bar.setAlphaF(0.45);
    s.quote->decoration = bar;
    RichTextTextStyle codeText = sized(pick(12.5, 14), 1.58, false);
    codeText.family = QStringLiteral("monospace");
    s.code = _block(codeText, 7, 7);
    s.code->horizontal = {11, 11};
    s.code->decoration = LearningStyle::softBackgroundColor();
    s.indent = _block(base, 0, paragraphBottom, paragraphBottom);
    s.align = _block(base, 0, paragraphBottom, paragraphBottom);
    s.leading = _block(base);
    RichTextInlineCodeStyle code;
    code.text = codeText;
    // Code inside a line shares the font of a code block but sets no line height of its own.
    code.text.height.reset();
    // Compact and regular sizes for code inside the first three heading levels, which keeps it in
    // proportion to the larger text around it.
    const qreal codeHeadings[3][2] = {{18, 22}, {16, 19}, {14.5, 17}};
    for (int i = 0; i < 3; ++i) {
        RichTextTextStyle h = code.text;
        h.size = pick(codeHeadings[i][0], codeHeadings[i][1]);
        h.bold = false;
        code.headings[i] = h;
    }
    code.background = LearningStyle::softBackgroundColor();
    code.radius = 3;
    s.inlineCode = code;
    s.small = RichTextTextStyle::ofSize(pick(11.5, 13));
    s.sizeSmall = RichTextTextStyle::ofSize(pick(11.5, 13));
    s.sizeLarge = RichTextTextStyle::ofSize(pick(16, 19));
    s.sizeHuge = RichTextTextStyle::ofSize(pick(20, 25));
    s.link = RichTextTextStyle{};
    s.link->color = QColor::fromRgba(larAccent);
    s.link->underline = true;
    s.color = ThemeUtil::titleColor();
    return s;
}

void LearningArticleRichText::_launchSafeLink(const QString& url) {
    const QUrl parsed(url.trimmed(), QUrl::StrictMode);
    // Mail addresses are let through by their scheme, since isOpenable is the test for the other
    // links. An address that fails both is reported as unusable, while one that passes but does
    // not open gets another message further down.
    const bool mail = parsed.isValid() && parsed.scheme().compare(QLatin1String("mailto"), Qt::CaseInsensitive) == 0;
    if (!mail && !UrlLaunchUtil::isOpenable(parsed)) {
        HUDUtil::showToast(QStringLiteral("链接地址不可用"));
        return;
    }
    if (!_launchExternal(parsed)) HUDUtil::showToast(QStringLiteral("无法打开链接"));
}

bool LearningArticleRichText::_launchExternal(const QUrl& url) {
    // Web addresses go through the one quiet opener (http and https only); a mail address is
    // handed to the system's mail program, without fields that would attach files.
    if (url.scheme().compare(QLatin1String("mailto"), Qt::CaseInsensitive) == 0)
        return QDesktopServices::openUrl(mindmap::mailtoWithSafeFields(url));
    return UrlLaunchUtil::openQuietly(url.toString());
}

void LearningArticleRichText::_showImagePreview(const QString& address) {
    DesktopImagePreviewItem item;
    item.key = address;
    item.displayable = true;
    item.name = QStringLiteral("article");
    DesktopImagePreviewDialog dialog;
    dialog.items = {item};
    dialog.initialIndex = 0;
    dialog.fileNamePrefix = QStringLiteral("learning-article-image");
    dialog.show();
}

const LearningArticleRichText::Picture& LearningArticleRichText::picture(const QString& address) {
    auto it = _pictures.find(address);
    if (it != _pictures.end()) return *it;
    // Stored before the load starts, so the many asks during layout and painting find this entry
    // and do not start a second load.
    it = _pictures.insert(address, Picture{});
    // Asked during a layout pass: the load starts after it, so an answer from the memory cache
    // never lays the document out inside its own layout.
    const int generation = _pictureGeneration;
    // The timer is bound to this view, so a view destroyed before the next turn starts no load.
    QTimer::singleShot(0, this, [this, address, generation] {
        ErrorZone::spawn(larLoadPicture(QPointer<LearningArticleRichText>(this), address, generation));
    });
    return *it;
}

void LearningArticleRichText::_pictureLoaded(const QString& address, int generation, const QImage& image,
                                             const QString& failure) {
    // An answer from an earlier generation is dropped before it can touch the stored pictures.
    if (generation != _pictureGeneration) return;
    Picture& p = _pictures[address];
    if (!image.isNull()) {
        p.state = PictureState::loaded;
        p.image = image;
    } else {
        // An empty image is a failure of some kind; the error text decides whether the placeholder
        // speaks of denied access or of a picture that cannot be shown.
        p.state = CachedImage::_isAccessDeniedError(failure) ? PictureState::accessDenied : PictureState::failed;
    }
    // The picture's row takes its real height: lay the document out again.
    if (_controller && _embedBuilder) _controller->registerEmbed("image", _embedBuilder->build());
}

void LearningArticleRichText::createHostedWidgets() {
    // Made before the document loads, so its one layout pass already leaves their places.
    _hosted.resize(_prepared.embeds.size());
    for (int n = 0; n < _prepared.embeds.size(); ++n) {
        // The same marker value the converted text carries, so the face decided here equals the
        // one found when the row is laid out.
        const Json value = JsonUtil::s(QLatin1String(learningArticleEmbedMarkerPrefix) + QString::number(n));
        const LearningArticleEmbedBuilder::Face face = _embedBuilder->faceOf(value);
        if (face == LearningArticleEmbedBuilder::Face::table) {
            _hosted[n] = new LearningArticleTableView(_prepared.embeds[n], _compact, _editor->viewport());
        } else if (face == LearningArticleEmbedBuilder::Face::player && _videoPlayerBuilder) {
            // Without a player builder the entry stays null, and hostedHeight then leaves just the
            // margins for that row.
            _hosted[n] = _videoPlayerBuilder(_prepared.embeds[n], _compact, _editor->viewport());
        }
        // Hidden until collectSlots finds the marker in the text; that step uses the hidden state
        // to tell which widgets are still free.
        if (_hosted[n]) _hosted[n]->hide();
    }
}

qreal LearningArticleRichText::hostedHeight(const Json& value, qreal available) const {
    const int n = larItemIndex(value, _hosted.size());
    QWidget* w = n >= 0 ? _hosted[n].data() : nullptr;
    if (!w) return 2 * LearningArticleEmbedBuilder::rowMargin;
    // A widget whose height does not depend on its width answers -1 here, and its size hint is
    // used instead.
    const int inner = w->heightForWidth(qRound(available));
    return (inner > 0 ? inner : w->sizeHint().height()) + 2 * LearningArticleEmbedBuilder::rowMargin;
}

bool LearningArticleRichText::isHovered(const QRectF& documentRect) const {
    // The index may be out of date after the slots were rebuilt, so it is checked before use.
    if (_hovered < 0 || _hovered >= _slots.size()) return false;
    // Shrunk by a pixel on each side, so rows that merely touch the hovered one are not painted as
    // hovered.
    return slotRect(_slots[_hovered]).intersects(documentRect.adjusted(1, 1, -1, -1));
}

void LearningArticleRichText::collectSlots(int from) {
    // From a position on: a body built in pieces adds the slots of each piece.
    QTextDocument* doc = _controller->textDocument();
    // The block at this position may begin earlier, so positions before it are skipped inside the
    // loop; otherwise its embeds would get a second slot.
    for (QTextBlock block = doc->findBlock(std::max(0, from)); block.isValid(); block = block.next()) {
        const QString text = block.text();
        for (int k = 0; k < text.size(); ++k) {
            const int i = block.position() + k;
            // An embed occupies one object replacement character in the text, so nothing else
            // needs a look-up.
            if (text[k] != QChar::ObjectReplacementCharacter || i < from) continue;
            const std::optional<Json> embed = _controller->embedAt(i);
            if (!embed || !embed->is_object() || !embed->contains("image")) continue;
            Slot s;
            s.position = i;
            s.value = (*embed)["image"];
            QTextCursor c(doc);
            // A cursor reports the format of the character before it, so it has to stand just
            // after the embed.
            c.setPosition(i + 1);
            s.attributes = RichTextDocument::attributesOf(c.charFormat(), RichTextDocument::attributesProperty);
            s.lineAttributes = _controller->lineAttributesAt(i);
            s.face = _embedBuilder->faceOf(s.value);
            s.item = _embedBuilder->_embedFromValue(s.value);
            // A marker that appears twice shows its widget at the first place only.
            const int n = larItemIndex(s.value, _hosted.size());
            // isVisibleTo tells whether show() was already called even while the viewport itself
            // is not on screen, so this works for a view that has not been shown yet.
            if (n >= 0 && _hosted[n] && !_hosted[n]->isVisibleTo(_editor->viewport())) {
                s.widget = _hosted[n];
                s.widget->show();
            }
            _slots.append(s);
        }
    }
}

// Finds the embed's row in document coordinates by asking the text layout afresh, since any piece
// or picture that arrives can move it. An empty rectangle is returned while there is no document
// or the block has no layout.
QRectF LearningArticleRichText::slotRect(const Slot& slot) const {
    if (!_controller) return {};
    QTextDocument* doc = _controller->textDocument();
    const QTextBlock block = doc->findBlock(slot.position);
    const QTextLayout* layout = block.layout();
    if (!block.isValid() || !layout) return {};
    const int inBlock = slot.position - block.position();
    const QTextLine line = layout->lineForTextPosition(inBlock);
    if (!line.isValid()) return {};
    const QRectF blockRect = doc->documentLayout()->blockBoundingRect(block);
    const qreal available = doc->textWidth() - 2 * doc->documentMargin();
    QSizeF size(available, 0);
    if (const RichTextEmbedBuilder* b = _controller->embedBuilder("image"); b && b->sizeWithAttributes) {
        // The same function the document sizes the embed with, so this rectangle agrees with the
        // room kept in the line.
        size = b->sizeWithAttributes(slot.value, slot.attributes, slot.lineAttributes, std::max<qreal>(40, available));
    }
    const qreal x = blockRect.left() + line.cursorToX(inBlock);
    // The embed stands on the line's baseline, so its top is the ascent minus its height below the
    // line's top: an ascent of 230 and a height of 220 put it 10 down.
    const qreal top = blockRect.top() + line.y() + line.ascent() - size.height();
    return QRectF(x, top, size.width(), size.height());
}

void LearningArticleRichText::schedulePlacing() {
    // Many size changes can arrive in one turn; they are gathered into a single pass that runs
    // after the layout is finished.
    if (_placing) return;
    _placing = true;
    QTimer::singleShot(0, this, [this] {
        // Cleared before placing, so a change caused by the placing itself can ask for another
        // pass.
        _placing = false;
        placeEmbeds();
    });
}

// Rebuilds the list of embeds for assistive technology from the slots, in text order. Without a
// document the list is empty, which removes the nodes of the previous one.
void LearningArticleRichText::publishEmbeds() {
    QList<CharacterGraphSemanticsNode> nodes;
    if (_controller && _embedBuilder) {
        for (const Slot& s : std::as_const(_slots)) {
            CharacterGraphSemanticsNode node;
            QRectF r = slotRect(s);
            if (s.face == LearningArticleEmbedBuilder::Face::picture) {
                const QString address = larText(s.value).trimmed();
                // Narrowed from the whole row to the picture as drawn, the same area slotAt
                // accepts.
                r = _embedBuilder->pictureRect(r, address, s.attributes, s.lineAttributes);
                node.label = address.isEmpty() ? QStringLiteral("文章图片暂不可用") : QStringLiteral("查看文章图片");
                node.button = !address.isEmpty();
            } else if (s.face == LearningArticleEmbedBuilder::Face::card && s.item) {
                r.adjust(0, LearningArticleEmbedBuilder::rowMargin, 0, -LearningArticleEmbedBuilder::rowMargin);
                const bool table = s.item->kind == LearningArticleEmbedKind::table;
                const QString title = table ? QStringLiteral("表格") : s.item->title;
                const bool openable = !table && LearningArticleEmbedBuilder::isOpenable(*s.item);
                node.label = openable ? QStringLiteral("使用系统浏览器或播放器打开") + title : title + QStringLiteral("暂不可用");
                // A card that cannot be opened is still announced as a button, but a disabled one,
                // because enabled follows slotClickable below.
                node.button = true;
            } else {
                // Tables and players are widgets of their own, read in their place.
                const int n = larItemIndex(s.value, _hosted.size());
                // A row whose widget was not made, or has been deleted, has nothing to announce.
                if (n < 0 || !_hosted[n]) continue;
                node.hosted = _hosted[n];
                nodes.append(std::move(node));
                continue;
            }
            node.rect = r;
            node.enabled = slotClickable(s);
            node.key = QStringLiteral("embed:%1").arg(s.position);
            if (node.enabled) {
                QPointer<LearningArticleRichText> self(this);
                // The tap remembers the text position and looks the slot up again, because _slots
                // may have grown or been rebuilt by the time it is used; a pointer into it could
                // dangle.
                const int position = s.position;
                node.onTap = [self, position] {
                    if (!self) return;
                    for (const Slot& slot : std::as_const(self->_slots)) {
                        if (slot.position == position) {
                            self->activate(slot);
                            return;
                        }
                    }
                };
            }
            nodes.append(std::move(node));
        }
    }
    // The nodes are in document coordinates; subtracting the scroll position turns them into
    // viewport ones.
    const QTransform toViewport = QTransform::fromTranslate(-_editor->horizontalScrollBar()->value(),
                                                            -_editor->verticalScrollBar()->value());
    _embedAccessibility->setNodes(nodes, toViewport);
}

void LearningArticleRichText::placeEmbeds() {
    // Called before the check for a document, so old nodes are also withdrawn when there is none.
    publishEmbeds();
    if (!_controller) return;
    const QPoint scroll(_editor->horizontalScrollBar()->value(), _editor->verticalScrollBar()->value());
    for (const Slot& s : _slots) {
        if (!s.widget) continue;
        // The row includes a margin above and below, which is taken off so the widget fills the
        // inner part. It is a child of the viewport, hence the scroll offset.
        const QRect r = slotRect(s)
                            .adjusted(0, LearningArticleEmbedBuilder::rowMargin, 0, -LearningArticleEmbedBuilder::rowMargin)
                            .toAlignedRect()
                            .translated(-scroll);
        // An unchanged rectangle is not set again, which spares the widget needless work.
        if (s.widget->geometry() != r) s.widget->setGeometry(r);
    }
}

QList<QWidget*> LearningArticleRichText::embedWidgets() const {
    QList<QWidget*> out;
    for (const Slot& s : _slots) {
        if (s.widget) out.append(s.widget);
    }
    return out;
}

QList<QRect> LearningArticleRichText::embedRects() const {
    QList<QRect> out;
    const QPoint scroll(_editor->horizontalScrollBar()->value(), _editor->verticalScrollBar()->value());
    // Whole rows, margins included, relative to the viewport; a row that is scrolled out of view
    // has coordinates outside it.
    for (const Slot& s : _slots) out.append(slotRect(s).toAlignedRect().translated(-scroll));
    return out;
}

int LearningArticleRichText::slotAt(QPoint viewportPoint) const {
    // Slots are kept in document coordinates, so the point is moved by the scroll position first.
    const QPointF doc = viewportPoint + QPointF(_editor->horizontalScrollBar()->value(), _editor->verticalScrollBar()->value());
    for (int i = 0; i < _slots.size(); ++i) {
        const Slot& s = _slots[i];
        QRectF r = slotRect(s);
        if (s.face == LearningArticleEmbedBuilder::Face::picture) {
            // Tests the picture as drawn and not its row, so the blank space beside a narrow or
            // centred picture does not react.
            r = _embedBuilder->pictureRect(r, larText(s.value).trimmed(), s.attributes, s.lineAttributes);
        } else {
            r.adjust(0, LearningArticleEmbedBuilder::rowMargin, 0, -LearningArticleEmbedBuilder::rowMargin);
        }
        if (r.contains(doc)) return i;
    }
    return -1;
}

bool LearningArticleRichText::slotClickable(const Slot& slot) const {
    // A picture can be clicked as soon as it has an address, even before it is loaded or after its
    // load failed.
    if (slot.face == LearningArticleEmbedBuilder::Face::picture) return !larText(slot.value).trimmed().isEmpty();
    if (slot.face == LearningArticleEmbedBuilder::Face::card) {
        return slot.item && slot.item->kind != LearningArticleEmbedKind::table && LearningArticleEmbedBuilder::isOpenable(*slot.item);
    }
    // Tables and players are widgets of their own and receive the mouse themselves.
    return false;
}

// Opens the preview for a picture or the media address for a card. It does not repeat the full
// test, so callers ask slotClickable first.
void LearningArticleRichText::activate(const Slot& slot) {
    if (slot.face == LearningArticleEmbedBuilder::Face::picture) {
        const QString address = larText(slot.value).trimmed();
        if (!address.isEmpty()) _showImagePreview(address);
    } else if (slot.face == LearningArticleEmbedBuilder::Face::card && slot.item &&
               slot.item->kind != LearningArticleEmbedKind::table) {
        LearningArticleEmbedBuilder::_openMedia(*slot.item);
    }
}

void LearningArticleRichText::clickEmbed(int index) {
    // An index out of range or an embed that cannot be clicked is ignored.
    if (index >= 0 && index < _slots.size() && slotClickable(_slots[index])) activate(_slots[index]);
}

bool LearningArticleRichText::eventFilter(QObject* watched, QEvent* event) {
    if (watched != _editor->viewport()) return QWidget::eventFilter(watched, event);
    switch (event->type()) {
    case QEvent::Resize:
        schedulePlacing();
        break;
    case QEvent::MouseMove: {
        const auto* e = static_cast<QMouseEvent*>(event);
        const int at = slotAt(e->position().toPoint());
        // An embed that does not react counts as no hover, so it keeps the text cursor and gets no
        // tint.
        const int hovered = at >= 0 && slotClickable(_slots[at]) ? at : -1;
        // Cursor and repaint follow a change of the hovered embed only; otherwise every mouse move
        // would draw the viewport again.
        if (hovered != _hovered) {
            _hovered = hovered;
            _editor->viewport()->setCursor(hovered >= 0 ? Qt::PointingHandCursor : Qt::IBeamCursor);
            _editor->viewport()->update();
        }
        break;
    }
    case QEvent::Leave:
        if (_hovered >= 0) {
            _hovered = -1;
            _editor->viewport()->setCursor(Qt::IBeamCursor);
            _editor->viewport()->update();
        }
        break;
    case QEvent::MouseButtonPress:
        _pressPoint = static_cast<QMouseEvent*>(event)->position().toPoint();
        break;
    case QEvent::MouseButtonRelease: {
        const auto* e = static_cast<QMouseEvent*>(event);
        // A pointer that moved more than 3 pixels, across and down added together, was selecting
        // text: 2 right and 2 down make 4 and open nothing.
        if (e->button() != Qt::LeftButton || (e->position().toPoint() - _pressPoint).manhattanLength() > 3) break;
        const int at = slotAt(e->position().toPoint());
        if (at >= 0 && slotClickable(_slots[at])) {
            activate(_slots[at]);
            // The click is used up here, so the editor does not see this release.
            return true;
        }
        break;
    }
    default:
        break;
    }
    return QWidget::eventFilter(watched, event);
}

// --- tables ------------------------------------------------------------------------------

LearningArticleTableView::LearningArticleTableView(LearningArticleEmbedData item, bool compact, QWidget* parent)
    : QWidget(parent), _item(std::move(item)), _compact(compact) {
    setObjectName(QStringLiteral("learningArticleTable"));
    setAccessibleName(QStringLiteral("表格"));
    // The longest row sets the number of columns; cell() fills the gaps of shorter rows with empty
    // text.
    for (const QStringList& row : _item.rows) _columns = std::max(_columns, int(row.size()));
    setCursor(Qt::IBeamCursor);
    setFocusPolicy(Qt::ClickFocus);
    setMouseTracking(false);
}

void LearningArticleTableView::setCompact(bool compact) {
    _compact = compact;
    // Font and padding depend on the layout, so the measured grid is no longer valid and the new
    // height has to be announced.
    _grid.reset();
    updateGeometry();
    update();
}

QString LearningArticleTableView::cell(int row, int column) const {
    // Both accesses tolerate an index past the end: a missing row reads as an empty list and a
    // missing cell as empty text.
    const QStringList& cells = _item.rows.value(row);
    return column < cells.size() ? cells[column] : QString();
}

QFont LearningArticleTableView::cellFont(bool header) const {
    return larFont(_compact ? 12 : 13, header ? QFont::Medium : QFont::Normal);
}

qreal LearningArticleTableView::Grid::width() const {
    qreal w = 0;
    for (qreal x : widths) w += x;
    return w;
}

qreal LearningArticleTableView::Grid::height() const {
    qreal h = 0;
    for (qreal y : heights) h += y;
    return h;
}

LearningArticleTableView::Grid LearningArticleTableView::grid(qreal available) const {
    // Layout, painting and mouse handling ask for the same width again and again, so the last
    // result is kept. It must be reset whenever cells, fonts or padding change.
    if (_grid && _grid->first == available) return _grid->second;
    Grid g;
    const qreal maxCell = _compact ? 220 : 320;
    const QSizeF pad = _compact ? QSizeF(10, 8) : QSizeF(12, 10);
    const qreal lineHeight = 1.45;
    for (int c = 0; c < _columns; ++c) {
        qreal natural = 0;
        for (int r = 0; r < _item.rows.size(); ++r) {
            const QFontMetricsF fm(cellFont(_item.hasHeaderRow && r == 0));
            // A cell can hold several lines, and the longest one decides how wide the column would
            // like to be.
            for (const QString& line : cell(r, c).split(QLatin1Char('\n'))) natural = std::max(natural, fm.horizontalAdvance(line));
        }
        // Regular layout with a longest line of 80.2: 81 + 24 + 1 = 106. The extra pixel leaves
        // room for rounding, and beyond the limit of 320 the text wraps.
        g.widths.append(std::min(maxCell, std::ceil(natural) + 2 * pad.width() + 1));
    }
    // At least as wide as the row: the spare width goes to the columns evenly.
    // The row's width holds the grid and its border line on either side.
    const qreal total = g.width();
    const qreal room = available - 2;
    if (total < room && _columns > 0) {
        // Three columns of 300 in all within a width of 602 leave 300 to share, 100 for each.
        const qreal extra = (room - total) / _columns;
        for (qreal& w : g.widths) w += extra;
    }
    for (int r = 0; r < _item.rows.size(); ++r) {
        const QFontMetricsF fm(cellFont(_item.hasHeaderRow && r == 0));
        qreal h = fm.height() * lineHeight;
        for (int c = 0; c < _columns; ++c) {
            // The height given is practically unlimited, so the text wraps by the column's width
            // alone.
            const QRectF bounds = fm.boundingRect(QRectF(0, 0, g.widths[c] - 2 * pad.width(), 1e6),
                                                  Qt::TextWordWrap | Qt::TextWrapAnywhere, cell(r, c));
            // The measured height is turned into a number of lines, which are then counted at the
            // wider line height. With a font height of 20, three lines take 3 * 20 * 1.45 = 87,
            // and the regular padding makes the row 107 high.
            const int lines = std::max(1, int(std::round(bounds.height() / fm.height())));
            h = std::max(h, lines * fm.height() * lineHeight);
        }
        g.heights.append(std::ceil(h + 2 * pad.height()));
    }
    _grid = std::make_pair(available, g);
    return g;
}

int LearningArticleTableView::heightForWidth(int width) const {
    // The 2 is the border line above and below, matching the start at 1 in cellAt and paintEvent.
    return int(std::ceil(grid(width).height())) + 2;
}

std::optional<QPoint> LearningArticleTableView::cellAt(QPointF point) const {
    const Grid g = grid(width());
    qreal y = 1;
    for (int r = 0; r < g.heights.size(); ++r) {
        if (point.y() >= y && point.y() < y + g.heights[r]) {
            qreal x = 1 - _offset;
            for (int c = 0; c < g.widths.size(); ++c) {
                // The result holds the column in x and the row in y, the order that selectCells
                // and the painting expect.
                if (point.x() >= x && point.x() < x + g.widths[c]) return QPoint(c, r);
                x += g.widths[c];
            }
            // Within a row but beside all its columns the last column is taken, so a drag past the
            // right edge still selects to the end.
            return QPoint(std::max(0, int(g.widths.size()) - 1), r);
        }
        y += g.heights[r];
    }
    return std::nullopt;
}

void LearningArticleTableView::selectCells(QPoint from, QPoint to) {
    _anchor = from;
    _focus = to;
    update();
}

QString LearningArticleTableView::selectedText() const {
    if (!_anchor || !_focus) return {};
    // The anchor may lie below or to the right of the focus, depending on the direction of the
    // drag, so the corners are sorted first.
    const int r0 = std::min(_anchor->y(), _focus->y()), r1 = std::max(_anchor->y(), _focus->y());
    const int c0 = std::min(_anchor->x(), _focus->x()), c1 = std::max(_anchor->x(), _focus->x());
    QStringList lines;
    for (int r = r0; r <= r1; ++r) {
        QStringList cells;
        for (int c = c0; c <= c1; ++c) cells << cell(r, c);
        // Tabs between cells and line ends between rows, the form in which spreadsheets take
        // pasted cells.
        lines << cells.join(QLatin1Char('\t'));
    }
    return lines.join(QLatin1Char('\n'));
}

void LearningArticleTableView::setOffset(int offset) {
    // The farthest scroll shows the right border: a grid of 500 in a width of 300 allows 500 + 2 -
    // 300 = 202. A grid that fits allows 0.
    const int most = std::max(0, int(std::ceil(grid(width()).width())) + 2 - width());
    offset = std::clamp(offset, 0, most);
    if (offset == _offset) return;
    _offset = offset;
    update();
}

void LearningArticleTableView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath clip;
    clip.addRoundedRect(box, 6, 6);
    p.setClipPath(clip);
    const Grid g = grid(width());
    const QSizeF pad = _compact ? QSizeF(10, 8) : QSizeF(12, 10);
    const QColor border = LearningStyle::borderColor();
    QColor selection = QColor::fromRgba(larAccent);
    selection.setAlphaF(0.18);
    const int r0 = _anchor && _focus ? std::min(_anchor->y(), _focus->y()) : -1;
    // Without a selection the range runs from -1 to -2, which no row or column can fall into, so
    // the test in the loop needs no extra case.
    const int r1 = _anchor && _focus ? std::max(_anchor->y(), _focus->y()) : -2;
    const int c0 = _anchor && _focus ? std::min(_anchor->x(), _focus->x()) : -1;
    const int c1 = _anchor && _focus ? std::max(_anchor->x(), _focus->x()) : -2;
    qreal y = 1;
    for (int r = 0; r < g.heights.size(); ++r) {
        const bool header = _item.hasHeaderRow && r == 0;
        if (header) {
            // The header's background spans the widget and ignores the sideways offset, while the
            // cells over it move.
            p.fillRect(QRectF(0, y, width(), g.heights[r]),
                       ThemeUtil::isDarkMode() ? QColor::fromRgba(0xFF22252B) : QColor::fromRgba(0xFFF7F8FA));
        }
        qreal x = 1 - _offset;
        p.setFont(cellFont(header));
        for (int c = 0; c < g.widths.size(); ++c) {
            const QRectF cellRect(x, y, g.widths[c], g.heights[r]);
            if (r >= r0 && r <= r1 && c >= c0 && c <= c1) p.fillRect(cellRect, selection);
            p.setPen(ThemeUtil::titleColor());
            p.drawText(cellRect.adjusted(pad.width(), pad.height(), -pad.width(), -pad.height()),
                       Qt::AlignLeft | Qt::AlignVCenter | Qt::TextWordWrap | Qt::TextWrapAnywhere, cell(r, c));
            // Each column draws the line at its left edge and the first leaves it out, because the
            // frame is there already.
            if (c > 0) {
                p.setPen(QPen(border, 1));
                p.drawLine(QPointF(x, y), QPointF(x, y + g.heights[r]));
            }
            x += g.widths[c];
        }
        if (r > 0) {
            p.setPen(QPen(border, 1));
            p.drawLine(QPointF(0, y), QPointF(width(), y));
        }
        y += g.heights[r];
    }
    // The frame is drawn last and without the clip, so it lies over the cell backgrounds and its
    // rounded line is not trimmed.
    p.setClipping(false);
    p.setPen(QPen(border, 1));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(box, 6, 6);
    // The half pixel absorbs rounding in columns that were stretched to fill the width, which
    // would otherwise show a bar with nothing to scroll.
    if (g.width() + 2 > width() + 0.5) {
        // Where the sideways scroll stands.
        const qreal share = width() / (g.width() + 2);
        const qreal barWidth = std::max<qreal>(24, width() * share);
        // With a width of 300 and a content of 600 the bar is 150 long, and at the largest offset
        // of 300 it starts at 150, flush with the right edge.
        const qreal at = (width() - barWidth) * _offset / std::max<qreal>(1, g.width() + 2 - width());
        QColor thumb = ThemeUtil::titleColor();
        thumb.setAlphaF(0.22);
        p.setPen(Qt::NoPen);
        p.setBrush(thumb);
        p.drawRoundedRect(QRectF(at + 2, height() - 5, barWidth - 4, 3), 1.5, 1.5);
    }
}

void LearningArticleTableView::mousePressEvent(QMouseEvent* e) {
    if (e->button() != Qt::LeftButton) return;
    const std::optional<QPoint> at = cellAt(e->position());
    // A press outside the rows yields no cell, which clears the selection.
    _anchor = at;
    _focus = at;
    // Copy and select-all arrive as key events, so the table needs the focus after a click.
    setFocus(Qt::MouseFocusReason);
    update();
}

void LearningArticleTableView::mouseMoveEvent(QMouseEvent* e) {
    if (!(e->buttons() & Qt::LeftButton) || !_anchor) return;
    // When the pointer leaves the rows during a drag, the last cell reached stays the end of the
    // selection.
    if (const std::optional<QPoint> at = cellAt(e->position())) {
        _focus = at;
        update();
    }
}

void LearningArticleTableView::keyPressEvent(QKeyEvent* e) {
    // With nothing to copy, the key goes on to the base class and leaves the clipboard as it is.
    if (e->matches(QKeySequence::Copy) && !selectedText().isEmpty()) {
        QApplication::clipboard()->setText(selectedText());
        return;
    }
    if (e->matches(QKeySequence::SelectAll)) {
        if (_item.rows.isEmpty() || _columns == 0) return;
        selectCells(QPoint(0, 0), QPoint(_columns - 1, int(_item.rows.size()) - 1));
        return;
    }
    QWidget::keyPressEvent(e);
}

void LearningArticleTableView::wheelEvent(QWheelEvent* e) {
    const QPoint delta = e->angleDelta();
    // Takes a real sideways movement first and otherwise the vertical one while Shift is held.
    const int sideways = delta.x() != 0 ? delta.x() : ((e->modifiers() & Qt::ShiftModifier) ? delta.y() : 0);
    if (sideways == 0 || grid(width()).width() + 2 <= width()) {
        // Left unaccepted, so the event goes on to the parent and the article scrolls while the
        // pointer is over a table.
        e->ignore();
        return;
    }
    // Half the wheel's angle in pixels: a step of 120 moves the grid by 60, towards its start when
    // positive. setOffset keeps the result in range.
    setOffset(_offset - sideways / 2);
    e->accept();
}

// Setting the same offset again clamps it to the new width, so a table that became wide enough
// returns to 0.
void LearningArticleTableView::resizeEvent(QResizeEvent*) { setOffset(_offset); }
