#pragma once
// The row views of the editor settings panel. Each shows one preference and reports a change
// through its callback; the panel pushes new values in with the setters, so a row keeps its
// pointer grab and keyboard focus while the controller notifies. Colours come from the
// editor chrome palette.
#include "widget/mouse_hover.h"
#include "widget/painted_list_accessibility.h"

#include <QColor>
#include <QPointer>
#include <QStringList>
#include <QWidget>
#include <functional>
#include <memory>

class CustomSwitch;
class EditorConfigLogic;
class QAbstractButton;
class QLabel;
class QVariantAnimation;
class QPainter;
class ThinSlider;
enum class EditorChromeMode;

namespace EditorSettingStyle {
inline constexpr QRgb accent = 0xFF0099FF;
inline constexpr int rowHeight = 44;
inline constexpr int sidePadding = 15;
QFont font(int px, int weight = 400);
} // namespace EditorSettingStyle

// The editor's current background with a painted sample over it: the previews of the colour
// pickers and of the caret.
class SettingPreview : public QWidget {
    Q_OBJECT
public:
    using Painter = std::function<void(QPainter&, const QRect&)>;
    SettingPreview(EditorConfigLogic* config, Painter painter, QWidget* parent = nullptr);
    // Clips to a rounded rectangle of that radius (0: none).
    void setCornerRadius(double radius);

protected:
    void resizeEvent(QResizeEvent*) override;

private:
    QWidget* _bg;
    QWidget* _sample;
    double _radius = 0;
};

// Opens the colour picker of a settings view; a confirmed colour goes to the controller's
// setter while the controller lives.
void openSettingColorPicker(EditorConfigLogic* config, const QString& title, const QString& tag, QColor initial,
                            std::function<QWidget*(QColor)> preview,
                            void (EditorConfigLogic::*apply)(const QColor&));

// What every row of a section is: its kind and label, read by tests and assistive tools.
class EditorSettingRow : public QWidget {
    Q_OBJECT
public:
    EditorSettingRow(QString kind, QString label, EditorConfigLogic* config, QWidget* parent = nullptr);
    const QString& kind() const { return _kind; }
    const QString& label() const { return _label; }
    EditorConfigLogic* config() const { return _config.data(); }

protected:
    QPointer<EditorConfigLogic> _config;

private:
    QString _kind;
    QString _label;
};

// A full-width 1 px line in the chrome's divider colour.
class EditorSettingDivider : public EditorSettingRow {
    Q_OBJECT
public:
    explicit EditorSettingDivider(EditorConfigLogic* config, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent*) override;
};

class SwitchItem : public EditorSettingRow {
    Q_OBJECT
public:
    SwitchItem(const QString& label, bool value, std::function<void(bool)> onChanged, EditorConfigLogic* config,
               QWidget* parent = nullptr);
    void setValue(bool value);
    CustomSwitch* control() const { return _switch; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    CustomSwitch* _switch;
};

// The whole row is one tap target: label, detail text, arrow.
class ArrowItem : public EditorSettingRow {
    Q_OBJECT
public:
    ArrowItem(const QString& label, const QString& detail, std::function<void()> onTap, EditorConfigLogic* config,
              QWidget* parent = nullptr);
    void setDetail(const QString& detail);
    const QString& detail() const { return _detail; }
    MouseHover* tapArea() const { return _tap; }

protected:
    void resizeEvent(QResizeEvent*) override;

private:
    QString _detail;
    MouseHover* _tap;
};

// A slider over 0..100 that reports every movement.
class SliderItem : public EditorSettingRow {
    Q_OBJECT
public:
    SliderItem(const QString& label, double value, std::function<void(double)> onChanged, EditorConfigLogic* config,
               QWidget* parent = nullptr);
    // Moves the thumb unless the pointer holds it.
    void setValue(double value);
    ThinSlider* slider() const { return _slider; }

protected:
    void paintEvent(QPaintEvent*) override;
    void resizeEvent(QResizeEvent*) override;
    ThinSlider* _slider;
};

// A slider that commits on release, and only a value that differs from the one it was given;
// its own value survives the panel's refreshes.
class DelayedSliderItem : public SliderItem {
    Q_OBJECT
public:
    DelayedSliderItem(const QString& label, double value, std::function<void(double)> onCommit,
                      EditorConfigLogic* config, QWidget* parent = nullptr);
    void setGivenValue(double value) { _given = value; }
    double internalValue() const { return _internal; }

private:
    double _given;
    double _internal;
};

// A label and a field showing the chosen option; the option list opens under the field.
class DropdownSelectorItem : public EditorSettingRow {
    Q_OBJECT
public:
    DropdownSelectorItem(const QString& label, QStringList options, int selectedIndex, double listWidth,
                         std::function<void(int)> onSelect, EditorConfigLogic* config, QWidget* parent = nullptr);
    void setOptions(QStringList options, int selectedIndex);
    void setSelectedIndex(int index);
    const QStringList& options() const { return _options; }
    int selectedIndex() const { return _selected; }
    // The shown text; empty when the stored index lies outside the options.
    QString selectedText() const;
    QWidget* field() const { return _field; }
    double listWidth() const { return _listWidth; }
    void openList();
    // The overlay tag of the option list.
    void setDropdownTag(const QString& tag) { _tag = tag; }
    bool focusHighlight() const { return _focusHighlight; }
    void setFocusHighlight(bool on);

protected:
    void paintEvent(QPaintEvent*) override;
    void resizeEvent(QResizeEvent*) override;

private:
    QStringList _options;
    int _selected;
    double _listWidth;
    std::function<void(int)> _onSelect;
    QWidget* _field;
    QString _tag = QStringLiteral("editor-setting-dropdown");
    bool _focusHighlight = false;
};

// A grid of colour circles, 7 to a line. With an add cell first, the custom colours follow
// it; a right click on a custom colour offers "删除颜色".
// For the keyboard and a reader one stop: a list of its colours, each named by its colour and
// selected while chosen (the add cell first where there is one); the arrows move along the
// grid, Enter chooses, the Menu key opens a custom colour's menu.
class ColorGridView : public QWidget, public PaintedListSource {
    Q_OBJECT
public:
    static constexpr int columns = 7;
    ColorGridView(bool withAddCell, EditorConfigLogic* config, QWidget* parent = nullptr);
    void setColors(QStringList colors, int selected);
    const QStringList& colors() const { return _colors; }
    int selected() const { return _selected; }
    // The cell of colour i; -1 is the add cell.
    QRect cellRect(int i) const;
    std::function<void(int)> onSelect;
    std::function<void()> onAdd;
    std::function<void(int, QPoint globalPos)> onRemoveMenu;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int w) const override;
    QSize sizeHint() const override;

    int paintedRowCount() const override { return cellCount(); }
    PaintedListRow paintedRow(int index) const override;
    int paintedRowAt(QPoint viewPos) const override;
    int paintedCurrentRow() const override { return _current; }
    void pressPaintedRow(int index) override;
    void showPaintedRowMenu(int index) override;

protected:
    void paintEvent(QPaintEvent*) override;
    void mousePressEvent(QMouseEvent*) override;
    void keyPressEvent(QKeyEvent*) override;
    void focusInEvent(QFocusEvent*) override;
    void focusOutEvent(QFocusEvent*) override;

private:
    void moveCurrent(int step);
    int cellCount() const { return int(_colors.size()) + (_withAdd ? 1 : 0); }
    double pitch(int w) const { return double(w - 16) / columns; }
    int hit(QPoint p) const;
    bool _withAdd;
    QStringList _colors;
    int _selected = -1;
    // The keyboard's cell (the add cell counts first), or -1.
    int _current = -1;
    QPointer<EditorConfigLogic> _config;
    std::unique_ptr<PaintedListAccessibility> _accessibility;
};

class ColorSelectorItem : public EditorSettingRow {
    Q_OBJECT
public:
    struct Args {
        QString title;
        QStringList presets;
        int selectedPreset = -1;
        std::function<void(int)> onPreset;
        bool hasCustom = false;
        QStringList customs;
        int selectedCustom = -1;
        std::function<void(int)> onCustom;
        std::function<void()> onAdd;
        std::function<void(int)> onRemove;
    };
    ColorSelectorItem(Args args, EditorConfigLogic* config, QWidget* parent = nullptr);
    void setSelection(int preset, const QStringList& customs, int custom);
    ColorGridView* presetGrid() const { return _presets; }
    ColorGridView* customGrid() const { return _customs; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    Args _args;
    QWidget* _box;
    ColorGridView* _presets;
    ColorGridView* _customs = nullptr;
};

// "界面样式": two segments, "清晰融合" and "通透背景", and what the current one does.
class EditorChromeModeSelectorItem : public EditorSettingRow {
    Q_OBJECT
public:
    static QString explanation(EditorChromeMode mode);
    EditorChromeModeSelectorItem(EditorChromeMode mode, std::function<void(EditorChromeMode)> onChanged,
                                 EditorConfigLogic* config, QWidget* parent = nullptr);
    void setMode(EditorChromeMode mode);
    // A click on a segment.
    void choose(EditorChromeMode mode);
    EditorChromeMode mode() const { return _mode; }
    QWidget* segments() const { return _segments; }
    QRect segmentRect(EditorChromeMode mode) const;
    // The segment of a mode: a checkable button that takes the focus.
    QAbstractButton* segmentButton(EditorChromeMode mode) const;
    // Slides the selected fill to the new mode over 200 ms.
    QVariantAnimation* fillAnimation() const;

private:
    EditorChromeMode _mode;
    std::function<void(EditorChromeMode)> _onChanged;
    QWidget* _segments;
    QLabel* _explanation;
};
