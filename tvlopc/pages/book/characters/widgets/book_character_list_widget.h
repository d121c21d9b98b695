#pragma once
// The catalog's 角色 tab: the open book's live characters by group, with a search box on top.
// A click opens the card, a right click its menu; the catalog header's add and more buttons
// reach the create dialog and the more-menu. The roster is read once per load and filtered in
// memory; loads are coalesced (one running, one queued) and a hidden panel only notes that it
// is due.
#include "entity/book/chapter_entity.h"
#include "entity/character/book_character_entity.h"
#include "entity/character/book_character_group_entity.h"
#include "event/event_bus.h"

#include <QPointer>
#include <QSet>
#include <QStringList>
#include <QWidget>
#include "widget/painted_list_accessibility.h"
#include <memory>
#include <qcoro/qcorotask.h>

class BookMenuLogic;
class ClockTimer;
class EditorConfigLogic;
class QLineEdit;
class QListView;
class QStackedWidget;
class QLabel;
class CharacterListModel;
struct CustomPopoverMenuItem;
struct SyncStateUpdateEvent;

// A character as the panel shows and searches it: the texts it is matched by are lower-cased
// once per load.
struct CharacterListEntry {
    BookCharacterEntity character;
    QStringList tags;
    QString lowerName;
    QString lowerSummary;
    QStringList lowerMentionNames;
    QStringList lowerTags;

    explicit CharacterListEntry(BookCharacterEntity c);
    bool matches(const QString& query) const; // query trimmed and lower-cased; empty: all
};

// One line of the list body: a group header or a character row.
struct CharacterListRow {
    enum class Kind { header, character };
    Kind kind = Kind::character;
    QString title; // header: the group's name
    int count = 0; // header: its members
    int entry = -1; // character: index into the panel's entries
};

// For the keyboard and a reader the search field and the list are Tab stops; the list reads as
// its rows (a group heading, or a character named by what its row shows): the arrows move,
// Enter opens the character, the Menu key opens its menu.
class BookCharacterListWidget : public QWidget, public PaintedListSource {
    Q_OBJECT
public:
    static constexpr int searchHeight = 38;
    static constexpr int headerHeight = 30;
    static constexpr int rowMinHeight = 58;
    static constexpr int tagChipHeight = 18;
    static constexpr int tagChipMaxWidth = 64;
    static constexpr int tagChipPadding = 6;
    static constexpr int tagTooltipDelayMs = 800;
    static constexpr int itemMenuWidth = 85;
    static constexpr int moreMenuWidth = 105;
    static constexpr QRgb fallbackColor = 0xFFE85D75;

    BookCharacterListWidget(QString bookId, bool descending, EditorConfigLogic* config = nullptr,
                            QWidget* parent = nullptr);
    ~BookCharacterListWidget() override;

    // State, read by the view, the catalog and tests.
    const QString& bookId() const { return _bookId; }
    bool isDescending() const { return _descending; }
    void setDescending(bool descending);
    bool isLoading() const { return _loading; }
    int loadGeneration() const { return _loadGeneration; }
    // Roster reads started so far (each load reads the roster once).
    int rosterReads() const { return _rosterReads; }
    bool isLoadDue() const { return _loadDue; }
    bool isLoadRunning() const { return _loadRunning; }
    QList<BookCharacterEntity> characters() const;
    const QList<BookCharacterGroupEntity>& groups() const { return _groups; }
    const QList<ChapterEntity>& outlines() const { return _outlines; }
    const QList<CharacterListEntry>& entries() const { return _entries; }
    const QList<CharacterListRow>& rows() const { return _rows; }
    QLineEdit* searchField() const { return _search; }
    QListView* listView() const { return _list; }
    // The empty state's text while it is shown, else "".
    QString emptyText() const;
    // The tag tooltip on screen ("" while none).
    const QString& shownTagTooltip() const { return _shownTagTooltip; }

    // The characters to show: the search applied, reversed when descending.
    QList<int> _filtered() const;
    // The body's lines for the current search and order.
    QList<CharacterListRow> _listRows() const;
    // A stored highlight colour: the first "#" becomes "0xff", read as an integer (hex after
    // "0x"), low 32 bits as ARGB; unreadable text gives 0xFFE85D75.
    static QRgb _color(const QString& text);
    // All tags joined by "、" when the group carries a tooltip (more than one tag, or one
    // wider than its chip's text room), else "".
    static QString tagTooltip(const QStringList& tags);

    // Loading.
    QCoro::Task<void> _load();
    void requestLoad();

    // Row actions.
    QList<CustomPopoverMenuItem> itemMenuItems(const BookCharacterEntity& character);
    void _showItemMenu(const BookCharacterEntity& character, QPoint globalPos);
    void _openEdit(const BookCharacterEntity& character);
    void _openDetails(const BookCharacterEntity& character);
    void _openOutline(const QString& outlineId);
    void _showAppearances(const BookCharacterEntity& character);
    void _delete(const BookCharacterEntity& character);
    QCoro::Task<void> _trash(BookCharacterEntity character);

    // The catalog's add button and more-menu and what the menu reaches.
    void _openCreate();
    void _afterCharacterSaved();
    QList<CustomPopoverMenuItem> moreMenuItems();
    void _showMore(QWidget* anchor);
    void _showRelations();
    void _switchOrder();
    void _showSort();
    void _showGroupManagement();
    void _showStatisticsMenu();
    void _showHighlightSetting();
    void _showTrash();
    void _rebuild();
    void _scanIncremental();
    QCoro::Task<void> _scan(bool rebuild);

    void _handleSyncStateUpdate(const SyncStateUpdateEvent& event);

    // The character under a point of the list's viewport, and the outline link's hit.
    const CharacterListEntry* entryAt(QPoint viewportPos) const;
    bool isOnOutlineLink(QPoint viewportPos) const;
    // Viewport rectangles of a row's tag group and outline link (empty when it has none).
    QRect tagGroupRect(int row) const;
    QRect outlineLinkRect(int row) const;

    int paintedRowCount() const override { return int(_rows.size()); }
    PaintedListRow paintedRow(int index) const override;
    int paintedRowAt(QPoint viewPos) const override;
    int paintedCurrentRow() const override;
    void pressPaintedRow(int index) override;
    void showPaintedRowMenu(int index) override;

Q_SIGNALS:
    // A load applied its result.
    void loaded();

protected:
    void showEvent(QShowEvent*) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void render();
    // The keyboard's row moves by the step, over group headings.
    void moveCurrent(int step);
    void installCatalogActions();
    void removeCatalogActions();
    QSet<QString> boundOutlineIds(const QString& exceptCharacterId) const;
    void hoverTags(QPoint viewportPos);
    void hideTagTooltip();

    QString _bookId;
    bool _descending = false;
    QPointer<EditorConfigLogic> _config;
    QPointer<BookMenuLogic> _menu;
    QList<CharacterListEntry> _entries;
    QList<BookCharacterGroupEntity> _groups;
    QList<ChapterEntity> _outlines;
    QList<CharacterListRow> _rows;
    bool _loading = true;
    int _loadGeneration = 0;
    int _rosterReads = 0;
    bool _loadRunning = false;
    bool _loadQueued = false;
    bool _loadDue = false;
    EventSubscription _syncSubscription;
    EventSubscription _statisticsSubscription;
    EventSubscription _dataSubscription;

    QLineEdit* _search = nullptr;
    QStackedWidget* _body = nullptr;
    QWidget* _spinnerPage = nullptr;
    QListView* _list = nullptr;
    CharacterListModel* _model = nullptr;
    QWidget* _emptyPage = nullptr;
    QLabel* _emptyLabel = nullptr;

    std::unique_ptr<ClockTimer> _tagTimer;
    int _tagHoverRow = -1;
    QString _shownTagTooltip;
    std::unique_ptr<PaintedListAccessibility> _accessibility;
};
