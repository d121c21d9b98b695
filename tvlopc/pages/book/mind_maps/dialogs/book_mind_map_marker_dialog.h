#pragma once
// Gives the selected node a marker or none, adds custom markers to the book and starts the
// deletion of one. The dialog changes only its own list; applying, storing and deleting are
// the callbacks' work.
#include "utils/mind_map/mind_map_node_marker_config.h"

#include <QPointer>
#include <QWidget>
#include <functional>
#include <optional>
#include <qcoro/qcorotask.h>

class CenteredSingleLineTextField;
class CharacterDialogButton;
class QLabel;
class QVBoxLayout;

// The pieces both marker dialogs are made of.
struct MindMapMarkerDialogKit {
    // Opens a marker dialog: centred over a black mask at 25 % that closes it.
    static void show(const QString& tag, const QString& title, int width, int height,
                     std::function<QWidget*()> content);
    // A scrolling column filling owner; rows go into the returned layout.
    static QVBoxLayout* scrollingList(QWidget* owner);
    // Empties the column; the rows leave lookups at once and are deleted later.
    static void clear(QVBoxLayout* list);
};

class BookMindMapMarkerDialog {
public:
    static inline const QString tag = QStringLiteral("book-mind-map-marker");
    static inline const QString createTag = QStringLiteral("book-mind-map-marker-create");
    using SelectCallback = std::function<void(std::optional<MindMapNodeMarkerDefinition>)>;
    using CreateCallback = std::function<QCoro::Task<MindMapNodeMarkerConfig>(QString)>;
    using DeleteCallback = std::function<void(MindMapNodeMarkerDefinition)>;

    BookMindMapMarkerDialog(MindMapNodeMarkerConfig config, std::optional<QString> currentMarkerId,
                            SelectCallback onSelect, CreateCallback onCreate, DeleteCallback onDelete)
        : _config(std::move(config)), _current(std::move(currentMarkerId)), _onSelect(std::move(onSelect)),
          _onCreate(std::move(onCreate)), _onDelete(std::move(onDelete)) {}
    // Centred over a black mask at 25 %; a click on the mask closes it.
    void show() const;

private:
    MindMapNodeMarkerConfig _config;
    std::optional<QString> _current;
    SelectCallback _onSelect;
    CreateCallback _onCreate;
    DeleteCallback _onDelete;
};

class _MarkerDialogContent : public QWidget {
    Q_OBJECT
public:
    _MarkerDialogContent(MindMapNodeMarkerConfig config, std::optional<QString> currentMarkerId,
                         BookMindMapMarkerDialog::SelectCallback onSelect,
                         BookMindMapMarkerDialog::CreateCallback onCreate,
                         BookMindMapMarkerDialog::DeleteCallback onDelete, QWidget* parent = nullptr);
    const MindMapNodeMarkerConfig& config() const { return _config; }
    void setConfig(MindMapNodeMarkerConfig config);
    void _openCreate();

private:
    void rebuild();
    QWidget* row(const std::optional<MindMapNodeMarkerDefinition>& definition, bool custom);

    MindMapNodeMarkerConfig _config;
    std::optional<QString> _current;
    BookMindMapMarkerDialog::SelectCallback _onSelect;
    BookMindMapMarkerDialog::CreateCallback _onCreate;
    BookMindMapMarkerDialog::DeleteCallback _onDelete;
    QVBoxLayout* _list = nullptr;
};

class _CreateMarkerDialog : public QWidget {
    Q_OBJECT
public:
    static constexpr int inputLimit = 20;
    _CreateMarkerDialog(MindMapNodeMarkerConfig config, BookMindMapMarkerDialog::CreateCallback onCreate,
                        std::function<void(MindMapNodeMarkerConfig)> onCreated, QWidget* parent = nullptr);
    CenteredSingleLineTextField* nameField() const { return _name; }
    QWidget* actionRow() const { return _actionRow; }
    std::optional<QString> errorText() const { return _error; }
    bool isSaving() const { return _saving; }
    QCoro::Task<void> _submit();

private:
    void refresh();

    MindMapNodeMarkerConfig _config;
    BookMindMapMarkerDialog::CreateCallback _onCreate;
    std::function<void(MindMapNodeMarkerConfig)> _onCreated;
    std::optional<QString> _error;
    bool _saving = false;
    CenteredSingleLineTextField* _name = nullptr;
    QLabel* _errorLabel = nullptr;
    QWidget* _actionRow = nullptr;
    CharacterDialogButton* _createButton = nullptr;
};
