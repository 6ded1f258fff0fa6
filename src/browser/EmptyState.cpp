#include "browser/EmptyState.h"

#include "store/LibraryStore.h"
#include "store/StoreImports.h"
#include "ui/Icons.h"
#include "ui/Typeface.h"

#include <QDragEnterEvent>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QMetaMethod>
#include <QMimeData>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

namespace ostrel {

bool sourceRefusesDrops(const std::optional<Sel>& source) {
    return source && (source->kind == Sel::Kind::watched || source->kind == Sel::Kind::live);
}

EmptyMessage emptyMessage(const QString& searchText, bool filterActive, const std::optional<Sel>& source,
                          bool isFirstRun, const std::optional<RebuildProgress>& rebuild) {
    using A = EmptyMessage::Actions;
    if (rebuild) {
        const QLocale locale;
        return {QStringLiteral("arrow.triangle.2.circlepath"), QStringLiteral("Updating library…"),
                rebuild->total == 0
                    ? QStringLiteral("Rebuilding the library from its files: reading the library folder.")
                    : QStringLiteral("Rebuilding the library from its files: %1 of %2 item folders read.")
                          .arg(locale.toString(rebuild->done), locale.toString(rebuild->total)),
                A::none, false};
    }
    if (!searchText.isEmpty())
        return {QStringLiteral("magnifyingglass"), QStringLiteral("No matches"),
                QStringLiteral("Nothing matches “") + searchText + QStringLiteral("”."), A::clearFilters,
                isFirstRun};
    if (filterActive)
        return {QStringLiteral("line.3.horizontal.decrease.circle"), QStringLiteral("No matches"),
                QStringLiteral("No items match the current filters."), A::clearFilters, isFirstRun};
    const Sel::Kind kind = source ? source->kind : Sel::Kind::all;
    const bool anySource = source.has_value();
    if (anySource) {
        switch (kind) {
        case Sel::Kind::folder:
            return {QStringLiteral("tray.and.arrow.down"), QStringLiteral("This collection is empty"),
                    QStringLiteral(
                        "Drag items in from other collections, or drop files from your file manager to "
                        "import them here."),
                    A::none, isFirstRun};
        case Sel::Kind::tag:
            return {QStringLiteral("tag"), QStringLiteral("No items with this tag"),
                    QStringLiteral("Add this tag to items from the inspector, then find them all here."),
                    A::none, isFirstRun};
        case Sel::Kind::smart:
            return {QStringLiteral("wand.and.stars"), QStringLiteral("No matches yet"),
                    QStringLiteral(
                        "This Smart Filter has nothing to show right now. It updates on its own as your "
                        "library changes."),
                    A::none, isFirstRun};
        case Sel::Kind::watched:
        case Sel::Kind::live:
            return {QStringLiteral("bolt.horizontal.circle"), QStringLiteral("No files here yet"),
                    QStringLiteral("Files added to this folder on disk will appear here automatically."),
                    A::none, isFirstRun};
        case Sel::Kind::unsorted:
            return {QStringLiteral("tray"), QStringLiteral("Nothing unsorted"),
                    QStringLiteral(
                        "Items that aren’t in any collection show up here. Right now everything is filed."),
                    A::none, isFirstRun};
        default:
            break;
        }
    }
    const A actions = anySource && kind == Sel::Kind::all ? A::importAndHelp : A::none;
    if (isFirstRun)
        return {QStringLiteral("sparkles"), QStringLiteral("Welcome to Ostrel"),
                QStringLiteral(
                    "Add images, screenshots and files to get started. Ostrel keeps its own copy, so your "
                    "library stays self-contained."),
                actions, true};
    return {QStringLiteral("tray.and.arrow.down"), QStringLiteral("Your library is empty"),
            QStringLiteral("Drag files from your file manager to import them, or press ") +
                QKeySequence(Qt::CTRL | Qt::Key_I).toString(QKeySequence::NativeText) + QStringLiteral("."),
            actions, false};
}

namespace {

QString cssColor(const QColor& color) {
    return QStringLiteral("rgba(%1,%2,%3,%4)")
        .arg(color.red())
        .arg(color.green())
        .arg(color.blue())
        .arg(color.alphaF());
}

QPushButton* plainButton(const QString& text, const QFont& font, QWidget* parent) {
    auto* button = new QPushButton(text, parent);
    button->setFont(font);
    button->setFlat(true);
    button->setCursor(Qt::PointingHandCursor);
    button->setFocusPolicy(Qt::NoFocus); // the grid keeps the keyboard
    return button;
}

} // namespace

EmptyStateView::EmptyStateView(LibraryStore& store, QWidget* parent) : QWidget(parent), store_(store) {
    setAcceptDrops(true);
    setAutoFillBackground(false);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(40, 40, 40, 40);
    outer->addStretch(1);
    stack_ = new QVBoxLayout;
    stack_->setSpacing(14);
    outer->addLayout(stack_);
    outer->addStretch(1);

    icon_ = new QLabel(this);
    icon_->setAlignment(Qt::AlignCenter);
    icon_->setAccessibleName({}); // decoration only
    title_ = new QLabel(this);
    title_->setAlignment(Qt::AlignCenter);
    title_->setFont(Typeface::sans(17, QFont::Medium));
    text_ = new QLabel(this);
    text_->setAlignment(Qt::AlignCenter);
    text_->setWordWrap(true);
    text_->setFont(Typeface::sans(12.5));
    stack_->addWidget(icon_, 0, Qt::AlignHCenter);
    stack_->addWidget(title_, 0, Qt::AlignHCenter);
    stack_->addWidget(text_, 0, Qt::AlignHCenter);
    refresh();
}

void EmptyStateView::setThemePalette(const Palette& palette) {
    if (palette == palette_) return;
    palette_ = palette;
    if (isHidden()) {
        stale_ = true;
        return;
    }
    rebuild();
}

void EmptyStateView::refresh() {
    const EmptyMessage message =
        emptyMessage(store_.searchText(), store_.activeFilter().isActive(), store_.selection(),
                     store_.isFirstRun(), store_.imports().rebuildProgress());
    if (built_ && message == message_) return;
    message_ = message;
    if (isHidden()) {
        stale_ = true;
        return;
    }
    rebuild();
}

void EmptyStateView::setVisible(bool visible) {
    if (visible && (stale_ || !built_)) rebuild();
    QWidget::setVisible(visible);
}

QList<QPushButton*> EmptyStateView::actionButtons() const {
    return actions_ ? actions_->findChildren<QPushButton*>() : QList<QPushButton*>{};
}

void EmptyStateView::connectNotify(const QMetaMethod& signal) {
    // The import buttons are live only once someone answers them; the grid's owner connects after
    // making the view.
    if (signal == QMetaMethod::fromSignal(&EmptyStateView::importFilesRequested) ||
        signal == QMetaMethod::fromSignal(&EmptyStateView::addWatchFolderRequested))
        QMetaObject::invokeMethod(
            this, [this] { rebuild(); }, Qt::QueuedConnection);
}

void EmptyStateView::rebuild() {
    built_ = true;
    stale_ = false;
    const Palette& pal = palette_;
    icon_->setPixmap(Icons::pixmap(message_.icon, pal.faint, 40, devicePixelRatioF()));
    title_->setText(message_.title);
    title_->setStyleSheet(QStringLiteral("color: %1;").arg(cssColor(pal.ink)));
    text_->setText(message_.text);
    // A wrapped label centred in a column gets no height for its width from the layout: size it here,
    // no wider than its text and at most 360.
    const int width = std::min(360, QFontMetrics(text_->font()).horizontalAdvance(message_.text) + 4);
    text_->setFixedWidth(width);
    text_->setFixedHeight(text_->heightForWidth(width));
    text_->setStyleSheet(QStringLiteral("color: %1;").arg(cssColor(pal.muted)));

    delete actions_;
    actions_ = nullptr;
    if (message_.actions == EmptyMessage::Actions::none) return;
    actions_ = new QWidget(this);
    auto* column = new QVBoxLayout(actions_);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    const QString linkStyle =
        QStringLiteral(
            "QPushButton { color: %1; border: none; background: transparent; padding: 2px 0 0 0; }")
            .arg(cssColor(pal.accent));
    if (message_.actions == EmptyMessage::Actions::clearFilters) {
        QPushButton* clear =
            plainButton(QStringLiteral("Clear filters"), Typeface::sans(12.5, QFont::Medium), actions_);
        clear->setStyleSheet(linkStyle);
        connect(clear, &QPushButton::clicked, this, [this] { store_.clearFilter(); });
        column->addWidget(clear, 0, Qt::AlignHCenter);
    } else {
        column->setContentsMargins(0, 4, 0, 0);
        auto* row = new QHBoxLayout;
        row->setSpacing(10);
        const QFont semibold = Typeface::sans(12.5, QFont::DemiBold);
        const QColor onAccent = readableForeground(pal.accent);
        QPushButton* import = plainButton(QStringLiteral("Import Files…"), semibold, actions_);
        import->setIcon(Icons::icon(QStringLiteral("plus"), onAccent, 13));
        import->setToolTip(QStringLiteral("Choose files to copy into the library (") +
                           QKeySequence(Qt::CTRL | Qt::Key_I).toString(QKeySequence::NativeText) +
                           QStringLiteral(")"));
        import->setStyleSheet(
            QStringLiteral("QPushButton { color: %1; background: %2; border: none; border-radius: 8px;"
                           " padding: 8px 14px; } QPushButton:disabled { color: %3; background: %4; }")
                .arg(cssColor(onAccent), cssColor(pal.accent), cssColor(withOpacity(onAccent, 0.6)),
                     cssColor(withOpacity(pal.accent, 0.4))));
        // Importing is reached through whoever listens (the import's chooser); nobody listening, nothing to
        // do.
        import->setEnabled(isSignalConnected(QMetaMethod::fromSignal(&EmptyStateView::importFilesRequested)));
        connect(import, &QPushButton::clicked, this, &EmptyStateView::importFilesRequested);
        QPushButton* watch = plainButton(QStringLiteral("Add Watched Folder…"), semibold, actions_);
        watch->setIcon(Icons::icon(QStringLiteral("eye"), pal.ink, 13, withOpacity(pal.faint, 0.7)));
        watch->setToolTip(QStringLiteral("Watch a folder and import new files automatically"));
        // Disabled, it loses its fill and its border fades with its text, so it no longer reads as a
        // button that can be pressed.
        watch->setStyleSheet(
            QStringLiteral("QPushButton { color: %1; background: %2; border: 1px solid %3;"
                           " border-radius: 8px; padding: 7px 13px; }"
                           " QPushButton:disabled { color: %4; background: transparent; border-color: %5; }")
                .arg(cssColor(pal.ink), cssColor(pal.surface), cssColor(pal.lineStrong), cssColor(pal.faint),
                     cssColor(pal.line)));
        watch->setEnabled(
            isSignalConnected(QMetaMethod::fromSignal(&EmptyStateView::addWatchFolderRequested)));
        connect(watch, &QPushButton::clicked, this, &EmptyStateView::addWatchFolderRequested);
        row->addStretch(1);
        row->addWidget(import);
        row->addWidget(watch);
        row->addStretch(1);
        column->addLayout(row);
        QPushButton* help = plainButton(message_.firstRun ? QStringLiteral("New to Ostrel? Open Ostrel Help")
                                                          : QStringLiteral("Open Ostrel Help"),
                                        Typeface::sans(12), actions_);
        help->setStyleSheet(linkStyle);
        connect(help, &QPushButton::clicked, this, &EmptyStateView::helpRequested);
        column->addWidget(help, 0, Qt::AlignHCenter);
    }
    stack_->addWidget(actions_);
    actions_->show();
}

void EmptyStateView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), palette_.ground);
}

void EmptyStateView::dragEnterEvent(QDragEnterEvent* event) {
    if (event->mimeData()->hasUrls()) event->acceptProposedAction();
}

void EmptyStateView::dragMoveEvent(QDragMoveEvent* event) {
    if (event->mimeData()->hasUrls()) event->acceptProposedAction();
}

void EmptyStateView::dropEvent(QDropEvent* event) {
    const QList<QUrl> urls = event->mimeData()->urls();
    if (urls.isEmpty() || sourceRefusesDrops(store_.selection())) {
        event->ignore();
        return;
    }
    event->acceptProposedAction();
    emit filesDropped(urls);
}

} // namespace ostrel
