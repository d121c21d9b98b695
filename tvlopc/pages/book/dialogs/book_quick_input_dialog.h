#pragma once
// 快捷短语管理: the book's quick-input phrases, added from the field, changed or deleted from a
// row's right-click menu and put in order by dragging. Every change is stored at once in the
// book's record and handed back through onChanged, so the editor's strip and keys follow.
#include "data/local/sync_identity_repair_result.h"

#include <QList>
#include <QString>
#include <QWidget>
#include <functional>
#include <qcoro/qcorotask.h>

class DragReorderList;
class QLineEdit;

namespace BookQuickInputText {
inline constexpr const char* title = "快捷短语管理";
inline constexpr const char* inputHint = "请输入快捷短语内容，按回车添加";
inline constexpr const char* modifyTitle = "修改快捷输入";
inline constexpr const char* modifyHint = "请输入快捷短语内容";
inline constexpr const char* modify = "修改短语";
inline constexpr const char* remove = "删除短语";
} // namespace BookQuickInputText

// One row: the key tells rows apart (two rows may hold the same text).
struct QuickInput {
    quint64 key = 0;
    QString text;
};

class BookQuickInputDialog {
public:
    static constexpr const char* tag = "book-quick-input";
    static constexpr int addMaxLength = 20;
    static constexpr int modifyMaxLength = 40;

    BookQuickInputDialog(QString bookId, std::function<void()> onChanged);
    void show() const;

    // The stored list is joined with ";", so a phrase keeps none; trimmed, empty when blank.
    static QString cleanPhrase(const QString& text);

private:
    QString _bookId;
    std::function<void()> _onChanged;
};

class BookQuickInputContent : public QWidget {
    Q_OBJECT
public:
    static constexpr int panelWidth = 400;
    static constexpr int bodyHeight = 400;
    static constexpr int rowHeight = 40;

    BookQuickInputContent(QString bookId, std::function<void()> onChanged, QWidget* parent = nullptr);
    ~BookQuickInputContent() override;

    // State, read by the view and by tests.
    const QString& bookId() const { return _bookId; }
    const QList<QuickInput>& rows() const { return _rows; }
    QStringList texts() const;
    QLineEdit* inputField() const { return _input; }
    DragReorderList* list() const { return _list; }
    int finishedLoads() const { return _finishedLoads; }
    int finishedStores() const { return _finishedStores; }

    QCoro::Task<void> _getBookQuickInputList();
    // Enter in the field: the field is cleared; a blank entry adds nothing.
    void _addQuickInputText();
    // Opens the modification dialog for the row.
    void _modifyQuickInputText(quint64 key);
    // The modification dialog confirmed: the row takes the text (";" dropped), then it stores.
    void applyModification(quint64 key, const QString& text);
    void _deleteQuickInputText(quint64 key);
    bool _onReorder(quint64 dragged, quint64 target);
    void _onReorderDone();
    // Opens the row's menu at a point of the screen.
    void openRowMenu(quint64 key, QPoint globalPos);

private:
    void rebuildRows();
    // Stores the rows' texts, tells the editor, then loads again.
    void storeAndReload();
    QCoro::Task<void> _saveQuickInputList(QStringList phrases);
    QString resolvedBookId();
    QList<QuickInput> makeRows(const QStringList& texts);

    QString _bookId;
    std::function<void()> _onChanged;
    QList<QuickInput> _rows;
    quint64 _nextKey = 1;
    int _loadGeneration = 0;
    int _finishedLoads = 0;
    int _finishedStores = 0;
    QLineEdit* _input = nullptr;
    DragReorderList* _list = nullptr;
};
