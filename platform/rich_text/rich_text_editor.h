#pragma once
// The editor view of a RichTextDocument: editing that keeps the Delta attributes, read-only
// viewing, queries by point and offset, the caller's context menu and link handler, toolbar
// actions, and a find bar.
#include "platform/rich_text/rich_text_document.h"

#include <QPointer>
#include <QRegion>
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
    void startPendingPaint();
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
};
