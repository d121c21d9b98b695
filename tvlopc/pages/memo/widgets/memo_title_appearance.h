#pragma once
// Gives the memo title field the body's font family and side margin: it calls its builder
// with the resolved family and the side padding on every change of the memo preferences and
// of its width.
#include <QWidget>
#include <functional>
#include <optional>

class MemoEditorSettings;

class MemoTitleAppearance : public QWidget {
    Q_OBJECT
public:
    using Builder = std::function<void(std::optional<QString> fontFamily, double sidePadding)>;
    MemoTitleAppearance(double basePadding, Builder builder, QWidget* parent = nullptr,
                        MemoEditorSettings* settings = nullptr);
    double sidePadding() const;

protected:
    void resizeEvent(QResizeEvent* e) override;

private:
    void rebuild();
    double _basePadding;
    Builder _builder;
    MemoEditorSettings* _settings;
};
