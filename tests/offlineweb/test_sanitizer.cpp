// The sanitiser's scanners and its decision per file type, driven directly with small inputs, plus
// random and mutated inputs that must end in an answer (never a crash or a hang).
#include "offlineweb/WebArchive.h"
#include "offlineweb/WebSanitizer.h"

#include <QRandomGenerator>
#include <QStringEncoder>

#include <gtest/gtest.h>

#include <plist/plist.h>

namespace ostrel {
namespace {

QByteArray page() {
    return QByteArray(unavailablePage.data(), static_cast<qsizetype>(unavailablePage.size()));
}

std::string neutralized(const std::string& input) {
    const auto out = ResourceHints::neutralize(QByteArrayView(input.data(), static_cast<qsizetype>(input.size())));
    return out ? out->toStdString() : std::string("<unchanged>");
}

struct HintCase {
    const char* name;
    std::string input;
    std::string expected; // "<unchanged>" when no edit is due
};

void PrintTo(const HintCase& c, std::ostream* out) {
    *out << c.name;
}

class HintScan : public ::testing::TestWithParam<HintCase> {};

TEST_P(HintScan, RewritesOnlyHintLinks) {
    const HintCase& c = GetParam();
    EXPECT_EQ(neutralized(c.input), c.expected);
    // The unit form gives the same answer on the same text.
    const std::u16string units(c.input.begin(), c.input.end());
    const auto out = ResourceHints::neutralizeUnits(units);
    const std::string narrowed = out ? std::string(out->begin(), out->end()) : std::string("<unchanged>");
    EXPECT_EQ(narrowed, c.expected);
}

const std::string U = "<unchanged>";

INSTANTIATE_TEST_SUITE_P(
    Cases, HintScan,
    ::testing::Values(
        HintCase{"preload", R"(<p>a</p><link rel="preload" href="https://x/y.js"><p>b)",
                 R"(<p>a</p><link data-ostrel-blocked-rel="preload" href="https://x/y.js"><p>b)"},
        HintCase{"upper_case_mixed_value", "<LINK REL=DNS-Prefetch HREF=//x>",
                 "<LINK data-ostrel-blocked-rel=DNS-Prefetch HREF=//x>"},
        HintCase{"every_word", "<link rel='preconnect'><link rel=prefetch><link rel=prerender>",
                 "<link data-ostrel-blocked-rel='preconnect'><link data-ostrel-blocked-rel=prefetch>"
                 "<link data-ostrel-blocked-rel=prerender>"},
        HintCase{"stylesheet_left_alone", "<link rel=stylesheet href=a.css>", U},
        HintCase{"namespace_prefix", "<h:link rel=preload>", "<h:link data-ostrel-blocked-rel=preload>"},
        HintCase{"linkx_is_not_link", "<linkx rel=preload><link-x rel=preload>", U},
        HintCase{"character_reference", "<link rel=\"pre&#108;oad\" href=x>",
                 "<link data-ostrel-blocked-rel=\"pre&#108;oad\" href=x>"},
        HintCase{"ampersand_anywhere", "<link rel='stylesheet &amp;'>", "<link data-ostrel-blocked-rel='stylesheet &amp;'>"},
        HintCase{"unclosed_before_next_link", "<link rel=stylesheet href=a <link rel=icon>",
                 "<ostrel-blocked-link rel=stylesheet href=a <link rel=icon>"},
        HintCase{"unclosed_at_end_with_hint", "<p><link rel=preload href=a", "<p><link data-ostrel-blocked-rel=preload href=a"},
        HintCase{"unclosed_at_end_without_hint", "<link rel=icon href=a", U},
        HintCase{"unterminated_quote_last", "<link rel=\"preload href=a>", U},
        HintCase{"unterminated_quote_before_next", "<link href=\"a><link rel=icon>",
                 "<ostrel-blocked-link href=\"a><link rel=icon>"},
        HintCase{"two_rel_one_hint", "<link rel=icon rel=preload>",
                 "<link data-ostrel-blocked-rel=icon data-ostrel-blocked-rel=preload>"},
        HintCase{"empty_rel_value", "<link rel= >", U},
        HintCase{"rel_without_value_then_hint", "<link rel rel=preload>",
                 "<link data-ostrel-blocked-rel data-ostrel-blocked-rel=preload>"},
        HintCase{"slash_separators", "<link/rel=preload/>", "<link/data-ostrel-blocked-rel=preload/>"},
        HintCase{"tag_cut_after_name", "<link", U},
        HintCase{"no_tags", "plain text without markup", U},
        HintCase{"pre_word_not_hint", "<link rel=presentation>", U},
        HintCase{"blanks_around_equals", "<link rel \n=\t 'modulepreload'>",
                 "<link data-ostrel-blocked-rel \n=\t 'modulepreload'>"}),
    [](const auto& info) { return std::string(info.param.name); });

struct EntityCase {
    const char* name;
    std::string input;
    bool harmful;
};

void PrintTo(const EntityCase& c, std::ostream* out) {
    *out << c.name;
}

class EntityScan : public ::testing::TestWithParam<EntityCase> {};

TEST_P(EntityScan, FlagsAllButPlainInternalEntities) {
    const EntityCase& c = GetParam();
    EXPECT_EQ(ResourceHints::hasMarkupEntity(QByteArrayView(c.input.data(), static_cast<qsizetype>(c.input.size()))),
              c.harmful);
    const std::u16string units(c.input.begin(), c.input.end());
    EXPECT_EQ(ResourceHints::markupEntityUnits(units), c.harmful);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, EntityScan,
    ::testing::Values(EntityCase{"plain_internal", R"(<!DOCTYPE s [<!ENTITY name "Ostrel">]><s>&name;</s>)", false},
                      EntityCase{"single_quoted", "<!entity a 'x'><!ENTITY b \"y\">", false},
                      EntityCase{"parameter_entity", R"(<!ENTITY % p "x">)", true},
                      EntityCase{"system", R"(<!ENTITY x SYSTEM "file:///etc/passwd">)", true},
                      EntityCase{"public", R"(<!ENTITY x PUBLIC "-//x" "http://127.0.0.1/x">)", true},
                      EntityCase{"value_with_reference", R"(<!ENTITY lol2 "&lol;&lol;">)", true},
                      EntityCase{"value_with_markup", R"(<!ENTITY x "<a/>">)", true},
                      EntityCase{"value_with_percent", R"(<!ENTITY x "%p;">)", true},
                      EntityCase{"cut_off_in_value", R"(<!ENTITY x "abc)", true},
                      EntityCase{"cut_off_after_keyword", "<!ENTITY", true},
                      EntityCase{"no_blank_after_keyword", "<!ENTITYx \"a\">", true},
                      EntityCase{"short_input", "<!ENTIT", false},
                      EntityCase{"none", "<svg><rect/></svg>", false},
                      EntityCase{"harmless_then_harmful", R"(<!ENTITY a "ok"><!ENTITY b SYSTEM "x">)", true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Sanitized, ChoosesTypeAndChecksByExtension) {
    const QByteArray hint = "<html><link rel=preload href=https://127.0.0.1/></html>";
    const QByteArray entity = R"(<!DOCTYPE s [<!ENTITY x SYSTEM "http://127.0.0.1/">]><svg>&x;</svg>)";
    const QByteArray plain = "<html><img src=a.png></html>";
    struct Row {
        QByteArray bytes;
        QString ext;
        std::optional<QString> mime; // nothing: shown unchanged
        bool unavailable;
    };
    const std::vector<Row> rows = {
        {plain, "html", std::nullopt, false},
        {hint, "html", "text/html", false},
        {hint, "svg", "image/svg+xml", false},
        {hint, "xhtml", "application/xhtml+xml", false},
        {entity, "svg", "text/html", true},
        {entity, "xhtml", "text/html", true},
        {entity, "xml", "text/html", true},
        {entity, "html", std::nullopt, false}, // HTML is not examined for entities
        {hint, "xml", "text/html", false},
        {QByteArray(), "html", std::nullopt, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.ext.toStdString() + ": " + row.bytes.left(40).toStdString());
        const auto out = WebSanitizer::sanitized(row.bytes, row.ext);
        ASSERT_EQ(out.has_value(), row.mime.has_value());
        if (!out) continue;
        EXPECT_EQ(out->mime, *row.mime);
        EXPECT_EQ(out->data == page(), row.unavailable);
        if (!row.unavailable) {
            EXPECT_TRUE(out->data.contains("data-ostrel-blocked-rel"));
        }
    }
}

QByteArray utf16(const QString& text, bool littleEndian, bool mark = true) {
    QStringEncoder encoder(littleEndian ? QStringEncoder::Utf16LE : QStringEncoder::Utf16BE,
                           mark ? QStringEncoder::Flag::WriteBom : QStringEncoder::Flag::Default);
    return encoder.encode(text);
}

TEST(Sanitized, Utf16IsScannedAsText) {
    const QString hint = QStringLiteral("<html><link rel=\"dns-prefetch\" href=\"//127.0.0.1\">é</html>");
    for (bool le : {true, false}) {
        const auto out = WebSanitizer::sanitized(utf16(hint, le), QStringLiteral("html"));
        ASSERT_TRUE(out);
        EXPECT_EQ(out->encoding, QStringLiteral("utf-8"));
        EXPECT_EQ(QString::fromUtf8(out->data),
                  QStringLiteral("<html><link data-ostrel-blocked-rel=\"dns-prefetch\" href=\"//127.0.0.1\">é</html>"));
    }
    // Nothing to change: shown as it is.
    EXPECT_FALSE(WebSanitizer::sanitized(utf16(QStringLiteral("<p>x</p>"), true), QStringLiteral("html")));
    // An odd byte count still has its markup read, as the engine reads it.
    QByteArray odd = utf16(hint, true);
    odd.append('\x41');
    const auto out = WebSanitizer::sanitized(odd, QStringLiteral("html"));
    ASSERT_TRUE(out);
    EXPECT_TRUE(out->data.contains("data-ostrel-blocked-rel"));
    // Entities in UTF-16 SVG.
    const auto svg = WebSanitizer::sanitized(utf16(QStringLiteral("<!ENTITY x SYSTEM 'y'><svg/>"), false),
                                             QStringLiteral("svg"));
    ASSERT_TRUE(svg);
    EXPECT_EQ(svg->data, page());
    // XML-typed UTF-16 without a mark would hide both from the byte scans: refused.
    const auto unmarked = WebSanitizer::sanitized(utf16(QStringLiteral("<svg><rect/></svg>"), true, false),
                                                  QStringLiteral("svg"));
    ASSERT_TRUE(unmarked);
    EXPECT_EQ(unmarked->data, page());
}

// --- Web archives -------------------------------------------------------------------------------

plist_t resource(const QByteArray& data, const char* mime, const char* url) {
    plist_t dict = plist_new_dict();
    plist_dict_set_item(dict, "WebResourceData", plist_new_data(data.constData(), static_cast<uint64_t>(data.size())));
    plist_dict_set_item(dict, "WebResourceMIMEType", plist_new_string(mime));
    plist_dict_set_item(dict, "WebResourceURL", plist_new_string(url));
    return dict;
}

QByteArray toBinary(plist_t root) {
    char* out = nullptr;
    uint32_t length = 0;
    plist_to_bin(root, &out, &length);
    QByteArray bytes(out, static_cast<qsizetype>(length));
    plist_to_bin_free(out);
    plist_free(root);
    return bytes;
}

QByteArray archive(const QByteArray& main, const char* mime = "text/html", int subframeLevels = 0) {
    plist_t root = plist_new_dict();
    plist_dict_set_item(root, "WebMainResource", resource(main, mime, "https://example.test/"));
    plist_t subs = plist_new_array();
    plist_array_append_item(subs, resource("\x89PNG<link rel=preload>", "image/png", "https://example.test/a.png"));
    plist_dict_set_item(root, "WebSubresources", subs);
    plist_t level = root;
    for (int k = 0; k < subframeLevels; ++k) {
        plist_t frame = plist_new_dict();
        plist_dict_set_item(frame, "WebMainResource", resource("<p>frame</p>", "text/html", "https://example.test/f"));
        plist_t frames = plist_new_array();
        plist_array_append_item(frames, frame);
        plist_dict_set_item(level, "WebSubframeArchives", frames);
        level = frame;
    }
    return toBinary(root);
}

TEST(WebArchiveRewrite, DisarmsResourcesByTheirType) {
    const auto hinted = WebArchive::unpack(archive("<link rel=preconnect href=https://127.0.0.1>"));
    ASSERT_TRUE(hinted);
    EXPECT_TRUE(hinted->main.data.contains("data-ostrel-blocked-rel"));
    ASSERT_EQ(hinted->subresources.size(), 1u);
    // An image is never scanned, whatever its bytes hold.
    EXPECT_EQ(hinted->subresources[0].data, QByteArray("\x89PNG<link rel=preload>"));

    const QByteArray entity = R"(<!ENTITY x SYSTEM "http://127.0.0.1/">)";
    // Exactly "text/html" is not examined for entities; with parameters it is.
    EXPECT_EQ(WebArchive::unpack(archive(entity, "text/html"))->main.data, entity);
    EXPECT_EQ(WebArchive::unpack(archive(entity, "text/html; charset=utf-8"))->main.data, page());
    EXPECT_EQ(WebArchive::unpack(archive(entity, "image/svg+xml"))->main.data, page());

    // The archive rewrite answers nothing when nothing changes, and a binary list otherwise.
    EXPECT_FALSE(WebArchive::sanitizedWebArchive(archive("<p>ok</p>")).bytes);
    const auto rewritten = WebArchive::sanitizedWebArchive(archive("<link rel=preload>"));
    ASSERT_TRUE(rewritten.bytes);
    EXPECT_TRUE(rewritten.bytes->startsWith("bplist00"));
    const auto through = WebSanitizer::sanitized(archive("<link rel=preload>"), QStringLiteral("webarchive"));
    ASSERT_TRUE(through);
    EXPECT_EQ(through->mime, QStringLiteral("application/x-webarchive"));
}

TEST(WebArchiveRewrite, RefusesWhatItCannotExamine) {
    EXPECT_TRUE(WebArchive::unpack(archive("<p>x</p>", "text/html", 15)));
    // Subframes beyond sixteen levels would be shown unexamined.
    EXPECT_FALSE(WebArchive::unpack(archive("<p>x</p>", "text/html", 16)));
    EXPECT_TRUE(WebArchive::sanitizedWebArchive(archive("<p>x</p>", "text/html", 16)).refused);
    // Truncated, empty and malformed lists.
    const QByteArray good = archive("<link rel=preload>");
    for (qsizetype cut : {qsizetype(0), qsizetype(8), qsizetype(20), good.size() / 2, good.size() - 1}) {
        SCOPED_TRACE(cut);
        const QByteArray truncated = good.left(cut);
        EXPECT_FALSE(WebArchive::unpack(truncated));
        const auto out = WebSanitizer::sanitized(truncated, QStringLiteral("webarchive"));
        ASSERT_TRUE(out);
        EXPECT_EQ(out->data, page());
    }
    EXPECT_FALSE(WebArchive::unpack("<?xml version='1.0'?><plist><dict><key>a</key><array><dict>"));
    EXPECT_FALSE(WebArchive::unpack("<plist><array/></plist>"));
}

// A binary list of `levels` arrays each holding the next: object k refers to object k + 1.
QByteArray nestedBinary(int levels) {
    QByteArray bytes = "bplist00";
    std::vector<uint32_t> offsets;
    for (int k = 0; k < levels; ++k) {
        offsets.push_back(static_cast<uint32_t>(bytes.size()));
        if (k + 1 == levels) {
            bytes.append('\xA0');
        } else {
            bytes.append('\xA1');
            const uint32_t next = static_cast<uint32_t>(k + 1);
            for (int s = 3; s >= 0; --s)
                bytes.append(static_cast<char>((next >> (8 * s)) & 0xFF));
        }
    }
    const auto table = static_cast<uint64_t>(bytes.size());
    for (uint32_t offset : offsets)
        for (int s = 3; s >= 0; --s)
            bytes.append(static_cast<char>((offset >> (8 * s)) & 0xFF));
    QByteArray trailer(32, '\0');
    trailer[6] = 4;
    trailer[7] = 4;
    const auto put = [&](int at, uint64_t value) {
        for (int s = 7; s >= 0; --s)
            trailer[at + 7 - s] = static_cast<char>((value >> (8 * s)) & 0xFF);
    };
    put(8, static_cast<uint64_t>(levels));
    put(16, 0);
    put(24, table);
    return bytes + trailer;
}

TEST(WebArchiveRewrite, MeasuresNestingBeforeParsing) {
    EXPECT_EQ(WebArchive::plistDepth(nestedBinary(10)), 10);
    EXPECT_FALSE(WebArchive::plistDepth(nestedBinary(100000)));
    QByteArray xml = "<plist>";
    for (int k = 0; k < 100000; ++k)
        xml += "<array>";
    EXPECT_FALSE(WebArchive::plistDepth(xml));
    // The readers never see such input: both forms are refused, not parsed.
    EXPECT_FALSE(WebArchive::unpack(nestedBinary(100000)));
    EXPECT_FALSE(WebArchive::unpack(xml));
    const auto out = WebSanitizer::sanitized(nestedBinary(100000), QStringLiteral("html"));
    ASSERT_TRUE(out);
    EXPECT_EQ(out->data, page());
    // A list whose object refers to itself.
    QByteArray loop = nestedBinary(2);
    loop[8 + 4] = 0; // object 0 -> object 0
    EXPECT_FALSE(WebArchive::plistDepth(loop));
}

// --- Random and mutated input --------------------------------------------------------------------

TEST(SanitizerFuzz, RandomAndMutatedInputsEndInAnAnswer) {
    const std::vector<QByteArray> seeds = {
        "<html><link rel=preload href=x><link rel='dns-prefetch' href=y><p>",
        "<svg><!DOCTYPE s [<!ENTITY a \"b\">]><h:link rel=&#112;reconnect/></svg>",
        "<link rel=\"stylesheet\" href=\"a.css\"><link href='b><link rel=prerender>",
        archive("<link rel=preload>", "text/html", 3),
    };
    QRandomGenerator random(27);
    const QString exts[] = {QStringLiteral("html"), QStringLiteral("svg"), QStringLiteral("xml"),
                            QStringLiteral("webarchive")};
    const char alphabet[] = "<>/=\"' \tlinkLINKrelpreloadconnect&!ENTITY%:";
    for (int round = 0; round < 4000; ++round) {
        QByteArray input = seeds[static_cast<size_t>(round) % seeds.size()];
        const int mutations = 1 + random.bounded(8);
        for (int m = 0; m < mutations && !input.isEmpty(); ++m) {
            const int at = random.bounded(static_cast<int>(input.size()));
            switch (random.bounded(4)) {
            case 0: input[at] = static_cast<char>(random.bounded(256)); break;
            case 1: input.insert(at, alphabet[random.bounded(static_cast<int>(sizeof alphabet - 1))]); break;
            case 2: input.remove(at, 1 + random.bounded(4)); break;
            default: input.truncate(at); break;
            }
        }
        if (round % 5 == 0) {
            input.resize(random.bounded(64));
            for (auto& byte : input)
                byte = static_cast<char>(random.bounded(256));
        }
        const auto rewritten = ResourceHints::neutralize(input);
        // A rewrite leaves nothing for a second pass.
        if (rewritten) {
            EXPECT_FALSE(ResourceHints::neutralize(*rewritten)) << input.toStdString();
        }
        (void)ResourceHints::hasMarkupEntity(input);
        (void)WebSanitizer::sanitized(input, exts[round % 4]);
        (void)WebArchive::unpack(input);
    }
}

} // namespace
} // namespace ostrel
