#pragma once
// The writing rooms' settings ("拼字设置"): hiding the rooms' flying comments, and the way to
// the bubble style worn for them.
#include <QPointer>
#include <QWidget>
#include <qcoro/qcorotask.h>

class CustomSwitch;
class QLabel;
class SpellingDisplaySettingLogic;

class SpellingSettingDialog : public QWidget {
    Q_OBJECT
public:
    static inline const QString tag = QStringLiteral("spellingSettingDialog");

    explicit SpellingSettingDialog(QWidget* parent = nullptr);
    ~SpellingSettingDialog() override;

    static void show();

    CustomSwitch* hideSwitch() const { return _switch; }
    bool isSaving() const { return _saving; }
    // The switch's wish: true hides the comments.
    QCoro::Task<void> _onDanmakuHiddenChanged(bool hidden);

private:
    void _redraw();

    SpellingDisplaySettingLogic* _displaySettingLogic = nullptr;
    bool _saving = false;
    CustomSwitch* _switch = nullptr;
    QLabel* _styleName = nullptr;
};
