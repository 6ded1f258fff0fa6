/*
 * Builds the three popovers that edit the prompt, dimensions and colour parts of the store's
 * active filter. A control writes through changeFilter, which changes a copy of the filter and
 * hands it back to the store; the store's activeFilterChanged signal then runs refresh, which sets
 * the controls from the filter. The handlers listen to signals that user actions send and that
 * refresh doesn't, so the two directions don't feed each other. The prompt and dimensions popovers
 * are Qt popups, while the colour panel is a tool window that watches for outside clicks itself
 * and asks to be closed through closeRequested.
 */
#include "filters/FilterPopovers.h"

#include "filters/FilterChips.h"
#include "store/LibraryStore.h"
#include "ui/FlowLayout.h"
#include "ui/FocusRing.h"
#include "ui/PopoverEdge.h"
#include "ui/SectionLabel.h"
#include "ui/Typeface.h"

#include <QApplication>
#include <QCheckBox>
#include <QColorDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QVBoxLayout>

namespace ostrel {

namespace {

// HexArgb keeps the alpha, as "#AARRGGBB", which style sheets accept; the default name() would
// drop it and make translucent palette colours opaque.
QString css(const QColor& c) {
    return c.name(QColor::HexArgb);
}

// Changes one role in a copy of the widget's palette, so its other roles keep their values, and
// has Qt fill the widget with it before it paints itself.
void paintBackground(QWidget* w, const QColor& color) {
    QPalette p = w->palette();
    p.setColor(QPalette::Window, color);
    w->setPalette(p);
    w->setAutoFillBackground(true);
}

QLabel* plainLabel(const QString& text, const QFont& font, const QColor& color, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    // QLabel guesses the format by default, so text that looks like markup would be drawn as rich
    // text.
    label->setTextFormat(Qt::PlainText);
    label->setFont(font);
    QPalette p = label->palette();
    p.setColor(QPalette::WindowText, color);
    label->setPalette(p);
    return label;
}

// The line is the frame's own background: a filled widget one pixel high, with no frame shape
// drawn.
QFrame* divider(const Palette& pal, QWidget* parent) {
    auto* line = new QFrame(parent);
    line->setFixedHeight(1);
    line->setAutoFillBackground(true);
    QPalette p = line->palette();
    p.setColor(QPalette::Window, pal.line);
    line->setPalette(p);
    return line;
}

// A text button drawn as plain coloured text (the "Set", "Done", "Clear" buttons).
QPushButton* textButton(const QString& text, const QFont& font, const QColor& color, QWidget* parent) {
    auto* b = new QPushButton(text, parent);
    b->setFlat(true);
    b->setFont(font);
    b->setCursor(Qt::PointingHandCursor);
    // With the border gone a focused button needs another mark, so keyboard focus shows as an
    // underline.
    b->setStyleSheet(
        QStringLiteral("QPushButton { color: %1; border: none; padding: 0 2px; background: transparent; }"
                       "QPushButton:focus { text-decoration: underline; }")
            .arg(css(color)));
    return b;
}

// A capsule button: the long-edge chips, the ratio presets and the tolerance segments.
class PillButton : public QPushButton {
public:
    PillButton(const QString& text, const Palette& pal, QFont font, int padX, int padY, QWidget* parent)
        : QPushButton(text, parent), pal_(pal), padX_(padX), padY_(padY) {
        setFont(font);
        setFocusPolicy(Qt::StrongFocus);
    }
    // Separate from the button's checked state, so a click alone doesn't change the look.
    // DimensionsPopover::refresh sets it from the filter, which keeps the buttons right when the
    // filter changes elsewhere.
    void setSelectedLook(bool on) {
        selected_ = on;
        update();
    }
    bool selectedLook() const { return selected_; }
    // Asks for no repaint, so it is meant for the time before the button is shown, as when the
    // popover is being built.
    void setSurface(QColor c) { surface_ = c; }
    // The button paints itself, so its size comes from the text and the padding alone: text 40
    // wide with padX 8 asks for 56.
    QSize sizeHint() const override {
        const QFontMetrics fm(font());
        return {fm.horizontalAdvance(text()) + 2 * padX_, fm.height() + 2 * padY_};
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // The half-pixel inset keeps a 1-pixel outline wholly inside the widget and on pixel
        // centres. A 40 × 20 button gives a shape 39 × 19 with end radius 9.5.
        const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        QPainterPath path;
        path.addRoundedRect(r, r.height() / 2, r.height() / 2);
        p.fillPath(path, selected_ ? pal_.accent : surface_.value_or(pal_.surface));
        if (!selected_) p.strokePath(path, QPen(pal_.lineStrong, 1));
        if (FocusRing::shows(this)) p.strokePath(path, QPen(pal_.accent, 1.5));
        // Drawn after the fill and before the text, so pressing darkens the capsule but not the
        // words.
        if (isDown()) p.fillPath(path, QColor(0, 0, 0, 20));
        p.setPen(selected_ ? readableForeground(pal_.accent) : pal_.muted);
        p.setFont(font());
        p.drawText(rect(), Qt::AlignCenter, text());
    }

private:
    // A copy, so a later change of theme doesn't reach a button that is already built.
    Palette pal_;
    int padX_;
    int padY_;
    bool selected_ = false;
    // None means the palette's own surface colour; the selected look ignores both and uses the
    // accent.
    std::optional<QColor> surface_;
};

// A colour swatch: a 24-point circle ringed in the accent when it is the filter's colour.
class SwatchButton : public QPushButton {
public:
    SwatchButton(const QString& hex, const Palette& pal, QWidget* parent)
        : QPushButton(parent), hex_(hex), pal_(pal) {
        setFixedSize(24, 24);
        setFocusPolicy(Qt::StrongFocus);
    }
    void setCurrent(bool current) {
        current_ = current;
        update();
    }
    bool current() const { return current_; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setBrush(colorFromHex(hex_));
        // The pen is centred on the ellipse's edge, so the circle is inset by half the pen width
        // to keep it from being cut off. In the 24-pixel square a 2.5 ring is inset by 1.25, and
        // the thin one by 0.5.
        const double ring = current_ ? 2.5 : 1.0;
        p.setPen(QPen(current_ ? pal_.accent : QColor(0, 0, 0, 38), ring));
        p.drawEllipse(QRectF(rect()).adjusted(ring / 2, ring / 2, -ring / 2, -ring / 2));
        // The focus mark sits 4 pixels in, inside the accent ring, so a swatch can show both that
        // it is current and that it has focus.
        if (FocusRing::shows(this)) {
            p.setBrush(Qt::NoBrush);
            p.setPen(QPen(pal_.ink, 1, Qt::DotLine));
            p.drawEllipse(QRectF(rect()).adjusted(4, 4, -4, -4));
        }
    }

private:
    QString hex_;
    Palette pal_;
    bool current_ = false;
};

// The side padding is 0 because the fields are narrow and fixed in width; the text is centred
// instead.
QLineEdit* boxedField(const QString& placeholder, int width, const Palette& pal, QWidget* parent) {
    auto* field = new QLineEdit(parent);
    field->setPlaceholderText(placeholder);
    field->setFont(Typeface::mono(11.5));
    field->setAlignment(Qt::AlignCenter);
    field->setFixedWidth(width);
    field->setStyleSheet(QStringLiteral("QLineEdit { background: %1; color: %2; border: 1px solid %3; "
                                        "border-radius: 6px; padding: 4px 0; }")
                             .arg(css(pal.surface2), css(pal.ink), css(pal.line)));
    return field;
}

// None gives empty text, which lets the placeholder show; a bound of 0 is shown as "0".
QString boundText(const std::optional<qint64>& bound) {
    return bound ? QString::number(*bound) : QString();
}

} // namespace

// The whole filter is written back, so fields that the change doesn't touch keep their values. The
// change runs before this returns, so callers may capture their locals by reference.
void changeFilter(LibraryStore& store, const std::function<void(AssetFilter&)>& change) {
    AssetFilter filter = store.activeFilter();
    change(filter);
    store.setActiveFilter(filter);
}

// ---- PromptPopover ----------------------------------------------------------------------------------

PromptPopover::PromptPopover(LibraryStore& store, const Palette& palette, QWidget* parent)
    : QFrame(parent, Qt::Popup), store_(store) {
    // Closing deletes the popover, so whoever keeps a pointer to it needs one that becomes null by
    // itself, as FilterBar's QPointer does.
    setAttribute(Qt::WA_DeleteOnClose);
    paintBackground(this, palette.surface);
    PopoverEdge::install(this, palette);
    setFixedWidth(200);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(12);
    auto* caption = new SectionLabel(QStringLiteral("Prompt"), this);
    caption->setThemePalette(palette);
    column->addWidget(caption);
    const QString boxStyle = QStringLiteral("QCheckBox { color: %1; }").arg(css(palette.ink));
    hasPrompt_ = new QCheckBox(QStringLiteral("Has prompt"), this);
    hasVariations_ = new QCheckBox(QStringLiteral("Has variations"), this);
    for (QCheckBox* box : {hasPrompt_, hasVariations_}) {
        box->setFont(Typeface::sans(12.5));
        box->setStyleSheet(boxStyle);
        column->addWidget(box);
    }
    // Uses clicked, not toggled: the setChecked calls in refresh send toggled but not clicked, so
    // refreshing never writes to the store. Switching off stores none rather than false, which
    // takes the field out of the filter.
    connect(hasPrompt_, &QCheckBox::clicked, this, [this](bool on) {
        changeFilter(store_,
                     [on](AssetFilter& f) { f.aiOnly = on ? std::optional<bool>(true) : std::nullopt; });
    });
    connect(hasVariations_, &QCheckBox::clicked, this, [this](bool on) {
        changeFilter(store_, [on](AssetFilter& f) {
            f.hasVariations = on ? std::optional<bool>(true) : std::nullopt;
        });
    });
    connect(&store, &LibraryStore::activeFilterChanged, this, &PromptPopover::refresh);
    // The signal reports later changes only, so the first state has to be read here.
    refresh();
}

// None and false both show as an unchecked box.
void PromptPopover::refresh() {
    hasPrompt_->setChecked(store_.activeFilter().aiOnly.value_or(false));
    hasVariations_->setChecked(store_.activeFilter().hasVariations.value_or(false));
}

// ---- DimensionsPopover ------------------------------------------------------------------------------

DimensionsPopover::DimensionsPopover(LibraryStore& store, const Palette& palette, QWidget* parent)
    : QFrame(parent, Qt::Popup), store_(store), palette_(palette) {
    setAttribute(Qt::WA_DeleteOnClose);
    paintBackground(this, palette.surface);
    PopoverEdge::install(this, palette);
    setFixedWidth(268);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(14, 14, 14, 14);
    column->setSpacing(12);
    // One width for the row titles, so that the fields of all three rows line up.
    constexpr int labelWidth = 64;

    auto caption = [&](const QString& text) {
        auto* label = new SectionLabel(text, this);
        label->setThemePalette(palette);
        column->addWidget(label);
    };
    using Field = std::optional<qint64> AssetFilter::*;
    // This order is shared with the values array in refresh and with the rows built below. Change
    // one and the others must follow, or a field would show one bound and edit another.
    const Field members[5] = {&AssetFilter::minWidth, &AssetFilter::maxWidth, &AssetFilter::minHeight,
                              &AssetFilter::maxHeight, &AssetFilter::minLongEdge};
    for (int i = 0; i < 5; ++i) {
        QLineEdit* field = boxedField(i % 2 == 0 || i == 4 ? QStringLiteral("min") : QStringLiteral("max"),
                                      58, palette, this);
        fields_[i] = field;
        const Field member = members[i];
        // textEdited comes from the user's typing and not from setText, so neither the correction
        // below nor refresh starts another write.
        connect(field, &QLineEdit::textEdited, this, [this, field, member](const QString& text) {
            const std::optional<qint64> bound = FilterChips::boundFromText(text);
            changeFilter(store_, [&](AssetFilter& f) { f.*member = bound; });
            // Puts the accepted number back in the box: "12a" stores 12 and shows "12", and a
            // number too large for 64 bits stores none and empties the box. The text is read again
            // from the field because refresh may already have corrected it, and a needless setText
            // would move the cursor.
            if (field->text() != boundText(bound)) field->setText(boundText(bound));
        });
    }

    caption(QStringLiteral("Pixel Size"));
    // A null max builds a row with one field, as for the long edge, which has a minimum only. The
    // fields must exist before this is called.
    auto boundRow = [&](const QString& title, QLineEdit* min, QLineEdit* max) {
        auto* row = new QHBoxLayout;
        row->setSpacing(6);
        QLabel* label = plainLabel(title, Typeface::mono(11), palette.muted, this);
        label->setFixedWidth(labelWidth);
        row->addWidget(label);
        row->addWidget(min);
        if (max) {
            row->addWidget(plainLabel(QStringLiteral("–"), font(), palette.faint, this));
            row->addWidget(max);
        }
        row->addWidget(plainLabel(QStringLiteral("px"), Typeface::mono(10), palette.muted, this));
        row->addStretch(1);
        column->addLayout(row);
    };
    boundRow(QStringLiteral("Width"), fields_[0], fields_[1]);
    boundRow(QStringLiteral("Height"), fields_[2], fields_[3]);
    boundRow(QStringLiteral("Long edge"), fields_[4], nullptr);

    auto* quick = new QHBoxLayout;
    quick->setSpacing(6);
    const std::pair<QString, qint64> quickChips[] = {
        {QStringLiteral("≥ 1000"), 1000}, {QStringLiteral("≥ 2000"), 2000}, {QStringLiteral("4K+"), 3840}};
    for (const auto& [title, value] : quickChips) {
        auto* chip = new PillButton(title, palette, Typeface::mono(10.5), 8, 4, this);
        chip->setSurface(palette.surface2);
        // A structured binding can't be captured portably by a lambda, hence the named copy. It is
        // captured by value because the click comes long after the loop has ended.
        const qint64 v = value;
        // Writes the same field as the "Long edge" box, where refresh then shows the number. These
        // chips are kept in no list, so they never take the selected look.
        connect(chip, &QPushButton::clicked, this,
                [this, v] { changeFilter(store_, [v](AssetFilter& f) { f.minLongEdge = v; }); });
        quick->addWidget(chip);
    }
    quick->addStretch(1);
    column->addLayout(quick);
    column->addWidget(divider(palette, this));
    caption(QStringLiteral("Aspect Ratio"));

    auto* presetBox = new QWidget(this);
    auto* flow = new FlowLayout(6, presetBox);
    flow->setContentsMargins(0, 0, 0, 0);
    for (const FilterChips::RatioPreset& preset : FilterChips::ratioPresets()) {
        auto* chip = new PillButton(QStringLiteral("%1:%2").arg(preset.w).arg(preset.h), palette,
                                    Typeface::mono(11), 9, 4, presetBox);
        // Kept in table order, as presetButton and refresh find a button by its index in
        // ratioPresets.
        presets_.push_back(chip);
        flow->addWidget(chip);
        // The ratio boxes are created further down, which works because this runs on a click,
        // after the constructor is done. The boxes are filled here since refresh doesn't touch
        // them: the filter holds just the quotient, and 1.7778 can't tell 16:9 from 32:18.
        connect(chip, &QPushButton::clicked, this, [this, preset] {
            changeFilter(store_,
                         [&](AssetFilter& f) { f.aspectRatio = double(preset.w) / double(preset.h); });
            ratioW_->setText(QString::number(preset.w));
            ratioH_->setText(QString::number(preset.h));
        });
    }
    column->addWidget(presetBox);

    auto* custom = new QHBoxLayout;
    custom->setSpacing(6);
    ratioW_ = boxedField(QStringLiteral("16"), 46, palette, this);
    ratioH_ = boxedField(QStringLiteral("9"), 46, palette, this);
    const QString separator = QLocale().decimalPoint();
    // A separator that isn't exactly one character becomes a null QChar, which decimalText
    // ignores; commas are still turned into points.
    const QChar localeDecimal = separator.size() == 1 ? separator.at(0) : QChar();
    for (QLineEdit* box : {ratioW_, ratioH_})
        connect(box, &QLineEdit::textEdited, this, [box, localeDecimal](const QString& text) {
            // Typing in these boxes cleans the text but leaves the filter alone; the ratio is
            // applied by "Set". With a decimal comma, "2,35" becomes "2.35".
            const QString cleaned = FilterChips::decimalText(text, localeDecimal);
            if (cleaned != text) box->setText(cleaned);
        });
    custom->addWidget(ratioW_);
    custom->addWidget(plainLabel(QStringLiteral(":"), font(), palette.muted, this));
    custom->addWidget(ratioH_);
    QPushButton* set =
        textButton(QStringLiteral("Set"), Typeface::sans(11.5, QFont::DemiBold), palette.accent, this);
    connect(set, &QPushButton::clicked, this, &DimensionsPopover::setCustomRatio);
    custom->addWidget(set);
    custom->addStretch(1);
    column->addLayout(custom);

    auto* tolerance = new QHBoxLayout;
    tolerance->setSpacing(0);
    tolerance->addWidget(plainLabel(QStringLiteral("Tolerance"), Typeface::mono(10), palette.muted, this));
    tolerance->addSpacing(8);
    // The values and their order must match the steps array in refresh, which compares them
    // exactly and picks the segment by index.
    const std::pair<QString, double> steps[] = {
        {QStringLiteral("±2%"), 0.02}, {QStringLiteral("±5%"), 0.05}, {QStringLiteral("±10%"), 0.1}};
    for (const auto& [title, value] : steps) {
        auto* segment = new PillButton(title, palette, Typeface::mono(10), 8, 3, this);
        const double v = value;
        connect(segment, &QPushButton::clicked, this,
                [this, v] { changeFilter(store_, [v](AssetFilter& f) { f.aspectTolerance = v; }); });
        tolerances_.push_back(segment);
        tolerance->addWidget(segment);
        tolerance->addSpacing(4);
    }
    tolerance->addStretch(1);
    column->addLayout(tolerance);
    column->addWidget(divider(palette, this));

    auto* buttons = new QHBoxLayout;
    QPushButton* clear = textButton(QStringLiteral("Clear"), Typeface::mono(11), palette.hard, this);
    connect(clear, &QPushButton::clicked, this, &DimensionsPopover::clearAll);
    QPushButton* done =
        textButton(QStringLiteral("Done"), Typeface::sans(11.5, QFont::DemiBold), palette.accent, this);
    // The signal goes out first, while the popover is still open, because closing it also leads to
    // its deletion.
    connect(done, &QPushButton::clicked, this, [this] {
        emit doneClicked();
        close();
    });
    buttons->addWidget(clear);
    buttons->addStretch(1);
    buttons->addWidget(done);
    column->addLayout(buttons);

    connect(&store, &LibraryStore::activeFilterChanged, this, &DimensionsPopover::refresh);
    refresh();
}

// The index follows ratioPresets. One out of range throws, and so does a negative one, since the
// cast makes it very large.
QPushButton* DimensionsPopover::presetButton(int index) const {
    return presets_.at(size_t(index));
}

QPushButton* DimensionsPopover::toleranceButton(int index) const {
    return tolerances_.at(size_t(index));
}

// When either box doesn't hold a number above 0, the filter and the typed text both stay as they
// are. 16 and 9 store 1.7778.
void DimensionsPopover::setCustomRatio() {
    if (auto ratio = FilterChips::customRatio(ratioW_->text(), ratioH_->text()))
        changeFilter(store_, [&](AssetFilter& f) { f.aspectRatio = *ratio; });
}

// Each step starts from the filter the step before it stored. The tolerance is kept, and the ratio
// boxes are emptied by hand because refresh leaves them alone.
void DimensionsPopover::clearAll() {
    changeFilter(store_, [](AssetFilter& f) { f.minWidth.reset(); });
    changeFilter(store_, [](AssetFilter& f) { f.maxWidth.reset(); });
    changeFilter(store_, [](AssetFilter& f) { f.minHeight.reset(); });
    changeFilter(store_, [](AssetFilter& f) { f.maxHeight.reset(); });
    changeFilter(store_, [](AssetFilter& f) { f.minLongEdge.reset(); });
    changeFilter(store_, [](AssetFilter& f) { f.aspectRatio.reset(); });
    ratioW_->clear();
    ratioH_->clear();
}

// Brings the bound fields and the selected looks in line with the filter, whoever changed it. The
// custom ratio boxes are left out, so a half-typed ratio survives.
void DimensionsPopover::refresh() {
    const AssetFilter& f = store_.activeFilter();
    const std::optional<qint64> values[5] = {f.minWidth, f.maxWidth, f.minHeight, f.maxHeight, f.minLongEdge};
    // Text that already matches is not set again, since setText would move the cursor to the end
    // while the user is typing in the middle of a number.
    for (int i = 0; i < 5; ++i)
        if (fields_[i]->text() != boundText(values[i])) fields_[i]->setText(boundText(values[i]));
    for (size_t i = 0; i < presets_.size(); ++i)
        static_cast<PillButton*>(presets_[i])
            ->setSelectedLook(FilterChips::presetSelected(f.aspectRatio, FilterChips::ratioPresets()[i]));
    // Exact comparison works because the segments store these same literals. Another tolerance,
    // such as 0.03, leaves every segment unselected.
    const double steps[] = {0.02, 0.05, 0.1};
    for (size_t i = 0; i < tolerances_.size(); ++i)
        static_cast<PillButton*>(tolerances_[i])->setSelectedLook(f.aspectTolerance == steps[i]);
}

// ---- ColorPanel -------------------------------------------------------------------------------------

ColorPanel::ColorPanel(LibraryStore& store, const Palette& palette, QWidget* parent)
    : QFrame(parent, Qt::Tool | Qt::FramelessWindowHint), store_(store), palette_(palette) {
    setAttribute(Qt::WA_DeleteOnClose);
    paintBackground(this, palette.surface);
    PopoverEdge::install(this, palette);
    setFrameShape(QFrame::Box);
    // Style sheets write the namespace's "::" as "--". Naming the class keeps the border off the
    // child frames and labels, which a rule without a selector would also reach.
    setStyleSheet(QStringLiteral("ostrel--ColorPanel { border: 1px solid %1; }").arg(css(palette.line)));
    setFixedWidth(236);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(12);

    auto* header = new QHBoxLayout;
    auto* caption = new SectionLabel(QStringLiteral("Filter by Color"), this);
    caption->setThemePalette(palette);
    header->addWidget(caption);
    header->addStretch(1);
    clear_ = textButton(QStringLiteral("Clear"), Typeface::mono(10.5), palette.accent, this);
    // Clears just the colour and then asks to be closed; the panel doesn't close itself here, so
    // whoever owns it has to act on closeRequested.
    connect(clear_, &QPushButton::clicked, this, [this] {
        changeFilter(store_, [](AssetFilter& f) { f.color.reset(); });
        emit closeRequested();
    });
    header->addWidget(clear_);
    column->addLayout(header);

    auto* grid = new QGridLayout;
    grid->setHorizontalSpacing(12);
    grid->setVerticalSpacing(12);
    int i = 0;
    for (const FilterChips::NamedColor& c : FilterChips::presetColors()) {
        const QString hex = QString::fromLatin1(c.hex);
        auto* swatch = new SwatchButton(hex, palette, this);
        // The swatch has no text, so the tool tip and the accessible name are what tell its colour
        // in words.
        swatch->setToolTip(QString::fromLatin1(c.name));
        swatch->setAccessibleName(QString::fromLatin1(c.name));
        connect(swatch, &QPushButton::clicked, this, [this, hex] {
            changeFilter(store_, [&](AssetFilter& f) { f.color = hex; });
            emit closeRequested();
        });
        swatches_.push_back(swatch);
        // Six to a row: index 5 lands in row 0, column 5, and index 7 in row 1, column 1.
        grid->addWidget(swatch, i / 6, i % 6, Qt::AlignCenter);
        ++i;
    }
    column->addLayout(grid);
    column->addWidget(divider(palette, this));

    auto* custom = new QPushButton(QStringLiteral("Custom Color…"), this);
    custom->setFlat(true);
    custom->setFont(Typeface::sans(12.5));
    custom->setStyleSheet(
        QStringLiteral("QPushButton { color: %1; border: none; text-align: left; background: transparent; }")
            .arg(css(palette.ink)));
    // Created on the first click and then kept, so raise is needed to bring forward a picker that
    // is open but covered.
    connect(custom, &QPushButton::clicked, this, [this] {
        QColorDialog* dialog = picker();
        dialog->show();
        dialog->raise();
    });
    column->addWidget(custom);

    auto* hexBox = new QFrame(this);
    // The style rule below selects by this name, so the label, field and button inside the box
    // don't get its border and background.
    hexBox->setObjectName(QStringLiteral("hexRow"));
    hexBox->setStyleSheet(
        QStringLiteral("#hexRow { background: %1; border: 1px solid %2; border-radius: 8px; }")
            .arg(css(palette.surface2), css(palette.line)));
    auto* hexRow = new QHBoxLayout(hexBox);
    hexRow->setContentsMargins(10, 7, 10, 7);
    hexRow->setSpacing(6);
    hexRow->addWidget(plainLabel(QStringLiteral("#"), Typeface::mono(12), palette.muted, hexBox));
    hex_ = new QLineEdit(hexBox);
    hex_->setPlaceholderText(QStringLiteral("RRGGBB"));
    hex_->setFont(Typeface::mono(12));
    hex_->setFrame(false);
    hex_->setStyleSheet(
        QStringLiteral("QLineEdit { background: transparent; color: %1; }").arg(css(palette.ink)));
    // Return and the "Set" button share one path; typing alone doesn't change the filter.
    connect(hex_, &QLineEdit::returnPressed, this, &ColorPanel::applyHex);
    hexRow->addWidget(hex_, 1);
    QPushButton* set =
        textButton(QStringLiteral("Set"), Typeface::sans(11.5, QFont::DemiBold), palette.accent, hexBox);
    connect(set, &QPushButton::clicked, this, &ColorPanel::applyHex);
    hexRow->addWidget(set);
    column->addWidget(hexBox);

    // Filled from the filter once, when the panel opens; typing and picking do not rewrite it.
    hex_->setText(store.activeFilter().color.value_or(QString()));
    connect(&store, &LibraryStore::activeFilterChanged, this, &ColorPanel::refresh);
    refresh();
    // Qt closes a popup on an outside click but not a tool window, so the panel watches the whole
    // application's events. Qt removes the filter when the panel is destroyed.
    qApp->installEventFilter(this);
}

ColorPanel::~ColorPanel() {
    if (picker_) picker_->deleteLater();
}

QPushButton* ColorPanel::swatch(int index) const {
    return swatches_.at(size_t(index));
}

// Gives the one picker of this panel, made on first use. It starts from the filter's colour at
// that moment, or from 888888 when there is none, and is not set again when the filter changes
// later.
QColorDialog* ColorPanel::picker() {
    if (picker_) return picker_;
    // The panel is a window itself, so window() returns the panel and the picker becomes its
    // child.
    picker_ = new QColorDialog(colorFromHex(store_.activeFilter().color.value_or(QStringLiteral("888888"))),
                               window());
    // Without OK and Cancel each change counts at once, through the connection below, and there is
    // no step that takes it back.
    picker_->setOption(QColorDialog::NoButtons);
    // Qt's own dialog is made of widgets, which lets eventFilter recognise a click in the picker
    // as an inside one.
    picker_->setOption(QColorDialog::DontUseNativeDialog);
    picker_->setWindowTitle(QStringLiteral("Custom Color"));
    // The panel has to stay usable beside the open picker.
    picker_->setModal(false);
    // Connected after the starting colour is set, so opening the picker doesn't write to the
    // filter. Unlike a swatch, a pick doesn't ask to close the panel, so the user can go on
    // adjusting.
    connect(picker_, &QColorDialog::currentColorChanged, this, [this](const QColor& color) {
        const QString hex = FilterChips::hexFromColor(color);
        changeFilter(store_, [&](AssetFilter& f) { f.color = hex; });
    });
    return picker_;
}

// "#3a6ea5" is stored as "3A6EA5", which equals the Blue preset, so that swatch then gets the
// ring.
void ColorPanel::applyHex() {
    const std::optional<QString> hex = FilterChips::cleanHex(hex_->text());
    if (!hex) return; // the panel and the typed text stay
    changeFilter(store_, [&](AssetFilter& f) { f.color = *hex; });
    emit closeRequested();
}

// With no colour set, "Clear" is hidden and no swatch is ringed. The comparison is between strings
// and exact, and swatches_ must stay in the order of presetColors.
void ColorPanel::refresh() {
    const std::optional<QString>& color = store_.activeFilter().color;
    clear_->setVisible(color.has_value());
    for (size_t i = 0; i < swatches_.size(); ++i)
        static_cast<SwatchButton*>(swatches_[i])
            ->setCurrent(color && *color == QLatin1String(FilterChips::presetColors()[i].hex));
}

// Installed on the application, so it sees events for all its objects. It only looks at mouse
// presses and passes the base class's result on, so the click that closes the panel still reaches
// what was clicked.
bool ColorPanel::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::MouseButtonPress && isVisible()) {
        // Null for objects that aren't widgets, such as the native window object that gets the
        // press as well; those are ignored below.
        auto* widget = qobject_cast<QWidget*>(watched);
        // isAncestorOf stops at window borders, so the picker, though a child of the panel, needs
        // its own test. A null root, such as a picker not yet created, counts as not inside.
        auto inside = [widget](QWidget* root) {
            return root && widget && (widget == root || root->isAncestorOf(widget));
        };
        // The widget that opened the panel, given as a dynamic property; null when it isn't set. A
        // press on it is left alone, as otherwise the panel could be closed by the press and
        // opened again by the click that follows.
        QWidget* opener = property("opener").value<QWidget*>();
        if (widget && !inside(this) && !inside(picker_) && !inside(opener)) emit closeRequested();
    }
    return QFrame::eventFilter(watched, event);
}

// A plain frame has no Escape handling of its own, unlike a dialog. Other keys go on to the base
// class.
void ColorPanel::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) {
        emit closeRequested();
        return;
    }
    QFrame::keyPressEvent(event);
}

} // namespace ostrel
