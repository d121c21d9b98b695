#pragma once
// The three views the relation dialog assembles: the relation form, the list of relations in
// scope and the graph panel around the graph view. They hold no state of their own: every
// value comes from the dialog and every action is a callback into it.
#include "entity/character/book_character_entity.h"
#include "entity/character/book_character_relation_entity.h"
#include "pages/book/characters/utils/character_relation_graph_projection.h"
#include "pages/book/characters/widgets/book_character_relation_graph.h"
#include "widget/mouse_hover.h"

#include <QHash>
#include <QPointer>
#include <QWidget>
#include <functional>

class QLineEdit;
class QPlainTextEdit;
class QVBoxLayout;

// A small text action: placeholder colour without a callback, title colour when hovered,
// accent otherwise; a pointer cursor and an enabled button only with a callback.
class RelationTextAction : public MouseHover {
    Q_OBJECT
public:
    RelationTextAction(const QString& text, std::function<void()> onTap, QWidget* parent = nullptr,
                       int px = 12, std::function<QColor()> normalColor = {},
                       std::function<QColor()> hoverColor = {});
    QString text() const { return _text; }
    bool hasAction() const { return static_cast<bool>(_onTap); }
    QColor currentColor() const;

private:
    QString _text;
    std::function<void()> _onTap;
    int _px;
    std::function<QColor()> _normal;
    std::function<QColor()> _hover;
};

class BookCharacterRelationForm : public QWidget {
    Q_OBJECT
public:
    struct Inputs {
        QList<BookCharacterEntity> characters;
        QString characterAId;
        QString characterBId;
        QString aToBText;
        QString bToAText;
        QString descriptionText;
        bool isEditing = false;
        bool isSaving = false;
        std::function<void()> onCancel;
        std::function<void()> onSave;
        std::function<void()> onDelete; // optional
        std::function<void(const QString& slot)> onPickCharacter;
        // The three fields write their text back as it is typed.
        std::function<void(const QString&)> onAToBChanged;
        std::function<void(const QString&)> onBToAChanged;
        std::function<void(const QString&)> onDescriptionChanged;
    };
    static constexpr int titleMaxLength = 100;
    static constexpr int descriptionMaxLength = 2000;

    explicit BookCharacterRelationForm(Inputs inputs, QWidget* parent = nullptr);

    QLineEdit* aToBField() const { return _aToB; }
    QLineEdit* bToAField() const { return _bToA; }
    QPlainTextEdit* descriptionField() const { return _description; }
    // The trimmed name of the first character with the id, else the fallback.
    static QString _selectedCharacterName(const QList<BookCharacterEntity>& characters, const QString& id,
                                          const QString& fallback);

private:
    QWidget* _characterDropdown(const QString& slot, const QString& id, QWidget* parent);
    QWidget* _relationDirectionLabel(const QString& from, const QString& to, QWidget* parent);
    Inputs _in;
    QLineEdit* _aToB = nullptr;
    QLineEdit* _bToA = nullptr;
    QPlainTextEdit* _description = nullptr;
};

class BookCharacterRelationListPanel : public QWidget {
    Q_OBJECT
public:
    struct Inputs {
        QList<BookCharacterEntity> characters;
        RelationRefList relations;
        QString focusCharacterId;
        std::function<void()> onCreate;
        std::function<void()> onShowAll;
        std::function<void(const RelationRef&)> onEdit;
        std::function<void(const RelationRef&)> onDelete;
    };
    explicit BookCharacterRelationListPanel(Inputs inputs, QWidget* parent = nullptr);
    // "A → B：title", or "未填写" for an empty title.
    static QString directionLine(const QString& from, const QString& to, const QString& title);

    static constexpr int rowsPerPage = 60;
    // The rows made so far.
    int builtRows() const { return _built; }

private:
    QWidget* _relationItem(const RelationRef& relation, QWidget* parent);
    QString nameOf(const QString& id, const QString& missing) const;
    void appendRows();
    Inputs _in;
    QHash<QString, QString> _names;
    QWidget* _list = nullptr;
    QVBoxLayout* _rows = nullptr;
    int _built = 0;
};

class BookCharacterRelationGraphPanel : public QWidget {
    Q_OBJECT
public:
    struct Inputs {
        CharacterRelationGraphProjection projection;
        QString layoutKey;
        QPointer<BookCharacterRelationGraphController> controller;
        QString focusName;
        bool expanded = false;
        bool canToggleExpand = false;
        bool enabled = true;
        std::function<void()> onSearch;
        std::function<void()> onShowIsolated;
        std::function<void()> onShowAll;
        std::function<void()> onToggleExpand;
        std::function<void(int)> onBatchChanged;
        std::function<void(const QString&)> onCharacterTap;
        std::function<void(const RelationRef&)> onRelationTap;
    };
    static constexpr int compactHeight = 280;

    explicit BookCharacterRelationGraphPanel(QWidget* parent = nullptr);
    void setInputs(Inputs inputs);
    BookCharacterRelationGraph* graph() const { return _graph; }
    bool isCompact() const;
    // The text actions shown now (toolbar, title row, footer).
    QList<RelationTextAction*> actions() const;
    RelationTextAction* action(const QString& text) const;
    QString hintText() const;
    QString footerText() const;

protected:
    void resizeEvent(QResizeEvent*) override;

private:
    void rebuildChrome();
    RelationTextAction* _action(const QString& text, std::function<void()> onTap, QWidget* parent);
    Inputs _in;
    bool _builtCompact = false;
    QWidget* _toolbar = nullptr;
    QWidget* _titleRow = nullptr;
    QWidget* _area = nullptr;
    QWidget* _emptyText = nullptr;
    QWidget* _footer = nullptr;
    QWidget* _hint = nullptr;
    BookCharacterRelationGraph* _graph = nullptr;
    // The actions of the current chrome, in toolbar, title row and footer order.
    QList<QPointer<RelationTextAction>> _actions;
};
