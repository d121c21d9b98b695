#pragma once
// The bar along the foot of the editor's centre column: the stay's writing figures, today's
// plan progress, the chapter's and the selection's word counts, the fee and the clock, with
// the night-mode and quick-input buttons; above it, when switched on, the strip of the book's
// phrases. Notifications are gathered and applied once per turn of the event loop, so typing
// refreshes the bar once per key.
#include "event/event_bus.h"
#include "services/plan/code_word_plan_repository.h"

#include <QPointer>
#include <QStringList>
#include <QWidget>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>

class EditorBodyTabManagerLogic;
class EditorBottomBarLogic;
class EditorConfigLogic;
class BookEditorLogic;
class MouseHover;
class QHBoxLayout;
class QLabel;
class QScrollArea;

// What the status text is made of, all read from the controllers.
struct EditorBottomBarFigures {
    bool showSpeed = true;
    bool showPlan = true;
    bool showWordCount = true;
    qint64 writingWordCount = 0;
    qint64 speed = 0;
    qint64 sessionSeconds = 0;
    qint64 idleSeconds = 0;
    qint64 focusSeconds = 0;
    std::optional<qint64> dailyTarget; // set while a plan is active
    qint64 planDone = 0;
    std::optional<qint64> selectedCount; // set while a selection is valid and not empty
    qint64 chapterWordCount = 0;
    double feePer1kWords = 0;
};

// The status text, up to two lines cut with an ellipsis. The text is set from pieces (the
// words between its figures, and digits) whose shapes are kept, so a key shapes nothing new;
// it repaints only where pieces appeared, moved or went away, and a paint draws only the
// pieces inside the painted area. Typing changes a few digits, so a key repaints a few small
// rectangles instead of the whole row and whatever lies beneath it.
class EditorBottomBarStatusText : public QWidget {
public:
    struct Shaped;

    explicit EditorBottomBarStatusText(QWidget* parent = nullptr);
    ~EditorBottomBarStatusText() override;
    void setText(const QString& text);
    const QString& text() const { return _text; }
    // Repaints when the theme's title colour is no longer the one drawn.
    void refreshColor();
    // The bar's surface under the text, which the text then fills itself: an opaque one lets a
    // key's digits repaint without the bar and the row beneath them. None: transparent.
    void setBackdrop(const QColor& color);
    // The width of the text on one line.
    double textAdvance() const { return _advance; }

protected:
    void paintEvent(QPaintEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    void changeEvent(QEvent* e) override;

private:
    struct Piece {
        std::shared_ptr<const Shaped> shaped;
        QPointF origin;
        QRectF clip; // the line's box where the line overflows it, else null
        QRect ink;   // the pixels it may touch, in widget coordinates
        int at = -1; // where its text starts in the text (pieces of the one-line form)
        int length = 0;
    };
    void takeFont();
    void shape();
    void place();
    bool replaceDigits(const QString& text, QList<QRect>& changed);
    QRegion changedArea(const QList<Piece>& old) const;
    static QRegion bandOf(QList<QRect> changed);

    QString _text;
    QFont _font;
    QString _fontKey;
    QColor _paintedColor;
    QColor _backdrop = Qt::transparent;
    // The text on one line, its top-left at the origin.
    QList<Piece> _line;
    double _advance = 0;
    double _lineHeight = 0;
    // What is drawn at the current size: _line moved into place, or the two-line form.
    QList<Piece> _placed;
};

class EditorBottomBarWidget : public QWidget {
    Q_OBJECT
public:
    static constexpr int rowHeight = 44;
    static constexpr int buttonWidth = 35;
    static constexpr int iconSize = 18;

    // The controllers are found in the service locator.
    explicit EditorBottomBarWidget(QWidget* parent = nullptr);
    ~EditorBottomBarWidget() override;

    static QString statusText(const EditorBottomBarFigures& figures);
    // The count of a valid, non-empty selection within the text, else none.
    static std::optional<qint64> selectedCount(const QString& text, int start, int end);

    // Applies every notification gathered so far (tests and the view's own refresh).
    void refreshNow();
    // Loads the plan snapshot; an older load that finishes later is dropped.
    void _loadPlan();

    // State, read by tests.
    const CodeWordPlanSnapshot& planSnapshot() const { return _planSnapshot; }
    QString shownStatusText() const;
    QString shownClockText() const;
    bool isStripShown() const;
    QStringList stripPhrases() const { return _shownPhrases; }
    MouseHover* button(const QString& name) const;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QCoro::Task<void> loadPlanTask(int generation);
    QCoro::Task<void> switchTheme();
    void scheduleRefresh();
    void rebuildStrip();
    EditorBottomBarFigures figures() const;
    MouseHover* iconButton(const QString& name, const QString& icon, std::function<bool()> highlighted,
                           std::function<void()> onTap, QWidget* parent);

    QPointer<EditorBottomBarLogic> _logic;
    QPointer<EditorConfigLogic> _config;
    QPointer<BookEditorLogic> _editor;
    CodeWordPlanSnapshot _planSnapshot;
    int _planLoadGeneration = 0;
    EventSubscription _planSubscription;
    EventSubscription _syncSubscription;
    bool _refreshPending = false;

    QWidget* _strip = nullptr;
    QScrollArea* _stripScroll = nullptr;
    QWidget* _status = nullptr;
    EditorBottomBarStatusText* _statusText = nullptr;
    EditorBottomBarStatusText* _clock = nullptr;
    QList<MouseHover*> _buttons;
    // The colours of the last paint: a refresh repaints the bar only when they changed.
    QColor _paintedSurface;
    QColor _paintedDivider;
    QStringList _shownPhrases;
    // The selected count is kept for the text and selection it was walked for.
    mutable quint64 _countedRevision = 0;
    mutable int _countedStart = -1;
    mutable int _countedEnd = -1;
    mutable const void* _countedPane = nullptr;
    mutable std::optional<qint64> _countedSelection;
};
