// The search index finds what testing every record's folded texts finds, also when a large library's
// text is scanned in stripes on several threads and after edits moved items' texts to the end.
#include "store/SearchIndex.h"
#include "support/TestLibrary.h"

#include <gtest/gtest.h>

#include <numeric>
#include <random>

using namespace ostrel;

namespace {

std::vector<int> bruteForce(const std::vector<AssetPtr>& records, const QString& needle) {
    std::vector<int> found;
    for (size_t h = 0; h < records.size(); ++h) {
        const Asset& a = *records[h];
        for (const QString& text : {a.name, a.prompt.text(), a.negPrompt.text()})
            if (Display::foldForSearch(text).contains(needle)) {
                found.push_back(int(h));
                break;
            }
    }
    return found;
}

TEST(SearchIndex, StripedScansFindWhatEveryRecordHolds) {
    // About five million characters: the scan runs in several stripes.
    std::vector<AssetPtr> records;
    const QStringList words{QStringLiteral("Café"),  QStringLiteral("harbour"), QStringLiteral("の夜"),
                            QStringLiteral("zebra"), QStringLiteral("Straße"),  QStringLiteral("🌿leaf")};
    for (int i = 0; i < 60000; ++i) {
        Asset a = test::makeAsset(QStringLiteral("id-%1").arg(i));
        a.name = QStringLiteral("%1 %2 %3").arg(words[i % 6], words[(i / 6) % 6]).arg(i);
        a.prompt =
            i % 3 == 0
                ? QStringLiteral("a long prompt about the %1 at dusk, ").arg(words[(i / 7) % 6]).repeated(2)
                : QString();
        a.negPrompt = i % 11 == 0 ? QStringLiteral("blurry zebra") : QString();
        records.push_back(std::make_shared<const Asset>(a));
    }
    SearchIndex index;
    std::vector<char> none;
    EXPECT_TRUE(index.find(QStringLiteral("cafe"), none).empty()); // an empty library
    index.assign(records, 4);
    const QStringList needles{QStringLiteral("cafe"),  QStringLiteral("harbour 123"), QStringLiteral("の"),
                              QStringLiteral("zebra"), QStringLiteral("strasse"),     QStringLiteral("🌿"),
                              QStringLiteral("5999"),  QStringLiteral("absent")};
    auto check = [&] {
        for (const QString& text : needles) {
            const QString needle = Display::foldForSearch(text);
            std::vector<char> hits(records.size(), 0);
            const std::vector<int> found = index.find(needle, hits);
            EXPECT_EQ(found, bruteForce(records, needle)) << text.toStdString();
            for (int h : found)
                EXPECT_TRUE(hits[size_t(h)]);
            EXPECT_EQ(size_t(std::count(hits.begin(), hits.end(), 1)), found.size());
            // Narrowed from every item and from what the needle's first character found: ranges of
            // candidates are tested on several threads, and their parts keep the handle order.
            const QString first =
                needle.size() > 1 && !needle.front().isSurrogate() ? needle.left(1) : needle;
            std::vector<char> firstHits(records.size(), 0);
            std::vector<int> every(records.size());
            std::iota(every.begin(), every.end(), 0);
            for (const std::vector<int>& candidates : {every, index.find(first, firstHits)}) {
                std::vector<char> among(records.size(), 0);
                EXPECT_EQ(index.findAmong(needle, candidates, among, 8192), found) << text.toStdString();
                EXPECT_TRUE(among == hits) << text.toStdString();
            }
        }
    };
    check();
    // Edited items' texts move to the end of the buffer, out of handle order.
    for (int h : {0, 7, 29999, 59999}) {
        Asset edited = *records[size_t(h)];
        edited.name = QStringLiteral("renamed zebra café %1").arg(h);
        records[size_t(h)] = std::make_shared<const Asset>(edited);
        index.update(h, edited);
    }
    check();
}

// Each field is searched on its own: a needle spanning the end of one field and the start of the next
// is not found, in any script, and texts holding the characters near the UTF-8 limits are found
// exactly where the fold of each field holds them.
// The search looks for a needle's rarest byte and compares around it: needles whose rare byte occurs
// far more often than they do, at their start, middle or end, next to field and item boundaries, and
// overlapping partial matches of themselves.
TEST(SearchIndex, RareByteSearchFindsExactlyWhatTheTextsHold) {
    std::mt19937 random(11);
    const QString alphabet = QStringLiteral("aaaabbbc zé"); // 'z' and 'é' are the rare ones
    auto text = [&](int longest) {
        QString out;
        for (int n = int(random() % unsigned(longest)); n > 0; --n)
            out += alphabet[qsizetype(random() % unsigned(alphabet.size()))];
        return out;
    };
    std::vector<AssetPtr> records;
    for (int i = 0; i < 400; ++i) {
        Asset a = test::makeAsset(QStringLiteral("r%1").arg(i));
        a.name = text(12);
        a.prompt = text(40);
        a.negPrompt = text(8);
        records.push_back(std::make_shared<const Asset>(a));
    }
    SearchIndex index;
    index.assign(records);
    std::vector<int> everyone(records.size());
    std::iota(everyone.begin(), everyone.end(), 0);
    for (const char* typed :
         {"z", "az", "za", "aza", "aab", "aaab", "abab", "bz", "zé", "éz", "é", "cé", "aaaa", "b c", "zz",
          "abcz", " ", "ba", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"}) {
        const QString needle = Display::foldForSearch(QString::fromUtf8(typed));
        std::vector<char> hits(records.size(), 0);
        const std::vector<int> expected = bruteForce(records, needle);
        EXPECT_EQ(index.find(needle, hits), expected) << typed;
        std::vector<char> among(records.size(), 0);
        EXPECT_EQ(index.findAmong(needle, everyone, among), expected) << typed;
    }
}

TEST(SearchIndex, MatchesStayWithinOneFieldInEveryScript) {
    struct Fields {
        const char* name;
        const char* prompt;
        const char* negPrompt;
    };
    const Fields fields[] = {
        {"Café Noir", "東京の夜景", "🌿 leaf"},
        {"straße", "Ⱥrc ÉTÉ", ""},
        {"ab", "cd", "ef"},
        {"夜", "景", "🌿"},
        {"\uFFFF marker", "plain", "e\u0301t\u00E9"},
        {"", "only prompt ΣΟΦΙΑ", "x"},
    };
    std::vector<AssetPtr> records;
    for (size_t i = 0; i < std::size(fields); ++i) {
        Asset a = test::makeAsset(QStringLiteral("m%1").arg(i));
        a.name = QString::fromUtf8(fields[i].name);
        a.prompt = QString::fromUtf8(fields[i].prompt);
        a.negPrompt = QString::fromUtf8(fields[i].negPrompt);
        records.push_back(std::make_shared<const Asset>(a));
    }
    SearchIndex index;
    index.assign(records);
    struct Needle {
        const char* typed;
        std::vector<int> found;
    };
    const Needle needles[] = {
        {"café", {0}},       {"noir東", {}},     {"の夜", {0}},   {"景🌿", {}},     {"🌿", {0, 3}},
        {"ⱥrc", {1}},        {"été", {1, 4}},    {"ßⱥ", {}},      {"bc", {}},       {"de", {}},
        {"d", {2}},       {"夜景", {0}},       {"\uFFFF", {4}}, {"σοφια", {5}},   {"prompt σ", {5}},
        {"leaf", {0}},       {"x", {5}},         {"e", {0, 1, 2, 4}},
    };
    for (const Needle& n : needles) {
        const QString needle = Display::foldForSearch(QString::fromUtf8(n.typed));
        ASSERT_TRUE(SearchIndex::searchable(needle)) << n.typed;
        std::vector<char> hits(records.size(), 0);
        EXPECT_EQ(index.find(needle, hits), n.found) << n.typed;
        EXPECT_EQ(index.find(needle, hits), bruteForce(records, needle)) << n.typed;
        std::vector<char> among(records.size(), 0);
        EXPECT_EQ(index.findAmong(needle, {0, 1, 2, 3, 4, 5}, among), n.found) << n.typed;
    }
}

} // namespace
