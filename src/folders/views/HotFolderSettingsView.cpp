/*
 * Builds and drives the settings panel of one hot folder: a header with actions, status banners,
 * and cards for routing, import metadata and processing. The widgets edit a working copy, cfg_,
 * which save() writes whole through HotFolderManagement; a refused write reloads it from the
 * stored record. Store and folder signals come back through storedChanged(), showState() or
 * refreshPending(), which push state into the widgets without setting off another save. Tags
 * differ from the other settings: their raw text waits in tagText_ until commitTags() parses it.
 * build() has to finish before a signal is connected or load() runs, since the showing methods use
 * its widgets unchecked.
 */
#include "folders/views/HotFolderSettingsView.h"

#include "folders/HotFolderManagement.h"
#include "folders/HotPanelRules.h"
#include "folders/PathMatch.h"
#include "folders/SourceFolders.h"

#include "platform/FileManager.h"
#include "platform/Notifications.h"
#include "store/LibraryStore.h"
#include "store/StoreCollections.h"
#include "store/StoreImports.h"
#include "ui/FocusRing.h"
#include "ui/Icons.h"
#include "ui/SectionLabel.h"
#include "ui/StarRating.h"
#include "ui/Typeface.h"

#include <QAbstractButton>
#include <QApplication>
#include <QEvent>
#include <QFocusEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QToolButton>
#include <QVBoxLayout>

namespace ostrel {

namespace hotpanel {

// Formats a colour for a style sheet with alpha as a fraction, so opaque red becomes
// "rgba(255,0,0,1)" and translucent palette colours keep their opacity.
QString css(const QColor& c) {
    return QStringLiteral("rgba(%1,%2,%3,%4)").arg(c.red()).arg(c.green()).arg(c.blue()).arg(c.alphaF());
}

// The half-pixel inset puts the 1-pixel outline on whole pixels: a 100 by 30 rect is drawn as 99
// by 29 from (0.5, 0.5), so its stroke stays sharp and inside the widget. An invalid edge colour
// means no outline. The painter keeps the antialiasing, pen and brush set here, so callers set
// their own pen and brush before drawing more.
void paintFrame(QPainter& p, const QRectF& rect, double radius, const QColor& fill, const QColor& edge) {
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r = rect.adjusted(0.5, 0.5, -0.5, -0.5);
    p.setPen(edge.isValid() ? QPen(edge, 1) : QPen(Qt::NoPen));
    p.setBrush(fill);
    p.drawRoundedRect(r, radius, radius);
}

// The one-line path: its middle gives way first, so both the volume and the folder name stay readable.
class MiddleElidedLabel : public QLabel {
public:
    using QLabel::QLabel;
    // The full text is kept apart from what QLabel shows, because setText() receives only the
    // elided form; the tooltip carries the whole path.
    void setFullText(const QString& text) {
        full_ = text;
        setToolTip(text);
        elide();
    }
    const QString& fullText() const { return full_; }
    // A minimum of 20 pixels lets the layout shrink the label far below its text; otherwise a long
    // path would force the whole column wider.
    QSize minimumSizeHint() const override { return {20, QLabel::minimumSizeHint().height()}; }
    // Measured from full_ and not from the shown text. If the elided text were measured, a label
    // once shortened would keep asking for the short width and would not grow back when room
    // returns.
    QSize sizeHint() const override {
        return {fontMetrics().horizontalAdvance(full_) + 2, QLabel::sizeHint().height()};
    }

protected:
    // The elision depends on the width, so it is worked out again on each resize. Changing the
    // shown text here does not alter the preferred width, which comes from full_.
    void resizeEvent(QResizeEvent* event) override {
        QLabel::resizeEvent(event);
        elide();
    }

private:
    void elide() { setText(fontMetrics().elidedText(full_, Qt::ElideMiddle, std::max(0, width()))); }
    QString full_;
};

// The panel's buttons drawn without the system's chrome: the header's action buttons (tinted or not)
// and the banners' filled and bordered buttons.
class PanelButton : public QAbstractButton {
public:
    // The look picks padding, font weight and colours. Only action reads the tint; filled takes
    // the accent as its background, and bordered keeps the plain surface, line and ink colours.
    enum class Look { action, filled, bordered };
    PanelButton(Look look, QString symbol, const QString& title, QWidget* parent)
        : QAbstractButton(parent), look_(look), symbol_(std::move(symbol)) {
        setText(title);
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::StrongFocus);
        setFont(look == Look::action ? Typeface::sans(12, QFont::Medium) : Typeface::sans(12, QFont::DemiBold));
        setAccessibleName(title);
    }
    // The tint is a pointer to a Palette member and not a colour, so it resolves against the
    // current palette at each paint and follows a theme change by itself. Without one, the action
    // look uses the muted ink and the plain line.
    void setTint(std::optional<QColor Palette::*> tint) { tint_ = tint; update(); }
    void setThemePalette(const Palette& palette) { palette_ = palette; update(); }
    // Padding, an 11-pixel symbol, a 5-pixel gap and the text. An action button with 60-pixel text
    // asks for 22 + 16 + 60 = 98 pixels, a filled or bordered one for 100. paintEvent() repeats
    // the 11 + 5, so the two must change together.
    QSize sizeHint() const override {
        const QFontMetrics fm(font());
        const int padX = look_ == Look::action ? 11 : 12;
        const int padY = look_ == Look::action ? 6 : 7;
        return {padX * 2 + 11 + 5 + fm.horizontalAdvance(text()), padY * 2 + std::max(fm.height(), 11)};
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        if (!isEnabled())
            p.setOpacity(0.45);
        QColor fill = palette_.surface;
        QColor edge = palette_.line;
        QColor ink = palette_.ink;
        switch (look_) {
        case Look::action:
            ink = tint_ ? palette_.*(*tint_) : palette_.muted;
            edge = tint_ ? withOpacity(palette_.*(*tint_), 0.4) : palette_.line;
            break;
        case Look::filled:
            fill = palette_.accent;
            // An invalid colour tells paintFrame() to leave out the outline.
            edge = QColor();
            ink = readableForeground(palette_.accent);
            break;
        case Look::bordered:
            break;
        }
        if (isDown())
            fill = fill.darker(110);
        paintFrame(p, rect(), 8, fill, edge);
        // The 2-pixel ring is inset by 1 so that its whole stroke lies inside the widget, where it
        // is not clipped.
        if (FocusRing::shows(this)) {
            p.setPen(QPen(palette_.accent, 2));
            p.setBrush(Qt::NoBrush);
            p.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 8, 8);
        }
        const QFontMetrics fm(font());
        // Symbol and text are centred as one block. At the preferred 98 pixels with 60-pixel text,
        // content is 76, so the symbol starts at 11 and the text at 11 + 16 = 27; extra width is
        // shared between both sides.
        const int content = 11 + 5 + fm.horizontalAdvance(text());
        const int left = (width() - content) / 2;
        p.drawPixmap(QPointF(left, (height() - 11) / 2.0),
                     Icons::pixmap(symbol_, ink, 11, devicePixelRatioF()));
        p.setPen(ink);
        p.setFont(font());
        p.drawText(QRect(left + 16, 0, width() - left - 16, height()), Qt::AlignVCenter | Qt::AlignLeft, text());
    }

private:
    Look look_;
    QString symbol_;
    std::optional<QColor Palette::*> tint_;
    Palette palette_ = Palette::light();
};

// A switch-style toggle: a pill with a knob, accent when on.
class Switch : public QAbstractButton {
public:
    // The switch paints no text, so the name is passed on to assistive technology; the visible
    // title is a separate label beside it.
    explicit Switch(const QString& name, QWidget* parent) : QAbstractButton(parent) {
        setCheckable(true);
        setFocusPolicy(Qt::StrongFocus);
        setCursor(Qt::PointingHandCursor);
        setAccessibleName(name);
    }
    void setThemePalette(const Palette& palette) { palette_ = palette; update(); }
    QSize sizeHint() const override { return {34, 20}; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        if (!isEnabled())
            p.setOpacity(0.45);
        // The pill has a fixed size and is centred vertically, so a taller widget does not stretch
        // it. It stays at the left edge whatever the width.
        const QRectF track = QRectF(0, 0, 34, 20).translated(0, (height() - 20) / 2.0);
        paintFrame(p, track, 10, isChecked() ? palette_.accent : palette_.surface2,
                   isChecked() ? QColor() : palette_.line);
        // The 16-pixel knob keeps 2 pixels of margin at either end: off it spans x 2 to 18, on it
        // starts at 34 - 18 = 16 and ends at 32.
        const double x = isChecked() ? track.right() - 18 : track.left() + 2;
        p.setPen(Qt::NoPen);
        p.setBrush(Qt::white);
        p.drawEllipse(QRectF(x, track.top() + 2, 16, 16));
        if (FocusRing::shows(this)) {
            p.setPen(QPen(withOpacity(palette_.accent, 0.6), 2));
            p.setBrush(Qt::NoBrush);
            p.drawRoundedRect(track.adjusted(-1, -1, 1, 1), 11, 11);
        }
    }

private:
    Palette palette_ = Palette::light();
};

// The frame of each settings section.
class Card : public QWidget {
public:
    using QWidget::QWidget;
    void setThemePalette(const Palette& palette) { palette_ = palette; update(); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        // The fill is mostly transparent, so the canvas background shows through and the card
        // reads as a light shade of it.
        paintFrame(p, rect(), 12, withOpacity(palette_.surface2, 0.35), palette_.line);
    }

private:
    Palette palette_ = Palette::light();
};

// A banner's frame: the tint at a low opacity behind, a stronger edge around.
class BannerFrame : public QWidget {
public:
    // fill and edge are opacities applied to the one tint. There is no palette setter because a
    // theme change makes showBanners() build new frames.
    BannerFrame(QColor tint, double fill, double edge, QWidget* parent)
        : QWidget(parent), tint_(std::move(tint)), fill_(fill), edge_(edge) {}

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        paintFrame(p, rect(), 12, withOpacity(tint_, fill_), withOpacity(tint_, edge_));
    }

private:
    QColor tint_;
    double fill_;
    double edge_;
};

// The collection menu's button: folder symbol, the choice on one line, the up-down chevron.
class CollectionButton : public QToolButton {
public:
    explicit CollectionButton(QWidget* parent) : QToolButton(parent) {
        // InstantPopup opens the menu on press, so the button has no click action of its own;
        // choices arrive through the menu's actions.
        setPopupMode(QToolButton::InstantPopup);
        setFocusPolicy(Qt::StrongFocus);
        setCursor(Qt::PointingHandCursor);
        setFont(Typeface::sans(12.5));
    }
    void setThemePalette(const Palette& palette) { palette_ = palette; update(); }
    // The widths mirror paintEvent(): 9 + 11 + 5 = 25 pixels before the text and 5 + 9 + 9 = 23
    // after it. An 80-pixel title therefore needs 128 pixels. Change both places together or the
    // title runs into the chevron.
    QSize sizeHint() const override {
        return {9 + 11 + 5 + fontMetrics().horizontalAdvance(text()) + 5 + 9 + 9,
                5 * 2 + std::max(fontMetrics().height(), 12)};
    }
    // The title is painted without elision, so the minimum equals the preferred size and keeps a
    // layout from squeezing the text.
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        if (!isEnabled())
            p.setOpacity(0.45);
        paintFrame(p, rect(), 7, palette_.surface, hasFocus() ? palette_.accent : palette_.line);
        const qreal dpr = devicePixelRatioF();
        p.drawPixmap(QPointF(9, (height() - 11) / 2.0), Icons::pixmap(QStringLiteral("folder"), palette_.muted, 11, dpr));
        p.setPen(palette_.ink);
        p.setFont(font());
        p.drawText(QRect(25, 0, width() - 25 - 23, height()), Qt::AlignVCenter | Qt::AlignLeft, text());
        p.drawPixmap(QPointF(width() - 9 - 9, (height() - 9) / 2.0),
                     Icons::pixmap(QStringLiteral("chevron.up.chevron.down"), palette_.faint, 9, dpr));
    }

private:
    Palette palette_ = Palette::light();
};

} // namespace hotpanel

using namespace hotpanel;

namespace {

// The key is what cfg_.kindRoutes is indexed by, while the label is only shown. An entry added to
// the table gets its own menu row, routing and tab position without further code.
struct RoutableKind {
    const char* key;
    const char* label;
};
// Model, web and plain files are not offered for routing.
constexpr RoutableKind routableKinds[] = {{"image", "Image"}, {"video", "Video"}, {"audio", "Audio"},
                                          {"font", "Font"},   {"pdf", "PDF"},     {"svg", "SVG"},
                                          {"document", "Document"}};

// Plain text is forced so that a folder name or banner line containing something like "<b>" is
// shown literally and not read as markup. With wrap set, long text takes more lines instead of
// widening the panel.
QLabel* label(const QString& text, const QFont& font, QWidget* parent, bool wrap = false) {
    auto* l = new QLabel(text, parent);
    l->setFont(font);
    l->setTextFormat(Qt::PlainText);
    l->setWordWrap(wrap);
    return l;
}

} // namespace

// The store, both managers and the folder's id are fixed for the life of the view; the references
// must outlive it. The folder itself is not held, only looked up by id when needed.
HotFolderSettingsView::HotFolderSettingsView(LibraryStore& store, HotFolderManagement& hot, SourceFolders& sources,
                                             QString folderId, QWidget* parent)
    : QScrollArea(parent), store_(store), hot_(hot), sources_(sources), folderId_(std::move(folderId)),
      fileManager_(FileManager::system()) {
    setObjectName(QStringLiteral("hotFolderSettings"));
    setFrameShape(QFrame::NoFrame);
    // The canvas follows the viewport's width, and horizontal scrolling is off, so content adapts
    // by wrapping and eliding and scrolls only vertically.
    setWidgetResizable(true);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The widgets come first: the slots connected below and load() dereference column_, the
    // buttons and the menus without checking them.
    build();
    // Disk folder changes bring back the stored settings, while a change of collections only needs
    // the menus rebuilt and their titles looked up again.
    connect(&store_, &LibraryStore::diskFoldersChanged, this, &HotFolderSettingsView::storedChanged);
    connect(&store_, &LibraryStore::foldersChanged, this, &HotFolderSettingsView::refillCollectionMenus);
    connect(&store_, &LibraryStore::viewOnlyReasonChanged, this,
            [this] { column_->setEnabled(!store_.viewOnlyReason()); });
    // The signal is acted on only once importing is over. An import changes which files are still
    // waiting, so the backlog is asked for again at its end and not at its start.
    connect(&store_, &LibraryStore::isImportingChanged, this, [this] {
        if (!store_.imports().isImporting())
            refreshPending();
    });
    connect(&hot_, &HotFolderManagement::hotFolderDropTickChanged, this, &HotFolderSettingsView::refreshPending);
    // These three signals affect which header buttons and banners apply, so the existing state is
    // simply shown again; cfg_ is not reloaded. The loop works because the three signals share one
    // signature.
    for (auto signal : {&SourceFolders::pausedSourceFolderIDsChanged, &SourceFolders::driveChangedFoldersChanged,
                        &SourceFolders::missingSourceFolderPathsChanged})
        connect(&sources_, signal, this, &HotFolderSettingsView::showState);
    // Tags are the one setting not saved as it is edited, so a request to commit pending edits has
    // to flush them here.
    connect(&Notifications::instance(), &Notifications::commitPendingEdits, this, &HotFolderSettingsView::commitTags);
    // The signal reports only later changes, so a store that is already view-only is handled here.
    // Disabling the column disables the controls inside it, while the scroll area itself stays
    // usable.
    column_->setEnabled(!store_.viewOnlyReason());
    load();
}

HotFolderSettingsView::~HotFolderSettingsView() = default;

// Looked up on each call and not cached, so a caller sees the current path and settings. The
// result can be empty, for example once the folder is no longer a hot folder, and callers must
// handle that.
std::optional<InboxFolder> HotFolderSettingsView::record() const { return hot_.folder(folderId_); }

// ---- building ---------------------------------------------------------------------------------------

void HotFolderSettingsView::build() {
    // The order of construction is the order on screen: header, banners, then the cards. Labels
    // and dividers are also put into lists by colour role, which restyle() walks; a new one that
    // is left out of those lists keeps its default colour.
    auto* canvas = new QWidget(this);
    canvas->setObjectName(QStringLiteral("hotFolderCanvas"));
    auto* outer = new QHBoxLayout(canvas);
    outer->setContentsMargins(0, 0, 0, 0);
    column_ = new QWidget(canvas);
    column_->setMaximumWidth(620);
    columnLayout_ = new QVBoxLayout(column_);
    columnLayout_->setContentsMargins(24, 24, 24, 24);
    columnLayout_->setSpacing(22);
    // The column takes the width up to its maximum at the leading edge; a wide pane leaves the rest empty.
    outer->addWidget(column_, 1);
    outer->addStretch(0);
    setWidget(canvas);

    // Header.
    auto* header = new QWidget(column_);
    auto* headerColumn = new QVBoxLayout(header);
    headerColumn->setContentsMargins(0, 0, 0, 0);
    headerColumn->setSpacing(10);
    auto* titleRow = new QHBoxLayout();
    titleRow->setSpacing(10);
    flame_ = new QLabel(header);
    auto* names = new QVBoxLayout();
    names->setSpacing(1);
    name_ = label(QString(), Typeface::display(20, QFont::Bold), header);
    // The path sits in its own eliding label, so a long one is shortened in the middle while the
    // name above keeps its full text.
    path_ = new MiddleElidedLabel(header);
    path_->setFont(Typeface::mono(11));
    path_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    names->addWidget(name_);
    names->addWidget(path_);
    titleRow->addWidget(flame_, 0, Qt::AlignVCenter);
    titleRow->addLayout(names, 1);
    headerColumn->addLayout(titleRow);
    sentence_ = label(QStringLiteral("Files dropped here are imported with the settings below, then the originals are "
                                     "moved to the Trash."),
                      Typeface::sans(12.5), header, true);
    mutedLabels_.push_back(sentence_);
    headerColumn->addWidget(sentence_);
    auto* actions = new QHBoxLayout();
    actions->setSpacing(8);
    runButton_ = new PanelButton(PanelButton::Look::action, QStringLiteral("play.fill"), QStringLiteral("Run Now"), header);
    // The accent marks the buttons that get the folder working, and the hard colour marks removal;
    // Reveal gets no tint and stays muted.
    runButton_->setTint(&Palette::accent);
    relocateButton_ =
        new PanelButton(PanelButton::Look::action, QStringLiteral("folder"), QStringLiteral("Relocate…"), header);
    relocateButton_->setTint(&Palette::accent);
    useDriveButton_ = new PanelButton(PanelButton::Look::action, QStringLiteral("externaldrive"),
                                      QStringLiteral("Use This Drive"), header);
    useDriveButton_->setTint(&Palette::accent);
    revealButton_ = new PanelButton(PanelButton::Look::action, QStringLiteral("arrow.up.forward.app"),
                                    QStringLiteral("Reveal in File Manager"), header);
    removeButton_ =
        new PanelButton(PanelButton::Look::action, QStringLiteral("trash"), QStringLiteral("Remove Hot Folder"), header);
    removeButton_->setTint(&Palette::hard);
    actions->addWidget(runButton_);
    actions->addWidget(relocateButton_);
    actions->addWidget(useDriveButton_);
    actions->addWidget(revealButton_);
    actions->addStretch(1);
    actions->addWidget(removeButton_);
    headerColumn->addLayout(actions);
    columnLayout_->addWidget(header);
    // The actions pass folderId_ to the managers and change no widget themselves. The panel
    // catches up through the signals connected in the constructor.
    connect(runButton_, &QAbstractButton::clicked, this, &HotFolderSettingsView::runNow);
    connect(relocateButton_, &QAbstractButton::clicked, this, [this] { hot_.relocateInboxFolder(folderId_); });
    connect(useDriveButton_, &QAbstractButton::clicked, this, [this] { sources_.useThisDrive(folderId_); });
    connect(revealButton_, &QAbstractButton::clicked, this, [this] {
        // The path is read at the click, so after a relocation the button reveals the new place.
        // Nothing happens without a record or a file manager.
        if (const auto r = record(); r && fileManager_)
            fileManager_->showItems({r->path});
    });
    connect(removeButton_, &QAbstractButton::clicked, this, [this] { hot_.removeInboxFolder(folderId_); });

    // A fixed slot between header and cards that showBanners() empties and refills. It uses the
    // column's own spacing of 22, and is hidden while empty so that it leaves no double gap.
    banners_ = new QWidget(column_);
    auto* bannerColumn = new QVBoxLayout(banners_);
    bannerColumn->setContentsMargins(0, 0, 0, 0);
    bannerColumn->setSpacing(22);
    columnLayout_->addWidget(banners_);

    // Adds a titled, framed section at the end of the column and returns it with its layout for
    // the caller to fill. Registering it in cards_ is what lets restyle() reach both the frame and
    // its caption.
    auto makeCard = [this](const QString& title) {
        auto* card = new Card(column_);
        auto* layout = new QVBoxLayout(card);
        layout->setContentsMargins(16, 16, 16, 16);
        layout->setSpacing(12);
        layout->addWidget(new SectionLabel(title, card));
        cards_.push_back(card);
        columnLayout_->addWidget(card);
        return std::pair{card, layout};
    };
    // Places a label at the left and its control at the right, with the stretch taking up the
    // space between. The buddy ties the label to the control for assistive technology.
    auto row = [this](QWidget* card, QVBoxLayout* layout, const QString& text, QWidget* control) {
        auto* line = new QHBoxLayout();
        line->setSpacing(10);
        QLabel* l = label(text, Typeface::sans(13), card);
        l->setBuddy(control);
        inkLabels_.push_back(l);
        line->addWidget(l, 0, Qt::AlignVCenter);
        line->addSpacing(8);
        line->addStretch(1);
        line->addWidget(control, 0, Qt::AlignVCenter);
        layout->addLayout(line);
    };
    // Returns the switch unconnected, since the caller decides which setting it drives. The title
    // serves both as visible text and as the switch's accessible name.
    auto toggle = [this](QWidget* card, QVBoxLayout* layout, const QString& title, const QString& subtitle) {
        auto* line = new QHBoxLayout();
        line->setSpacing(10);
        auto* sw = new Switch(title, card);
        auto* texts = new QVBoxLayout();
        texts->setSpacing(1);
        QLabel* t = label(title, Typeface::sans(13), card);
        QLabel* s = label(subtitle, Typeface::sans(11), card, true);
        inkLabels_.push_back(t);
        mutedLabels_.push_back(s);
        texts->addWidget(t);
        texts->addWidget(s);
        line->addWidget(sw, 0, Qt::AlignTop);
        line->addLayout(texts, 1);
        layout->addLayout(line);
        return sw;
    };
    // Both text fields share these limits, between 200 and 280 pixels, so they line up at the
    // right of their rows.
    auto field = [](QWidget* card, const QString& placeholder) {
        auto* edit = new QLineEdit(card);
        edit->setPlaceholderText(placeholder);
        edit->setFont(Typeface::sans(13));
        edit->setMaximumWidth(280);
        edit->setMinimumWidth(200);
        return edit;
    };

    // Routing.
    {
        auto [card, layout] = makeCard(QStringLiteral("Routing"));
        // The member is a plain QToolButton pointer, and restyle() casts it back to
        // CollectionButton. The object created here must therefore stay a CollectionButton; the
        // same holds for the kind menus.
        destinationMenu_ = new CollectionButton(card);
        destinationMenu_->setAccessibleName(QStringLiteral("Default destination"));
        row(card, layout, QStringLiteral("Default destination"), destinationMenu_);
        subfolders_ = toggle(card, layout, QStringLiteral("Subfolders become collections"),
                             QStringLiteral("A file in logos/ lands in a “logos” collection"));
        connect(subfolders_, &QAbstractButton::toggled, this, [this](bool on) {
            cfg_.subfolderCollections = on;
            save();
            refreshPending(); // which files count depends on it
        });
        // The divider is an empty widget one pixel high; its colour comes from the background that
        // restyle() sets through lines_.
        auto* divider = new QWidget(card);
        divider->setFixedHeight(1);
        lines_.push_back(divider);
        layout->addWidget(divider);
        QLabel* caption = label(QStringLiteral("BY TYPE"), Typeface::mono(9.5), card);
        QFont tracked = caption->font();
        tracked.setLetterSpacing(QFont::AbsoluteSpacing, 1);
        caption->setFont(tracked);
        mutedLabels_.push_back(caption);
        layout->addWidget(caption);
        QLabel* note = label(QStringLiteral("Override the destination for specific kinds of file."),
                             Typeface::sans(11), card, true);
        mutedLabels_.push_back(note);
        layout->addWidget(note);
        for (const RoutableKind& kind : routableKinds) {
            auto* menu = new CollectionButton(card);
            menu->setAccessibleName(QString::fromLatin1(kind.label));
            // Pairs the routing key with its menu. The refill, title, tab order and styling code
            // all loop over this list, so the table's order is also the order on screen and for
            // the Tab key.
            kindMenus_.emplace_back(QString::fromLatin1(kind.key), menu);
            row(card, layout, QString::fromLatin1(kind.label), menu);
        }
    }
    // Metadata on import.
    {
        auto [card, layout] = makeCard(QStringLiteral("Metadata on Import"));
        tags_ = field(card, QStringLiteral("comma, separated, tags"));
        tags_->setAccessibleName(QStringLiteral("Tags"));
        // QLineEdit has no signal for gaining focus, so an event filter tracks it; storedChanged()
        // needs to know whether the user is in the field.
        tags_->installEventFilter(this);
        // Typing only records the raw text. Saving on each key would store half a word as a tag,
        // and normalising the list would rewrite the field under the cursor.
        connect(tags_, &QLineEdit::textEdited, this, [this](const QString& text) { tagText_ = text; });
        connect(tags_, &QLineEdit::returnPressed, this, &HotFolderSettingsView::commitTags);
        row(card, layout, QStringLiteral("Tags"), tags_);
        // The callback sets the new value on the widget itself before saving. If the save is
        // refused, save() restores cfg_ and showState() puts the old rating back.
        rating_ = new StarRating(0, [this](int value) {
            cfg_.rating = value;
            rating_->setValue(value);
            save();
        }, card);
        rating_->setFocusPolicy(Qt::StrongFocus);
        rating_->setAccessibleName(QStringLiteral("Rating"));
        row(card, layout, QStringLiteral("Rating"), rating_);
        auto* renameColumn = new QWidget(card);
        auto* renameLayout = new QVBoxLayout(renameColumn);
        renameLayout->setContentsMargins(0, 0, 0, 0);
        renameLayout->setSpacing(3);
        rename_ = field(renameColumn, QStringLiteral("keep original"));
        // The row's label has the whole column as its buddy and not this field, so the field
        // carries its own accessible name.
        rename_->setAccessibleName(QStringLiteral("Rename"));
        // Every keystroke is saved: closing the panel mid-word keeps what was typed.
        connect(rename_, &QLineEdit::textEdited, this, [this](const QString& text) {
            cfg_.renameTemplate = text;
            save();
        });
        renameLayout->addWidget(rename_, 0, Qt::AlignRight);
        for (const QString& text : {QStringLiteral("Tokens: {n} {name} {ext}"),
                                    QStringLiteral("{n} = running number for this Hot Folder")}) {
            QLabel* hint = label(text, Typeface::mono(9.5), renameColumn);
            mutedLabels_.push_back(hint);
            renameLayout->addWidget(hint, 0, Qt::AlignRight);
        }
        row(card, layout, QStringLiteral("Rename"), renameColumn);
    }
    // Processing.
    {
        auto [card, layout] = makeCard(QStringLiteral("Processing"));
        removeBackground_ = toggle(card, layout, QStringLiteral("Remove background"),
                                   QStringLiteral("Cut out the subject of each image"));
        convertHeic_ = toggle(card, layout, QStringLiteral("Convert HEIC to JPEG"),
                              QStringLiteral("Save HEIC photos as JPEG when importing"));
        stripExif_ = toggle(card, layout, QStringLiteral("Strip EXIF metadata"),
                            QStringLiteral("Remove camera/location data from images"));
        // Binds each switch to the config member it edits, so one handler serves all three. The
        // member pointer is copied into the lambda because the array is gone when build() returns.
        const std::pair<Switch*, bool HotFolderConfig::*> switches[] = {
            {removeBackground_, &HotFolderConfig::removeBackground},
            {convertHeic_, &HotFolderConfig::convertHeicToJpg},
            {stripExif_, &HotFolderConfig::stripExif}};
        for (const auto& [sw, field] : switches)
            connect(sw, &QAbstractButton::toggled, this, [this, field = field](bool on) {
                cfg_.*field = on;
                save();
            });
    }
    // The stretch takes up spare height at the bottom, so the cards stay at the top of a tall pane
    // instead of spreading out.
    columnLayout_->addStretch(1);
    refillCollectionMenus();
    restyle();
}

// ---- state ------------------------------------------------------------------------------------------

void HotFolderSettingsView::load() {
    // Without a record the panel starts from default settings. tagText_ has to be derived before
    // showState(), which copies it into the field; the backlog arrives separately through
    // refreshPending().
    const auto r = record();
    cfg_ = r ? r->cfg() : HotFolderConfig{};
    tagText_ = HotPanelRules::joinTags(cfg_.tags);
    showState();
    refreshPending();
}

// Stored settings replace the working copy only when they differ. With no record the last known
// cfg_ is kept. showState() runs in either case, because the path, the pause state or the
// existence of the folder may have changed while the settings did not.
void HotFolderSettingsView::storedChanged() {
    const auto r = record();
    if (r) {
        const HotFolderConfig stored = r->cfg();
        if (stored != cfg_) {
            cfg_ = stored;
            // Text being typed into the tags field is never overwritten; it is parsed at its commit.
            if (!tagsFocused_)
                tagText_ = HotPanelRules::joinTags(cfg_.tags);
        }
    }
    showState();
}

// Writes the whole of cfg_, so callers change their one member first and then call this. On
// success nothing is redrawn here, as the edited control already shows its new value.
void HotFolderSettingsView::save() {
    if (hot_.setHotFolderConfig(folderId_, cfg_))
        return;
    // Refused or failed: every control goes back to the stored settings, not only the one edited.
    if (const auto r = record())
        cfg_ = r->cfg();
    tagText_ = HotPanelRules::joinTags(cfg_.tags);
    showState();
}

void HotFolderSettingsView::commitTags() {
    // Parsing and joining again puts the text into its normal form, which then replaces what was
    // typed. Running it twice in a row is harmless, which matters because Return, loss of focus,
    // hiding and a run can each trigger it for one edit.
    const QStringList tags = HotPanelRules::parseTags(tagText_);
    cfg_.tags = tags;
    tagText_ = HotPanelRules::joinTags(tags);
    if (tags_ && tags_->text() != tagText_)
        tags_->setText(tagText_);
    // The comparison uses the stored record because cfg_.tags was overwritten just above and would
    // always match. Equal lists skip the write, so leaving the field without an edit saves
    // nothing.
    const auto r = record();
    if (!r || r->cfg().tags != tags)
        save();
}

void HotFolderSettingsView::runNow() {
    // A run imports with the tag list the user sees.
    commitTags();
    // The commit comes first because the run is given only the folder's id: tags still sitting in
    // the field would not be part of the stored settings.
    hot_.runHotFolderNow(folderId_);
}

void HotFolderSettingsView::refreshPending() {
    // Refreshes are independent; the answer that arrives last is shown.
    hot_.requestBacklog(folderId_, this, [this](const HotFolderBacklog& backlog) { showBacklog(backlog); });
}

// Stores the whole result before drawing, since the status banner and both file banners read
// backlog_. The signal goes out last, when the banners already match the new backlog.
void HotFolderSettingsView::showBacklog(const HotFolderBacklog& backlog) {
    backlog_ = backlog;
    showBanners();
    emit backlogShown();
}

// An empty id means Unsorted. The titles are refreshed after save(), so a refused choice shows the
// restored destination and not the one picked.
void HotFolderSettingsView::pickDestination(const std::optional<QString>& id) {
    cfg_.destinationCollectionId = id;
    save();
    showCollectionMenus();
}

// No route is stored as a missing key, not as an empty id. Picking "—" for "pdf" removes that
// entry, and showCollectionMenus() then finds nothing for it and shows "—" again.
void HotFolderSettingsView::pickKindRoute(const QString& kind, const std::optional<QString>& id) {
    if (id)
        cfg_.kindRoutes.insert(kind, *id);
    else
        cfg_.kindRoutes.remove(kind);
    save();
    showCollectionMenus();
}

// ---- showing ----------------------------------------------------------------------------------------

void HotFolderSettingsView::showState() {
    // Pushes cfg_, tagText_ and the folder's state into the widgets, and never the other way. It
    // can run at any time after build(), including from inside save().
    showHeader();
    showBanners();
    showCollectionMenus();
    const std::pair<Switch*, bool> switches[] = {{subfolders_, cfg_.subfolderCollections},
                                                 {removeBackground_, cfg_.removeBackground},
                                                 {convertHeic_, cfg_.convertHeicToJpg},
                                                 {stripExif_, cfg_.stripExif}};
    for (const auto& [sw, on] : switches) {
        // setChecked() emits toggled, whose handlers write cfg_ and save. Blocking the signals
        // keeps a display refresh from being taken for a user's edit; the switch still repaints.
        const QSignalBlocker quiet(sw);
        sw->setChecked(on);
    }
    // setText() moves the cursor to the end and drops the undo history, so both fields are touched
    // only when their text differs. It does not emit textEdited, so the handlers that record
    // typing stay quiet.
    if (tags_->text() != tagText_)
        tags_->setText(tagText_);
    rating_->setValue(int(cfg_.rating));
    if (rename_->text() != cfg_.renameTemplate)
        rename_->setText(cfg_.renameTemplate);
}

void HotFolderSettingsView::showHeader() {
    const auto r = record();
    // A folder without a record still gets a title, with an empty path below it.
    name_->setText(r ? PathMatch::lastComponent(r->path) : QStringLiteral("Hot Folder"));
    path_->setFullText(r ? r->path : QString());
    const bool pausedHere = sources_.pausedSourceFolderIDs().contains(folderId_);
    // Whether the folder is still there comes from the folders' own check, off the GUI thread.
    const bool missing = r && sources_.missingSourceFolderPaths().contains(r->path);
    // The rules take four facts: whether a record exists, whether the folder is missing, whether
    // it is paused here, and whether its drive changed. Run Now is disabled rather than hidden,
    // the next three buttons come and go, and Remove is left as it is.
    const auto buttons =
        HotPanelRules::headerButtons(r.has_value(), missing, pausedHere, sources_.driveChangedFolders().contains(folderId_));
    runButton_->setEnabled(buttons.runEnabled);
    relocateButton_->setVisible(buttons.relocate);
    useDriveButton_->setVisible(buttons.useThisDrive);
    revealButton_->setVisible(buttons.reveal);
}

void HotFolderSettingsView::showBanners() {
    using namespace HotPanelRules;
    // The two pause states are separate: one is kept by SourceFolders for this folder id, the
    // other by HotFolderManagement. They lead to different banners with different actions.
    const bool pausedHere = sources_.pausedSourceFolderIDs().contains(folderId_);
    const StatusBanner status = statusBanner(pausedHere, hot_.hotFolderIsPaused(folderId_), backlog_);
    // Rebuilt only when what they say changes, so a focused banner button keeps its focus.
    const QString key = QStringLiteral("%1|%2|%3|%4|%5|%6|%7|%8")
                            .arg(int(status))
                            .arg(backlog_.waiting)
                            .arg(backlog_.importFailed)
                            .arg(backlog_.heldBack)
                            .arg(backlog_.untrashable.join(u'\n'))
                            .arg(backlog_.alreadyImported.join(u'\n'))
                            .arg(palette_.accent.name())
                            .arg(palette_.ink.name());
    if (key == bannerKey_)
        return;
    bannerKey_ = key;
    // Focus on a banner's button stays in the header rather than jumping to the next card.
    const bool bannerFocused = banners_->isAncestorOf(QApplication::focusWidget());
    auto* layout = static_cast<QVBoxLayout*>(banners_->layout());
    while (QLayoutItem* item = layout->takeAt(0)) {
        // A banner's own button may be what changed the state: its banner goes once the click is over.
        if (QWidget* old = item->widget()) {
            // Hidden before it loses its parent, since a visible widget without a parent would
            // appear as a window of its own.
            old->hide();
            old->setParent(nullptr);
            old->deleteLater();
        }
        // takeAt() hands over the layout item, and deleting it does not delete the widget it held;
        // that is why the two are disposed of separately.
        delete item;
    }
    // The buttons belong to the frames now waiting for deletion, so their pointers must not reach
    // fixTabOrder() or the focus code below.
    bannerButtons_.clear();

    // Builds one banner and appends it, so the order of calls is the order on screen. Colours are
    // applied once from the current palette; later theme changes arrive by rebuilding and not by
    // restyling.
    auto addBanner = [&](const QString& icon, QColor tint, double fill, double edge, const QString& title,
                         const QStringList& details, PanelButton::Look look, const QString& buttonSymbol,
                         const QString& buttonTitle, std::function<void()> action) {
        auto* frame = new BannerFrame(tint, fill, edge, banners_);
        frame->setObjectName(QStringLiteral("hotBanner"));
        auto* row = new QHBoxLayout(frame);
        row->setContentsMargins(14, 14, 14, 14);
        row->setSpacing(12);
        auto* glyph = new QLabel(frame);
        glyph->setPixmap(Icons::pixmap(icon, tint, 15, devicePixelRatioF()));
        row->addWidget(glyph, 0, Qt::AlignVCenter);
        auto* texts = new QVBoxLayout();
        texts->setSpacing(2);
        QLabel* t = label(title, Typeface::sans(13, QFont::DemiBold), frame, true);
        t->setStyleSheet(QStringLiteral("color: %1;").arg(css(palette_.ink)));
        texts->addWidget(t);
        for (const QString& line : details) {
            QLabel* d = label(line, Typeface::sans(11.5), frame, true);
            d->setStyleSheet(QStringLiteral("color: %1;").arg(css(palette_.muted)));
            texts->addWidget(d);
        }
        row->addLayout(texts, 1);
        // An empty button title gives a banner without a button, and its action is then dropped.
        if (!buttonTitle.isEmpty()) {
            row->addSpacing(8);
            auto* button = new PanelButton(look, buttonSymbol, buttonTitle, frame);
            button->setThemePalette(palette_);
            connect(button, &QAbstractButton::clicked, this, std::move(action));
            bannerButtons_.push_back(button);
            row->addWidget(button, 0, Qt::AlignVCenter);
        }
        layout->addWidget(frame);
    };

    // At most one status banner is shown, followed by up to one for files that could not be
    // trashed and one for files already imported, so there are never more than three.
    switch (status) {
    case StatusBanner::pausedHere: {
        const BannerText text = pausedHereText();
        // Being paused here is resolved through SourceFolders for this one folder. The two cases
        // below start a run instead, through runNow(), so that typed tags are committed first.
        addBanner(QStringLiteral("pause.circle.fill"), palette_.accent, 0.10, 0.35, text.title, text.details,
                  PanelButton::Look::filled, QStringLiteral("play.fill"), text.button,
                  [this] { sources_.useSourceFoldersHere(QStringList{folderId_}); });
        break;
    }
    case StatusBanner::paused: {
        const BannerText text = pausedText(backlog_);
        addBanner(QStringLiteral("pause.circle.fill"), palette_.accent, 0.10, 0.35, text.title, text.details,
                  PanelButton::Look::filled, QStringLiteral("play.fill"), text.button, [this] { runNow(); });
        break;
    }
    case StatusBanner::pending: {
        const BannerText text = pendingText(backlog_);
        addBanner(QStringLiteral("tray.full"), palette_.accent, 0.10, 0.35, text.title, text.details,
                  PanelButton::Look::filled, QStringLiteral("square.and.arrow.down"), text.button,
                  [this] { runNow(); });
        break;
    }
    case StatusBanner::none:
        break;
    }
    if (!backlog_.untrashable.isEmpty()) {
        // The handler keeps its own copy of the list, so the button reveals the files this banner
        // counted even though backlog_ is replaced by each new answer.
        const QStringList files = backlog_.untrashable;
        addBanner(QStringLiteral("lock.fill"), palette_.hard, 0.08, 0.30, untrashableTitle(int(files.size())), {},
                  PanelButton::Look::bordered, QStringLiteral("arrow.up.forward.app"),
                  QStringLiteral("Reveal in File Manager"), [this, files] {
                      if (fileManager_) fileManager_->showItems(files);
                  });
    }
    if (!backlog_.alreadyImported.isEmpty()) {
        const QStringList files = backlog_.alreadyImported;
        addBanner(QStringLiteral("checkmark.circle"), palette_.accent, 0.10, 0.35,
                  alreadyImportedTitle(int(files.size())), {}, PanelButton::Look::bordered,
                  QStringLiteral("arrow.up.forward.app"), QStringLiteral("Reveal in File Manager"), [this, files] {
                      if (fileManager_) fileManager_->showItems(files);
                  });
    }
    banners_->setVisible(layout->count() > 0);
    // New buttons join the end of the focus chain, after the last card, so the order is set again
    // after each rebuild.
    fixTabOrder();
    // Focus returns to the first button among the new banners, or to Run Now when none is left.
    if (bannerFocused)
        (bannerButtons_.empty() ? static_cast<QWidget*>(runButton_) : bannerButtons_.front())->setFocus();
}

QString HotFolderSettingsView::collectionTitle(const std::optional<QString>& id, const QString& noneLabel) const {
    // No id and an id that matches no collection both give the caller's label, "Unsorted" or "—".
    // A collection without a picker label falls back to its own name.
    if (!id)
        return noneLabel;
    for (const Folder& f : store_.folders())
        if (f.id == *id)
            return store_.collections().pickerLabels().value(f.id, f.name);
    return noneLabel; // deleted meanwhile: the setting keeps the id until the user picks again
}

void HotFolderSettingsView::fillCollectionMenu(QToolButton* button, const QString& noneLabel,
                                               std::function<void(const std::optional<QString>&)> onPick) {
    // The button's menu is created once, owned by the button, and afterwards only emptied and
    // refilled, so repeated refills do not pile up menus.
    QMenu* menu = button->menu();
    if (!menu) {
        menu = new QMenu(button);
        button->setMenu(menu);
    }
    menu->clear();
    // The first entry passes an empty optional, which is how the user clears a choice; the
    // collections follow below the separator.
    menu->addAction(noneLabel, this, [onPick] { onPick(std::nullopt); });
    menu->addSeparator();
    const auto& labels = store_.collections().pickerLabels();
    for (const Folder& f : store_.collections().foldersForPicker()) {
        // The id is copied into the action, so a pick does not depend on the Folder object, or on
        // the list it came from, still existing.
        const QString id = f.id;
        menu->addAction(labels.value(f.id, f.name), this, [onPick, id] { onPick(id); });
    }
}

void HotFolderSettingsView::refillCollectionMenus() {
    // Only when the collections change, never from a pick: the menu that picked is still delivering it.
    fillCollectionMenu(destinationMenu_, QStringLiteral("Unsorted"),
                       [this](const std::optional<QString>& id) { pickDestination(id); });
    // The key is captured by copy for each menu, so one handler shape serves every kind and still
    // routes to the right entry.
    for (const auto& [kind, menu] : kindMenus_)
        fillCollectionMenu(menu, QStringLiteral("—"),
                           [this, kind = kind](const std::optional<QString>& id) { pickKindRoute(kind, id); });
    showCollectionMenus();
}

void HotFolderSettingsView::showCollectionMenus() {
    destinationMenu_->setText(collectionTitle(cfg_.destinationCollectionId, QStringLiteral("Unsorted")));
    destinationMenu_->updateGeometry();
    for (const auto& [kind, menu] : kindMenus_) {
        // A kind without an entry in kindRoutes becomes an empty optional and shows "—". With only
        // "pdf" routed, the PDF menu shows its collection's title and the other six show the dash.
        const auto it = cfg_.kindRoutes.constFind(kind);
        const std::optional<QString> current =
            it == cfg_.kindRoutes.constEnd() ? std::nullopt : std::optional<QString>(*it);
        menu->setText(collectionTitle(current, QStringLiteral("—")));
        // The button's size follows its title, so the layout is told to ask again; otherwise a
        // longer collection name could be cut off.
        menu->updateGeometry();
    }
}

void HotFolderSettingsView::fixTabOrder() {
    // Banners are rebuilt after the cards exist: put their buttons back between the header and the cards.
    std::vector<QWidget*> order{runButton_, relocateButton_, useDriveButton_, revealButton_, removeButton_};
    for (PanelButton* b : bannerButtons_)
        order.push_back(b);
    order.push_back(destinationMenu_);
    order.push_back(subfolders_);
    for (const auto& [kind, menu] : kindMenus_)
        order.push_back(menu);
    for (QWidget* w : std::initializer_list<QWidget*>{tags_, rating_, rename_, removeBackground_, convertHeic_, stripExif_})
        order.push_back(w);
    // setTabOrder() links only two widgets, so the list is chained pair by pair. Without banners
    // there are 20 widgets and 19 links; two banner buttons make that 22 and 21.
    for (size_t i = 1; i < order.size(); ++i)
        setTabOrder(order[i - 1], order[i]);
}

void HotFolderSettingsView::setThemePalette(const Palette& palette) {
    palette_ = palette;
    restyle();
    // The banner key holds only the accent and ink colours, while banners also use others, such as
    // muted and hard. Clearing it forces a rebuild even when those two stay the same.
    bannerKey_.clear();
    showBanners();
}

void HotFolderSettingsView::restyle() {
    const Palette& pal = palette_;
    // The selectors name the scroll area and the canvas, so the background applies to these two
    // and does not spread to the cards, labels and fields inside them.
    setStyleSheet(QStringLiteral("QScrollArea#hotFolderSettings, QWidget#hotFolderCanvas { background: %1; }")
                      .arg(css(pal.ground)));
    // Pixmaps do not follow style sheets, so the flame is rendered again in the new colour, at the
    // screen's pixel ratio to stay sharp.
    flame_->setPixmap(Icons::pixmap(QStringLiteral("flame.fill"), pal.hard, 18, devicePixelRatioF()));
    name_->setStyleSheet(QStringLiteral("color: %1;").arg(css(pal.ink)));
    path_->setStyleSheet(QStringLiteral("color: %1;").arg(css(pal.muted)));
    for (QLabel* l : inkLabels_)
        l->setStyleSheet(QStringLiteral("color: %1;").arg(css(pal.ink)));
    for (QLabel* l : mutedLabels_)
        l->setStyleSheet(QStringLiteral("color: %1;").arg(css(pal.muted)));
    for (QWidget* line : lines_)
        line->setStyleSheet(QStringLiteral("background: %1;").arg(css(pal.line)));
    for (PanelButton* b : {runButton_, relocateButton_, useDriveButton_, revealButton_, removeButton_})
        b->setThemePalette(pal);
    for (Card* card : cards_) {
        card->setThemePalette(pal);
        // Only direct children are searched, which is where makeCard() places the section caption.
        for (SectionLabel* caption : card->findChildren<SectionLabel*>(QString(), Qt::FindDirectChildrenOnly))
            caption->setThemePalette(pal);
    }
    for (Switch* sw : {subfolders_, removeBackground_, convertHeic_, stripExif_})
        sw->setThemePalette(pal);
    static_cast<CollectionButton*>(destinationMenu_)->setThemePalette(pal);
    for (const auto& [kind, menu] : kindMenus_)
        static_cast<CollectionButton*>(menu)->setThemePalette(pal);
    // The fields get a full style of their own, with the accent border on focus taking the place
    // of the ring that the painted controls draw.
    const QString fieldStyle = QStringLiteral("QLineEdit { background: %1; color: %2; border: 1px solid %3; "
                                              "border-radius: 7px; padding: 6px 8px; }"
                                              "QLineEdit:focus { border-color: %4; }")
                                   .arg(css(pal.surface), css(pal.ink), css(pal.line), css(pal.accent));
    tags_->setStyleSheet(fieldStyle);
    rename_->setStyleSheet(fieldStyle);
    rating_->setThemePalette(pal);
}

// ---- events -----------------------------------------------------------------------------------------

void HotFolderSettingsView::hideEvent(QHideEvent* event) {
    // Selecting something else saves a tag list typed but not yet committed.
    commitTags();
    // The base class runs after the commit, so the tags are handed to save() before the hide event
    // is processed further.
    QScrollArea::hideEvent(event);
}

bool HotFolderSettingsView::eventFilter(QObject* watched, QEvent* event) {
    if (watched == tags_) {
        if (event->type() == QEvent::FocusIn) {
            // While this is set, storedChanged() leaves tagText_ alone, so an outside change to
            // the settings cannot wipe out what is being typed.
            tagsFocused_ = true;
        } else if (event->type() == QEvent::FocusOut) {
            // Cleared before the commit, because the save may lead back into storedChanged(),
            // which should by then treat the field as no longer being edited.
            tagsFocused_ = false;
            commitTags();
        }
    }
    // The event is only observed: it goes on to the base class, so the field still handles its own
    // focus changes.
    return QScrollArea::eventFilter(watched, event);
}

} // namespace ostrel
