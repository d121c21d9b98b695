#pragma once
// The label-and-value line of the proofreading summary and quote, and the dialog that asks
// the writer to confirm a check that reserves points.
#include "entity/correction/correction_quote_entity.h"

#include <QString>
#include <QWidget>
#include <optional>
#include <qcoro/qcorotask.h>

class CorrectionDetailRow : public QWidget {
    Q_OBJECT
public:
    static constexpr int gap = 12;
    CorrectionDetailRow(const QString& label, const QString& value, std::optional<QString> accessibilityLabel,
                        int fontSize, bool muted, QWidget* parent = nullptr);
    void setContent(const QString& label, const QString& value, std::optional<QString> accessibilityLabel, bool muted);
    const QString& label() const { return _label; }
    const QString& value() const { return _value; }
    bool isMuted() const { return _muted; }
    // Label and value fit side by side in that width.
    bool fitsOneLine(int width) const;

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QFont _font() const;
    int _valueAdvance(const QString& value) const;
    int _lineHeight() const;
    QString _label;
    QString _value;
    int _fontSize;
    bool _muted;
};

// The content of the quote dialog ("correction-v2-quote").
class CorrectionQuoteContent : public QWidget {
    Q_OBJECT
public:
    static constexpr const char* tag = "correction-v2-quote";
    CorrectionQuoteContent(const CorrectionQuoteEntity& quote, int maxHeight, QWidget* parent = nullptr);
};

// True only when the writer pressed "确认并开始"; every other way of closing answers false.
QCoro::Task<bool> confirmCorrectionQuote(CorrectionQuoteEntity quote);
