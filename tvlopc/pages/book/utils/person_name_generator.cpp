/*
 * Builds random full names from surname and given-name parts, and loads those parts from the
 * database. The repository keeps one shared completion per country and gender; the first request
 * starts the read, and requests for the same key await the same completion. The generator it
 * yields sorts the parts into groups by length, and both queries go through the same pairing of
 * surname groups with given-name groups. Drawing then works on position numbers over those
 * pairings, and a number becomes a name only once it is drawn.
 */
#include "pages/book/utils/person_name_generator.h"

#include "data/local/mapper/name/db_random_name.h"
#include "services/name/random_name_util.h"

#include <QRandomGenerator>
#include <algorithm>
#include <QSet>
#include <QTextBoundaryFinder>
#include <unordered_map>

namespace {

const QChar pngDot(0x00B7);

int pngGraphemes(const QString& text) {
    if (text.isEmpty()) {
        return 0;
    }
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    int count = 0;
    // Each successful step closes one cluster, so a letter followed by a combining accent counts
    // once; -1 means there is no further boundary.
    while (finder.toNextBoundary() != -1) {
        ++count;
    }
    return count;
}

} // namespace

PersonNameGenerator::PersonNameGenerator(const QStringList& givenNames, const QStringList& surnames,
                                         bool westernOrder)
    : _westernOrder(westernOrder) {
    // _westernOrder has to be set before this, because _group measures the parts through
    // partLength, which reads it.
    _surnames = _group(surnames);
    _givenNames = _group(givenNames);
}

int PersonNameGenerator::partLength(const QString& text) const {
    QString t = text.trimmed();
    if (_westernOrder) {
        // Only dots inside a part are dropped here; the dot that generate puts between the two
        // parts is never counted in a full length either.
        t.remove(pngDot);
    }
    return pngGraphemes(t);
}

PersonNameGenerator::Group PersonNameGenerator::_group(const QStringList& texts) const {
    Group group;
    QSet<QString> seen;
    for (const QString& raw : texts) {
        const QString text = raw.trimmed();
        if (seen.contains(text)) {
            continue;
        }
        seen.insert(text);
        const int length = partLength(text);
        // Drops blank parts and, in western order, parts made only of dots. A group is created
        // only for a text that is then added to it, so no group is ever empty.
        if (length == 0) {
            continue;
        }
        auto it = std::find_if(group.begin(), group.end(), [length](const LengthGroup& g) { return g.length == length; });
        if (it == group.end()) {
            group.append(LengthGroup{length, {}});
            it = group.end() - 1;
        }
        it->texts.append(text);
    }
    return group;
}

QList<PersonNameGenerator::Pool> PersonNameGenerator::_pools(const QString& givenName, const QString& surname,
                                                             std::optional<int> surnameLength, Group& fixedSurname,
                                                             Group& fixedGivenName) const {
    const QString fixedGiven = givenName.trimmed();
    const QString fixedSur = surname.trimmed();
    // With both parts fixed there is nothing left to draw, so both callers end up with an empty
    // result.
    if (!fixedGiven.isEmpty() && !fixedSur.isEmpty()) {
        return {};
    }
    if (!fixedSur.isEmpty()) {
        fixedSurname = _group({fixedSur});
    }
    if (!fixedGiven.isEmpty()) {
        fixedGivenName = _group({fixedGiven});
    }
    const Group& surnames = fixedSur.isEmpty() ? _surnames : fixedSurname;
    const Group& givens = fixedGiven.isEmpty() ? _givenNames : fixedGivenName;
    // A fixed surname overrides the length filter: its own length applies, whatever surnameLength
    // says.
    const bool filterSurname = surnameLength.has_value() && fixedSur.isEmpty();
    QList<Pool> pools;
    for (const LengthGroup& s : surnames) {
        if (filterSurname && s.length != *surnameLength) {
            continue;
        }
        for (const LengthGroup& g : givens) {
            // The pool stores addresses of the lists, not copies. The groups are therefore walked
            // by reference, and they must stay unchanged while the pools are in use.
            pools.append(Pool{&g.texts, s.length + g.length, &s.texts});
        }
    }
    return pools;
}

QList<int> PersonNameGenerator::availableLengths(const QString& givenName, const QString& surname,
                                                 std::optional<int> surnameLength) const {
    Group fixedSurname, fixedGivenName;
    QList<int> lengths;
    for (const Pool& pool : _pools(givenName, surname, surnameLength, fixedSurname, fixedGivenName)) {
        if (!lengths.contains(pool.length)) {
            lengths.append(pool.length);
        }
    }
    std::sort(lengths.begin(), lengths.end());
    return lengths;
}

QStringList PersonNameGenerator::generate(std::optional<int> fullLength, const QString& givenName,
                                          const QString& surname, std::optional<int> surnameLength) const {
    // These holders must live as long as the pools copied below, which may point into them.
    Group fixedSurname, fixedGivenName;
    QList<Pool> pools;
    for (const Pool& pool : _pools(givenName, surname, surnameLength, fixedSurname, fixedGivenName)) {
        if (!fullLength || pool.length == *fullLength) {
            pools.append(pool);
        }
    }
    // Cumulative ends of the pools' numbering.
    QList<qint64> ends;
    qint64 total = 0;
    for (const Pool& pool : pools) {
        total += pool.size();
        ends.append(total);
    }
    QRandomGenerator random(QRandomGenerator::global()->generate());
    std::unordered_map<qint64, qint64> moved;
    auto at = [&moved](qint64 position) {
        const auto it = moved.find(position);
        return it == moved.end() ? position : it->second;
    };
    QStringList names;
    QSet<QString> seen;
    qint64 remaining = total;
    while (remaining > 0 && names.size() < maxNames) {
        // A Fisher-Yates shuffle that stores only displaced positions. With 10 positions, drawing
        // r = 3 yields 3 and records that slot 3 now holds 9; a later draw of 3 among the
        // remaining 9 yields 9. No pairing is drawn twice.
        const qint64 r = static_cast<qint64>(random.bounded(static_cast<quint64>(remaining)));
        const qint64 drawn = at(r);
        --remaining;
        if (r != remaining) {
            moved[r] = at(remaining);
        }
        // This slot is now outside the range of later draws, so its entry is no longer needed.
        moved.erase(remaining);
        // Finds the first pool whose end lies above the drawn number. With ends 6 and 10, number 6
        // belongs to the second pool (p = 1) at offset k = 0.
        const qsizetype p = std::upper_bound(ends.begin(), ends.end(), drawn) - ends.begin();
        const Pool& pool = pools.at(p);
        const qint64 k = drawn - (p == 0 ? 0 : ends.at(p - 1));
        const qint64 g = pool.givenNames->size();
        // The given name varies fastest: with g = 3, offset 5 means surname 1 and given name 2. g
        // is at least 1 because groups are never empty.
        const QString& s = pool.surnames->at(static_cast<qsizetype>(k / g));
        const QString& given = pool.givenNames->at(static_cast<qsizetype>(k % g));
        const QString name = _westernOrder ? given + pngDot + s : s + given;
        // Different pairings can spell the same name, such as 欧 + 阳修 and 欧阳 + 修. A repeat uses up
        // its position but adds no name.
        if (!seen.contains(name)) {
            seen.insert(name);
            names.append(name);
        }
    }
    return names;
}

PersonNameRepository::PersonNameRepository() : _loads(std::make_shared<Loads>()) {}

QCoro::Task<PersonNameRepository::GeneratorPtr> PersonNameRepository::load(int country, int gender) {
    const std::pair<int, int> key(country, gender);
    std::shared_ptr<Load> held;
    const auto it = _loads->find(key);
    if (it != _loads->end()) {
        held = it->second;
    } else {
        // The entry goes into the map before the read starts, so a request arriving meanwhile
        // finds it, and a read that fails at once can remove it. The local pointer keeps the
        // completion alive after such a removal.
        held = std::make_shared<Load>();
        (*_loads)[key] = held;
        [[maybe_unused]] auto driving = _drive(_loads, key, held);
    }
    GeneratorPtr generator = co_await *held;
    co_return generator;
}

QCoro::Task<void> PersonNameRepository::_drive(std::shared_ptr<Loads> loads, std::pair<int, int> key,
                                               std::shared_ptr<Load> load) {
    std::exception_ptr error;
    GeneratorPtr generator;
    try {
        generator = co_await _load(key.first, key.second);
    } catch (...) {
        // A handler cannot contain co_await, and waiters should not be resumed inside it, so the
        // error is only kept here and passed on below.
        error = std::current_exception();
    }
    if (error) {
        // Erased before fail wakes the waiters, so one that retries at once starts a new read. The
        // comparison leaves an entry belonging to another load alone.
        const auto it = loads->find(key);
        if (it != loads->end() && it->second == load) {
            loads->erase(it);
        }
        load->fail(error);
    } else {
        load->complete(generator);
    }
}

QCoro::Task<PersonNameRepository::GeneratorPtr> PersonNameRepository::_load(int country, int gender) {
    co_await RandomNameUtil::ensureInitialized();
    // The stored codes are one above the arguments and kept as text: country 0 is looked up as
    // "1".
    const QString category = QString::number(country + 1);
    const QString condition = QString::number(gender + 1);
    const QList<RandomNameEntity> rows = co_await DBRandomName::findPersonNameParts(category, condition);
    QStringList surnames, givenNames;
    for (const RandomNameEntity& row : rows) {
        const QString location = row.location.slot().value_or(QString());
        if (location == QLatin1String("1")) {
            surnames.append(row.content.slot().value_or(QString()));
        } else if (location == QLatin1String("2")) {
            givenNames.append(row.content.slot().value_or(QString()));
        }
    }
    // Country 2, stored as category "3", is the one that puts the given name first. Rows without
    // content arrive as empty strings, which the grouping drops.
    GeneratorPtr generator = std::make_shared<const PersonNameGenerator>(givenNames, surnames, country == 2);
    co_return generator;
}
