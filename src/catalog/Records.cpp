/*
 * Turns catalog rows into records and records into rows, converts prompt snippets to and from
 * JSON, and hashes records. One array of column names per table drives both directions: `fromRow`
 * resolves the names to result columns and picks them by array position, while `insert` builds its
 * statement from the same array and passes the values in that order. A column added to an array
 * therefore also needs its place in the matching `fromRow` and `insert`.
 */
#include "catalog/Records.h"

#include "catalog/sql/RowReader.h"
#include "platform/Uuid.h"

#include <QHashFunctions>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>

namespace ostrel {

using namespace sql::row;

namespace {

// Positions here are a contract: `c[n]` in `Asset::fromRow` is entry n, so "contentHash", the
// sixteenth name, is `c[15]`. A name put in the middle shifts the later indices. An array size
// larger than the list would leave null names at the end.
constexpr std::array<const char*, 32> assetColumns{
    "id",     "name",   "ext",      "format",     "width",      "height",  "byteSize",  "rating",
    "notes",  "colors", "folderId", "createdAt",  "importedAt", "exif",    "sourceURL", "contentHash",
    "pHash",  "kind",   "duration", "sourcePath", "animated",   "mtime",   "missing",   "storage",
    "fileID", "prompt", "genModel", "genParams",  "negPrompt",  "genTool", "parentId",  "importOrder"};
constexpr std::array<const char*, 6> folderColumns{"id", "name", "parentId", "sortOrder", "createdAt", "color"};
constexpr std::array<const char*, 2> tagColumns{"id", "name"};
constexpr std::array<const char*, 2> assetTagColumns{"assetId", "tagId"};
constexpr std::array<const char*, 4> smartFilterColumns{"id", "name", "rule", "createdAt"};

// For `tagColumns` the text begins "INSERT INTO tag (id,name) VALUES", followed by placeholders
// for N = 2 values. The three-argument `arg` substitutes in one pass, so inserted text is not
// searched for markers again.
template <size_t N>
QString insertStatement(const char* table, const std::array<const char*, N>& columns) {
    QStringList names;
    for (const char* c : columns) names << QString::fromLatin1(c);
    return QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)")
        .arg(QString::fromLatin1(table), names.join(QLatin1Char(',')), sql::placeholders(N));
}

// An absent value mixes in a fixed number instead of being skipped, so a missing text and an empty
// one normally hash differently, as they also compare unequal.
template <class Text>
size_t hashOptional(const std::optional<Text>& v, size_t seed) {
    return v ? ::qHash(*v, seed) : ::qHash(0x5eed, seed);
}

} // namespace

// Built on the first call, which C++ makes thread-safe, so records created during static
// initialization of another source file still find it ready.
const InternedText& Asset::defaultKind() {
    static const InternedText kind(QStringLiteral("image"));
    return kind;
}

const InternedText& Asset::defaultStorage() {
    static const InternedText storage(QStringLiteral("copied"));
    return storage;
}

Asset Asset::fromRow(const sql::Statement& row) {
    Asset a;
    fromRow(row, a);
    return a;
}

// The string views own nothing, so their bytes are copied into the record before the caller steps
// the statement on. An "importOrder" outside the range of the field is clamped rather than
// refused: -5 is read as 0 and 3000000000 as 2147483647.
void Asset::fromRow(const sql::Statement& row, Asset& a) {
    // Resolving by name lets "SELECT *" return the columns in any order. A negative index marks a
    // column the result lacks, which the test of `c[31]` relies on.
    const std::vector<int>& c = row.columnIndices(assetColumns);
    a.id = requireText(row, c[0], "id");
    a.name = requireText(row, c[1], "name");
    a.ext = InternedText::fromUtf8(requireTextView(row, c[2], "ext"));
    a.format = InternedText::fromUtf8(requireTextView(row, c[3], "format"));
    a.width = requireInt(row, c[4], "width");
    a.height = requireInt(row, c[5], "height");
    a.byteSize = requireInt(row, c[6], "byteSize");
    a.rating = requireInt(row, c[7], "rating");
    // The compact texts are read first and written into one block for the record, sized by them all.
    const std::string_view notes = requireTextView(row, c[8], "notes");
    const std::string_view colors = requireTextView(row, c[9], "colors");
    const std::optional<std::string_view> folder = optionalTextView(row, c[10]);
    const std::string_view exif = requireTextView(row, c[13], "exif");
    const std::string_view sourceURL = requireTextView(row, c[14], "sourceURL");
    const std::string_view pHash = requireTextView(row, c[16], "pHash");
    const std::string_view sourcePath = requireTextView(row, c[19], "sourcePath");
    const std::string_view fileID = requireTextView(row, c[24], "fileID");
    const std::string_view prompt = requireTextView(row, c[25], "prompt");
    const std::string_view genParams = requireTextView(row, c[27], "genParams");
    const std::string_view negPrompt = requireTextView(row, c[28], "negPrompt");
    const std::string_view parentId = requireTextView(row, c[30], "parentId");
    // The sum must cover exactly the texts passed to `texts.text` below, since the block is sized
    // from it once. A new compact text goes into this list as well as into the writes; an absent
    // folder counts as an empty text.
    size_t room = 0;
    for (const std::string_view text : {notes, colors, folder.value_or(std::string_view()), exif, sourceURL, pHash,
                                        sourcePath, fileID, prompt, genParams, negPrompt, parentId})
        room += TextArena::room(text.size());
    TextArena::Writer texts(a.texts, room);
    a.notes = texts.text(notes);
    a.colors = texts.text(colors);
    // Nothing is assigned for NULL, so a reused record would keep its previous folder. This is one
    // reason the target must be new.
    if (folder) a.folderId = texts.text(*folder);
    a.createdAt = requireDate(row, c[11], "createdAt");
    a.importedAt = requireDate(row, c[12], "importedAt");
    a.exif = texts.text(exif);
    a.sourceURL = texts.text(sourceURL);
    a.contentHash = ContentHash::fromUtf8(requireTextView(row, c[15], "contentHash"));
    a.pHash = texts.text(pHash);
    a.kind = InternedText::fromUtf8(requireTextView(row, c[17], "kind"));
    a.duration = requireDouble(row, c[18], "duration");
    a.sourcePath = texts.text(sourcePath);
    a.animated = requireBool(row, c[20], "animated");
    a.mtime = requireDouble(row, c[21], "mtime");
    a.missing = requireBool(row, c[22], "missing");
    a.storage = InternedText::fromUtf8(requireTextView(row, c[23], "storage"));
    a.fileID = texts.text(fileID);
    a.prompt = texts.text(prompt);
    a.genModel = InternedText::fromUtf8(requireTextView(row, c[26], "genModel"));
    a.genParams = texts.text(genParams);
    a.negPrompt = texts.text(negPrompt);
    a.genTool = InternedText::fromUtf8(requireTextView(row, c[29], "genTool"));
    a.parentId = texts.text(parentId);
    // Rows read with the columns of a catalog from before the column are in no particular order.
    if (c[31] >= 0)
        a.importOrder = qint32(std::clamp<qint64>(requireInt(row, c[31], "importOrder"), 0, INT32_MAX));
}

// The statement text is built once and shared by later calls. An absent folder is bound as
// `std::nullopt`, so it is stored as NULL and reads back as absent, not as an empty id. The
// `texts` block is only storage and has no column.
void Asset::insert(sql::Connection& db) const {
    static const QString statement = insertStatement("asset", assetColumns);
    // In column order; the compact fields write their stored text.
    // clang-format off
    db.execute(statement,
               {id, name, ext.text(), format.text(), width, height, byteSize, rating, notes.text(), colors.text(),
                folderId ? std::optional<QString>(folderId->text()) : std::nullopt, createdAt, importedAt,
                exif.text(), sourceURL.text(), contentHash.hex(), pHash.text(), kind.text(), duration,
                sourcePath.text(), animated, mtime, missing, storage.text(), fileID.text(), prompt.text(),
                genModel.text(), genParams.text(), negPrompt.text(), genTool.text(), parentId.text(),
                qint64(importOrder)});
    // clang-format on
}

// `parentId` is the one column read as optional, so a folder without a parent loads while the
// other columns are required.
Folder Folder::fromRow(const sql::Statement& row) {
    const std::vector<int>& c = row.columnIndices(folderColumns);
    Folder f;
    f.id = requireText(row, c[0], "id");
    f.name = requireText(row, c[1], "name");
    f.parentId = optionalText(row, c[2]);
    f.sortOrder = requireInt(row, c[3], "sortOrder");
    f.createdAt = requireDate(row, c[4], "createdAt");
    f.color = requireText(row, c[5], "color");
    return f;
}

void Folder::insert(sql::Connection& db) const {
    static const QString statement = insertStatement("folder", folderColumns);
    db.execute(statement, {id, name, parentId, sortOrder, createdAt, color});
}

Tag Tag::fromRow(const sql::Statement& row) {
    const std::vector<int>& c = row.columnIndices(tagColumns);
    return {requireText(row, c[0], "id"), requireText(row, c[1], "name")};
}

void Tag::insert(sql::Connection& db) const {
    static const QString statement = insertStatement("tag", tagColumns);
    db.execute(statement, {id, name});
}

// Both members are texts, so swapping the two values here or in `insert` would compile and
// silently exchange item and tag.
AssetTag AssetTag::fromRow(const sql::Statement& row) {
    const std::vector<int>& c = row.columnIndices(assetTagColumns);
    return {requireText(row, c[0], "assetId"), requireText(row, c[1], "tagId")};
}

void AssetTag::insert(sql::Connection& db) const {
    static const QString statement = insertStatement("assetTag", assetTagColumns);
    db.execute(statement, {assetId, tagId});
}

// The rule is taken as plain text and not parsed, so malformed JSON in it does not stop the row
// from loading.
SmartFilter SmartFilter::fromRow(const sql::Statement& row) {
    const std::vector<int>& c = row.columnIndices(smartFilterColumns);
    return {requireText(row, c[0], "id"), requireText(row, c[1], "name"), requireText(row, c[2], "rule"),
            requireDate(row, c[3], "createdAt")};
}

void SmartFilter::insert(sql::Connection& db) const {
    static const QString statement = insertStatement("smartFolder", smartFilterColumns);
    db.execute(statement, {id, name, rule, createdAt});
}

// Seconds between 1970-01-01 and 2001-01-01, the reference date of snippet times.
static constexpr double referenceDateOffset = 978307200.0;

// Whole milliseconds in UTC are what `fromJson` restores, so a snippet written to JSON and read
// back compares equal.
PromptSnippet PromptSnippet::make(const QString& text) {
    return {newUuid(), text, QDateTime::fromMSecsSinceEpoch(QDateTime::currentMSecsSinceEpoch(), Qt::UTC)};
}

// Dividing by 1000.0 keeps the milliseconds as a fraction: 978307201500 ms becomes 978307201.5 s,
// stored as 1.5. Times before 2001 become negative.
QJsonObject PromptSnippet::toJson() const {
    return {{QStringLiteral("id"), id},
            {QStringLiteral("text"), text},
            {QStringLiteral("createdAt"), createdAt.toMSecsSinceEpoch() / 1000.0 - referenceDateOffset}};
}

PromptSnippet PromptSnippet::fromJson(const QJsonObject& object) {
    const QJsonValue id = object.value(QStringLiteral("id"));
    const QJsonValue text = object.value(QStringLiteral("text"));
    const QJsonValue created = object.value(QStringLiteral("createdAt"));
    // A missing key yields an undefined value, which fails the same type tests as a wrong type.
    // Other keys in the object are ignored.
    if (!id.isString() || !text.isString() || !created.isDouble())
        throw sql::DecodingError(QStringLiteral("prompt snippet needs id, text and createdAt"));
    // Rounding matters because most decimal fractions are inexact in binary: a product just below
    // a whole millisecond would lose one if truncated. The stored 1.5 gives 978307201500 ms again.
    return {id.toString(), text.toString(),
            QDateTime::fromMSecsSinceEpoch(qint64(std::llround((created.toDouble() + referenceDateOffset) * 1000)),
                                           Qt::UTC)};
}

size_t qHash(const KeyValuePair& v, size_t seed) { return qHashMulti(seed, v.key, v.value); }

// `importOrder` is left out, so records that differ only there share a hash and are told apart by
// `==`. That is allowed; hashing something `==` ignores would not be, because equal records must
// hash equally.
size_t qHash(const Asset& a, size_t seed) {
    seed = qHashMulti(seed, a.id, a.name, a.ext, a.format, a.width, a.height, a.byteSize, a.rating, a.notes,
                      a.colors);
    // Each partial result becomes the seed of the next step, so the fields before and after the
    // optional one all reach the final hash.
    seed = hashOptional(a.folderId, seed);
    seed = qHashMulti(seed, a.createdAt, a.importedAt, a.exif, a.sourceURL, a.contentHash, a.pHash, a.kind,
                      a.duration, a.sourcePath, a.animated, a.mtime, a.missing, a.storage);
    return qHashMulti(seed, a.fileID, a.prompt, a.genModel, a.genParams, a.negPrompt, a.genTool, a.parentId);
}

size_t qHash(const Folder& f, size_t seed) {
    seed = qHashMulti(seed, f.id, f.name);
    seed = hashOptional(f.parentId, seed);
    return qHashMulti(seed, f.sortOrder, f.createdAt, f.color);
}

size_t qHash(const Tag& v, size_t seed) { return qHashMulti(seed, v.id, v.name); }
size_t qHash(const AssetTag& v, size_t seed) { return qHashMulti(seed, v.assetId, v.tagId); }
// The rule is hashed as text, in step with `==`: the same JSON with different spacing counts as a
// different filter.
size_t qHash(const SmartFilter& v, size_t seed) { return qHashMulti(seed, v.id, v.name, v.rule, v.createdAt); }
size_t qHash(const PromptSnippet& v, size_t seed) { return qHashMulti(seed, v.id, v.text, v.createdAt); }

} // namespace ostrel
