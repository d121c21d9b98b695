#pragma once
// Chooses mutual-follow friends to invite into a new room: the server's invitable friends page
// by page, searched by nickname (a pause of 320 ms after typing), each with whether it can be
// invited now; only the newest request's reply counts.
#include "entity/circle/circle_author_entity.h"
#include "entity/room/room_records.h"

#include <QList>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>
#include <vector>

class ClockTimer;
class QLabel;
class QLineEdit;
class QScrollArea;
class QVBoxLayout;

class SpellingFriendPickerDialog : public QWidget {
    Q_OBJECT
public:
    static constexpr const char* tag = "spellingFriendPickerDialog";
    static constexpr qint64 searchDebounceMs = 320;
    static constexpr int pageSize = 20;

    SpellingFriendPickerDialog(QList<CircleAuthorEntity> selectedFriends, int maxCount,
                               std::function<void(QList<CircleAuthorEntity>)> onConfirm, QWidget* parent = nullptr);
    ~SpellingFriendPickerDialog() override;

    // Opens the picker above the creation form; the confirmed choice, or none when it was
    // closed any other way.
    static QCoro::Task<std::optional<QList<CircleAuthorEntity>>> show(QList<CircleAuthorEntity> selectedFriends,
                                                                      int maxCount);

    static QString availabilityText(const std::optional<QString>& availability);
    static bool isAvailable(const RoomInvitationFriendEntity& f) { return f.availability == QLatin1String("AVAILABLE"); }

    const QList<RoomInvitationFriendEntity>& friends() const { return _friends; }
    QList<CircleAuthorEntity> selection() const;
    bool isLoading() const { return _loading; }
    qint64 currentPage() const { return _currentPage; }
    qint64 totalPage() const { return _totalPage; }
    QLineEdit* searchEdit() const { return _search; }

    void toggle(const CircleAuthorEntity& user);
    void confirm();
    // The list was scrolled near its end: the next page, when there is one.
    void loadMoreIfNeeded();
    QCoro::Task<void> load(bool refresh);

private:
    void _onSearchChanged();
    void _redraw();
    QWidget* _friendRow(const RoomInvitationFriendEntity& f);

    int _maxCount;
    std::function<void(QList<CircleAuthorEntity>)> _onConfirm;
    QList<RoomInvitationFriendEntity> _friends;
    std::vector<std::pair<qint64, CircleAuthorEntity>> _selection; // in the order chosen
    qint64 _currentPage = 0;
    qint64 _totalPage = 1;
    bool _loading = false;
    int _loadGeneration = 0;
    std::unique_ptr<ClockTimer> _searchDebounce;
    QLineEdit* _search = nullptr;
    QScrollArea* _scroll = nullptr;
    QWidget* _listBox = nullptr;
    QVBoxLayout* _list = nullptr;
    QLabel* _count = nullptr;
    std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};
