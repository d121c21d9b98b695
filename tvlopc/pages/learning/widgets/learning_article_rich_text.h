#pragma once
// The body of one learning article: the server's HTML prepared, converted to a Delta and shown
// read-only with the article styles, selectable and copyable as one document. Pictures and
// media cards are painted in the text; tables and video players are child widgets kept over
// the places the text leaves for them. Without a document it shows the body's plain text.
#include "extension/json_util.h"
#include "platform/rich_text/rich_text_document.h"
#include "services/learning/learning_article_native_document.h"
#include "widget/painted_accessibility.h"

#include <QHash>
#include <QImage>
#include <QPointer>
#include <QUrl>
#include <QWidget>
#include <functional>
#include <memory>

class RichTextEditor;
class QLabel;
class QPlainTextEdit;
class QStackedLayout;
class QTimer;
class LearningArticleRichText;

// A table item drawn by one widget: every cell painted, ragged rows padded with empty cells,
// scrolled sideways when wider than the row, cells selected by dragging and copied with Ctrl+C.
class LearningArticleTableView : public QWidget {
    Q_OBJECT
public:
    LearningArticleTableView(LearningArticleEmbedData item, bool compact, QWidget* parent = nullptr);
    void setCompact(bool compact);
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    const LearningArticleEmbedData& item() const { return _item; }
    // Rows and columns of the grid (short rows padded).
    int columnCount() const { return _columns; }
    // The cells of the selection as tab- and line-separated text; empty without a selection.
    QString selectedText() const;
    void selectCells(QPoint from, QPoint to);
    int scrollOffset() const { return _offset; }

protected:
    void paintEvent(QPaintEvent*) override;
    void mousePressEvent(QMouseEvent*) override;
    void mouseMoveEvent(QMouseEvent*) override;
    void keyPressEvent(QKeyEvent*) override;
    void wheelEvent(QWheelEvent*) override;
    void resizeEvent(QResizeEvent*) override;

private:
    struct Grid {
        QList<qreal> widths;
        QList<qreal> heights;
        qreal width() const;
        qreal height() const;
    };
    Grid grid(qreal available) const;
    QFont cellFont(bool header) const;
    QString cell(int row, int column) const;
    std::optional<QPoint> cellAt(QPointF point) const;
    void setOffset(int offset);

    LearningArticleEmbedData _item;
    bool _compact;
    int _columns = 0;
    int _offset = 0;
    // The grid of the last width asked for: measuring every cell is the costly part.
    mutable std::optional<std::pair<qreal, Grid>> _grid;
    std::optional<QPoint> _anchor;
    std::optional<QPoint> _focus;
};

// Draws the article's embeds: pictures and media cards in the text, the widgets of tables and
// players by item; one per view, remade on every parse.
class LearningArticleEmbedBuilder {
public:
    using VideoPlayerBuilder = std::function<QWidget*(const LearningArticleEmbedData& item, bool compact, QWidget* parent)>;

    LearningArticleEmbedBuilder(LearningArticleRichText* view, QList<LearningArticleEmbedData> embeds, bool compact);

    // The "image" builder of the document.
    RichTextEmbedBuilder build() const;
    QString toPlainText(const Json& value) const;
    std::optional<LearningArticleEmbedData> _embedFromValue(const Json& value) const;
    // What an embed shows: a table or player widget of its item, a card, or a picture.
    enum class Face { picture, card, table, player };
    Face faceOf(const Json& value) const;
    // The largest picture height of the layout.
    qreal maxPictureHeight() const { return _compact ? 420 : 680; }

    // The address a card opens: trimmed, parsed, http or https.
    static std::optional<QUrl> _safeExternalUri(const QString& url);
    static void _openMedia(const LearningArticleEmbedData& item);

    // Painting, in the row's rectangle (10 above and below included).
    void _image(QPainter* painter, const QRectF& row, const QString& address, const Json& attributes,
                const Json& lineAttributes, bool hovered) const;
    void _mediaCard(QPainter* painter, const QRectF& row, const LearningArticleEmbedData& item, bool hovered) const;
    // The picture's rectangle inside its row.
    QRectF pictureRect(const QRectF& row, const QString& address, const Json& attributes, const Json& lineAttributes) const;
    qreal rowHeight(const Json& value, const Json& attributes, const Json& lineAttributes, qreal available) const;
    static constexpr qreal rowMargin = 10;
    qreal cardHeight() const { return _compact ? 58 : 66; }
    static bool isOpenable(const LearningArticleEmbedData& item) { return _safeExternalUri(item.url).has_value(); }

private:
    LearningArticleRichText* _view;
    QList<LearningArticleEmbedData> _embeds;
    bool _compact;
};

class LearningArticleRichText : public QWidget {
    Q_OBJECT
public:
    using VideoPlayerBuilder = LearningArticleEmbedBuilder::VideoPlayerBuilder;

    LearningArticleRichText(QString html, bool compact, VideoPlayerBuilder videoPlayerBuilder,
                            QWidget* parent = nullptr);
    ~LearningArticleRichText() override;

    // A body longer than this much HTML is prepared and converted on a worker thread; the
    // view says "正文加载中…" until the document is there.
    static constexpr qsizetype inlineParseLimit = 64 * 1024;
    // Meanwhile its first screen shows, parsed from about this much of its start.
    static constexpr qsizetype startParseChars = 32 * 1024;
    // The prepared document with its Delta (or the failure to make one).
    struct Parsed;

    // A new HTML parses again and returns to the top; a change of compact alone only redraws.
    void setHtml(const QString& html);
    void setCompact(bool compact);
    QString html() const { return _html; }
    bool compact() const { return _compact; }

    const LearningArticleNativeDocument& preparedDocument() const { return _prepared; }
    // The read-only document view, or null while the fallback shows.
    RichTextEditor* editor() const { return _editor; }
    RichTextDocument* document() const { return _controller.get(); }
    // The fallback's selectable text view, or null (document shown, or "暂无正文内容").
    QPlainTextEdit* fallbackTextView() const { return _fallbackText; }
    QLabel* emptyLabel() const { return _emptyLabel; }
    QString fallbackText() const { return _fallbackTextValue; }
    // Whether a long body is still being prepared on the worker thread (its first screen may
    // show meanwhile).
    bool isLoading() const { return _loading; }
    // A long body goes into its document a piece of whole lines a turn, the first at once:
    // whether pieces are still to come, and the most characters one turn handed over.
    bool isBuilding() const { return _nextPiece < _pieces.size(); }
    int largestBuildStep() const { return _largestBuildStep; }
    static constexpr size_t buildPieceBytes = 24 * 1024;
    // The first piece fills the first screen and no more (some 2,700 Chinese characters).
    static constexpr size_t firstPieceBytes = 8 * 1024;
    // A width, compact-mode or theme change lays about this many characters out a turn (24 KB
    // of Chinese), the lines in view first.
    static constexpr int relayoutPieceCharacters = 8 * 1024;
    // The child widgets of tables and players, in document order.
    QList<QWidget*> embedWidgets() const;
    // Where an embed sits in the editor's viewport (positions from the document).
    QList<QRect> embedRects() const;

    // Replaces the converter (tests force a failure).
    static void setConverterForTesting(std::function<Json(const QString&)> converter);

    void _launchSafeLink(const QString& url);
    static bool _launchExternal(const QUrl& url);
    void _showImagePreview(const QString& address);
    RichTextStyles _styles() const;
    QMarginsF _padding() const;
    static RichTextBlockStyle _block(const RichTextTextStyle& text, qreal top = 0, qreal bottom = 0, qreal lineBottom = 0);

    // Pictures by address, loaded once per view.
    enum class PictureState { loading, loaded, failed, accessDenied };
    struct Picture {
        PictureState state = PictureState::loading;
        QImage image;
    };
    const Picture& picture(const QString& address);
    void _pictureLoaded(const QString& address, int generation, const QImage& image, const QString& failure);
    // The row height of a table's or player's place, from its widget.
    qreal hostedHeight(const Json& value, qreal available) const;
    // Whether the pointer rests on the embed drawn in that rectangle (document coordinates).
    bool isHovered(const QRectF& documentRect) const;
    // A click on embed n (document order), as the reader's click runs it.
    void clickEmbed(int index);
    // The pictures and media cards, one accessible interface each, children of the body
    // viewport's interface.
    const CharacterGraphAccessibility& embedAccessibility() const { return *_embedAccessibility; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct Slot {
        int position = 0;
        Json value;
        Json attributes;
        Json lineAttributes;
        LearningArticleEmbedBuilder::Face face = LearningArticleEmbedBuilder::Face::picture;
        std::optional<LearningArticleEmbedData> item;
        QPointer<QWidget> widget;
    };
    void _parse();
    // Lets go of the document shown and all that belongs to it.
    void _clearShown();
    void _showParsed(Parsed parsed);
    void showView();
    void _fallbackView();
    void collectSlots(int from = 0);
    void continueBuild();
    void createHostedWidgets();
    void placeEmbeds();
    void publishEmbeds();
    void schedulePlacing();
    bool slotClickable(const Slot& slot) const;
    QRectF slotRect(const Slot& slot) const;
    int slotAt(QPoint viewportPoint) const;
    void activate(const Slot& slot);
    void applyPalette();

    QString _html;
    bool _compact;
    VideoPlayerBuilder _videoPlayerBuilder;
    LearningArticleNativeDocument _prepared;
    std::unique_ptr<RichTextDocument> _controller;
    std::unique_ptr<LearningArticleEmbedBuilder> _embedBuilder;
    QString _fallbackTextValue;
    QStackedLayout* _stack = nullptr;
    RichTextEditor* _editor = nullptr;
    QPlainTextEdit* _fallbackText = nullptr;
    QLabel* _emptyLabel = nullptr;
    QList<Slot> _slots;
    std::unique_ptr<CharacterGraphAccessibility> _embedAccessibility;
    QList<QPointer<QWidget>> _hosted; // by item index
    QHash<QString, Picture> _pictures;
    int _hovered = -1;
    QPoint _pressPoint;
    bool _placing = false;
    int _pictureGeneration = 0;
    int _parseGeneration = 0;
    bool _loading = false;
    QList<Json> _pieces;
    qsizetype _nextPiece = 0;
    int _largestBuildStep = 0;
    QTimer* _buildTimer = nullptr;
};
