// Derived values of an item that views and the display pipeline read: palette list, camera pairs,
// generation pairs and the AI test.
#include "catalog/Records.h"

#include <QJsonDocument>

#include <algorithm>

namespace ostrel {

namespace {

// Ascending by Unicode scalar values, case-sensitively (QString's own order compares UTF-16 units,
// which puts characters above U+FFFF before U+E000–U+FFFF).
bool scalarLess(const QString& a, const QString& b) {
    const auto ua = a.toUcs4();
    const auto ub = b.toUcs4();
    return std::lexicographical_compare(ua.begin(), ua.end(), ub.begin(), ub.end());
}

// Reads one flat JSON object whose values must all be strings. Empty text, a parse error or a
// non-object gives an empty list. Callers sort the result themselves.
std::vector<KeyValuePair> stringPairs(const QString& json) {
    if (json.isEmpty()) return {};
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(json.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject()) return {};
    const QJsonObject object = doc.object();
    std::vector<KeyValuePair> pairs;
    pairs.reserve(static_cast<size_t>(object.size()));
    for (auto it = object.begin(); it != object.end(); ++it) {
        // One number, boolean or nested value rejects the object: {"Steps":"20","Seed":7} gives no
        // pairs at all, not just the "Steps" pair.
        if (!it.value().isString()) return {};
        pairs.push_back({it.key(), it.value().toString()});
    }
    return pairs;
}

// Rank used by genPairs, compared exactly: "Steps" is 0, "Size" is 4, and a key outside the list,
// "steps" included, is 5.
int genPriority(const QString& key) {
    static const QStringList preferred{QStringLiteral("Steps"), QStringLiteral("Sampler"), QStringLiteral("CFG"),
                                       QStringLiteral("Seed"), QStringLiteral("Size")};
    const qsizetype index = preferred.indexOf(key);
    return index < 0 ? 5 : static_cast<int>(index);
}

} // namespace

// Empty pieces are skipped, so "a,,b" gives two entries; spaces around a piece are kept.
std::vector<QString> Asset::colorList() const {
    std::vector<QString> out;
    for (const QString& piece : colors.text().split(QLatin1Char(','), Qt::SkipEmptyParts)) out.push_back(piece);
    return out;
}

std::vector<KeyValuePair> Asset::exifPairs() const {
    auto pairs = stringPairs(exif);
    std::stable_sort(pairs.begin(), pairs.end(),
                     [](const KeyValuePair& a, const KeyValuePair& b) { return scalarLess(a.key, b.key); });
    return pairs;
}

std::vector<KeyValuePair> Asset::genPairs() const {
    auto pairs = stringPairs(genParams);
    // The rank decides first and the key's scalar order only breaks ties, which in practice orders
    // the rank 5 keys. Keys "Model", "Seed", "Clip", "Steps" come out as "Steps", "Seed", "Clip",
    // "Model".
    std::stable_sort(pairs.begin(), pairs.end(), [](const KeyValuePair& a, const KeyValuePair& b) {
        const int pa = genPriority(a.key), pb = genPriority(b.key);
        if (pa != pb) return pa < pb;
        return scalarLess(a.key, b.key);
    });
    return pairs;
}

bool Asset::isAI() const { return !prompt.isEmpty() || !genModel.isEmpty() || !genTool.isEmpty(); }

} // namespace ostrel
