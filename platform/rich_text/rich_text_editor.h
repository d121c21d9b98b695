#pragma once
// The editor view of a RichTextDocument: editing that keeps the Delta attributes, read-only
// viewing, queries by point and offset, the caller's context menu and link handler, toolbar
// actions, and a find bar.
#include "platform/rich_text/rich_text_document.h"

#include <QPointer>
#include <QRegion>
#include <QTextBlock>
#include <QTextEdit>
#include <functional>

class QKeyEvent;
class QLineEdit;
class QLabel;
class QTimer;

class RichTextEditor : public QTextEdit {
    Q_OBJECT
public:
    static constexpr const char* deltaMimeType = "application/x-tavlio-delta";
    // Opens the context menu for a right-click at a point of the window.
    using ContextMenuBuilder = std::function<void(RichTextEditor* editor, QPoint windowPoint)>;
    using LinkHandler = std::function<void(const QString& url)>;

    explicit RichTextEditor(QWidget* parent = nullptr);

    // The document shown; not owned. Switching documents drops the find bar's matches.
    void setRichDocument(RichTextDocument* document);
    RichTextDocument* richDocument() const { return _document; }

    // Read-only still lets the reader select and copy.
    void setEditable(bool editable);
    bool isEditable() const { return !isReadOnly(); }

    // Space around the text, in logical pixels.
    void setPadding(QMarginsF padding);
    QMarginsF padding() const { return _padding; }

    void setContextMenuBuilder(ContextMenuBuilder builder) { _menuBuilder = std::move(builder); }
    void setLinkHandler(LinkHandler handler) { _linkHandler = std::move(handler); }

    // The selection as (from, length) in document offsets.
    int selectionStart() const;
    int selectionLength() const;
    void setSelection(int from, int length);
    // The document offset under a point of this widget.
    int positionAt(QPointF widgetPoint) const;
    // The caret rectangle at an offset, in this widget's coordinates.
    QRectF caretRect(int position) const;
    // Scrolls so that the offset's line shows.
    void scrollToOffset(int position);

    // Attributes at the selection, or at the caret with the format waiting for the next
    // typed text.
    nlohmann::ordered_json currentAttributes() const;
    // Toolbar actions. An inline attribute over an empty selection waits for the next typed text.
    void toggleInline(const std::string& key, const nlohmann::ordered_json& value);
    void setInline(const std::string& key, const nlohmann::ordered_json& value);
    void toggleLine(const std::string& key, const nlohmann::ordered_json& value);
    void setLine(const std::string& key, const nlohmann::ordered_json& value);
    void changeIndent(int delta);
    void clearFormatting();
    void insertEmbedAtCaret(const std::string& key, const nlohmann::ordered_json& value);

    // The find bar.
    void openSearch();
    QWidget* searchBar() const { return _searchBar; }
    // Selects the next match after the caret, wrapping; false when there is none.
    bool findNext(const QString& text);

    // Bounds what one paint draws (a reading view of outside text): lines holding colour
    // glyphs go at most this many glyphs a paint, the rest of what is exposed on the next
    // turns. 0, the default, draws all that is exposed at once.
    void setColourGlyphsPerPaint(int glyphs) { _colourPerPaint = glyphs; }
    // Whether exposed lines still wait to be drawn, and the most colour glyphs one paint drew.
    bool isPaintPending() const { return !_pendingPaint.isEmpty(); }
    int largestColourPaint() const { return _largestColourPaint; }
    // Colour glyphs in the lines drawn so far.
    qint64 colourGlyphsDrawn() const { return _colourDrawn; }
    // The next paint waits for the next turn: the caller has just laid out as much as a turn
    // should hold.
    void holdNextPaint();

    // Lays a long document out again a piece a turn when the width or its appearance changes
    // (the text document would lay all of it out in one go, or in steps growing to 200,000
    // characters): the lines in view at once, then those above them, the reader's place kept,
    // then those below, about this many characters a turn (a colour glyph counting as a
    // hundred, a line at least). The lines still to come are hidden meanwhile, not laid out.
    // 0, the default, leaves it to the text document.
    void setRelayoutPiece(int characters) { _relayoutPiece = characters; }
    // An appearance change of the document (its styles, hooks or embed builders, the padding),
    // which lays all of it out again, done and laid out as above.
    void relayOut(const std::function<void()>& change);
    // Whether lines are still to be laid out again; nothing may be added to the document
    // meanwhile, or it would show before them.
    bool isRelayingOut() const { return _relayTop.isValid(); }
    // The most characters one turn of it laid out.
    int largestRelayoutStep() const { return _largestRelayoutStep; }

Q_SIGNALS:
    void attributesChanged();

protected:
    bool event(QEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void contextMenuEvent(QContextMenuEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    void paintEvent(QPaintEvent* e) override;
    QMimeData* createMimeDataFromSelection() const override;
    bool canInsertFromMimeData(const QMimeData* source) const override;
    void insertFromMimeData(const QMimeData* source) override;

private:
    static const char* formatKey(const QKeyEvent& e);
    bool checkboxHit(QPointF viewportPoint, QTextBlock* block) const;
    void layoutSearchBar();
    void paintBullets(const QRect& area);
    int colourPaintBottom(const QRect& area);
    // The last block whose top is at or above y (document coordinates).
    QTextBlock blockAtY(qreal y) const;
    void startPendingPaint();
    int relayoutCost(const QTextBlock& block) const;
    bool beginRelayout();
    void shownRelaidOut();
    void continueRelayout();
    void stopRelayout();
    void keepReaderPlace();
    void restoreReaderPlace();
    QPointer<RichTextDocument> _document;
    QMarginsF _padding;
    ContextMenuBuilder _menuBuilder;
    LinkHandler _linkHandler;
    QWidget* _searchBar = nullptr;
    QLineEdit* _searchField = nullptr;
    QPoint _pressPoint;
    int _colourPerPaint = 0;
    int _largestColourPaint = 0;
    qint64 _colourDrawn = 0;
    bool _holdPaint = false;
    QRegion _pendingPaint;
    QTimer* _paintTimer = nullptr;
    int _relayoutPiece = 0;
    int _largestRelayoutStep = 0;
    // Shown while it relays out: the blocks from _relayTop up to _relayBottom (invalid: to
    // _relayLast); those above and those down to _relayLast are hidden.
    QTextBlock _relayTop;
    QTextBlock _relayBottom;
    QTextBlock _relayLast;
    // The reader's place: the character at the top of the view and how far below the top of
    // the view its line starts.
    int _placePosition = 0;
    qreal _placeOffset = 0;
    int _placeScroll = -1; // where the view stood when the place was last taken or restored
    Qt::ScrollBarPolicy _relayPolicy = Qt::ScrollBarAsNeeded;
    Qt::ScrollBarPolicy _relayHeldPolicy = Qt::ScrollBarAsNeeded;
    QTimer* _relayTimer = nullptr;
};
