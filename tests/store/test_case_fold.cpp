// The search folds case one way: a text the display pass tests record by record and the same text kept
// in the search index give the same answer for every needle, in scripts with and without case, with
// composed and decomposed accents, and for the letters whose lower case is special.
#include "store/CaseFold.h"
#include "store/DisplayFilter.h"
#include "store/SearchIndex.h"
#include "support/TestLibrary.h"

#include <gtest/gtest.h>

using namespace ostrel;

namespace {

struct FoldCase {
    const char* text;   // UTF-8
    const char* needle; // as typed
    bool found;
};

const FoldCase foldCases[] = {
    {"Café au lait", "CAFÉ", true},
    {"Cafe\u0301 au lait", "café", true}, // decomposed text, composed needle
    {"Café", "cafe\u0301", true},         // and the other way round
    {"Cafe\u0301", "cafe", false},        // the accent composes with the match's last letter
    {"Café", "cafe", false},              // accents are not stripped
    {"Straße", "STRASSE", false},         // lower-casing maps no ß to ss
    {"STRASSE", "straße", false},
    {"Straße", "STRAẞE", true},           // the capital sharp s lower-cases to ß
    {"İstanbul", "i\u0307stanbul", true}, // İ lower-cases to i and a combining dot
    {"İstanbul", "istanbul", false},
    {"ISTANBUL", "istanbul", true}, // no Turkish rules: I is i
    {"IĞDIR", "ığdır", false},      // and the dotless ı stays apart
    {"Iğdır", "IĞDIR", false},
    {"ığdır", "ığdır", true},
    {"東京の夜景", "の夜", true}, // no case at all
    {"東京", "京都", false},
    {"МОСКВА", "москва", true},
    {"ΟΔΥΣΣΕΥΣ", "ΟΔΥΣ", true},
    {"Έλα", "ε\u0301λα", true},
    {"\u212Aelvin", "kelvin", true}, // the Kelvin sign lower-cases to k
    {"ＡＢＣ", "ａｂｃ", true},
    {"ＡＢＣ", "abc", false},
    {"ﬁle", "fi", false}, // a ligature stays one letter
    {"🌿 Fern", "🌿 f", true},
    {"plain ascii", "ASCII", true},
    {"plain ascii", "asci i", false},
};

TEST(CaseFold, TheDisplayPassAndTheSearchIndexFoldAlike) {
    std::vector<AssetPtr> records;
    for (size_t i = 0; i < std::size(foldCases); ++i) {
        Asset a = test::makeAsset(QStringLiteral("n%1").arg(i));
        a.name = QString::fromUtf8(foldCases[i].text);
        records.push_back(std::make_shared<const Asset>(a));
        // The same text as a prompt, after other text: a match is found in any field.
        Asset p = test::makeAsset(QStringLiteral("p%1").arg(i), QStringLiteral("x"));
        p.prompt = QStringLiteral("Prompt: ") + QString::fromUtf8(foldCases[i].text);
        records.push_back(std::make_shared<const Asset>(p));
    }
    SearchIndex index;
    index.assign(records);
    for (size_t i = 0; i < std::size(foldCases); ++i) {
        const FoldCase& c = foldCases[i];
        SCOPED_TRACE(std::string(c.text) + " / " + c.needle);
        const Display::SearchNeedle needle(QString::fromUtf8(c.needle));
        EXPECT_EQ(needle.matches(records[2 * i]->name), c.found);
        EXPECT_EQ(needle.matches(records[2 * i + 1]->prompt.text()), c.found);
        std::vector<char> hits(records.size(), 0);
        index.find(needle.folded(), hits);
        EXPECT_EQ(bool(hits[2 * i]), c.found);
        EXPECT_EQ(bool(hits[2 * i + 1]), c.found);
    }
}

// The character-by-character fold of simple characters is the full fold.
TEST(CaseFold, TheShortPathFoldsAsTheFullFold) {
    for (char16_t c = 0; c < CaseFold::simpleLimit; ++c) {
        if (CaseFold::isSimple(c)) {
            EXPECT_EQ(QString(QChar(CaseFold::simpleLower(c))), CaseFold::fold(QString(QChar(c)))) << int(c);
        }
    }
}

// The UTF-8 folds (from UTF-16 and from UTF-8) encode exactly the full fold: every simple character
// alone and in a run (some lower-case to two or three bytes: U+023A to U+2C65), and the mixed texts.
TEST(CaseFold, TheUtf8FoldsEncodeTheFullFold) {
    auto expectEncodes = [](const QString& text) {
        const QByteArray expected = CaseFold::fold(text).toUtf8();
        std::vector<char> fromUtf16{'x'}; // appended after what is there
        CaseFold::appendFoldedUtf8(fromUtf16, text);
        const QByteArray utf8 = text.toUtf8();
        std::vector<char> fromUtf8{'x'};
        CaseFold::appendFoldedFromUtf8(fromUtf8, std::string_view(utf8.constData(), size_t(utf8.size())));
        const QByteArray withPrefix = QByteArray("x") + expected;
        EXPECT_EQ(QByteArray(fromUtf16.data(), qsizetype(fromUtf16.size())), withPrefix) << text.toStdString();
        EXPECT_EQ(QByteArray(fromUtf8.data(), qsizetype(fromUtf8.size())), withPrefix) << text.toStdString();
    };
    QString run;
    for (char16_t c = 1; c < CaseFold::simpleLimit; ++c) {
        if (!CaseFold::isSimple(c)) continue;
        expectEncodes(QString(QChar(c)));
        run.append(QChar(c));
    }
    expectEncodes(run);
    for (const FoldCase& c : foldCases)
        expectEncodes(QString::fromUtf8(c.text));
    expectEncodes(QStringLiteral("Mixed ÀÉÎ Ⱥ 東京 🌿 ΣΑΣ"));
}

} // namespace
