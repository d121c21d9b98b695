#pragma once
// The dialogs of a post's more menu: the confirmation of an action that cannot be taken back
// lightly, and the report dialog with its reasons, written reason and evidence picture.
#include "extension/json_util.h"

#include <QPointer>
#include <QString>
#include <QWidget>
#include <functional>
#include <optional>
#include <qcoro/qcorotask.h>

class CircleDialogButton;
class QLabel;
class QPlainTextEdit;

class CircleConfirmDialog {
public:
    // Centred, 390 wide unless told, black mask at 18 % that closes it; the confirm button
    // closes the dialog first and then runs the action.
    static void show(const QString& tag, const QString& title, const QString& message, const QString& confirmLabel,
                     bool danger, std::function<void()> action, int width = 390);
};

struct CircleReportReason {
    QString value;
    QString label;
};

class CircleReportDialogContent : public QWidget {
    Q_OBJECT
public:
    static constexpr int maxReasonLength = 120;
    static const QList<CircleReportReason>& reasons();

    CircleReportDialogContent(QString tag, qint64 targetId, QString targetType, QString title);

    QString reasonValue() const { return _reason; }
    bool isSubmitting() const { return _submitting; }
    bool isPicking() const { return _picking; }
    std::optional<QString> evidenceFile() const { return _evidence; }
    // The report body of the chosen reason, without evidence.
    Json reportBody(const QString& writtenReason) const;

private:
    void choose(const QString& value);
    void refresh();
    QCoro::Task<void> pickEvidence();
    QCoro::Task<void> submit();

    QString _tag;
    qint64 _targetId;
    QString _targetType;
    QString _reason = QStringLiteral("ad");
    bool _submitting = false;
    bool _picking = false;
    std::optional<QString> _evidence;
    QList<CircleDialogButton*> _chips;
    QPlainTextEdit* _text = nullptr;
    QLabel* _evidenceLabel = nullptr;
    CircleDialogButton* _pickButton = nullptr;
    CircleDialogButton* _removeButton = nullptr;
    CircleDialogButton* _cancelButton = nullptr;
    CircleDialogButton* _submitButton = nullptr;
};

class CircleReportDialog {
public:
    static void show(const QString& tag, qint64 targetId, const QString& targetType, const QString& title);
};
