#pragma once
// Asks for the name, template, style and layout of a new mind map and hands them to the
// creation callback; closes once the callback has finished, stays open (with a toast) when it
// failed.
#include "pages/book/mind_maps/utils/mind_map_presets.h"

#include <QPointer>
#include <QWidget>
#include <functional>
#include <qcoro/qcorotask.h>

class CenteredSingleLineTextField;
class MouseHover;
class QGridLayout;
class QHBoxLayout;

struct MindMapCreateSelection {
    QString title; // trimmed, never empty
    QString templateId;
    QString style;
    QString layout;
    bool operator==(const MindMapCreateSelection&) const = default;
};

class MindMapCreateForm;

class BookMindMapCreateDialog {
public:
    static inline const QString tag = QStringLiteral("book-mind-map-create");
    using CreateCallback = std::function<QCoro::Task<void>(MindMapCreateSelection)>;

    explicit BookMindMapCreateDialog(CreateCallback onCreate) : _onCreate(std::move(onCreate)) {}
    // Centred over a black mask at 25 %; a click on the mask closes it.
    QPointer<MindMapCreateForm> show() const;

private:
    CreateCallback _onCreate;
};

class MindMapCreateForm : public QWidget {
    Q_OBJECT
public:
    static constexpr int nameMaxLength = 100; // code points
    static constexpr QRgb accent = 0xFF0099FF;
    enum class Group { templates, styles, layouts };

    MindMapCreateForm(QString dialogTag, BookMindMapCreateDialog::CreateCallback onCreate, QWidget* parent = nullptr);

    CenteredSingleLineTextField* nameField() const { return _name; }
    QWidget* actionRow() const { return _actionRow; }
    const QString& selected(Group group) const;
    void select(Group group, const QString& id);
    bool isCreating() const { return _creating; }
    // The option card of a group and id (object name "mindMapOption:<group>:<id>").
    MouseHover* card(Group group, const QString& id) const;

    void _save();

private:
    QCoro::Task<void> _submit(MindMapCreateSelection selection);
    QWidget* optionGrid(Group group, const QList<MindMapPresetOption>& options, int columns, QWidget* parent);
    void rebuildActions();

    QString _dialogTag;
    BookMindMapCreateDialog::CreateCallback _onCreate;
    QString _template = MindMapPresets::defaultTemplate;
    QString _style = MindMapPresets::defaultStyle;
    QString _layout = MindMapPresets::defaultLayout;
    bool _creating = false;
    CenteredSingleLineTextField* _name = nullptr;
    QWidget* _actionRow = nullptr;
    QHBoxLayout* _actions = nullptr;
};
