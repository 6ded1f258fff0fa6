/*
 * Defines the catalog's SQLite schema as a list of named steps, each a function that works on the
 * connection it is given. The steps are registered in the order they must run, because later ones
 * alter tables and indexes that earlier ones made: v25, for example, replaces an index from v6.
 * Most steps change only the schema, while v7, v20 and v25 also fill or rewrite stored rows. The
 * finished list is built once and shared by its callers.
 */
#include "catalog/CatalogSchema.h"

#include <QStringDecoder>

#include <cstdlib>
#include <memory>
#include <sys/stat.h>

namespace ostrel {

namespace {

// Runs one statement per column, as SQLite's ALTER TABLE adds a single column at a time. A NOT
// NULL definition must carry a non-null default, which existing rows then take. Adding a column
// that is already there is an error, so a step using this cannot run twice on the same catalog.
void addColumns(sql::Connection& db, const char* table, std::initializer_list<const char*> definitions) {
    for (const char* definition : definitions)
        db.exec(QStringLiteral("ALTER TABLE %1 ADD COLUMN %2").arg(QLatin1String(table), QLatin1String(definition)));
}

// Does nothing when an index of that name exists, even one on other columns, so changing what an
// index covers takes a drop first, as v25 does. The names are pasted into the SQL because
// identifiers cannot be bound as parameters.
void index(sql::Connection& db, const char* name, const char* table, const char* column) {
    db.exec(QStringLiteral("CREATE INDEX IF NOT EXISTS %1 ON %2(%3)")
                .arg(QLatin1String(name), QLatin1String(table), QLatin1String(column)));
}

// Resolves a stored source path to its canonical form. Nothing when the file is gone, resolution fails,
// or the resolved bytes are not UTF-8 (Linux names need not be; a repaired text would name no file).
std::optional<QString> canonicalSourcePath(const QString& path) {
    const QByteArray bytes = path.toUtf8();
    struct stat info;
    if (::stat(bytes.constData(), &info) != 0) return std::nullopt;
    // Given a null buffer, realpath allocates the result with malloc, so it has to be released
    // with free and not delete.
    std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(bytes.constData(), nullptr), &std::free);
    if (!resolved) return std::nullopt;
    // Stateless makes a sequence cut off at the end of the name count as an error; otherwise the
    // decoder would hold it back for a next call and hasError would miss it.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder(QByteArrayView(resolved.get()));
    if (decoder.hasError()) return std::nullopt;
    return text;
}

// Rewrites stored source paths to their canonical form, for example from a path through a symbolic
// link to the path of its target. All rows are read before the first update, and the inner scope
// closes the SELECT, so no scan of the table is open while its rows and the index on sourcePath
// change. That column is not unique, so two items may end up with the same path.
void canonicalizeSourcePaths(sql::Connection& db) {
    std::vector<std::pair<QString, QString>> rows;
    {
        sql::Statement select = db.prepare(QStringLiteral("SELECT id, sourcePath FROM asset WHERE sourcePath <> ''"));
        while (select.step()) rows.emplace_back(select.text(0), select.text(1));
    }
    for (const auto& [id, sourcePath] : rows) {
        const auto resolved = canonicalSourcePath(sourcePath);
        // A path that cannot be resolved stays as stored, so an item whose file is absent at this
        // moment keeps its old text. A path that is already canonical costs no write.
        if (resolved && *resolved != sourcePath)
            db.execute(QStringLiteral("UPDATE asset SET sourcePath = ? WHERE id = ?"), {*resolved, id});
    }
}

// An older catalog skips the steps it has recorded, so an edit to the body of an existing step
// reaches only catalogs that have not run it yet. A schema change therefore goes into a new step
// at the end, and existing names stay as they are.
Migrator buildMigrator() {
    Migrator m;
    m.registerMigration(QStringLiteral("v1"), [](sql::Connection& db) {
        // No table in this schema declares a foreign key. SQLite will not remove or refuse
        // dependent rows when a folder, item or tag is deleted; the code that deletes has to see
        // to them. A folder without a parent has a NULL parentId.
        db.exec(QStringLiteral("CREATE TABLE folder (id TEXT PRIMARY KEY, name TEXT NOT NULL, parentId TEXT, "
                               "sortOrder INTEGER NOT NULL DEFAULT 0, createdAt DATETIME NOT NULL)"));
        db.exec(QStringLiteral(
            "CREATE TABLE asset (id TEXT PRIMARY KEY, name TEXT NOT NULL, ext TEXT NOT NULL, format TEXT NOT NULL, "
            "width INTEGER NOT NULL DEFAULT 0, height INTEGER NOT NULL DEFAULT 0, "
            "byteSize INTEGER NOT NULL DEFAULT 0, rating INTEGER NOT NULL DEFAULT 0, "
            "notes TEXT NOT NULL DEFAULT '', colors TEXT NOT NULL DEFAULT '', folderId TEXT, "
            "createdAt DATETIME NOT NULL, importedAt DATETIME NOT NULL)"));
        // SQLite compares text by its bytes unless told otherwise, so "Red" and "red" are two
        // different tags to this constraint.
        db.exec(QStringLiteral("CREATE TABLE tag (id TEXT PRIMARY KEY, name TEXT NOT NULL UNIQUE)"));
        db.exec(QStringLiteral("CREATE TABLE assetTag (assetId TEXT NOT NULL, tagId TEXT NOT NULL, "
                               "PRIMARY KEY (assetId, tagId))"));
    });
    m.registerMigration(QStringLiteral("v2"), [](sql::Connection& db) {
        addColumns(db, "asset",
                   {"exif TEXT NOT NULL DEFAULT ''", "sourceURL TEXT NOT NULL DEFAULT ''",
                    "contentHash TEXT NOT NULL DEFAULT ''", "pHash TEXT NOT NULL DEFAULT ''"});
        db.exec(QStringLiteral("CREATE TABLE smartFolder (id TEXT PRIMARY KEY, name TEXT NOT NULL, "
                               "rule TEXT NOT NULL, createdAt DATETIME NOT NULL)"));
    });
    m.registerMigration(QStringLiteral("v3"), [](sql::Connection& db) {
        addColumns(db, "asset", {"kind TEXT NOT NULL DEFAULT 'image'", "duration DOUBLE NOT NULL DEFAULT 0"});
    });
    m.registerMigration(QStringLiteral("v4"), [](sql::Connection& db) {
        addColumns(db, "asset", {"sourcePath TEXT NOT NULL DEFAULT ''"});
        db.exec(QStringLiteral("CREATE TABLE watchFolder (id TEXT PRIMARY KEY, path TEXT NOT NULL UNIQUE, "
                               "createdAt DATETIME NOT NULL)"));
    });
    m.registerMigration(QStringLiteral("v5"), [](sql::Connection& db) {
        addColumns(db, "asset", {"animated BOOLEAN NOT NULL DEFAULT 0"});
    });
    m.registerMigration(QStringLiteral("v6-indexes"), [](sql::Connection& db) {
        index(db, "idx_asset_folderId", "asset", "folderId");
        index(db, "idx_asset_importedAt", "asset", "importedAt");
        index(db, "idx_asset_contentHash", "asset", "contentHash");
        index(db, "idx_asset_pHash", "asset", "pHash");
        index(db, "idx_asset_sourcePath", "asset", "sourcePath");
        // The primary key of assetTag starts with assetId and does not help a search by tag alone,
        // which needs this index.
        index(db, "idx_assetTag_tagId", "assetTag", "tagId");
        index(db, "idx_assetTag_assetId", "assetTag", "assetId");
    });
    m.registerMigration(QStringLiteral("v7-collections-canvas"), [](sql::Connection& db) {
        // Membership moves to its own table, so one item can be in several collections, though
        // only once in each.
        db.exec(QStringLiteral("CREATE TABLE collectionItem (collectionId TEXT NOT NULL, assetId TEXT NOT NULL, "
                               "PRIMARY KEY (collectionId, assetId))"));
        // The defaults repeat those of the CanvasItem struct: a card of 160 by 160 at the origin.
        db.exec(QStringLiteral(
            "CREATE TABLE canvasItem (collectionId TEXT NOT NULL, assetId TEXT NOT NULL, "
            "x DOUBLE NOT NULL DEFAULT 0, y DOUBLE NOT NULL DEFAULT 0, w DOUBLE NOT NULL DEFAULT 160, "
            "h DOUBLE NOT NULL DEFAULT 160, z INTEGER NOT NULL DEFAULT 0, PRIMARY KEY (collectionId, assetId))"));
        // Carries the old single folder over as a membership: item "a1" with folderId "f1" becomes
        // the row ("f1", "a1"). Items whose folderId is NULL or empty get none, and folderId
        // itself is left in place.
        db.exec(QStringLiteral("INSERT OR IGNORE INTO collectionItem (collectionId, assetId) SELECT folderId, id "
                               "FROM asset WHERE folderId IS NOT NULL AND folderId <> ''"));
        index(db, "idx_collectionItem_collectionId", "collectionItem", "collectionId");
        index(db, "idx_collectionItem_assetId", "collectionItem", "assetId");
        index(db, "idx_canvasItem_collectionId", "canvasItem", "collectionId");
    });
    m.registerMigration(QStringLiteral("v8-canvas-elements"), [](sql::Connection& db) {
        // The kind column has no CHECK constraint, so a row with a kind this program does not know
        // can still be stored. The default size of 200 by 120 matches the CanvasElement struct.
        db.exec(QStringLiteral(
            "CREATE TABLE canvasElement (id TEXT PRIMARY KEY, collectionId TEXT NOT NULL, kind TEXT NOT NULL, "
            "x DOUBLE NOT NULL DEFAULT 0, y DOUBLE NOT NULL DEFAULT 0, w DOUBLE NOT NULL DEFAULT 200, "
            "h DOUBLE NOT NULL DEFAULT 120, z INTEGER NOT NULL DEFAULT 0, text TEXT NOT NULL DEFAULT '', "
            "color TEXT NOT NULL DEFAULT '', extra TEXT NOT NULL DEFAULT '')"));
        index(db, "idx_canvasElement_collectionId", "canvasElement", "collectionId");
    });
    m.registerMigration(QStringLiteral("v9-watch-sync"), [](sql::Connection& db) {
        addColumns(db, "asset", {"mtime DOUBLE NOT NULL DEFAULT 0", "missing BOOLEAN NOT NULL DEFAULT 0"});
    });
    m.registerMigration(QStringLiteral("v10-watch-mirror"), [](sql::Connection& db) {
        addColumns(db, "watchFolder", {"mirror BOOLEAN NOT NULL DEFAULT 0"});
    });
    m.registerMigration(QStringLiteral("v11-inbox"), [](sql::Connection& db) {
        db.exec(QStringLiteral("CREATE TABLE inboxFolder (id TEXT PRIMARY KEY, path TEXT NOT NULL UNIQUE, "
                               "createdAt DATETIME NOT NULL)"));
    });
    m.registerMigration(QStringLiteral("v12-hotfolder-config"), [](sql::Connection& db) {
        // The default is an empty JSON object and not empty text, so rows from before this step
        // also hold valid JSON.
        addColumns(db, "inboxFolder", {"config TEXT NOT NULL DEFAULT '{}'"});
    });
    m.registerMigration(QStringLiteral("v13-live-folders"), [](sql::Connection& db) {
        // Items already in the catalog are marked 'copied' by the default.
        addColumns(db, "asset", {"storage TEXT NOT NULL DEFAULT 'copied'", "fileID TEXT NOT NULL DEFAULT ''"});
        db.exec(QStringLiteral("CREATE TABLE liveFolder (id TEXT PRIMARY KEY, path TEXT NOT NULL UNIQUE, "
                               "createdAt DATETIME NOT NULL)"));
        index(db, "idx_asset_fileID", "asset", "fileID");
    });
    m.registerMigration(QStringLiteral("v14-prompt"), [](sql::Connection& db) {
        addColumns(db, "asset", {"prompt TEXT NOT NULL DEFAULT ''"});
    });
    m.registerMigration(QStringLiteral("v15-gen-params"), [](sql::Connection& db) {
        addColumns(db, "asset", {"genModel TEXT NOT NULL DEFAULT ''", "genParams TEXT NOT NULL DEFAULT ''"});
        index(db, "idx_asset_genModel", "asset", "genModel");
    });
    m.registerMigration(QStringLiteral("v16-neg-tool"), [](sql::Connection& db) {
        addColumns(db, "asset", {"negPrompt TEXT NOT NULL DEFAULT ''", "genTool TEXT NOT NULL DEFAULT ''"});
        index(db, "idx_asset_genTool", "asset", "genTool");
    });
    m.registerMigration(QStringLiteral("v17-lineage"), [](sql::Connection& db) {
        addColumns(db, "asset", {"parentId TEXT NOT NULL DEFAULT ''"});
        index(db, "idx_asset_parentId", "asset", "parentId");
    });
    m.registerMigration(QStringLiteral("v18-folder-color"), [](sql::Connection& db) {
        addColumns(db, "folder", {"color TEXT NOT NULL DEFAULT ''"});
    });
    m.registerMigration(QStringLiteral("v19-feature-print"), [](sql::Connection& db) {
        db.exec(QStringLiteral("CREATE TABLE featurePrint (assetId TEXT PRIMARY KEY, data BLOB NOT NULL)"));
    });
    // Changes rows only, not the schema, and its result depends on which files can be reached
    // while it runs.
    m.registerMigration(QStringLiteral("v20-canonical-sourcepaths"), canonicalizeSourcePaths);
    m.registerMigration(QStringLiteral("v21-source-memory"), [](sql::Connection& db) {
        db.exec(QStringLiteral("CREATE TABLE dismissedSource (path TEXT PRIMARY KEY, folderPath TEXT NOT NULL, "
                               "size INTEGER NOT NULL DEFAULT 0, mtime DOUBLE NOT NULL DEFAULT 0)"));
        index(db, "idx_dismissedSource_folderPath", "dismissedSource", "folderPath");
        db.exec(QStringLiteral("CREATE TABLE convertedOriginal (path TEXT PRIMARY KEY, assetId TEXT NOT NULL, "
                               "size INTEGER NOT NULL DEFAULT 0, mtime DOUBLE NOT NULL DEFAULT 0)"));
        db.exec(QStringLiteral("CREATE TABLE relinkedSource (assetId TEXT PRIMARY KEY, path TEXT NOT NULL)"));
        db.exec(QStringLiteral("CREATE TABLE mirrorHold (assetId TEXT PRIMARY KEY)"));
    });
    m.registerMigration(QStringLiteral("v22-hotfolder-counter"), [](sql::Connection& db) {
        // A folder's first sequence number is 1 unless the insert gives another.
        db.exec(QStringLiteral(
            "CREATE TABLE hotFolderCounter (inboxId TEXT PRIMARY KEY, nextSeq INTEGER NOT NULL DEFAULT 1)"));
    });
    m.registerMigration(QStringLiteral("v23-source-volume"), [](sql::Connection& db) {
        addColumns(db, "watchFolder", {"volumeID TEXT NOT NULL DEFAULT ''"});
        addColumns(db, "liveFolder", {"volumeID TEXT NOT NULL DEFAULT ''"});
    });
    m.registerMigration(QStringLiteral("v24-watch-provenance"), [](sql::Connection& db) {
        // Nullable, unlike the other columns added to asset: existing items get NULL, which stays
        // distinct from any id.
        addColumns(db, "asset", {"watchFolderId TEXT"});
    });
    m.registerMigration(QStringLiteral("v25-import-order"), [](sql::Connection& db) {
        // The update below numbers the items of each import date from 0 by rowid. Three items with
        // the same importedAt and rowids 4, 9 and 12 get 0, 1 and 2. Rank 0 is already the
        // column's default, so those rows are not written.
        addColumns(db, "asset", {"importOrder INTEGER NOT NULL DEFAULT 0"});
        // Items stamped in the same millisecond keep the order they were read in until now (the later
        // row first, as the index on the import date gives them): each gets its rank among them.
        db.exec(QStringLiteral(
            "UPDATE asset SET importOrder = ranked.n FROM (SELECT rowid AS r, row_number() OVER "
            "(PARTITION BY importedAt ORDER BY rowid) - 1 AS n FROM asset) AS ranked "
            "WHERE asset.rowid = ranked.r AND ranked.n > 0"));
        // The new index takes over the name of the one from v6, so the old one has to go before
        // the CREATE below, which would otherwise fail.
        db.exec(QStringLiteral("DROP INDEX IF EXISTS idx_asset_importedAt"));
        // With importOrder as second key, the index alone gives a full order by date and rank;
        // read backwards, it puts the highest rank of a date first.
        db.exec(QStringLiteral("CREATE INDEX idx_asset_importedAt ON asset(importedAt, importOrder)"));
    });
    return m;
}

} // namespace

const Migrator& catalogMigrator() {
    // A function-local static is initialised once even when several threads make the first call,
    // and callers may keep the reference until the program exits.
    static const Migrator migrator = buildMigrator();
    return migrator;
}

} // namespace ostrel
