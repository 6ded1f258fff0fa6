#pragma once

#include "OrganiseFixture.h"

#include "boards/CanvasModel.h"
#include "store/StoreBoardFiles.h"
#include "store/StoreBoards.h"
#include "store/StoreDisplayControls.h"
#include "store/StoreImports.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include <functional>

namespace ostrel::test {

// A store on a temporary library with one board ("B") of `members` items, and a canvas model showing
// it in board view as the main window would.
class BoardTest : public OrganiseTest {
protected:
    std::unique_ptr<CanvasModel> model;
    const QString boardId = QStringLiteral("B0000000-0000-0000-0000-000000000001");

    void openBoard(const QStringList& members) {
        addFolder(boardId, QStringLiteral("Moodboard"));
        addItems(members);
        for (const QString& id : members)
            exec(QStringLiteral("INSERT INTO collectionItem (collectionId, assetId) VALUES (?, ?)"), {boardId, id});
        store->reloadAll();
        store->display().setViewMode(ViewMode::board);
        store->setSelection(Sel::folder(boardId));
        model = std::make_unique<CanvasModel>(*store);
        model->setCollectionId(boardId);
        model->appear();
    }

    // The board at zoom 1 in a 1000 × 800 viewport, with canvas (0, 0) at viewport (100, 100).
    void openAtZoomOne(const QStringList& members) {
        openBoard(members);
        waitFor([] { return false; }, 500); // the fits that follow the canvas's appearance have run
        store->boards().bridge().setZoom(1);
        model->setViewportSize(QSizeF(1000, 800));
        model->setScrollOrigin(QPointF(1300, 1300));
    }
    QString addElement(CanvasElementKind kind, double x, double y, double w, double h, QString extra = {}) {
        const QString id = store->boards().addElement(boardId, kind, x, y, w, h, {}, {}, extra);
        model->reload();
        return id;
    }
    QPointF at(QPointF canvas) const { return model->toViewport(canvas); }

    void TearDown() override {
        model.reset();
        OrganiseTest::TearDown();
    }

    // Runs the event loop until `done` holds or `ms` passed; the answer is `done()`.
    static bool waitFor(const std::function<bool()>& done, int ms = 10000) {
        QElapsedTimer timer;
        timer.start();
        while (!done() && timer.elapsed() < ms) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            QThread::msleep(2);
        }
        return done();
    }

    QStringList elementKinds() {
        return texts(QStringLiteral("SELECT kind FROM canvasElement WHERE collectionId = ? ORDER BY z"), {boardId});
    }
    qint64 elementCount() {
        return count(QStringLiteral("SELECT COUNT(*) FROM canvasElement WHERE collectionId = ?"), {boardId});
    }
    // Everything of the board in the catalog, in a stable text form.
    QStringList boardRows() {
        QStringList rows = texts(QStringLiteral("SELECT assetId || ' ' || x || ' ' || y || ' ' || w || ' ' || h || ' ' "
                                                "|| z FROM canvasItem WHERE collectionId = ? ORDER BY assetId"),
                                 {boardId});
        rows += texts(QStringLiteral("SELECT 'm ' || assetId FROM collectionItem WHERE collectionId = ? ORDER BY assetId"),
                      {boardId});
        rows += texts(QStringLiteral("SELECT id || ' ' || kind || ' ' || x || ' ' || y || ' ' || w || ' ' || h || ' ' || "
                                     "z || ' ' || text || ' ' || color || ' ' || extra FROM canvasElement WHERE "
                                     "collectionId = ? ORDER BY id"),
                      {boardId});
        return rows;
    }
    QByteArray boardFile() {
        QFile file(boardPath(boardId));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    void flushBoardFiles() { store->boardFiles().flushBoardSidecars(); }
};

} // namespace ostrel::test
