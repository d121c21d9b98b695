#pragma once
// The controller of the catalogue beside the editor: the five tabs, the page mode, the list
// orders, the active chapter, the sidebar width and collapse, the chapter-tree and outline
// layouts with their scroll states and pending reveal requests, the outline filter and the
// selected mind map. The open book itself is always read from BookEditorLogic.
#include "entity/book/book_entity.h"

#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>
#include <qcoro/qcorotask.h>

class BookEditorLogic;

class BookMenuLogic : public QObject {
    Q_OBJECT
public:
    static constexpr double minSidebarWidth = 250;
    static constexpr double maxSidebarWidth = 400;
    static constexpr int mindMapTabIndex = 4;

    BookMenuLogic();
    ~BookMenuLogic() override;

    void onInit();
    void onClose();
    bool isClosed() const { return _closed; }

    // The open book of the registered BookEditorLogic (an empty book when none).
    BookEntity& book();
    QString bookId();
    QCoro::Task<void> updateBookInfo();
    void refreshCatalog();

    int currentTabIndex() const { return _currentTabIndex; }
    void selectTab(int index);
    bool isMindMapTab() const { return _currentTabIndex == mindMapTabIndex; }
    int pageMode() const { return _pageMode; }
    void setPageMode(int mode);

    std::optional<QString> activeChapterId() const { return _activeChapterId; }
    void setActiveChapterId(std::optional<QString> id) { _activeChapterId = std::move(id); }
    std::optional<QString> selectedMindMapId() const { return _selectedMindMapId; }
    void setSelectedMindMapId(std::optional<QString> id) { _selectedMindMapId = std::move(id); }
    void selectMindMap(const QString& mindMapId);
    void updateActiveChapter(const QString& chapterId);
    void autoScrollToChapter(const ChapterEntity& chapter, bool animated = true, std::function<bool()> isCurrent = {});
    // An empty volume id scrolls the chapter tree to its top.
    void revealSearchVolume(const QString& volumeId, std::function<bool()> isCurrent);
    void replaceCatalogIdentities(const QHash<QString, QString>& chapterIds, const QHash<QString, QString>& volumeIds);

    double sidebarWidth() const { return _sidebarWidth; }
    void setSidebarWidth(double width);
    bool isCollapsed() const { return _isCollapsed; }
    void updateCollapseStatus();

Q_SIGNALS:
    void changed();

private:
    int _currentTabIndex = 0;
    int _pageMode = 0;
    std::optional<QString> _activeChapterId;
    std::optional<QString> _selectedMindMapId;
    double _sidebarWidth = 250;
    double _expandedSidebarWidth = 250;
    bool _isCollapsed = false;
    bool _closed = false;
};
