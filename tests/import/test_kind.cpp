/*
 * Checks how a path is sorted into an asset kind and which pairs of extension and kind count as
 * decodable by the system. The first test walks a table of made-up paths, streaming the path so
 * that a mismatch names its row. The second passes bare extensions, without the dot.
 */
#include "import/ImportService.h"

#include <gtest/gtest.h>

using namespace ostrel;

TEST(KindDetection, FollowsTheRulesInOrder) {
    // Case is ignored (Photo.JPG, font.TTF) and only the last path component counts: in
    // /x/dir.d/noext the dot belongs to the folder, so the answer is file. A name that merely
    // starts with a dot (.png) or ends in one has no extension and is file too.
    const std::vector<std::pair<const char*, AssetKind>> cases = {
        {"/x/Photo.JPG", AssetKind::image},     {"/x/Logo.SVG", AssetKind::svg},
        {"/x/README", AssetKind::file},         {"/x/notes.txt", AssetKind::document},
        {"/x/notes.md", AssetKind::document},   {"/x/data.json", AssetKind::document},
        {"/x/server.log", AssetKind::document}, {"/x/art.psd", AssetKind::image},
        {"/x/art.psb", AssetKind::image},       {"/x/art.psdt", AssetKind::image},
        {"/x/scene.usdz", AssetKind::model},    {"/x/mesh.obj", AssetKind::model},
        {"/x/page.webarchive", AssetKind::web}, {"/x/link.webloc", AssetKind::web},
        {"/x/link.url", AssetKind::web},        {"/x/page.xhtml", AssetKind::web},
        {"/x/logo.ai", AssetKind::pdf},         {"/x/logo.eps", AssetKind::pdf},
        {"/x/doc.pdf", AssetKind::pdf},         {"/x/clip.mkv", AssetKind::video},
        {"/x/clip.webm", AssetKind::video},     {"/x/clip.ts", AssetKind::video},
        {"/x/clip.mov", AssetKind::video},      {"/x/song.mp3", AssetKind::audio},
        {"/x/song.flac", AssetKind::audio},     {"/x/song.ogg", AssetKind::audio},
        {"/x/a.zip", AssetKind::file},          {"/x/design.sketch", AssetKind::file},
        {"/x/font.otf", AssetKind::font},       {"/x/font.TTF", AssetKind::font},
        {"/x/table.csv", AssetKind::document},  {"/x/pic.heic", AssetKind::image},
        {"/x/dir.d/noext", AssetKind::file},    {"/x/pic.webp", AssetKind::image},
        {"/x/.png", AssetKind::file},           {"/x/trailing.", AssetKind::file},
    };
    for (const auto& [path, expected] : cases)
        EXPECT_EQ(rawValue(ImportService::kind(QString::fromUtf8(path))), rawValue(expected)) << path;
}

TEST(KindDetection, SystemDecodingFollowsTheDecoders) {
    EXPECT_TRUE(ImportService::systemDecodes(QStringLiteral("JPG"), AssetKind::image));
    EXPECT_TRUE(ImportService::systemDecodes(QStringLiteral("png"), AssetKind::image));
    EXPECT_TRUE(ImportService::systemDecodes(QStringLiteral("heic"), AssetKind::image));
    EXPECT_TRUE(ImportService::systemDecodes(QStringLiteral("mp4"), AssetKind::video));
    EXPECT_TRUE(ImportService::systemDecodes(QStringLiteral("mkv"), AssetKind::video));
    // Extension and kind must fit together: png passes as an image but not as a font, and mp3
    // fails even with its own kind, audio. psb fails here although the first test sorts it as an
    // image.
    EXPECT_FALSE(ImportService::systemDecodes(QStringLiteral("mp3"), AssetKind::audio));
    EXPECT_FALSE(ImportService::systemDecodes(QStringLiteral("png"), AssetKind::font));
    EXPECT_FALSE(ImportService::systemDecodes(QStringLiteral("psb"), AssetKind::image)); // no type at all
    EXPECT_FALSE(ImportService::systemDecodes(QStringLiteral("txt"), AssetKind::image));
}
