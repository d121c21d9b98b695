#pragma once
// Creates or edits one foreshadow: title, description, status and a view of both anchors with
// a jump to each. The dialog works on its own copy and writes only on 保存 or 删除.
#include "data/local/sync_identity_repair_result.h"
#include "entity/foreshadow/book_foreshadow_entity.h"
#include "pages/book/foreshadows/utils/foreshadow_anchor.h"

#include <QPointer>
#include <QWidget>
#include <functional>
#include <optional>
#include <qcoro/qcorotask.h>

class CenteredSingleLineTextField;
class QHBoxLayout;
class QPlainTextEdit;
class QVBoxLayout;

class ForeshadowForm;

class BookForeshadowEditDialog {
public:
    QString bookId;
    std::optional<BookForeshadowEntity> foreshadow; // none: a new one
    QString chapterId;                              // the snapshot's chapter; "" without one
    std::optional<ForeshadowAnchorSnapshot> snapshot;
    std::function<void()> afterSave; // after a save or delete, before the dialog closes

    // "book-foreshadow-edit-" and the foreshadow's id, or "new".
    QString tag() const;
    QPointer<ForeshadowForm> show() const;
};

class ForeshadowForm : public QWidget {
    Q_OBJECT
public:
    static constexpr int titleMaxLength = 100;  // code points
    static constexpr int noteMaxLength = 2000;  // code points
    static constexpr QRgb accent = 0xFF0099FF;

    ForeshadowForm(const BookForeshadowEditDialog& request, QString dialogTag, QWidget* parent = nullptr);
    ~ForeshadowForm() override;

    const QString& dialogTag() const { return _dialogTag; }
    const QString& bookId() const { return _bookId; }
    bool isNew() const { return _isNew; }
    bool isSaving() const { return _saving; }
    const BookForeshadowEntity& item() const { return _item; }
    CenteredSingleLineTextField* titleField() const { return _title; }
    QPlainTextEdit* noteField() const { return _note; }
    QWidget* statusSelector() const { return _selector; }
    // The footer (delete link, 取消, 保存); the dialog frame shows it.
    QWidget* actionRow() const { return _actionRow; }

    void _save();
    QCoro::Task<void> _persist();
    void _delete();
    QCoro::Task<void> _trash();
    void _openAnchor(ForeshadowAnchorType type);
    bool _hasUnsavedChanges() const;
    void _showStatusDropdown();
    void _handleStatusSelected(int status);
    static QString _statusClearMessage(const BookForeshadowEntity& item, int status);
    void _applyStatus(int status);
    void _handleIdentityRepair(const SyncIdentityRepairResult& result);

private:
    void rebuildProgress();
    void rebuildActions();
    QWidget* anchorView(ForeshadowAnchorType type, QWidget* parent);
    void close();

    QString _dialogTag;
    QString _bookId;
    bool _isNew = false;
    BookForeshadowEntity _item;
    QString _initialTitle;
    QString _initialNote;
    qint64 _initialStatus = 0;
    qint64 _initialCompletedAt = 0;
    bool _saving = false;
    std::function<void()> _afterSave;

    CenteredSingleLineTextField* _title = nullptr;
    QPlainTextEdit* _note = nullptr;
    QVBoxLayout* _progress = nullptr;
    QWidget* _selector = nullptr;
    QWidget* _actionRow = nullptr;
};
