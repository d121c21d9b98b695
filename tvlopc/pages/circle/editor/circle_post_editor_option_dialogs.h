#pragma once
// The two option dialogs of the post editor: the poll (title, two to ten options, single or
// multiple choice, validity) and the points red packet (points, shares, validity, checked
// against the balance). Each hands its map to the editor and closes; neither sends anything.
#include "generated/json/json_fields.h"
#include "pages/circle/members/circle_member_kit.h"

#include <QStringList>
#include <functional>
#include <optional>

class QLineEdit;
class QVBoxLayout;

class _CirclePollDialog : public CircleMemberDialogFrame {
    Q_OBJECT
public:
    static constexpr int maxRows = 10;
    _CirclePollDialog(std::optional<Json> initialData, std::function<void(const Json&)> onSaved);
    static void show(std::optional<Json> initialData, std::function<void(const Json&)> onSaved);

    QStringList optionTexts() const { return _options; }
    bool multipleChoice() const { return _multipleChoice; }
    int durationDays() const { return _durationDays; }
    QLineEdit* titleField() const { return _titleController; }

    void _addOption();
    void _removeOption(int index);
    void _save();

private:
    void rebuildOptions();
    void rebuildFooter();

    std::function<void(const Json&)> _onSaved;
    QLineEdit* _titleController = nullptr;
    QStringList _options; // the option rows' texts, in display order
    bool _multipleChoice = false;
    int _durationDays = 3;
    QVBoxLayout* _optionLayout = nullptr;
    QVBoxLayout* _choiceLayout = nullptr;
};

class _CircleRedPacketDialog : public CircleMemberDialogFrame {
    Q_OBJECT
public:
    _CircleRedPacketDialog(std::optional<Json> initialData, std::function<void(const Json&)> onSaved);
    static void show(std::optional<Json> initialData, std::function<void(const Json&)> onSaved);

    // The user's points as held by the account, 0 without a user.
    static qint64 balance();
    // The share hint for these amounts; empty when none is shown.
    static QString shareHint(qint64 points, qint64 shares);
    qint64 points() const;
    qint64 shares() const;
    int expireDays() const { return _expireDays; }
    QLineEdit* pointsField() const { return _totalController; }
    QLineEdit* sharesField() const { return _countController; }

    void _save();

private:
    void rebuild();

    std::function<void(const Json&)> _onSaved;
    QLineEdit* _totalController = nullptr;
    QLineEdit* _countController = nullptr;
    int _expireDays = 3;
    QVBoxLayout* _dynamicLayout = nullptr;
};
