// The undo history of a large board: 5,000 cards and 500 elements (50 pen drawings of 5,000 points),
// 1,000 mixed steps (element moves, colour and text runs, card moves, inserts), then the memory the 60
// kept entries hold (their shared lists and strings counted once) and the time of one undo.
#include "BenchSupport.h"
#include "BoardBenchLibrary.h"
#include "store/StoreBoardFiles.h"

#include <QGuiApplication>

#include <benchmark/benchmark.h>

#include <unordered_set>

using namespace ostrel;
using namespace ostrel::bench;

namespace {

// Bytes the history holds: each shared list once, each string's characters once.
qint64 historyBytes(const CanvasModel& model) {
    // Keyed by address, not by content: entries that point at the same list or string data add its
    // bytes once, while equal data held in two separate buffers counts twice.
    std::unordered_set<const void*> lists;
    std::unordered_set<const void*> strings;
    qint64 bytes = 0;
    auto string = [&](const QString& s) {
        // insert().second is true only the first time an address is met. QString holds two bytes
        // per character, and 16 more stand in for the buffer's header, so a capacity of 10 adds 36
        // bytes.
        if (!s.isEmpty() && strings.insert(s.constData()).second) bytes += s.capacity() * 2 + 16;
    };
    for (const auto* stack : {&model.undoStack(), &model.redoStack()})
        for (const BoardHistoryEntry& entry : *stack) {
            bytes += sizeof(BoardHistoryEntry);
            // The strings of a list are walked only when the list itself is new; a list met again
            // could add nothing.
            if (lists.insert(entry.snap.items.get()).second) {
                bytes += qint64(entry.snap.items->capacity() * sizeof(BoardSnapshotItem));
                for (const auto& item : *entry.snap.items)
                    string(item.id);
            }
            if (lists.insert(entry.snap.elements.get()).second) {
                bytes += qint64(entry.snap.elements->capacity() * sizeof(CanvasElement));
                for (const CanvasElement& e : *entry.snap.elements)
                    for (const QString* s : {&e.id, &e.collectionId, &e.kind, &e.text, &e.color, &e.extra})
                        string(*s);
            }
            if (lists.insert(entry.snap.memberIDs.get()).second) {
                // An estimate: the set's own overhead is taken as 16 bytes a slot on top of the
                // QString object, whose characters are added below.
                bytes += qint64(entry.snap.memberIDs->capacity() * (sizeof(QString) + 16));
                for (const QString& id : *entry.snap.memberIDs)
                    string(id);
            }
        }
    return bytes;
}

void BM_HistoryOf1000Steps(benchmark::State& state) {
    static BoardBenchLibrary lib(5000, 500, false);
    CanvasModel model(*lib.store);
    model.setCollectionId(boardId);
    model.appear();
    model.setViewport(QSizeF(1400, 900), QPointF(700, 450), 1);
    for (int step = 0; step < 1000; ++step) {
        // The stride of 7 spreads the steps over the board, and the modulus follows the current
        // size because the Add steps grow the list. Step 5, for example, picks index 35.
        const CanvasElement& e = model.elements()[size_t(step * 7) % model.elements().size()];
        switch (step % 5) {
        case 0:
            // Pushed before the move, so that the entry holds the positions to go back to.
            model.pushUndo();
            model.moveItem({e.id, false, QRectF(e.x, e.y, e.w, e.h)}, 3, 2);
            break;
        // Steps 1, 6, 11 and so on alternate between odd and even, so this case switches colour
        // each time it runs.
        case 1: model.colorChanged(e.id, step % 2 ? QStringLiteral("C8553D") : QStringLiteral("588B8B")); break;
        case 2:
            model.selectElement(e.id);
            model.executeCommand(BoardCommands::SetText{e.id, QStringLiteral("step %1").arg(step)});
            break;
        case 3: {
            const QString card = model.order()[size_t(step) % model.order().size()];
            model.pushUndo();
            model.moveItem({card, true, QRectF(model.position(card), model.size(card))}, 5, 0);
            break;
        }
        case 4: model.executeCommand(BoardCommands::Add{CanvasElementKind::swatch}); break;
        }
    }
    lib.store->boardFiles().flushBoardSidecars();
    // Measured before the timed undos change the stacks.
    const qint64 bytes = historyBytes(model);
    for (auto _ : state) {
        model.undo();
        if (model.undoStack().empty()) state.SkipWithError("history ran out");
    }
    state.counters["kept_entries"] = double(model.undoStack().size() + model.redoStack().size());
    state.counters["history_MB"] = double(bytes) / (1024.0 * 1024.0);
}

} // namespace

// Each iteration uses up an undo step, so the count has to stay below the number of kept entries:
// 10 out of 60 leaves 50.
BENCHMARK(BM_HistoryOf1000Steps)->Unit(benchmark::kMillisecond)->Iterations(10);

int main(int argc, char** argv) {
    return ostrel::bench::run(argc, argv);
}
