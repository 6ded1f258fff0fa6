// The id index finds each loaded record by its id, given as text or as UTF-8 bytes.
#include "store/IdIndex.h"
#include "support/TestLibrary.h"

#include <gtest/gtest.h>

using namespace ostrel;

namespace {

TEST(IdIndex, FindsEveryIdAndNothingElse) {
    std::vector<AssetPtr> records;
    const QStringList ids{QStringLiteral("7f3c2a9e-0000-4000-8000-000000000001"),
                          QStringLiteral("café-ü"),
                          QStringLiteral("🌿"),
                          QString(),
                          QStringLiteral("dup"),
                          QStringLiteral("dup"),
                          QString(80, QLatin1Char('x'))};
    for (const QString& id : ids)
        records.push_back(std::make_shared<const Asset>(test::makeAsset(id)));
    for (int i = 0; i < 3000; ++i)
        records.push_back(std::make_shared<const Asset>(test::makeAsset(QStringLiteral("item-%1").arg(i))));
    for (int threads : {1, 4}) {
        IdIndex index;
        index.assign(records, threads);
        for (size_t h = 0; h < records.size(); ++h) {
            const QString& id = records[h]->id;
            // An id held twice finds its last record.
            const int expected = id == QLatin1String("dup") ? 5 : int(h);
            EXPECT_EQ(index.find(QStringView(id), records), expected) << id.toStdString();
            const QByteArray utf8 = id.toUtf8();
            EXPECT_EQ(index.find(std::string_view(utf8.data(), size_t(utf8.size())), records), expected);
        }
        for (const char* absent : {"item-3000", "dup ", "cafe-u", "item-"})
            EXPECT_FALSE(index.find(std::string_view(absent), records)) << absent;
    }
    IdIndex empty;
    EXPECT_FALSE(empty.find(QStringView(u"dup"), records));
}

// Many ids looked up together answer as each looked up alone: found or not, ASCII or not, short or
// past the widening buffer, in groups cut anywhere, and in an empty index.
TEST(IdIndex, ManyIdsAtOnceAnswerAsEachAlone) {
    std::vector<AssetPtr> records;
    for (int i = 0; i < 500; ++i)
        records.push_back(std::make_shared<const Asset>(test::makeAsset(QStringLiteral("item-%1").arg(i))));
    for (const QString& id : {QStringLiteral("café-ü"), QString(64, QLatin1Char('y')), QString(65, QLatin1Char('z')),
                              QStringLiteral("dup"), QStringLiteral("dup")})
        records.push_back(std::make_shared<const Asset>(test::makeAsset(id)));
    std::vector<QByteArray> texts;
    for (int i = 0; i < 600; i += 3) // a third of them never loaded
        texts.push_back(QStringLiteral("item-%1").arg(i).toUtf8());
    for (const char* other : {"café-ü", "cafe-u", "dup", "", "🌿"})
        texts.push_back(QByteArray(other));
    texts.push_back(QByteArray(64, 'y'));
    texts.push_back(QByteArray(65, 'z'));
    texts.push_back(QByteArray(65, 'y'));
    std::vector<std::string_view> ids;
    for (const QByteArray& text : texts)
        ids.emplace_back(text.data(), size_t(text.size()));

    IdIndex index, empty;
    index.assign(records, 2);
    for (const IdIndex* searched : {&index, &empty}) {
        for (size_t count : {ids.size(), size_t(1), size_t(17)}) {
            std::vector<IdIndex::Found> many(count);
            searched->findHashed(std::span(ids.data(), count), records, many);
            for (size_t i = 0; i < count; ++i) {
                const IdIndex::Found alone = searched->findHashed(ids[i], records);
                EXPECT_EQ(many[i].handle, alone.handle) << ids[i];
                EXPECT_EQ(many[i].hash, alone.hash) << ids[i];
            }
        }
    }
    std::vector<IdIndex::Found> found(ids.size());
    index.findHashed(ids, records, found);
    EXPECT_EQ(found[1].handle, 3);                         // item-3
    EXPECT_FALSE(found[std::size(ids) - 1].handle);        // 65 'y': not loaded
    EXPECT_EQ(found[std::size(ids) - 2].handle, 502);      // 65 'z', past the widening buffer
}

} // namespace
