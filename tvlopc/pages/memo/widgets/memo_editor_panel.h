#pragma once
// The memo notebook's right panel: a notice while no note is open, else the title field, the
// notice of a body that cannot be read, the body editor and the toolbar (in the trash: the
// preview's action bar instead). A click on a picture of the body opens it in the viewer.
#include "entity/memo/memo_asset_entity.h"

#include <QStackedWidget>
#include <functional>

class MemoRichEditor;
class MemoToolbar;
class QLabel;
class QLineEdit;
class RichTextDocument;

class MemoEditorPanel : public QStackedWidget {
public:
    static constexpr const char* unreadableNotice = "备忘录内容无法读取，已以只读方式打开";

    // assets gives the pictures the open body may show; trashBar goes under the body.
    MemoEditorPanel(QWidget* trashBar, std::function<QList<MemoAssetEntity>()> assets, QWidget* parent = nullptr);

    QLineEdit* titleField() const { return _titleField; }
    MemoRichEditor* bodyEditor() const { return _bodyEditor; }

    void showEmpty(const QString& text);
    // The document in the editor (the caret at its start when it is new to the editor);
    // pickImage is the toolbar's picture button.
    void showNote(RichTextDocument* document, bool unreadable, std::function<void()> pickImage);
    // Lets go of the document before it goes.
    void detach();
    void setEditable(bool editable);
    void setTrashMode(bool trash, bool noteOpen);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool openImageAt(QPointF viewportPoint);

    std::function<QList<MemoAssetEntity>()> _assets;
    QLabel* _emptyLabel;
    QWidget* _titleRow;
    QLineEdit* _titleField;
    QLabel* _unreadableLabel;
    MemoRichEditor* _bodyEditor;
    QWidget* _toolbarRow;
    MemoToolbar* _toolbar;
    QWidget* _trashBar;
    QPointF _pressPoint;
};
