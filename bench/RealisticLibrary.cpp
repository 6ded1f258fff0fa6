/*
 * Fills a fresh library with made-up but lifelike items, and finds the ids and counts the
 * benchmarks aim at. The rows come from one seeded generator: collections and tags are drawn
 * first, then items in batches, each with its memberships and tags, while a few threads make the
 * previous batch's folders on disk. The secondary indexes are dropped before the bulk insert and
 * made again after it, and the running member counts then pick the target tags and collections. A
 * library made earlier can be reused instead, in which case the same targets are read back from
 * its catalog with queries.
 */
#include "RealisticLibrary.h"

#include "catalog/LibraryDatabase.h"
#include "catalog/Records.h"
#include "catalog/sql/Sqlite.h"
#include "session/LibrarySession.h"

#include <QDateTime>
#include <QColor>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QSet>
#include <QStringList>

#include <algorithm>
#include <atomic>
#include <optional>
#include <random>
#include <stdexcept>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ostrel::bench {

namespace {

using Random = std::mt19937_64;

// Items per write transaction: large, so that commits are few.
constexpr int batchSize = 50000;
// Tables whose secondary indexes are dropped while the rows go in and made again after them.
constexpr const char* indexedTables = "('asset', 'assetTag', 'collectionItem')";

// `pick` takes a draw modulo the list's length, so adding or removing an entry in one of these
// lists changes what the same seed makes.
const QStringList latinWords = {
    "sunset",  "harbour", "Portrait", "lighthouse", "mountain", "forest", "river", "street",
    "night",   "window",  "garden",   "Reference",  "sketch",   "final",  "draft", "cover",
    "wedding", "beach",   "winter",   "Market",     "studio",   "poster", "logo",  "texture",
    "zz-top",  "puzzle",  "jazz",     "mood board", "concept",  "export", "scan",  "Untitled"};
const QStringList accentedWords = {"café",   "Straße",       "naïve",  "résumé",    "São Paulo",
                                   "Ærø",    "Øresund",      "façade", "piñata",    "Zürich",
                                   "Kraków", "crème brûlée", "Málaga", "Ísafjörður"};
const QStringList otherScripts = {"東京",    "富士山",  "桜",   "夜景",   "猫",   "風景",
                                  "写真",    "서울",    "바다", "Москва", "зима", "Αθήνα",
                                  "θάλασσα", "القاهرة", "שלום", "नमस्ते",   "ภูเขา"};
const QStringList emoji = {"🌅", "🐈", "🎨", "🏔️", "✨", "🌸", "📷", "🔥", "🌊", "👩‍🎨"};
const QStringList promptPhrases = {"a lighthouse at dusk",
                                   "oil painting",
                                   "dramatic sky",
                                   "highly detailed",
                                   "portrait of an old fisherman",
                                   "cinematic lighting",
                                   "35mm film grain",
                                   "studio ghibli style",
                                   "cyberpunk city street at night",
                                   "neon reflections",
                                   "volumetric fog",
                                   "octane render",
                                   "a cat sleeping on a windowsill",
                                   "soft morning light",
                                   "watercolor",
                                   "isometric view",
                                   "mountain lake with reflections",
                                   "golden hour",
                                   "ultra wide angle",
                                   "bokeh",
                                   "a café in Paris",
                                   "art nouveau poster",
                                   "by a renowned painter",
                                   "trending on artstation",
                                   "porcelain vase with peonies",
                                   "macro photography",
                                   "8k",
                                   "minimalist composition",
                                   "東京の夜景",
                                   "fantasy castle on a cliff",
                                   "pastel palette",
                                   "sharp focus",
                                   "a portal in the forest",
                                   "matte painting",
                                   "epic scale",
                                   "zz plant in a pot"};
const QStringList negativePhrases = {"blurry", "low quality", "extra fingers",  "watermark",
                                     "text",   "deformed",    "jpeg artifacts", "oversaturated"};
// The order matters: the model is drawn with `skewed`, so the first name is the most frequent and
// the last the rarest.
const QStringList models = {"SDXL 1.0",       "Flux.1 dev",    "Midjourney v6",     "DALL·E 3",
                            "SD 1.5",         "Juggernaut XL", "DreamShaper 8",     "Playground v2.5",
                            "Stable Cascade", "Imagen 3",      "Pony Diffusion V6", "RealVisXL 4.0",
                            "Ideogram 2.0",   "SD 3 Medium"};
const QStringList tools = {"ComfyUI", "Automatic1111", "Midjourney", "InvokeAI", "Fooocus", "ChatGPT"};
const QStringList samplers = {"DPM++ 2M Karras", "Euler a", "DDIM", "UniPC", "DPM++ SDE"};
// These go into the EXIF JSON without escaping, so an entry must hold no double quote or
// backslash. The same goes for `lenses`, and for `samplers` in the generation parameters.
const QStringList cameras = {"X100V",         "Canon EOS R5", "NIKON Z 6_2", "ILCE-7M4",
                             "iPhone 15 Pro", "Pixel 8",      "GR III"};
const QStringList lenses = {"23mm F2", "RF24-105mm F4 L IS USM", "NIKKOR Z 50mm f/1.8 S", "FE 35mm F1.8",
                            "iPhone 15 Pro back camera 6.765mm f/1.78"};
const QStringList tagWords = {"travel", "family",  "ref",  "ai",   "client", "todo", "favourite", "print",
                              "web",    "archive", "café", "東京", "blue",   "wip",  "approved",  "🔥"};
const QStringList collectionWords = {"Projects",    "Clients", "Moodboards", "Travel",   "2023",
                                     "2024",        "Archive", "Portraits",  "Textures", "Fonts",
                                     "Inspiration", "Réunion", "写真",       "Misc"};

// (kind, ext, format) and how often each appears, in parts per thousand.
struct KindShare {
    // `makeRealisticLibrary` compares kind and ext with literals to decide which fields an item
    // gets (size and palette, duration, EXIF), so a renamed value here must be renamed there too.
    const char* kind;
    const char* ext;
    const char* format;
    int share;
};
// The shares add up to 1000, of which the image rows make 760. The draw for generated images
// counts on that: 0.76 × 0.395 is about 0.30 of all items. A different sum would not fail, as the
// distribution scales its weights, but the proportions would shift.
const KindShare kindShares[] = {
    {"image", "jpg", "JPEG", 380}, {"image", "png", "PNG", 200},     {"image", "heic", "HEIC", 70},
    {"image", "webp", "WEBP", 60}, {"image", "gif", "GIF", 20},      {"image", "tiff", "TIFF", 15},
    {"image", "dng", "DNG", 15},   {"video", "mp4", "MP4", 55},      {"video", "mov", "MOV", 30},
    {"audio", "mp3", "MP3", 20},   {"audio", "wav", "WAV", 10},      {"pdf", "pdf", "PDF", 40},
    {"font", "ttf", "TTF", 15},    {"font", "otf", "OTF", 10},       {"svg", "svg", "SVG", 20},
    {"model", "glb", "GLB", 8},    {"document", "docx", "DOCX", 10}, {"document", "txt", "TXT", 7},
    {"web", "html", "HTML", 5},    {"file", "zip", "ZIP", 10}};

// A Zipf-like draw over n ranks: rank k has weight 1/(k+2), so the first few ranks take 10–20 % of draws.
std::discrete_distribution<int> skewed(int n) {
    // The loop counts from 0, so the weights run 1/3, 1/4, 1/5 and so on: the first index is drawn
    // twice as often as the fourth (1/6).
    std::vector<double> weights(size_t(n), 0);
    for (int k = 0; k < n; ++k)
        weights[size_t(k)] = 1.0 / double(k + 3);
    return std::discrete_distribution<int>(weights.begin(), weights.end());
}

// Uses exactly one draw. The list must not be empty, since its size is the divisor, and the answer
// is a reference into the list, so the list must outlive it.
template <class T> const T& pick(Random& random, const QList<T>& list) {
    return list[qsizetype(random() % quint64(list.size()))];
}

// Both ends are included: `between(random, 0, 9)` takes the draw modulo 10 and gives 0 to 9.
// `high` must not be below `low`.
int between(Random& random, int low, int high) {
    return low + int(random() % quint64(high - low + 1));
}

// Same shape as the catalog's ids: an upper-case UUID string, here drawn from the seeded generator.
QString makeId(Random& random) {
    // Two draws give 128 bits, of which 32 + 16 + 12 come from `a` and 14 + 48 from `b`; the rest
    // are the fixed version and variant bits.
    const quint64 a = random(), b = random();
    // The literal 4 opens the third group, and 0x8000 over 14 random bits makes the fourth begin
    // with 8, 9, A or B, as in a version 4 UUID. The padding with zeros keeps the groups at
    // 8-4-4-4-12 digits.
    return QStringLiteral("%1-%2-4%3-%4-%5")
        .arg(a >> 32, 8, 16, QLatin1Char('0'))
        .arg((a >> 16) & 0xFFFF, 4, 16, QLatin1Char('0'))
        .arg(a & 0xFFF, 3, 16, QLatin1Char('0'))
        .arg(0x8000 | ((b >> 48) & 0x3FFF), 4, 16, QLatin1Char('0'))
        .arg(b & 0xFFFFFFFFFFFFull, 12, 16, QLatin1Char('0'))
        .toUpper();
}

// Cuts at a code point boundary so no half surrogate pair is left.
QString cut(QString text, qsizetype max) {
    // A text that already fits comes back untouched, spaces at its ends included; only a shortened
    // one is trimmed.
    if (text.size() <= max) return text;
    qsizetype end = max;
    // With `max` 5 and an emoji in units 4 and 5 (counted from 0), unit 4 would be left alone at
    // the end, so the cut moves back to 4 units.
    if (end > 0 && text[end - 1].isHighSurrogate()) --end;
    return text.left(end).trimmed();
}

// One name in ten looks like IMG_0042, one in ten like DSC00042, and the others are made of one to
// seven words. `index` serves only for the number in brackets that a quarter of the word names
// get.
QString makeName(Random& random, int index) {
    QString name;
    const int style = between(random, 0, 9);
    if (style == 0) {
        name = QStringLiteral("IMG_%1").arg(between(random, 1, 9999), 4, 10, QLatin1Char('0'));
    } else if (style == 1) {
        name = QStringLiteral("DSC%1").arg(between(random, 1, 99999), 5, 10, QLatin1Char('0'));
    } else {
        const int words = between(random, 1, 7);
        for (int w = 0; w < words; ++w) {
            // Out of 20: 11 plain words, 3 accented, 3 in other scripts, 1 emoji and 2 plain
            // numbers.
            const int source = between(random, 0, 19);
            QString word = source < 11   ? pick(random, latinWords)
                           : source < 14 ? pick(random, accentedWords)
                           : source < 17 ? pick(random, otherScripts)
                           : source < 18 ? pick(random, emoji)
                                         : QString::number(between(random, 1, 2025));
            // The separator is drawn only once the name has begun, so the first word uses no draw
            // for it; about one separator in three is an underscore.
            if (!name.isEmpty()) name += random() % 3 == 0 ? u'_' : u' ';
            name += word;
        }
        if (random() % 4 == 0) name += QStringLiteral(" (%1)").arg(index % 97);
    }
    // The limit is drawn for the camera-like names too, so a limit of 5 turns IMG_0042 into IMG_0.
    name = cut(name, between(random, 5, 80));
    // A single short word, or a cut that ended in a space, can leave fewer than 5 units; digits
    // fill the name up to that minimum.
    while (name.size() < 5)
        name += QString::number(between(random, 0, 9));
    return name;
}

QString makePrompt(Random& random) {
    const int length = between(random, 50, 400);
    QString prompt;
    // Phrases are added until the drawn length is reached or passed, and the surplus is cut off
    // afterwards. The result is thus at most `length` units, and slightly shorter when the cut
    // falls on a space.
    while (prompt.size() < length) {
        if (!prompt.isEmpty()) prompt += QStringLiteral(", ");
        prompt += pick(random, promptPhrases);
    }
    return cut(prompt, length);
}

// Three to six colours as six upper-case hex digits without a number sign, joined by commas, for
// example "C8553D,F28F3B,588B8B".
QString makePalette(Random& random) {
    QStringList colors;
    const int n = between(random, 3, 6);
    for (int i = 0; i < n; ++i)
        colors << QStringLiteral("%1").arg(random() & 0xFFFFFF, 6, 16, QLatin1Char('0')).toUpper();
    return colors.join(u',');
}

// Each draw adds 16 lower-case digits, padded with zeros: a 64-digit content hash takes four draws
// and a 16-digit `pHash` takes one.
QString hex(Random& random, int digits) {
    QString out;
    while (out.size() < digits)
        out += QStringLiteral("%1").arg(random(), 16, 16, QLatin1Char('0'));
    return out.left(digits);
}

// Makes the item folders "assets/<id>" of one batch on a few threads while the next batch is generated.
class FolderMaker {
public:
    // `thumbnails`: files hard-linked into the folders as their "thumbnail.png", in turn.
    FolderMaker(const QString& assetsPath, std::vector<QByteArray> thumbnails)
        : assets_(::open(QFile::encodeName(assetsPath).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)),
          thumbnails_(std::move(thumbnails)) {
        // The folder has to exist already. Throwing here leaks nothing: the destructor does not
        // run for a half-built object, but no descriptor was opened either.
        if (assets_ < 0) throw std::runtime_error("cannot open " + assetsPath.toStdString());
    }
    ~FolderMaker() {
        // The workers must be joined before the descriptor is closed, because they make folders
        // relative to it, and because destroying a thread that is still joinable ends the program.
        wait();
        ::close(assets_);
    }
    // The workers hold `this` and the object owns a descriptor, so it must stay where it is.
    // Deleting the copies also keeps the compiler from adding moves.
    FolderMaker(const FolderMaker&) = delete;
    FolderMaker& operator=(const FolderMaker&) = delete;

    void start(std::vector<QByteArray> names) {
        // Joins the previous batch first, since its workers still read `names_`. At most one batch
        // is therefore being made at a time, and a failure in the previous one is thrown from
        // here.
        wait();
        names_ = std::move(names);
        constexpr size_t threads = 4;
        // Worker t takes the names t, t + 4, t + 8 and so on, so no name is handled twice and no
        // lock is needed: the workers only read the shared vectors, and `failed_` is atomic.
        for (size_t t = 0; t < threads; ++t)
            workers_.emplace_back([this, t] {
                for (size_t i = t; i < names_.size(); i += threads) {
                    // A folder that is already there counts as made. Other errors only set the
                    // flag, because an exception leaving a thread would end the program; `wait`
                    // turns the flag into one.
                    if (::mkdirat(assets_, names_[i].constData(), 0777) != 0 && errno != EEXIST)
                        failed_ = true;
                    if (thumbnails_.empty()) continue;
                    // Counting from `made_` continues the turn across batches: with 32 pictures, a
                    // second batch that follows 50,000 names starts at picture 50,000 % 32 = 16,
                    // not at 0 again.
                    const QByteArray& picture = thumbnails_[(made_ + i) % thumbnails_.size()];
                    // Hard links need both names on one file system, which is why the pictures are
                    // kept under the library's own root. Items that share a picture share its data
                    // on disk, so thumbnails cost little space.
                    if (::linkat(AT_FDCWD, picture.constData(), assets_, names_[i] + "/thumbnail.png", 0) != 0 &&
                        errno != EEXIST)
                        failed_ = true;
                }
            });
    }
    // Waits for the batch being made; throws when a folder could not be made.
    void wait() {
        for (std::thread& worker : workers_)
            worker.join();
        workers_.clear();
        // Done only after the joins, since the workers read both `made_` and `names_`. As the
        // names are then cleared, a second call in a row adds nothing.
        made_ += names_.size();
        names_.clear();
        // `exchange` clears the flag while reading it, so one failure is thrown once and not again
        // by the next `wait`.
        if (failed_.exchange(false)) throw std::runtime_error("cannot make an item folder");
    }

private:
    // Owned descriptor of the "assets" folder; `mkdirat` and `linkat` resolve the item names
    // against it.
    int assets_;
    std::vector<QByteArray> thumbnails_;
    // How many names the finished batches held, not counting the batch in progress.
    size_t made_ = 0;
    std::vector<QByteArray> names_;
    std::vector<std::thread> workers_;
    std::atomic<bool> failed_{false};
};

// Photo-like pictures of the shapes a library holds, written once as PNG files beside "assets" (in a
// folder of their own that the program never reads); answers their paths.
std::vector<QByteArray> thumbnailPool(const QString& root) {
    // Eight shapes in four variants give 32 files, named 0.png to 31.png in the order they are
    // made.
    const QString folder = root + QStringLiteral("/bench-thumbnails");
    QDir().mkpath(folder);
    const QSize shapes[] = {{600, 400}, {400, 600}, {600, 450}, {450, 600},
                            {600, 600}, {600, 100}, {277, 600}, {600, 338}};
    // A fixed seed of its own: the pictures are the same whatever `options.seed` is, and making
    // them does not disturb the draws for the rows.
    std::mt19937 random(7);
    std::vector<QByteArray> paths;
    int hue = 0;
    for (const QSize& size : shapes) {
        for (int variant = 0; variant < 4; ++variant) {
            QImage image(size, QImage::Format_RGB32);
            for (int y = 0; y < size.height(); ++y) {
                auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
                for (int x = 0; x < size.width(); ++x) {
                    const unsigned n = random();
                    // The hue drifts by up to 60 degrees across and 40 down. The low five bits of
                    // the draw are grain in the saturation (90 to 121), and the next four are
                    // grain in the value, which stays at or below 120 + 99 + 15 = 234 and so
                    // within the 255 that `fromHsv` accepts.
                    const QColor c = QColor::fromHsv((hue + x * 60 / size.width() + y * 40 / size.height()) % 360,
                                                     90 + int(n & 31), 120 + (y * 100 / size.height()) + int((n >> 5) & 15));
                    row[x] = c.rgb();
                }
            }
            // 37 has no factor in common with 360, so the 32 pictures start from 32 different
            // hues.
            hue += 37;
            const QString path = folder + QStringLiteral("/%1.png").arg(paths.size());
            if (!image.save(path, "PNG")) throw std::runtime_error("cannot write " + path.toStdString());
            paths.push_back(QFile::encodeName(path));
        }
    }
    return paths;
}

struct NamedIndex {
    QString name;
    // The CREATE INDEX statement as SQLite keeps it, run again word for word once the rows are in.
    QString sql;
};

// The secondary indexes of the tables filled in bulk, in the order the migrations made them.
std::vector<NamedIndex> bulkIndexes(sql::Connection& c) {
    std::vector<NamedIndex> out;
    // SQLite stores no SQL text for the indexes it makes itself behind PRIMARY KEY and UNIQUE.
    // These cannot be dropped, so the condition leaves them out, and they go on rejecting
    // duplicates during the fill.
    sql::Statement select =
        c.prepare(QStringLiteral("SELECT name, sql FROM sqlite_master WHERE type = 'index' "
                                 "AND sql IS NOT NULL AND tbl_name IN %1 ORDER BY rowid")
                      .arg(QLatin1String(indexedTables)));
    while (select.step())
        out.push_back({select.text(0), select.text(1)});
    return out;
}

} // namespace

// Except for the pictures, every choice comes from this one generator, so the order of the draws
// is part of the result: an added, removed or moved draw changes everything drawn after it. At
// least one collection, one top-level collection and one tag are needed, as the code below draws
// from them and takes the first or busiest.
RealisticLibrary makeRealisticLibrary(const QString& root, const RealisticLibraryOptions& options) {
    Random random(options.seed);
    const int collectionCount = options.collectionCount;
    const int tagCount = options.tagCount;
    RealisticLibrary made;
    made.root = root;
    made.itemCount = options.itemCount;
    made.collectionCount = collectionCount;
    made.tagCount = tagCount;

    const std::shared_ptr<LibrarySession> session = LibrarySession::open(root);
    LibraryDatabase& db = session->db();
    const QDateTime start = QDateTime::fromMSecsSinceEpoch(1'580'000'000'000, Qt::UTC);
    // Five years of 365 days, counted from late January 2020; the creation dates of collections
    // and items fall in this span.
    const qint64 span = 5LL * 365 * 24 * 3600 * 1000;

    // Collections: a few at the top, the rest under a random earlier one less deep than the deepest.
    std::vector<Folder> folders;
    // Runs parallel to `folders`; 1 stands for the top level.
    std::vector<int> depth;
    for (int i = 0; i < collectionCount; ++i) {
        Folder f;
        f.id = makeId(random);
        f.name = pick(random, collectionWords) + u' ';
        f.name = cut(f.name + makeName(random, i), 60);
        f.sortOrder = i;
        f.createdAt = start.addMSecs(qint64(random() % quint64(span)));
        if (random() % 5 == 0)
            f.color = QStringLiteral("%1").arg(random() & 0xFFFFFF, 6, 16, QLatin1Char('0'));
        int d = 1;
        // A parent is drawn among the earlier collections and redrawn while it is too deep: with a
        // limit of 3, a parent at depth 2 gives a child at depth 3, and one at depth 3 is refused.
        // The limit must be above 1 if any collection is to be nested, or the loop finds no parent
        // and does not end.
        if (i >= options.topLevelCollections) {
            int parent;
            do
                parent = int(random() % quint64(i));
            while (depth[size_t(parent)] >= options.maxCollectionDepth);
            f.parentId = folders[size_t(parent)].id;
            d = depth[size_t(parent)] + 1;
        }
        folders.push_back(f);
        depth.push_back(d);
    }
    std::vector<Tag> tags;
    {
        QSet<QString> names;
        while (int(tags.size()) < tagCount) {
            QString name = pick(random, tagWords);
            if (random() % 2)
                name += u' ' + cut(makeName(random, int(tags.size())), 20);
            else
                name += u'-' + QString::number(tags.size());
            // A repeated name is dropped and the loop draws again, so the result has exactly
            // `tagCount` different names. The set tells upper and lower case apart.
            if (names.contains(name)) continue;
            names.insert(name);
            tags.push_back(Tag{makeId(random), name});
        }
    }
    // Popularity ranks are shuffled so that busy collections sit at every depth.
    std::vector<int> folderRank(collectionCount), tagRank(tagCount);
    // Maps a drawn rank to an index in `folders`: if the shuffle puts 17 in place 0, collection 17
    // is the one drawn most often. `tagRank` does the same for tags.
    for (int i = 0; i < collectionCount; ++i)
        folderRank[size_t(i)] = i;
    for (int i = 0; i < tagCount; ++i)
        tagRank[size_t(i)] = i;
    std::shuffle(folderRank.begin(), folderRank.end(), random);
    std::shuffle(tagRank.begin(), tagRank.end(), random);
    std::discrete_distribution<int> folderDraw = skewed(collectionCount);
    std::discrete_distribution<int> tagDraw = skewed(tagCount);
    std::discrete_distribution<int> modelDraw = skewed(int(models.size()));
    std::vector<int> kindWeights;
    for (const KindShare& k : kindShares)
        kindWeights.push_back(k.share);
    // The weights were added in the order of `kindShares`, so a drawn number is directly an index
    // into that table.
    std::discrete_distribution<int> kindDraw(kindWeights.begin(), kindWeights.end());

    // These rows go in before any item, because memberships and taggings name their ids. Within
    // `folders` a parent stands before its children, so it is also inserted first.
    db.dbQueue().write([&](sql::Connection& c) {
        for (const Folder& f : folders)
            f.insert(c);
        for (const Tag& t : tags)
            t.insert(c);
    });

    // Counted while the rows go in, at the same indexes as `folders` and `tags`, so that the
    // targets at the end need no query.
    std::vector<int> folderMembers(collectionCount, 0), tagMembers(tagCount, 0);
    std::vector<QString> recentGenerated; // parents for variation chains
    // A fresh catalog is filled fast: its secondary indexes are dropped while the rows go in and made
    // again after them (building an index from sorted rows beats thousands of random inserts into a
    // dozen indexes), the cache holds the primary keys, and nothing is synced until the end.
    std::vector<NamedIndex> indexes;
    qint64 cacheSize = 0, synchronous = 0;
    // SQLite does not allow `synchronous` to be changed inside a transaction, hence
    // `withConnection` and not `write`. The old values are kept to be put back at the end; the
    // fallbacks, -2000 and 2, are SQLite's usual defaults.
    db.dbQueue().withConnection([&](sql::Connection& c) {
        cacheSize = c.scalarInt(QStringLiteral("PRAGMA cache_size")).value_or(-2000);
        synchronous = c.scalarInt(QStringLiteral("PRAGMA synchronous")).value_or(2);
        c.exec(QStringLiteral("PRAGMA cache_size = -1048576")); // KiB: 1 GiB
        c.exec(QStringLiteral("PRAGMA synchronous = OFF"));
    });
    db.dbQueue().write([&](sql::Connection& c) {
        // The statements have to be read before the drop, which removes them from the schema. The
        // drop is committed on its own and the list lives only in memory, so a run that stops
        // midway leaves a catalog without these indexes, to be made anew.
        indexes = bulkIndexes(c);
        for (const NamedIndex& index : indexes)
            c.exec(QStringLiteral("DROP INDEX %1").arg(index.name));
    });
    std::optional<FolderMaker> folderMaker;
    // Asking for thumbnails implies the item folders, since each link needs a folder to go into.
    if (options.itemFolders || options.thumbnails)
        folderMaker.emplace(db.assetsPath(), options.thumbnails ? thumbnailPool(root) : std::vector<QByteArray>());
    // 120,000 items make three transactions: 0 to 49,999, 50,000 to 99,999 and 100,000 to 119,999.
    for (int first = 0; first < options.itemCount; first += batchSize) {
        const int last = std::min(options.itemCount, first + batchSize);
        std::vector<QByteArray> batchIds;
        db.dbQueue().write([&](sql::Connection& c) {
            sql::Statement member = c.prepare(
                QStringLiteral("INSERT OR IGNORE INTO collectionItem (collectionId, assetId) VALUES (?, ?)"));
            sql::Statement tagging =
                c.prepare(QStringLiteral("INSERT INTO assetTag (assetId, tagId) VALUES (?, ?)"));
            for (int i = first; i < last; ++i) {
                Asset a;
                a.id = makeId(random);
                const KindShare& kind = kindShares[kindDraw(random)];
                a.kind = QLatin1String(kind.kind);
                a.ext = QLatin1String(kind.ext);
                a.format = QLatin1String(kind.format);
                a.name = makeName(random, i);
                a.createdAt = start.addMSecs(qint64(random() % quint64(span)));
                // Imported at most about 35 days (3,000,000,000 ms) after it was made, and never
                // before.
                a.importedAt = a.createdAt.addMSecs(qint64(random() % 3'000'000'000ull));
                a.byteSize = 2000 + qint64(random() % 40'000'000);
                a.rating = random() % 10 < 6 ? 0 : between(random, 1, 5);
                const bool visual = a.kind == QLatin1String("image") || a.kind == QLatin1String("video") ||
                                    a.kind == QLatin1String("svg") || a.kind == QLatin1String("pdf");
                if (visual) {
                    a.width = between(random, 64, 8000);
                    a.height = between(random, 64, 8000);
                    a.colors = makePalette(random);
                }
                if (a.kind == QLatin1String("video") || a.kind == QLatin1String("audio"))
                    a.duration = double(between(random, 1, 3600)) + 0.5;
                if (a.ext == QLatin1String("gif")) a.animated = random() % 2;
                a.contentHash = hex(random, 64);
                if (visual) a.pHash = hex(random, 16);
                // Generated images are 30 % of all items (they are drawn among the images, which are ~76 %).
                const bool generated = a.kind == QLatin1String("image") && random() % 1000 < 395;
                if (generated) {
                    a.prompt = makePrompt(random);
                    if (random() % 3 == 0) {
                        // One draw per statement: the order of operands is not fixed, the library must be.
                        const QString first = pick(random, negativePhrases) + QStringLiteral(", ");
                        a.negPrompt = first + pick(random, negativePhrases);
                    }
                    if (random() % 10 < 9) a.genModel = models[modelDraw(random)];
                    if (random() % 10 < 8) a.genTool = pick(random, tools);
                    // Every value is written as a JSON string, the numbers too.
                    a.genParams =
                        QStringLiteral("{\"steps\":\"%1\",\"cfg\":\"%2\",\"seed\":\"%3\",\"sampler\":\"%4\"}")
                            .arg(between(random, 8, 60))
                            .arg(between(random, 2, 12))
                            .arg(random() % 4294967296ull)
                            .arg(pick(random, samplers));
                    // Variations: about 40 % derive from a recent generated item, which makes chains.
                    if (!recentGenerated.empty() && random() % 10 < 4)
                        a.parentId = recentGenerated[random() % recentGenerated.size()];
                    // Added after the parent was drawn, so an item cannot be its own parent, and a
                    // parent is always a row inserted earlier. Only the last 50 ids are kept,
                    // across batches too, which lets chains grow: a variation can itself become a
                    // parent.
                    recentGenerated.push_back(a.id);
                    if (recentGenerated.size() > 50) recentGenerated.erase(recentGenerated.begin());
                } else if (a.ext == QLatin1String("jpg") || a.ext == QLatin1String("heic") ||
                           a.ext == QLatin1String("dng")) {
                    // Only photos that were not drawn as generated get this. ISO is 100 doubled up
                    // to six times (100 to 6400), and the aperture is drawn in tenths, 14 to 160,
                    // for f/1.4 to f/16.
                    a.exif = QStringLiteral(
                                 "{\"Camera\":\"%1\",\"Lens\":\"%2\",\"ISO\":\"%3\",\"Aperture\":\"f/%4\","
                                 "\"Shutter\":\"1/%5\",\"Focal length\":\"%6 mm\"}")
                                 .arg(pick(random, cameras))
                                 .arg(pick(random, lenses))
                                 .arg(100 << between(random, 0, 6))
                                 .arg(between(random, 14, 160) / 10.0)
                                 .arg(between(random, 30, 4000))
                                 .arg(between(random, 12, 200));
                }
                if (random() % 20 == 0) a.notes = makePrompt(random).left(between(random, 10, 200));
                if (random() % 15 == 0)
                    a.sourceURL = QStringLiteral("https://example.org/images/%1").arg(random() % 1000000);
                if (random() % 100 < 6) {
                    a.storage = QStringLiteral("referenced");
                    a.fileID = QString::number(random() % 100000000);
                }
                // A referenced item always gets a path; of the others, a quarter do. The year runs
                // from 2019 to 2024 with `i`, so some paths lie under the two folders that
                // `diskFolders` registers below.
                if (a.storage == QLatin1String("referenced") || random() % 4 == 0)
                    a.sourcePath = QStringLiteral("/home/user/Pictures/%1/%2.%3")
                                       .arg(2019 + i % 6)
                                       .arg(a.id.left(8), a.ext);
                a.missing = random() % 100 < 2;
                // In seconds, unlike the millisecond dates above.
                a.mtime = double(a.createdAt.toSecsSinceEpoch());
                a.insert(c);

                const int memberships = between(random, 0, 3);
                for (int m = 0; m < memberships; ++m) {
                    const int f = folderRank[size_t(folderDraw(random))];
                    member.bindAll({folders[size_t(f)].id, a.id});
                    member.step();
                    // The same collection can be drawn twice for one item; the second insert is
                    // then ignored and changes 0 rows, so it is not counted. This must be read
                    // before the connection's next write.
                    if (sqlite3_changes(c.handle()) > 0) {
                        ++folderMembers[size_t(f)];
                        ++made.memberships;
                    }
                    // SQLite refuses new values on a statement that has been stepped and not
                    // reset.
                    member.reset();
                }
                const int tagsHere = between(random, 0, 5);
                QSet<int> chosen;
                for (int t = 0; t < tagsHere; ++t) {
                    const int tag = tagRank[size_t(tagDraw(random))];
                    // Repeats are skipped here because the tag insert is a plain INSERT, without
                    // OR IGNORE. An item can therefore end up with fewer tags than `tagsHere`.
                    if (chosen.contains(tag)) continue;
                    chosen.insert(tag);
                    tagging.bindAll({a.id, tags[size_t(tag)].id});
                    tagging.step();
                    tagging.reset();
                    ++tagMembers[size_t(tag)];
                    ++made.taggings;
                }
                if (folderMaker) batchIds.push_back(QFile::encodeName(a.id));
            }
        });
        // Handed over once the batch's rows are written; the threads then work while the next
        // batch is generated. `start` blocks if they are still busy with the previous one.
        if (folderMaker) folderMaker->start(std::move(batchIds));
    }
    // Nothing calls `start` after the last batch, so its failure would not be reported before the
    // indexes are made if this did not wait.
    if (folderMaker) folderMaker->wait();
    db.dbQueue().write([&](sql::Connection& c) {
        for (const NamedIndex& index : indexes)
            c.exec(index.sql);
        // The collection an item was imported into stays on its row, as imports record it; one item in
        // a thousand that is in no collection keeps a link to one that no longer holds it (the copy
        // repair's work). After the indexes: each row looks its collections up through the one on the
        // item.
        c.exec(QStringLiteral("UPDATE asset SET folderId = (SELECT collectionId FROM collectionItem "
                              "WHERE assetId = asset.id ORDER BY collectionId LIMIT 1)"));
        c.execute(QStringLiteral("UPDATE asset SET folderId = ? WHERE folderId IS NULL AND rowid % 1000 = 0"),
                  {folders.front().id});
        if (options.diskFolders) {
            const QDateTime since = QDateTime::fromSecsSinceEpoch(1700000000, Qt::UTC);
            c.execute(QStringLiteral("INSERT INTO watchFolder (id, path, createdAt) VALUES (?, ?, ?)"),
                      {QStringLiteral("5f0e6a2c-0000-4000-8000-000000002019"),
                       QStringLiteral("/home/user/Pictures/2019"), since});
            c.execute(QStringLiteral("INSERT INTO liveFolder (id, path, createdAt) VALUES (?, ?, ?)"),
                      {QStringLiteral("5f0e6a2c-0000-4000-8000-000000002020"),
                       QStringLiteral("/home/user/Pictures/2020"), since});
        }
    });
    // Again outside a transaction, for the same reason as when the settings were changed.
    db.dbQueue().withConnection([&](sql::Connection& c) {
        c.exec(QStringLiteral("PRAGMA synchronous = %1").arg(synchronous));
        c.exec(QStringLiteral("PRAGMA cache_size = %1").arg(cacheSize));
    });

    // The benchmark targets: the busiest tag, and a tag and a collection nearest 5 % of the items.
    const int target = std::max(1, options.itemCount / 20);
    auto nearest = [&](const std::vector<int>& counts) {
        size_t best = 0;
        // The strict comparison keeps the first of equals: with a target of 5,000 and counts of
        // 3,000, 5,600 and 4,400, the last two are both 600 away and index 1 wins.
        for (size_t i = 1; i < counts.size(); ++i)
            if (std::abs(counts[i] - target) < std::abs(counts[best] - target)) best = i;
        return best;
    };
    const size_t busiest =
        size_t(std::max_element(tagMembers.begin(), tagMembers.end()) - tagMembers.begin());
    made.busiestTagId = tags[busiest].id;
    made.busiestTagItems = tagMembers[busiest];
    const size_t midTag = nearest(tagMembers);
    made.midTagId = tags[midTag].id;
    made.midTagItems = tagMembers[midTag];
    const size_t midFolder = nearest(folderMembers);
    made.midCollectionId = folders[midFolder].id;
    made.midCollectionItems = folderMembers[midFolder];
    // Counts direct members only, not those of nested collections; one that drew no member has 0
    // and can win.
    const size_t small =
        size_t(std::min_element(folderMembers.begin(), folderMembers.end()) - folderMembers.begin());
    made.smallCollectionId = folders[small].id;
    made.smallCollectionItems = folderMembers[small];
    session->end();
    return made;
}

std::optional<RealisticLibrary> existingLibrary(int items, bool thumbnails) {
    // The item count is part of the variable's name, for example OSTREL_BENCH_LIBRARY_100000, so
    // libraries of several sizes can be set side by side.
    const QString root = qEnvironmentVariable(qPrintable(QStringLiteral("OSTREL_BENCH_LIBRARY_%1").arg(items)));
    if (root.isEmpty() || !QFile::exists(root + QStringLiteral("/library.sqlite"))) return std::nullopt;
    // The picture folder is the sign that the library was made with thumbnails.
    if (thumbnails && !QFile::exists(root + QStringLiteral("/bench-thumbnails"))) return std::nullopt;
    RealisticLibrary made;
    made.root = root;
    // Taken from the argument and not counted, so the variable has to point to a library of that
    // size.
    made.itemCount = items;
    // The targets the cases edit or switch to, read back as the making chose them: the busiest tag, and
    // a tag and a collection nearest 5 % of the items, the collection with the fewest direct members.
    sql::Connection c(root + QStringLiteral("/library.sqlite"), sql::OpenMode::ReadOnly);
    made.collectionCount = int(c.scalarInt(QStringLiteral("SELECT COUNT(*) FROM folder")).value_or(0));
    made.tagCount = int(c.scalarInt(QStringLiteral("SELECT COUNT(*) FROM tag")).value_or(0));
    made.memberships = int(c.scalarInt(QStringLiteral("SELECT COUNT(*) FROM collectionItem")).value_or(0));
    made.taggings = int(c.scalarInt(QStringLiteral("SELECT COUNT(*) FROM assetTag")).value_or(0));
    // Must stay the same formula as in `makeRealisticLibrary`, or a reused library would get other
    // targets than a new one.
    const int target = std::max(1, items / 20);
    // Both queries carry the target as a column `t`, so the single value can be bound whichever
    // order is asked for, even one that does not use it. When there are no rows, `id` and `count`
    // keep the values they had.
    const auto pick = [&](const QString& counts, const QString& order, QString& id, int& count) {
        sql::Statement s = c.prepare(counts + QStringLiteral(" ORDER BY ") + order + QStringLiteral(" LIMIT 1"));
        s.bindAll({target});
        if (!s.step()) return;
        id = s.text(0);
        count = int(s.int64(1));
    };
    const QString perTag = QStringLiteral("SELECT tagId, COUNT(*) AS n, ? AS t FROM assetTag GROUP BY tagId");
    const QString perCollection =
        QStringLiteral("SELECT collectionId, COUNT(*) AS n, ? AS t FROM collectionItem GROUP BY collectionId");
    pick(perTag, QStringLiteral("n DESC"), made.busiestTagId, made.busiestTagItems);
    pick(perTag, QStringLiteral("abs(n - t)"), made.midTagId, made.midTagItems);
    pick(perCollection, QStringLiteral("abs(n - t)"), made.midCollectionId, made.midCollectionItems);
    pick(perCollection, QStringLiteral("n"), made.smallCollectionId, made.smallCollectionItems);
    return made;
}

} // namespace ostrel::bench
