#pragma once
// The editor panes side by side with a resize handle between neighbours; scrolls
// horizontally when the panes do not fit at their minimum width. Each pane keeps its view
// (text fields, scroll position) while other panes come and go.
#include <QHash>
#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>

class EditorBodyTabManagerLogic;
class EditorConfigLogic;
class EditorBodyWidget;
class EditorPaneResizeHandle;
class QScrollArea;
class QVariantAnimation;

// Pixel geometry of the strip for the panes' width shares in an available width.
struct EditorPaneStripLayout {
    double contentWidth = 0;   // the strip, at least the available width
    QList<double> paneWidths;  // one per pane, each at least the minimum
    bool overflows = false;    // the strip is wider than the available width
};

class EditorPaneLayoutWidget : public QWidget {
    Q_OBJECT
public:
    static constexpr double minPaneWidth = 280;
    static constexpr double minFraction = 0.0001;
    static constexpr int scrollIntoViewMs = 140;

    EditorPaneLayoutWidget(EditorBodyTabManagerLogic* manager, EditorConfigLogic* config, QWidget* parent = nullptr);
    ~EditorPaneLayoutWidget() override;

    // Every pane gets at least the minimum; the panes pinned there leave the rest to the
    // others in proportion to their shares.
    static QList<double> resolvePaneWidths(const QList<double>& fractions, double width);
    static EditorPaneStripLayout stripLayout(const QList<double>& fractions, double availableWidth);

    EditorBodyWidget* bodyWidget(const QString& paneId) const { return _bodies.value(paneId); }
    // The handle between a pane and its right neighbour.
    EditorPaneResizeHandle* handleAfter(const QString& leftPaneId) const;
    QList<EditorPaneResizeHandle*> handles() const;
    QScrollArea* scrollArea() const { return _scroll; }
    QWidget* strip() const { return _strip; }
    // Pixel widths of the last layout, one per pane.
    QList<double> paneWidths() const { return _widths; }
    bool isScrollAnimating() const;

protected:
    void resizeEvent(QResizeEvent*) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void sync();
    void relayout();
    void ensureActiveVisible();
    void scrollPaneIntoView(const QString& paneId);
    int paneIndex(const QString& paneId) const;

    QPointer<EditorBodyTabManagerLogic> _manager;
    QPointer<EditorConfigLogic> _config;
    QScrollArea* _scroll = nullptr;
    QWidget* _strip = nullptr;
    QVariantAnimation* _scrollAnimation = nullptr;
    QHash<QString, EditorBodyWidget*> _bodies;           // by pane id
    QHash<QString, EditorPaneResizeHandle*> _handles;    // by "left-right" pane ids
    QStringList _order;                                  // pane ids at the last sync
    QList<double> _widths;
    QString _lastEnsuredPaneId;
    bool _laying = false;
};
