#pragma once
// The small turning ring the character views show while their first load runs.
#include <QWidget>

class QVariantAnimation;

class CharacterBusySpinner : public QWidget {
public:
    static constexpr int size = 18;
    static constexpr int stroke = 2;
    explicit CharacterBusySpinner(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QVariantAnimation* _rotation;
};
