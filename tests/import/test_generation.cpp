/*
 * Checks how the prompt, model and settings of a generated picture are recovered from the text
 * stored in it. The first tests give strings straight to the parser for each format; the
 * Generation fixture then puts the same kinds of text into PNG chunks or a JPEG comment and calls
 * ImportService::generationInfo, which tries the sources in a fixed order until one yields
 * something. All formats end up in one GenInfo with shared setting names, such as CFG for both
 * "cfg scale" and "scale". Text that is not recognised must give no value or an empty GenInfo, so
 * that the next source gets its turn.
 */
#include "Fixtures.h"
#include "import/GenMetadata.h"
#include "import/ImportService.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace ostrel;
using namespace ostrel::test;
using GenInfo = ImportService::GenInfo;
using Params = QHash<QString, QString>;

namespace {

const QByteArray a1111Block =
    "a castle on a hill, golden hour\nNegative prompt: blurry, lowres\n"
    "Steps: 30, Sampler: DPM++ 2M Karras, cfg scale: 7.5, Seed: 1234, Size: 512x768, Model: sdxl_base";

// The sampler's "seed" is a link to another node, not a number, so the value has to come from
// "noise_seed". Node 8 holds only white space and must not be taken for a prompt.
const QByteArray comfyGraph = R"({
 "3": {"class_type": "KSampler", "inputs": {"seed": ["9", 0], "noise_seed": 42, "steps": 25, "cfg": 6.5,
       "sampler_name": "euler"}},
 "4": {"class_type": "CheckpointLoaderSimple", "inputs": {"ckpt_name": "sd/xl/juggernaut.safetensors"}},
 "6": {"class_type": "CLIPTextEncode", "inputs": {"text": "a red fox in the snow, detailed"}},
 "7": {"class_type": "CLIPTextEncode", "inputs": {"text": "ugly"}},
 "8": {"class_type": "CLIPTextEncode", "inputs": {"text": " \t "}}
})";

class Generation : public ::testing::Test {
protected:
    QTemporaryDir dir;
    // Always writes to the same path, so each call replaces the picture made by the one before;
    // read the result before calling it again.
    QString png(const std::vector<QByteArray>& chunks) {
        const QString path = dir.filePath(QStringLiteral("g.png"));
        writeFile(path, pngWithChunks(solid(4, 4, Qt::red), chunks));
        return path;
    }
};

} // namespace

TEST(ParameterBlocks, Parse) {
    const GenInfo info = ImportService::parseA1111(QString::fromUtf8(a1111Block));
    EXPECT_EQ(info.prompt, QStringLiteral("a castle on a hill, golden hour"));
    EXPECT_EQ(info.negative, QStringLiteral("blurry, lowres"));
    EXPECT_EQ(info.model, QStringLiteral("sdxl_base"));
    EXPECT_EQ(info.tool, QStringLiteral("Automatic1111"));
    // "cfg scale" is matched despite its lower case and stored as CFG. The model has its own field
    // and does not appear among the parameters.
    EXPECT_EQ(info.params, (Params{{"Steps", "30"},
                                   {"Sampler", "DPM++ 2M Karras"},
                                   {"CFG", "7.5"},
                                   {"Seed", "1234"},
                                   {"Size", "512x768"}}));

    // With the settings on the very first line there is no prompt text, and the settings line
    // itself must not be taken for one.
    const GenInfo bare = ImportService::parseA1111(QStringLiteral("Steps: 20, Sampler: Euler a, Seed: 7"));
    EXPECT_EQ(bare.prompt, QString());
    EXPECT_EQ(bare.negative, QString());
    EXPECT_EQ(bare.model, QString());
    EXPECT_EQ(bare.params, (Params{{"Steps", "20"}, {"Sampler", "Euler a"}, {"Seed", "7"}}));

    // Text that opens with the negative prompt has an empty positive part, and the negative part
    // ends where the Steps line begins.
    const QString negativeFirst = QStringLiteral("Negative prompt: dark\nSteps: 5, Sampler: x");
    EXPECT_EQ(GenMetadata::a1111Positive(negativeFirst), QString());
    EXPECT_EQ(GenMetadata::a1111Negative(negativeFirst), QStringLiteral("dark"));

    EXPECT_FALSE(GenMetadata::isParameterBlock(QStringLiteral("just a caption, steps: 5")));
    EXPECT_FALSE(GenMetadata::isParameterBlock(QStringLiteral("steps: 5, Sampler: x"))); // case-sensitive
    // A Steps entry at the start of a line is enough; no Sampler is needed.
    EXPECT_TRUE(GenMetadata::isParameterBlock(QStringLiteral("p\nSteps: 5")));
}

TEST(ParameterBlocks, Capture) {
    // The captured text is trimmed at both ends, so " \t42 \t" surrounded by the pattern comes
    // back as 42.
    EXPECT_EQ(ImportService::regexCapture(QStringLiteral("Seed:  \t42 \t,"), QStringLiteral("Seed:(.*),")),
              QStringLiteral("42"));
    // No value is returned for a pattern that does not compile, for one that matches but has no
    // group, or for a capture that is empty once trimmed.
    EXPECT_FALSE(ImportService::regexCapture(QStringLiteral("abc"), QStringLiteral("(")));
    EXPECT_FALSE(ImportService::regexCapture(QStringLiteral("abc"), QStringLiteral("abc")));
    EXPECT_FALSE(ImportService::regexCapture(QStringLiteral("a: ,"), QStringLiteral("a:(\\s*),")));
}

TEST(NodeGraphs, Parse) {
    const auto info = ImportService::parseComfy(QString::fromUtf8(comfyGraph));
    ASSERT_TRUE(info);
    EXPECT_EQ(info->prompt, QStringLiteral("a red fox in the snow, detailed"));
    EXPECT_EQ(info->negative, QStringLiteral("ugly"));
    // Only the last part of the checkpoint path is kept, with its file extension.
    EXPECT_EQ(info->model, QStringLiteral("juggernaut.safetensors"));
    EXPECT_EQ(info->tool, QStringLiteral("ComfyUI"));
    EXPECT_EQ(info->params, (Params{{"Seed", "42"}, {"Steps", "25"}, {"CFG", "6.5"}, {"Sampler", "euler"}}));
    // Sampler settings without any prompt text are not enough for a result, even though the JSON
    // is valid.
    EXPECT_FALSE(ImportService::parseComfy(
        QStringLiteral(R"({"1": {"class_type": "KSampler", "inputs": {"seed": 1, "steps": 2}}})")));
    // The top level must be an object; an array is valid JSON but not a graph.
    EXPECT_FALSE(ImportService::parseComfy(QStringLiteral("[1, 2]")));
    EXPECT_FALSE(ImportService::parseComfy(QStringLiteral("not json")));
}

TEST(NovelAIAndDescriptions, Parse) {
    const auto nai = ImportService::parseNovelAI(
        QStringLiteral(R"({"prompt": " 1girl, forest ", "uc": "bad hands", "steps": 28, "sampler": "k_euler",
                           "seed": 3141592653, "scale": 11})"));
    // The prompt is trimmed, "uc" becomes the negative prompt and "scale" becomes CFG. The seed is
    // larger than a signed 32-bit integer can hold (2147483647).
    ASSERT_TRUE(nai);
    EXPECT_EQ(nai->prompt, QStringLiteral("1girl, forest"));
    EXPECT_EQ(nai->negative, QStringLiteral("bad hands"));
    EXPECT_EQ(nai->tool, QStringLiteral("NovelAI"));
    EXPECT_EQ(nai->params,
              (Params{{"Steps", "28"}, {"Sampler", "k_euler"}, {"Seed", "3141592653"}, {"CFG", "11"}}));
    // Settings alone do not identify the format; a prompt is required.
    EXPECT_FALSE(ImportService::parseNovelAI(QStringLiteral(R"({"steps": 28})")));

    const GenInfo job = ImportService::parseDescription(
        QStringLiteral("a lighthouse at dusk --ar 16:9 Job ID: 0123abcd-0123-4567-89ab-0123456789ab\n"));
    // The job identifier marks the tool and is cut from the prompt, while flags such as --ar stay
    // in it.
    EXPECT_EQ(job.prompt, QStringLiteral("a lighthouse at dusk --ar 16:9"));
    EXPECT_EQ(job.tool, QStringLiteral("Midjourney"));
    // A version flag is enough to recognise the tool without any job identifier.
    const GenInfo flags = ImportService::parseDescription(QStringLiteral("  a cat --v 6.1 "));
    EXPECT_EQ(flags.prompt, QStringLiteral("a cat --v 6.1"));
    EXPECT_EQ(flags.tool, QStringLiteral("Midjourney"));
    // A description with no such marks is kept exactly as it is, outer spaces included, and no
    // tool is named.
    const GenInfo plain = ImportService::parseDescription(QStringLiteral(" holiday snap "));
    EXPECT_EQ(plain.prompt, QStringLiteral(" holiday snap "));
    EXPECT_EQ(plain.tool, QString());

    // No parameters give an empty string, not "{}".
    EXPECT_EQ(ImportService::genParamsJSON({}), QString());
    EXPECT_EQ(QJsonDocument::fromJson(ImportService::genParamsJSON({{"Steps", "5"}}).toUtf8()).object(),
              (QJsonObject{{"Steps", "5"}}));
}

TEST(NodeGraphs, IntegersKeepTheirDigits) {
    // ComfyUI seeds run to 2^64 - 1, beyond what a double holds exactly.
    const auto graph = ImportService::parseComfy(QStringLiteral(
        R"({"1": {"class_type": "CLIPTextEncode", "inputs": {"text": "caf\u00e9 \ud83e\udd8a"}},
            "2": {"class_type": "KSampler", "inputs": {"seed": 18446744073709551615, "steps": -0,
                  "cfg": 7.0, "sampler_name": "euler"}},
            "3": {"class_type": "KSampler", "inputs": {"seed": 1, "steps": 1}},
            "3": {"class_type": "KSampler", "inputs": {"noise_seed": 9223372036854775809, "steps": 2e1}}})"));
    // Node 2 first supplies the seed, steps, CFG and sampler. The second node 3 replaces the first
    // one and then overrides the seed and steps, with 2e1 read as 20; it has neither CFG nor
    // sampler, so 7 and euler remain from node 2.
    ASSERT_TRUE(graph);
    EXPECT_EQ(graph->prompt, QStringLiteral("café 🦊"));
    // Nodes are visited in key order and a repeated key keeps its last value, as Qt's reader does.
    EXPECT_EQ(graph->params,
              (Params{{"Seed", "9223372036854775809"}, {"Steps", "20"}, {"CFG", "7"}, {"Sampler", "euler"}}));
    const auto nai =
        ImportService::parseNovelAI(QStringLiteral(R"({"prompt": "x", "seed": 18446744073709551615})"));
    ASSERT_TRUE(nai);
    // 2^64 - 1 has no exact double; passing through one would give 18446744073709551616.
    EXPECT_EQ(nai->params.value(QStringLiteral("Seed")), QStringLiteral("18446744073709551615"));
    const auto steps = ImportService::parseNovelAI(QStringLiteral(R"({"prompt": "x", "steps": -0})"));
    // Negative zero is valid JSON and is shown without its sign.
    EXPECT_EQ(steps->params.value(QStringLiteral("Steps")), QStringLiteral("0"));

    for (const char* invalid : {R"({"prompt": "x"} trailing)", R"({"prompt": "x",})", R"({"prompt": 'x'})",
                                R"({"prompt": "x", "seed": 01})", R"({"prompt": "\u12"})", R"({"prompt")"})
        EXPECT_FALSE(ImportService::parseNovelAI(QString::fromUtf8(invalid))) << invalid;
}

TEST(ParameterBlocks, UnicodeDigitsAndSpaces) {
    // \d and \s have their Unicode meaning: full-width digits, an ideographic space.
    const GenInfo info = ImportService::parseA1111(
        QStringLiteral("a cat\nSteps:\u3000２０, Sampler: Euler, Seed: １２３, Size: ５１２x５１２"));
    // The digits are kept as they were written and are not converted to ASCII.
    EXPECT_EQ(
        info.params,
        (Params{{"Steps", "２０"}, {"Sampler", "Euler"}, {"Seed", "１２３"}, {"Size", "５１２x５１２"}}));
    EXPECT_TRUE(GenMetadata::isParameterBlock(QStringLiteral("Steps: ５, Sampler: x")));
    EXPECT_EQ(ImportService::regexCapture(QStringLiteral("n:\u2003٤٢"), QStringLiteral("n:\\s*(\\d+)")),
              QStringLiteral("٤٢"));
}

TEST_F(Generation, PngTextChunks) {
    // The explicit length of 11 is needed because the zTXt data contains zero bytes, at which a
    // plain literal would end. Only the Title and Author chunks should be read; the other entries
    // are compressed, lack a keyword or lack the zero byte that ends it.
    const QByteArray bytes = pngWithChunks(
        solid(2, 2, Qt::red), {tEXt("Title", "caf\xe9"), iTXt("Author", "Zoë"), iTXt("Secret", "x", true),
                               pngChunk("zTXt", QByteArray("Packed\0\0xyz", 11)), tEXt("Title", "second"),
                               tEXt("", "no keyword"), pngChunk("tEXt", "nozero")});
    const QHash<QString, QString> map = ImportService::pngTextChunks(bytes);
    // A repeated keyword keeps its last value, so "second" replaces the Latin-1 title.
    EXPECT_EQ(map, (QHash<QString, QString>{{"Title", "second"}, {"Author", QStringLiteral("Zoë")}}));
    // Without the PNG signature no chunks are looked for.
    EXPECT_TRUE(ImportService::pngTextChunks("GIF89a....").isEmpty());
    // A chunk whose length runs past the end stops the walk.
    QByteArray cut = pngWithChunks(solid(2, 2, Qt::red), {tEXt("A", "1"), tEXt("B", "2")});
    // The offset skips the 8-byte signature, the 25-byte IHDR chunk (12 bytes of framing and 13 of
    // data) and the 15-byte chunk holding "A" (12 and 3). The length 3 turns into 0x7F000003, far
    // beyond the end of the data, yet the chunk already read is kept.
    cut[8 + 25 + 15] = char(0x7f); // top byte of the length of the chunk holding "B"
    EXPECT_EQ(ImportService::pngTextChunks(cut), (QHash<QString, QString>{{"A", "1"}}));
}

TEST_F(Generation, SourcesInOrder) {
    EXPECT_EQ(ImportService::generationInfo(png({tEXt("parameters", a1111Block)})).tool,
              QStringLiteral("Automatic1111"));
    // A "parameters" chunk that is not a parameter block falls through to the graph.
    const GenInfo comfy =
        ImportService::generationInfo(png({tEXt("parameters", "hello"), tEXt("prompt", comfyGraph)}));
    EXPECT_EQ(comfy.tool, QStringLiteral("ComfyUI"));
    EXPECT_EQ(comfy.model, QStringLiteral("juggernaut.safetensors"));
    // A "workflow" chunk alone is not read; a graph in "Comment" is.
    EXPECT_EQ(ImportService::generationInfo(png({tEXt("workflow", comfyGraph)})), GenInfo());
    EXPECT_EQ(ImportService::generationInfo(png({tEXt("Comment", comfyGraph)})).tool,
              QStringLiteral("ComfyUI"));
    // "Comment" can hold either kind of JSON: this one has no nodes but does have a prompt, so it
    // is read as NovelAI data.
    EXPECT_EQ(ImportService::generationInfo(png({iTXt("Comment", R"({"prompt": "waves", "uc": "x"})")})).tool,
              QStringLiteral("NovelAI"));
    // A graph with samplers only yields nothing, so the description is read.
    const GenInfo described = ImportService::generationInfo(
        png({tEXt("Comment", R"({"1": {"class_type": "KSampler", "inputs": {"seed": 1}}})"),
             tEXt("Description", "abcd")}));
    // Four characters are enough for a description, while the three in the next case are not.
    EXPECT_EQ(described.prompt, QStringLiteral("abcd"));
    EXPECT_EQ(described.tool, QString());
    EXPECT_EQ(ImportService::generationInfo(png({tEXt("Description", "abc")})), GenInfo());
    EXPECT_EQ(ImportService::generationInfo(dir.filePath(QStringLiteral("missing.png"))), GenInfo());
}

TEST_F(Generation, JpegUserComment) {
    const QString path = dir.filePath(QStringLiteral("g.jpg"));
    ASSERT_TRUE(writeFile(path, jpeg(solid(8, 8, Qt::red))));
    // The "charset=Unicode" prefix is Exiv2's notation for the comment's encoding and not part of
    // the text. The expected prompt starts right at the castle, so the prefix must not reach the
    // parser.
    writeExif(path,
              {{"Exif.Photo.UserComment", QStringLiteral("charset=Unicode ") + QString::fromUtf8(a1111Block)},
               {"Exif.Image.Orientation", QStringLiteral("6")}});
    const GenInfo info = ImportService::generationInfo(path);
    EXPECT_EQ(info.tool, QStringLiteral("Automatic1111"));
    EXPECT_EQ(info.prompt, QStringLiteral("a castle on a hill, golden hour"));
    EXPECT_EQ(info.params.value(QStringLiteral("Seed")), QStringLiteral("1234"));
    // Orientation 6 swaps width and height, which leaves a square picture at 8x8.
    EXPECT_EQ(ImportService::dimensions(path), QSize(8, 8));

    // An ordinary comment that is no parameter block must leave everything empty, even though the
    // same file gave a full result before.
    writeExif(path, {{"Exif.Photo.UserComment", QStringLiteral("charset=Ascii just a note")}});
    EXPECT_EQ(ImportService::generationInfo(path), GenInfo());
}
