#pragma once
// Random full names from the person-name parts of one country and gender. Parts are grouped
// by their length in user-perceived characters; a draw numbers the pairings of the groups
// without writing them out and shuffles lazily, so millions of pairings cost only the
// positions drawn.
#include "data/local/sqlite/async_primitives.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <map>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>
#include <utility>

class PersonNameGenerator {
public:
    static constexpr int maxNames = 21;

    struct LengthGroup {
        int length = 0;
        QStringList texts;
    };
    using Group = QList<LengthGroup>;

    struct Pool {
        const QStringList* givenNames = nullptr;
        int length = 0;
        const QStringList* surnames = nullptr;
        qint64 size() const { return qint64(givenNames->size()) * surnames->size(); }
    };

    PersonNameGenerator(const QStringList& givenNames, const QStringList& surnames, bool westernOrder);

    // Every total length the conditions allow, ascending. Empty fixed parts mean not fixed.
    QList<int> availableLengths(const QString& givenName, const QString& surname,
                                std::optional<int> surnameLength) const;
    // At most 21 distinct full names, in the order drawn.
    QStringList generate(std::optional<int> fullLength, const QString& givenName, const QString& surname,
                         std::optional<int> surnameLength) const;

    bool westernOrder() const { return _westernOrder; }
    // A part's length: grapheme clusters of the trimmed text, dots left out in western order.
    int partLength(const QString& text) const;

private:
    // Pools of fixed parts point into the holder, which the caller keeps alive.
    QList<Pool> _pools(const QString& givenName, const QString& surname, std::optional<int> surnameLength,
                       Group& fixedSurname, Group& fixedGivenName) const;
    Group _group(const QStringList& texts) const;

    bool _westernOrder;
    Group _surnames;
    Group _givenNames;
};

// Reads the parts of one (country, gender) once per repository; concurrent requests share
// the read and a failed read is forgotten, so the next request reads again.
class PersonNameRepository {
public:
    using GeneratorPtr = std::shared_ptr<const PersonNameGenerator>;

    PersonNameRepository();
    QCoro::Task<GeneratorPtr> load(int country, int gender);

private:
    using Load = tvlo::db::AsyncCompletion<GeneratorPtr>;
    using Loads = std::map<std::pair<int, int>, std::shared_ptr<Load>>;
    static QCoro::Task<GeneratorPtr> _load(int country, int gender);
    static QCoro::Task<void> _drive(std::shared_ptr<Loads> loads, std::pair<int, int> key,
                                    std::shared_ptr<Load> load);

    // Shared with running reads, which may outlive the repository.
    std::shared_ptr<Loads> _loads;
};
