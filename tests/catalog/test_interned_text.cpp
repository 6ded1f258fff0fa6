// Interned texts read and compare as the texts they hold: one copy per distinct text whichever thread
// made it, and past the bound on interned copies a text holds its own copy and still compares,
// hashes, copies and frees as a text.
#include "catalog/InternedText.h"

#include <QStringList>

#include <algorithm>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

using namespace ostrel;

namespace {

TEST(InternedText, ComparesAndHashesAsItsText) {
    const QString texts[] = {QString(), QStringLiteral("jpg"), QStringLiteral("JPG"), QStringLiteral("png"),
                             QStringLiteral("Ünïcødé 東京"), QStringLiteral("a long generator name, beyond thirty bytes")};
    for (const QString& a : texts) {
        const InternedText interned(a);
        const QByteArray utf8 = a.toUtf8();
        const InternedText fromBytes = InternedText::fromUtf8(std::string_view(utf8.constData(), size_t(utf8.size())));
        EXPECT_EQ(interned.text(), a);
        EXPECT_EQ(fromBytes.text(), a);
        EXPECT_EQ(&interned.text(), &fromBytes.text()) << "one copy per text";
        EXPECT_EQ(interned.isEmpty(), a.isEmpty());
        EXPECT_EQ(qHash(interned, 7), qHash(a, 7));
        for (const QString& b : texts) {
            SCOPED_TRACE((a + QStringLiteral(" vs ") + b).toStdString());
            EXPECT_EQ(interned == InternedText(b), a == b);
            EXPECT_EQ(interned == b, a == b);
            EXPECT_EQ(b == interned, a == b);
            EXPECT_EQ(interned != QStringView(b), a != b);
        }
    }
    EXPECT_EQ(InternedText(QLatin1StringView("gif")), u"gif");
    EXPECT_EQ(InternedText(), QString());
}

// The bytes a thread read last are recognised without the table: texts that meet in the same places of
// that cache (the same length, first and last bytes; more texts than it holds) must each still come
// back as themselves, sharing the one copy of their text, in any order.
TEST(InternedText, RecentlyReadBytesNeverStandForAnotherText) {
    std::vector<std::string> texts;
    for (int i = 0; i < 600; ++i) texts.push_back("x" + std::to_string(i));
    // Equal in length and in their first and last eight bytes, different in the middle.
    for (char middle : std::string("ABCDEFGHIJ")) texts.push_back(std::string("abcdefgh_12345678").replace(8, 1, 1, middle));
    for (char middle : std::string("ABCDEF")) texts.push_back(std::string("prefix_ü").replace(6, 1, 1, middle));
    texts.push_back("exactly thirty bytes long text"); // the longest kept in the cache
    texts.push_back("exactly thirty-one bytes long t");
    texts.push_back("東京 model");
    std::vector<const QString*> firstCopy;
    for (const std::string& t : texts) firstCopy.push_back(&InternedText::fromUtf8(t).text());
    std::mt19937 random(7);
    for (int round = 0; round < 3; ++round) {
        std::vector<size_t> order(texts.size());
        for (size_t i = 0; i < order.size(); ++i) order[i] = i;
        std::shuffle(order.begin(), order.end(), random);
        for (size_t i : order) {
            const InternedText read = InternedText::fromUtf8(texts[i]);
            ASSERT_EQ(read.text().toStdString(), texts[i]);
            EXPECT_EQ(&read.text(), firstCopy[i]) << texts[i];
        }
    }
}

// Rows decoded on several threads at once intern to the same copies.
TEST(InternedText, ThreadsInterningTogetherShareOneCopy) {
    QStringList values;
    for (int i = 0; i < 300; ++i)
        values << QStringLiteral("threaded-%1").arg(i);
    const int threads = 6;
    std::vector<std::vector<const QString*>> seen(threads, std::vector<const QString*>(size_t(values.size())));
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t)
        workers.emplace_back([&, t] {
            std::vector<int> order(size_t(values.size()));
            for (size_t i = 0; i < order.size(); ++i)
                order[i] = int(i);
            std::shuffle(order.begin(), order.end(), std::mt19937(unsigned(t)));
            for (int round = 0; round < 3; ++round)
                for (int i : order) {
                    const QByteArray utf8 = values[i].toUtf8();
                    const InternedText text =
                        InternedText::fromUtf8(std::string_view(utf8.constData(), size_t(utf8.size())));
                    seen[size_t(t)][size_t(i)] = &text.text();
                }
        });
    for (std::thread& w : workers)
        w.join();
    for (int i = 0; i < values.size(); ++i) {
        EXPECT_EQ(*seen[0][size_t(i)], values[i]);
        for (int t = 1; t < threads; ++t)
            EXPECT_EQ(seen[size_t(t)][size_t(i)], seen[0][size_t(i)]) << i;
    }
}

// A column of distinct values stops interning at the bound; the texts made after it are whole texts
// of their own. This fills the process's table: texts made after it in the same process hold their
// own copies, which read and compare alike.
TEST(InternedText, PastTheBoundTextsKeepCopiesOfTheirOwn) {
    const InternedText early(QStringLiteral("early"));
    for (size_t i = InternedText::internedCount(); i < InternedText::maxInterned; ++i)
        (void)InternedText(QStringLiteral("fill-%1").arg(i));
    EXPECT_EQ(InternedText::internedCount(), InternedText::maxInterned);
    EXPECT_TRUE(InternedText(QStringLiteral("early")).isInterned()); // known texts still are

    const QString text = QStringLiteral("past the bound");
    InternedText own(text);
    EXPECT_FALSE(own.isInterned());
    const QByteArray utf8 = text.toUtf8();
    const InternedText fromBytes = InternedText::fromUtf8(std::string_view(utf8.constData(), size_t(utf8.size())));
    EXPECT_FALSE(fromBytes.isInterned());
    EXPECT_EQ(own, fromBytes);
    EXPECT_EQ(own, text);
    EXPECT_NE(own, early);
    EXPECT_EQ(qHash(own), qHash(fromBytes));
    InternedText copy = own;
    EXPECT_NE(&copy.text(), &own.text());
    EXPECT_EQ(copy, own);
    copy = early;
    EXPECT_EQ(copy, early);
    EXPECT_TRUE(copy.isInterned());
    InternedText moved = std::move(own);
    EXPECT_EQ(moved, text);
    EXPECT_TRUE(own.isEmpty()); // NOLINT(bugprone-use-after-move): a moved-from text is empty
    own = moved;
    EXPECT_EQ(own, moved);
    EXPECT_EQ(InternedText::internedCount(), InternedText::maxInterned);
}

} // namespace
