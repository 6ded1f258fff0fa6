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
                          QStringLiteral("dup")};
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

} // namespace
