/*
 * Pins down how a filter, a smart rule and a hot folder's settings turn into JSON and back, and
 * how a filter judges an asset's size. Filter cases mostly run literal JSON through decode() and
 * compare the result with a default or hand-built filter; the dimension cases skip JSON and pass
 * sized() assets to passesDimensions(). The two decoders treat bad input differently: a filter
 * throws sql::DecodingError, while a folder's settings fall back to defaults.
 */
#include "catalog/DiskFolders.h"
#include "catalog/FilterModel.h"
#include "catalog/sql/Sqlite.h"
#include "support/TestLibrary.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <gtest/gtest.h>

using namespace ostrel;

namespace {

// Text that does not parse gives an empty object here, so a typo in a test's JSON would decode as
// the default filter instead of failing.
AssetFilter decode(const char* json) { return AssetFilter::fromJson(QJsonDocument::fromJson(json).object()); }

Asset sized(qint64 w, qint64 h) {
    Asset a = test::makeAsset(QStringLiteral("A"));
    a.width = w;
    a.height = h;
    return a;
}

} // namespace

TEST(FilterModel, EmptyFilterDefaultsAndJson) {
    const AssetFilter empty;
    EXPECT_FALSE(empty.isActive());
    EXPECT_EQ(decode("{}"), empty);
    // A null counts as an absent key, and unknown keys are ignored.
    EXPECT_EQ(decode(R"({"minRating":null,"models":null,"unknown":[1]})"), empty);
    const QJsonObject json = empty.toJson();
    // Only fields that always have a value are written by default; optional ones such as color or
    // minWidth stay out until set.
    EXPECT_EQ(json.keys(), QStringList({"aspectTolerance", "dateRange", "formats", "minRating", "shape", "sizeClass"}));
    EXPECT_EQ(json.value(QStringLiteral("aspectTolerance")).toDouble(), 0.05);
    EXPECT_TRUE(json.value(QStringLiteral("formats")).toArray().isEmpty());

    // A value of the wrong type must throw rather than be dropped or converted: 2.5 is not cut to
    // 2, and 1 is not taken as true.
    for (const char* bad : {R"({"shape":"round"})", R"({"minRating":"3"})", R"({"minRating":2.5})",
                            R"({"formats":"PNG"})", R"({"formats":[1]})", R"({"aiOnly":1})"})
        EXPECT_THROW(decode(bad), sql::DecodingError) << bad;
}

TEST(FilterModel, EveryFieldRoundTrips) {
    AssetFilter f;
    f.shape = Shape::portrait;
    f.formats = {QStringLiteral("PNG"), QStringLiteral("JPG")};
    f.minRating = 3;
    f.sizeClass = SizeClass::large;
    f.dateRange = DateRange::month;
    f.color = QStringLiteral("A1B2C3");
    f.minWidth = 10;
    f.maxWidth = 2000;
    f.minHeight = 20;
    f.maxHeight = 3000;
    f.minLongEdge = 100;
    f.aspectRatio = 1.5;
    f.aspectTolerance = 0.1;
    f.aiOnly = true;
    f.models = QSet<QString>{QStringLiteral("SDXL")};
    // An empty set and a false flag differ from unset ones, so the round trip must keep them as
    // set values.
    f.tools = QSet<QString>{};
    f.hasVariations = false;
    f.missingOnly = true;
    const SmartRule rule{f, QStringLiteral("cat")};
    EXPECT_EQ(SmartRule::fromJsonText(rule.toJsonText()), rule);
    EXPECT_EQ(qHash(SmartRule::fromJsonText(rule.toJsonText())), qHash(rule));
}

TEST(FilterModel, IsActiveAndEquality) {
    struct Case {
        const char* json;
        bool active;
    } cases[] = {
        {R"({"aspectTolerance":0.1})", false}, {R"({"models":[]})", false}, {R"({"aiOnly":false})", false},
        {R"({"minRating":-1})", false},        {R"({"minRating":1})", true}, {R"({"color":""})", true},
        {R"({"models":["m"]})", true},         {R"({"missingOnly":true})", true}, {R"({"aspectRatio":0})", true},
    };
    // Being set is not the same as being active: a tolerance alone, an empty model set and a
    // minRating of -1 restrict nothing, yet an empty color or a ratio of 0 still counts as active.
    for (const Case& c : cases) EXPECT_EQ(decode(c.json).isActive(), c.active) << c.json;
    // Inactive filters can still differ from the default one.
    EXPECT_NE(decode(R"({"aspectTolerance":0.1})"), AssetFilter());
    EXPECT_NE(decode(R"({"models":[]})"), AssetFilter());
    EXPECT_EQ(decode(R"({"models":[]})").toJson().value(QStringLiteral("models")).toArray().size(), 0);
    // The order of formats does not matter to equality.
    EXPECT_EQ(decode(R"({"formats":["A","B"]})"), decode(R"({"formats":["B","A"]})"));
}

TEST(FilterModel, PassesDimensions) {
    AssetFilter bounds;
    bounds.minWidth = 100;
    bounds.maxHeight = 50;
    // Both bounds are inclusive: 100 by 50 passes, and one pixel beyond either bound fails.
    EXPECT_TRUE(bounds.passesDimensions(sized(100, 50)));
    EXPECT_FALSE(bounds.passesDimensions(sized(99, 50)));
    EXPECT_FALSE(bounds.passesDimensions(sized(100, 51)));
    AssetFilter longEdge;
    longEdge.minLongEdge = 500;
    // The longer side is measured whichever way the image lies, so 100 by 500 reaches 500 through
    // its height.
    EXPECT_TRUE(longEdge.passesDimensions(sized(100, 500)));
    EXPECT_FALSE(longEdge.passesDimensions(sized(499, 100)));

    AssetFilter square;
    square.aspectRatio = 1;
    EXPECT_TRUE(square.passesDimensions(sized(10, 0))); // no height counts as ratio 1
    AssetFilter wide;
    wide.aspectRatio = 1.5;
    EXPECT_FALSE(wide.passesDimensions(sized(10, 0)));
    wide.aspectTolerance = 0; // the floor of 0.001 applies
    EXPECT_TRUE(wide.passesDimensions(sized(1500, 1000)));
    // 14990 / 10000 is 1.499, just 0.001 from 1.5, and passes; 1.498 and 1.502 are 0.002 away and
    // fail.
    EXPECT_TRUE(wide.passesDimensions(sized(14990, 10000)));
    EXPECT_TRUE(wide.passesDimensions(sized(15010, 10000)));
    EXPECT_FALSE(wide.passesDimensions(sized(14980, 10000)));
    EXPECT_FALSE(wide.passesDimensions(sized(15020, 10000)));
    // A ratio of zero or less sets no limit, so even 1 by 1000 passes.
    for (double none : {0.0, -1.0}) {
        AssetFilter f;
        f.aspectRatio = none;
        EXPECT_TRUE(f.passesDimensions(sized(1, 1000)));
    }
}

TEST(FilterModel, AspectLabelAndShapeLabel) {
    const std::pair<double, const char*> cases[] = {{1.3333, "4:3"}, {1.6, "16:10"}, {2.3333, "21:9"},
                                                     {1.509, "3:2"},  {1.51, "1.51"},  {1.25, "1.25"}};
    // A ratio close to a named one takes its name: 1.509 is 0.009 from 3:2 and matches, while 1.51
    // is too far and is shown as a number, as is 1.25.
    for (const auto& [ratio, text] : cases) {
        AssetFilter f;
        f.aspectRatio = ratio;
        EXPECT_EQ(f.aspectLabel(), QString::fromLatin1(text)) << ratio;
    }
    EXPECT_FALSE(AssetFilter().aspectLabel().has_value());
    EXPECT_EQ(label(Shape::any), QStringLiteral("Any Shape"));
    EXPECT_EQ(label(Shape::landscape), QStringLiteral("Landscape"));
}

TEST(FilterModel, SmartRuleNeedsBothKeys) {
    EXPECT_THROW(SmartRule::fromJsonText(R"({"filter":{}})"), sql::DecodingError);
    // Neither key has a default, although an empty value for both gives the default rule.
    EXPECT_THROW(SmartRule::fromJsonText(R"({"search":""})"), sql::DecodingError);
    EXPECT_THROW(SmartRule::fromJsonText("[]"), sql::DecodingError);
    EXPECT_EQ(SmartRule::fromJsonText(R"({"filter":{},"search":""})"), SmartRule());
}

TEST(HotFolderConfig, DecodingFallsBackToDefaultsAsAWhole) {
    const auto cfg = [](const char* text) {
        InboxFolder folder;
        folder.config = QString::fromUtf8(text);
        return folder.cfg();
    };
    const HotFolderConfig defaults;
    EXPECT_TRUE(defaults.started);
    // One bad field discards the whole text: with rating "3" the valid started false is lost too,
    // and started comes back true.
    for (const char* text : {"{}", "", "not json", "[]", R"({"rating":"3","started":false})", R"({"started":null})",
                             R"({"tags":[1]})", R"({"kindRoutes":{"video":3}})"})
        EXPECT_EQ(cfg(text), defaults) << text;
    EXPECT_FALSE(cfg(R"({"started":false})").started);
    const HotFolderConfig routed = cfg(R"({"kindRoutes":{"video":"X"},"extra":1})");
    EXPECT_EQ(routed.kindRoutes.value(QStringLiteral("video")), QStringLiteral("X"));
    EXPECT_EQ(routed.kindRoutes.size(), 1);

    EXPECT_FALSE(QJsonDocument::fromJson(defaults.toJsonText()).object().contains(QStringLiteral("destinationCollectionId")));
    EXPECT_EQ(HotFolderConfig::decode(defaults.toJsonText()), defaults);
    HotFolderConfig full;
    full.destinationCollectionId = QStringLiteral("C");
    full.subfolderCollections = true;
    full.kindRoutes = {{QStringLiteral("audio"), QStringLiteral("A")}, {QStringLiteral("pdf"), QStringLiteral("P")}};
    full.tags = {QStringLiteral("b"), QStringLiteral("a")};
    full.rating = 4;
    full.renameTemplate = QStringLiteral("{name}-{n}");
    full.removeBackground = full.convertHeicToJpg = full.stripExif = true;
    full.started = false;
    EXPECT_EQ(HotFolderConfig::decode(full.toJsonText()), full);
    // Unlike a filter's formats, tags compare in order.
    HotFolderConfig reordered = full;
    reordered.tags = {QStringLiteral("a"), QStringLiteral("b")};
    EXPECT_NE(reordered, full);
}
