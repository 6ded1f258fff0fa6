#include "browser/EmptyState.h"

#include "shell/Icons.h"
#include "shell/Typeface.h"
#include "store/LibraryStore.h"

#include <QDragEnterEvent>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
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
                          bool isFirstRun) {
    using A = EmptyMessage::Actions;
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

EmptyStateView::EmptyStateView(LibraryStore& store, QWidget* parent) : QWidget(parent), m_store(store) {
    setAcceptDrops(true);
    setAutoFillBackground(false);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(40, 40, 40, 40);
    outer->addStretch(1);
    m_stack = new QVBoxLayout;
    m_stack->setSpacing(14);
    outer->addLayout(m_stack);
    outer->addStretch(1);

    m_icon = new QLabel(this);
    m_icon->setAlignment(Qt::AlignCenter);
    m_icon->setAccessibleName({}); // decoration only
    m_title = new QLabel(this);
    m_title->setAlignment(Qt::AlignCenter);
    m_title->setFont(Typeface::sans(17, QFont::Medium));
    m_text = new QLabel(this);
    m_text->setAlignment(Qt::AlignCenter);
    m_text->setWordWrap(true);
    m_text->setFont(Typeface::sans(12.5));
    m_stack->addWidget(m_icon, 0, Qt::AlignHCenter);
    m_stack->addWidget(m_title, 0, Qt::AlignHCenter);
    m_stack->addWidget(m_text, 0, Qt::AlignHCenter);
    refresh();
}

void EmptyStateView::setThemePalette(const Palette& palette) {
    if (palette == m_palette) return;
    m_palette = palette;
    rebuild();
}

void EmptyStateView::refresh() {
    const EmptyMessage message = emptyMessage(m_store.searchText(), m_store.activeFilter().isActive(),
                                              m_store.selection(), m_store.isFirstRun());
    if (m_built && message == m_message) return;
    m_message = message;
    rebuild();
}

QList<QPushButton*> EmptyStateView::actionButtons() const {
    return m_actions ? m_actions->findChildren<QPushButton*>() : QList<QPushButton*>{};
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
    m_built = true;
    const Palette& pal = m_palette;
    m_icon->setPixmap(Icons::pixmap(m_message.icon, pal.faint, 40, devicePixelRatioF()));
    m_title->setText(m_message.title);
    m_title->setStyleSheet(QStringLiteral("color: %1;").arg(cssColor(pal.ink)));
    m_text->setText(m_message.text);
    // A wrapped label centred in a column gets no height for its width from the layout: size it here,
    // no wider than its text and at most 360.
    const int width = std::min(360, QFontMetrics(m_text->font()).horizontalAdvance(m_message.text) + 4);
    m_text->setFixedWidth(width);
    m_text->setFixedHeight(m_text->heightForWidth(width));
    m_text->setStyleSheet(QStringLiteral("color: %1;").arg(cssColor(pal.muted)));

    delete m_actions;
    m_actions = nullptr;
    if (m_message.actions == EmptyMessage::Actions::none) return;
    m_actions = new QWidget(this);
    auto* column = new QVBoxLayout(m_actions);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    const QString linkStyle =
        QStringLiteral(
            "QPushButton { color: %1; border: none; background: transparent; padding: 2px 0 0 0; }")
            .arg(cssColor(pal.accent));
    if (m_message.actions == EmptyMessage::Actions::clearFilters) {
        QPushButton* clear =
            plainButton(QStringLiteral("Clear filters"), Typeface::sans(12.5, QFont::Medium), m_actions);
        clear->setStyleSheet(linkStyle);
        connect(clear, &QPushButton::clicked, this, [this] { m_store.clearFilter(); });
        column->addWidget(clear, 0, Qt::AlignHCenter);
    } else {
        column->setContentsMargins(0, 4, 0, 0);
        auto* row = new QHBoxLayout;
        row->setSpacing(10);
        const QFont semibold = Typeface::sans(12.5, QFont::DemiBold);
        const QColor onAccent = readableForeground(pal.accent);
        QPushButton* import = plainButton(QStringLiteral("Import Files…"), semibold, m_actions);
        import->setIcon(Icons::icon(QStringLiteral("plus"), onAccent, 13));
        import->setToolTip(QStringLiteral("Choose files to copy into the library (") +
                           QKeySequence(Qt::CTRL | Qt::Key_I).toString(QKeySequence::NativeText) +
                           QStringLiteral(")"));
        import->setStyleSheet(
            QStringLiteral("QPushButton { color: %1; background: %2; border: none; border-radius: 8px;"
                           " padding: 8px 14px; } QPushButton:disabled { color: %3; }")
                .arg(cssColor(onAccent), cssColor(pal.accent), cssColor(withOpacity(onAccent, 0.5))));
        // Importing is reached through whoever listens (the import's chooser); nobody listening, nothing to
        // do.
        import->setEnabled(isSignalConnected(QMetaMethod::fromSignal(&EmptyStateView::importFilesRequested)));
        connect(import, &QPushButton::clicked, this, &EmptyStateView::importFilesRequested);
        QPushButton* watch = plainButton(QStringLiteral("Add Watched Folder…"), semibold, m_actions);
        watch->setIcon(Icons::icon(QStringLiteral("eye"), pal.ink, 13, pal.faint));
        watch->setToolTip(QStringLiteral("Watch a folder and import new files automatically"));
        watch->setStyleSheet(
            QStringLiteral("QPushButton { color: %1; background: %2; border: 1px solid %3;"
                           " border-radius: 8px; padding: 7px 13px; } QPushButton:disabled { color: %4; }")
                .arg(cssColor(pal.ink), cssColor(pal.surface), cssColor(pal.lineStrong),
                     cssColor(pal.faint)));
        watch->setEnabled(
            isSignalConnected(QMetaMethod::fromSignal(&EmptyStateView::addWatchFolderRequested)));
        connect(watch, &QPushButton::clicked, this, &EmptyStateView::addWatchFolderRequested);
        row->addStretch(1);
        row->addWidget(import);
        row->addWidget(watch);
        row->addStretch(1);
        column->addLayout(row);
        QPushButton* help = plainButton(m_message.firstRun ? QStringLiteral("New to Ostrel? Open Ostrel Help")
                                                           : QStringLiteral("Open Ostrel Help"),
                                        Typeface::sans(12), m_actions);
        help->setStyleSheet(linkStyle);
        connect(help, &QPushButton::clicked, this, &EmptyStateView::helpRequested);
        column->addWidget(help, 0, Qt::AlignHCenter);
    }
    m_stack->addWidget(m_actions);
    m_actions->show();
}

void EmptyStateView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), m_palette.ground);
}

void EmptyStateView::dragEnterEvent(QDragEnterEvent* event) {
    if (event->mimeData()->hasUrls()) event->acceptProposedAction();
}

void EmptyStateView::dragMoveEvent(QDragMoveEvent* event) {
    if (event->mimeData()->hasUrls()) event->acceptProposedAction();
}

void EmptyStateView::dropEvent(QDropEvent* event) {
    const QList<QUrl> urls = event->mimeData()->urls();
    if (urls.isEmpty() || sourceRefusesDrops(m_store.selection())) {
        event->ignore();
        return;
    }
    event->acceptProposedAction();
    emit filesDropped(urls);
}

} // namespace ostrel
