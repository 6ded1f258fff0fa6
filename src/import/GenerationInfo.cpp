/*
 * Recovers the prompt, negative prompt, model and sampler settings that image generators leave
 * inside their pictures. generationInfo drives it: for a PNG it collects the text chunks, then
 * tries the parsers in a fixed order, from the parameter block through the JSON forms to a free
 * description, and falls back to the EXIF user comment for any file. The JSON parsers share a
 * small reader that keeps numbers as text, and the parameter block is split by plain marker search
 * and regular expressions. A parser that returns nothing lets the next source have its turn.
 */
#include "import/GenMetadata.h"
#include "import/ImageSource.h"
#include "import/ImportService.h"
#include "import/RegularFile.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QStringDecoder>
#include <QTextBoundaryFinder>

#include <algorithm>
#include <cmath>

namespace ostrel {
namespace {

const QString negativeMarker = QStringLiteral("Negative prompt:");

// \d, \s and \b with their Unicode meaning (any decimal digit, any white space), as in the SVG scan.
constexpr QRegularExpression::PatternOptions unicode = QRegularExpression::UseUnicodePropertiesOption;

// Without the multiline option ^ matches only at the very start of the text. "Sampler:" must
// follow the step count directly, so a prompt that merely begins with "Steps:" is not taken for
// settings.
const QRegularExpression& settingsStart() {
    static const QRegularExpression re(QStringLiteral("^Steps:[ \\t]*\\d+,[ \\t]*Sampler:"), unicode);
    return re;
}

bool startsWithSettings(const QString& text) {
    return settingsStart().match(text).hasMatch();
}

// Characters as a reader counts them (grapheme clusters).
qsizetype characterCount(const QString& text) {
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype count = 0;
    // The finder starts at position 0, so each step ends one cluster: "e" followed by a combining
    // accent counts as 1, and an empty text as 0.
    while (finder.toNextBoundary() != -1)
        ++count;
    return count;
}

std::optional<QString> utf8(QByteArrayView bytes) {
    // Stateless makes a sequence cut off at the end of the bytes an error, instead of being held
    // back for a next call.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // The conversion runs when the result becomes a QString, so it has to be stored as one before
    // hasError is asked.
    QString text = decoder.decode(bytes);
    if (decoder.hasError()) return std::nullopt;
    return text;
}

// Needs four readable bytes at p. They are read as unsigned, since a plain char of 0x80 or more
// could be sign-extended and spoil the upper bits.
quint32 readBE32(const char* p) {
    const auto* u = reinterpret_cast<const uchar*>(p);
    return (quint32(u[0]) << 24) | (quint32(u[1]) << 16) | (quint32(u[2]) << 8) | quint32(u[3]);
}

// JSON as QJsonDocument reads it (members sorted by key, a repeated key keeps its last value), except
// that a number keeps the text it was written with: ComfyUI seeds reach 2^64 − 1, which Qt's reader
// would turn into a double and round.
struct Json {
    // For a boolean only the type is recorded, not whether it was true or false.
    enum class Type { null, boolean, number, string, array, object };
    Type type = Type::null;
    QString text; // a string's value, or a number as written
    std::vector<Json> items;
    // Sorted by key without duplicates once object() has returned; member() relies on this for its
    // binary search.
    std::vector<std::pair<QString, Json>> members;

    bool isString() const { return type == Type::string; }
    bool isObject() const { return type == Type::object; }
    // The member of an object, or null.
    const Json* member(QStringView key) const {
        const auto it =
            std::lower_bound(members.begin(), members.end(), key,
                             [](const auto& m, QStringView k) { return QStringView(m.first) < k; });
        return it != members.end() && it->first == key ? &it->second : nullptr;
    }
    // A missing key and a value of another type both give an empty string, so callers that must
    // tell them apart use member() instead.
    QString string(QStringView key) const {
        const Json* value = member(key);
        return value && value->isString() ? value->text : QString();
    }
};

// A reader of one JSON text, as strict as Qt's: raw control characters inside strings pass, as they do
// there; nesting is limited as Qt limits it.
class JsonReader {
public:
    // The whole text must be one value: after it only white space may follow, so "{} x" is
    // refused.
    static std::optional<Json> parse(QStringView text) {
        JsonReader reader(text);
        Json value;
        if (!reader.value(value, 0)) return std::nullopt;
        reader.skipSpace();
        if (reader.pos_ != reader.text_.size()) return std::nullopt;
        return value;
    }

private:
    explicit JsonReader(QStringView text) : text_(text) {}

    // value() recurses through array() and object(), so this also bounds the stack used by deeply
    // nested input.
    static constexpr int maxDepth = 1024;
    // Only a view: the caller's text must outlive the reader. Everything put into a Json is copied
    // out of it.
    QStringView text_;
    qsizetype pos_ = 0;

    bool atEnd() const { return pos_ >= text_.size(); }
    // The 0 returned at the end matches no token, so the parsing code can compare the next
    // character without a bounds check of its own.
    char16_t peek() const { return atEnd() ? 0 : text_[pos_].unicode(); }
    void skipSpace() {
        while (!atEnd() && (peek() == u' ' || peek() == u'\t' || peek() == u'\n' || peek() == u'\r'))
            ++pos_;
    }
    // Moves on only when the whole word is there.
    bool literal(QStringView word) {
        if (!text_.sliced(pos_).startsWith(word)) return false;
        pos_ += word.size();
        return true;
    }
    bool digits() {
        const qsizetype start = pos_;
        while (peek() >= u'0' && peek() <= u'9')
            ++pos_;
        return pos_ > start;
    }

    // Skips white space before the value but not after it; whoever calls it does that. The string,
    // array and object readers expect to stand on their opening character, which the switch has
    // just seen.
    bool value(Json& out, int depth) {
        if (depth > maxDepth) return false;
        skipSpace();
        switch (peek()) {
        case u'{':
            return object(out, depth);
        case u'[':
            return array(out, depth);
        case u'"':
            out.type = Json::Type::string;
            return string(out.text);
        case u't':
            out.type = Json::Type::boolean;
            return literal(u"true");
        case u'f':
            out.type = Json::Type::boolean;
            return literal(u"false");
        case u'n':
            out.type = Json::Type::null;
            return literal(u"null");
        default:
            // Anything unknown, the end of the text included, lands here and fails for want of a
            // digit.
            return number(out);
        }
    }

    bool number(Json& out) {
        const qsizetype start = pos_;
        if (peek() == u'-') ++pos_;
        // A leading zero ends the integer part, as JSON demands. In "01" the number is "0", and
        // the "1" left behind makes the caller fail, as it expects a separator, a closing bracket
        // or the end.
        if (peek() == u'0')
            ++pos_;
        else if (!digits())
            return false;
        if (peek() == u'.') {
            ++pos_;
            if (!digits()) return false;
        }
        if (peek() == u'e' || peek() == u'E') {
            ++pos_;
            if (peek() == u'+' || peek() == u'-') ++pos_;
            if (!digits()) return false;
        }
        out.type = Json::Type::number;
        // Only the checked span is copied, without any conversion, so every digit survives.
        out.text = text_.sliced(start, pos_ - start).toString();
        return true;
    }

    // Appends to out, so callers pass an empty string.
    bool string(QString& out) {
        ++pos_; // the opening quote
        for (;;) {
            if (atEnd()) return false;
            const char16_t c = peek();
            ++pos_;
            if (c == u'"') return true;
            if (c != u'\\') {
                out += QChar(c);
                continue;
            }
            // After a backslash that ends the text, e is 0 and the position steps past the end;
            // the default case then fails before anything is read there.
            const char16_t e = peek();
            ++pos_;
            switch (e) {
            case u'"':
            case u'\\':
            case u'/':
                out += QChar(e);
                break;
            case u'b':
                out += u'\b';
                break;
            case u'f':
                out += u'\f';
                break;
            case u'n':
                out += u'\n';
                break;
            case u'r':
                out += u'\r';
                break;
            case u't':
                out += u'\t';
                break;
            case u'u': {
                char16_t unit = 0;
                for (int k = 0; k < 4; ++k, ++pos_) {
                    const char16_t c = peek();
                    const int value = c >= u'0' && c <= u'9'   ? c - u'0'
                                      : c >= u'a' && c <= u'f' ? c - u'a' + 10
                                      : c >= u'A' && c <= u'F' ? c - u'A' + 10
                                                               : -1;
                    if (value < 0) return false;
                    unit = char16_t(unit * 16 + value);
                }
                out += QChar(unit); // a surrogate pair arrives as two escapes, in order
                break;
            }
            default:
                return false;
            }
        }
    }

    bool array(Json& out, int depth) {
        out.type = Json::Type::array;
        ++pos_;
        skipSpace();
        if (peek() == u']') return ++pos_, true;
        for (;;) {
            Json item;
            // After a comma another item is required: in "[1,]" value() meets the bracket and
            // fails.
            if (!value(item, depth + 1)) return false;
            out.items.push_back(std::move(item));
            skipSpace();
            if (peek() == u']') return ++pos_, true;
            if (peek() != u',') return false;
            ++pos_;
        }
    }

    bool object(Json& out, int depth) {
        out.type = Json::Type::object;
        ++pos_;
        skipSpace();
        if (peek() == u'}') return ++pos_, true;
        for (;;) {
            skipSpace();
            QString key;
            // A closing brace straight after a comma is refused here, since a key must open with a
            // quote.
            if (peek() != u'"' || !string(key)) return false;
            skipSpace();
            if (peek() != u':') return false;
            ++pos_;
            Json item;
            if (!value(item, depth + 1)) return false;
            out.members.emplace_back(std::move(key), std::move(item));
            skipSpace();
            if (peek() == u'}') break;
            if (peek() != u',') return false;
            ++pos_;
        }
        ++pos_;
        // Sorted by key; of repeated keys the last one stays.
        auto& m = out.members;
        // The sort has to be stable: equal keys stay in written order, so the last of a run is the
        // last one written. {"b":1,"a":2,"b":3} becomes a = 2, b = 3.
        std::stable_sort(m.begin(), m.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        std::vector<std::pair<QString, Json>> unique;
        unique.reserve(m.size());
        // An entry is kept only when the next one has another key. The comparison comes before the
        // move, so it never looks at a moved-from key.
        for (size_t i = 0; i < m.size(); ++i)
            if (i + 1 == m.size() || m[i + 1].first != m[i].first) unique.push_back(std::move(m[i]));
        m = std::move(unique);
        return true;
    }
};

// A JSON string unchanged, a number as its decimal text; anything else is no value. An integer keeps
// its own digits, so a seed beyond 2^63 reads exactly as written.
std::optional<QString> valueText(const Json* value) {
    if (!value) return std::nullopt;
    if (value->type == Json::Type::string) return value->text;
    if (value->type != Json::Type::number) return std::nullopt;
    const QString& text = value->text;
    const bool integer = !text.contains(u'.') && !text.contains(u'e') && !text.contains(u'E');
    if (integer) {
        // Fails beyond the signed 64-bit range; 18446744073709551615 is then returned as its own
        // text.
        bool ok = false;
        const qlonglong n = text.toLongLong(&ok);
        return ok ? QString::number(n) : text; // "-0" reads as "0"
    }
    const double d = text.toDouble();
    // Whole values lose their fraction or exponent: 20.0 gives "20" and 1e3 gives "1000". The
    // bound lies just above 2^64; larger values take the shortest form below, as 7.5 does.
    if (std::isfinite(d) && d == std::trunc(d) && std::fabs(d) < 1.9e19) return QString::asprintf("%.0f", d);
    return QString::number(d, 'g', QLocale::FloatingPointShortest);
}

// A value replaces an earlier one of the same name; without a usable value the earlier one stays.
void setParam(QHash<QString, QString>& params, const QString& name, const Json& inputs, QStringView key) {
    if (auto value = valueText(inputs.member(key))) params.insert(name, *value);
}

} // namespace

bool GenMetadata::isParameterBlock(const QString& text) {
    // On the first line "Steps:" alone does not count; there the stricter settings pattern has to
    // match.
    return text.contains(QStringLiteral("\nSteps:")) || startsWithSettings(text);
}

// The text before the first marker line, trimmed: "a cat\nNegative prompt: dog\nSteps: 20" gives
// "a cat". A block that opens with the negative prompt or the settings has no positive part.
QString GenMetadata::a1111Positive(const QString& text) {
    if (text.startsWith(negativeMarker) || startsWithSettings(text)) return {};
    qsizetype end = text.size();
    for (const QString& marker : {QStringLiteral("\nNegative prompt:"), QStringLiteral("\nSteps:")}) {
        const qsizetype at = text.indexOf(marker);
        // Whichever marker comes first ends the prompt, whatever their order in the text.
        if (at >= 0) end = std::min(end, at);
    }
    return text.left(end).trimmed();
}

QString GenMetadata::a1111Negative(const QString& text) {
    if (startsWithSettings(text)) return {};
    // Searched without a leading newline, so a block that opens with the marker is found as well.
    const qsizetype marker = text.indexOf(negativeMarker);
    if (marker < 0) return {};
    const qsizetype start = marker + negativeMarker.size();
    // The search begins after the marker, so the end can't fall before the start; without settings
    // the negative prompt runs to the end of the text.
    qsizetype end = text.indexOf(QStringLiteral("\nSteps:"), start);
    if (end < 0) end = text.size();
    return text.mid(start, end - start).trimmed();
}

namespace ImportService {

// Gives the first group of the first match, ignoring case and without spaces or tabs at its ends.
// An invalid pattern, no match and a blank capture all give nothing, so a caller never stores an
// empty setting.
std::optional<QString> regexCapture(const QString& text, const QString& pattern) {
    const QRegularExpression re(pattern, QRegularExpression::CaseInsensitiveOption | unicode);
    if (!re.isValid()) return std::nullopt;
    const QRegularExpressionMatch match = re.match(text);
    // Covers a pattern without a group as well as a first group that took no part in the match.
    if (!match.hasMatch() || match.lastCapturedIndex() < 1 || match.capturedStart(1) < 0) return std::nullopt;
    QString captured = match.captured(1);
    qsizetype start = 0;
    qsizetype end = captured.size();
    while (start < end && (captured[start] == u' ' || captured[start] == u'\t'))
        ++start;
    while (end > start && (captured[end - 1] == u' ' || captured[end - 1] == u'\t'))
        --end;
    if (start == end) return std::nullopt;
    return captured.mid(start, end - start);
}

// Always returns a result and names the tool without checking the text, so callers ask
// isParameterBlock first.
GenInfo parseA1111(const QString& text) {
    GenInfo info;
    info.tool = QStringLiteral("Automatic1111");
    info.prompt = GenMetadata::a1111Positive(text);
    info.negative = GenMetadata::a1111Negative(text);
    QString settings;
    // The settings are cut off before any pattern runs, so words such as "Seed: 5" inside the
    // prompt are not read as settings.
    if (startsWithSettings(text)) {
        settings = text;
    } else if (const qsizetype at = text.indexOf(QStringLiteral("\nSteps:")); at >= 0) {
        settings = text.mid(at);
    }
    // The colon must follow "Model" directly, so "Model hash: abc" is passed over. The capture
    // stops at a comma or newline, where the next setting begins.
    info.model = regexCapture(settings, QStringLiteral("Model:\\s*([^,\\n]+)")).value_or(QString());
    static const std::pair<const char*, const char*> table[] = {
        {"Steps", "Steps:\\s*(\\d+)"},      {"Sampler", "Sampler:\\s*([^,\\n]+)"},
        {"CFG", "CFG scale:\\s*([\\d.]+)"}, {"Seed", "Seed:\\s*(\\d+)"},
        {"Size", "Size:\\s*(\\d+x\\d+)"},
    };
    // Each pattern takes its first match. As the settings begin at "Steps:", a later "Hires steps:
    // 10" does not displace the main count. Settings that are absent get no entry.
    for (const auto& [name, pattern] : table)
        if (auto value = regexCapture(settings, QString::fromLatin1(pattern)))
            info.params.insert(QString::fromLatin1(name), *value);
    return info;
}

// Reads a node graph: an object whose members are nodes, each with a class_type and inputs. Gives
// nothing when the text is not such JSON or yields neither a prompt nor a model.
std::optional<GenInfo> parseComfy(const QString& text) {
    const std::optional<Json> doc = JsonReader::parse(text);
    if (!doc || !doc->isObject()) return std::nullopt;
    QStringList texts;
    QString model;
    QHash<QString, QString> params;
    // Nodes come in the order of their keys as text, so "10" is visited before "3". This decides
    // which loader names the model (the first) and which sampler's settings stay (the last).
    for (const auto& [id, node] : doc->members) {
        if (!node.isObject()) continue;
        const QString cls = node.string(u"class_type");
        const Json* inputs = node.member(u"inputs");
        if (inputs && !inputs->isObject()) inputs = nullptr;
        if (cls.contains(u"CLIPTextEncode") && inputs) {
            // An input may hold something other than a string, such as an array; it then adds no
            // text.
            if (const Json* prompt = inputs->member(u"text"); prompt && prompt->isString()) {
                const bool blank = std::all_of(prompt->text.begin(), prompt->text.end(),
                                               [](QChar c) { return c == u' ' || c == u'\t'; });
                if (!blank) texts << prompt->text;
            }
        }
        // Once a model is found later loaders are ignored.
        if (model.isEmpty() && (cls.contains(u"CheckpointLoader") || cls.contains(u"UNETLoader")) && inputs) {
            std::optional<QString> name = valueText(inputs->member(u"ckpt_name"));
            if (!name) name = valueText(inputs->member(u"unet_name"));
            // Keeps what follows the last slash: "sdxl/base.safetensors" becomes
            // "base.safetensors". Without a slash lastIndexOf gives -1, and the whole name stays.
            if (name) model = name->mid(name->lastIndexOf(u'/') + 1);
        }
        if ((cls.contains(u"KSampler") || cls.contains(u"SamplerCustom")) && inputs) {
            // noise_seed is read only when seed is missing or is neither a string nor a number.
            if (auto seed = valueText(inputs->member(u"seed")))
                params.insert(QStringLiteral("Seed"), *seed);
            else
                setParam(params, QStringLiteral("Seed"), *inputs, u"noise_seed");
            setParam(params, QStringLiteral("Steps"), *inputs, u"steps");
            setParam(params, QStringLiteral("CFG"), *inputs, u"cfg");
            setParam(params, QStringLiteral("Sampler"), *inputs, u"sampler_name");
        }
    }
    std::vector<std::pair<qsizetype, QString>> sorted;
    for (const QString& t : texts)
        sorted.emplace_back(characterCount(t), t);
    // The nodes don't say here which text is the negative one, so length decides: the longest is
    // taken as the prompt and the second longest as the negative. Being stable, the sort leaves
    // texts of equal length in node order.
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const auto& a, const auto& b) { return a.first > b.first; });
    GenInfo info;
    if (!sorted.empty()) info.prompt = sorted[0].second.trimmed();
    if (sorted.size() > 1) info.negative = sorted[1].second.trimmed();
    if (info.prompt.isEmpty() && model.isEmpty()) return std::nullopt;
    info.model = model;
    info.tool = QStringLiteral("ComfyUI");
    info.params = params;
    return info;
}

// The string member "prompt" is what identifies this form; without it nothing is returned, and
// generationInfo offers the same text to parseComfy. The other members are optional.
std::optional<GenInfo> parseNovelAI(const QString& text) {
    const std::optional<Json> doc = JsonReader::parse(text);
    if (!doc || !doc->isObject()) return std::nullopt;
    const Json* prompt = doc->member(u"prompt");
    if (!prompt || !prompt->isString()) return std::nullopt;
    GenInfo info;
    info.prompt = prompt->text.trimmed();
    info.negative = doc->string(u"uc").trimmed();
    info.tool = QStringLiteral("NovelAI");
    setParam(info.params, QStringLiteral("Steps"), *doc, u"steps");
    setParam(info.params, QStringLiteral("Sampler"), *doc, u"sampler");
    setParam(info.params, QStringLiteral("Seed"), *doc, u"seed");
    // The value stored under "scale" is filed as CFG, the name the other parsers use.
    setParam(info.params, QStringLiteral("CFG"), *doc, u"scale");
    return info;
}

// Tells a Midjourney description by its closing job ID or by one of its flags. Any other text
// becomes the prompt untrimmed, with no tool named.
GenInfo parseDescription(const QString& text) {
    // Anchored to the end, so a job ID in the middle of a sentence does not count.
    static const QRegularExpression jobId(
        QStringLiteral(
            "\\s*Job "
            "ID:\\s*[0-9A-Fa-f]{8}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{12}\\s*$"),
        unicode);
    // White space or an end of the text is required around each flag, so "--ar 16:9" matches while
    // "--ar 16" and "x--ar 16:9" do not.
    static const QRegularExpression flags(
        QStringLiteral("(^|\\s)--(ar|aspect)\\s+\\d+:\\d+(\\s|$)|(^|\\s)--(v|version)\\s+\\d+(\\.\\d+)?(\\s|$"
                       ")|(^|\\s)--niji(\\s+\\d+)?"
                       "(\\s|$)|(^|\\s)--style\\s+(raw|cute|expressive|original|scenic|4[abc]|\\d+)(\\s|$)"),
        unicode);
    GenInfo info;
    if (const QRegularExpressionMatch match = jobId.match(text); match.hasMatch()) {
        QString rest = text;
        // Only the job ID and the white space before it go; flags stay in the prompt: "a fox --ar
        // 16:9 Job ID: …" leaves "a fox --ar 16:9".
        rest.remove(match.capturedStart(), match.capturedLength());
        info.prompt = rest.trimmed();
        info.tool = QStringLiteral("Midjourney");
    } else if (flags.match(text).hasMatch()) {
        info.prompt = text.trimmed();
        info.tool = QStringLiteral("Midjourney");
    } else {
        info.prompt = text;
    }
    return info;
}

// No parameters give an empty string, not "{}". QJsonObject orders its keys, so equal parameters
// give equal text whatever the order of the hash, as in {"CFG":"7","Steps":"20"}.
QString genParamsJSON(const QHash<QString, QString>& params) {
    if (params.isEmpty()) return {};
    QJsonObject object;
    for (auto it = params.begin(); it != params.end(); ++it)
        object.insert(it.key(), it.value());
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

// Walks the chunks up to IEND and gathers keyword and text of tEXt and iTXt. A repeated keyword
// keeps its last text. Checksums are not compared.
QHash<QString, QString> pngTextChunks(const QByteArray& data) {
    static const char signature[] = "\x89PNG\r\n\x1a\n";
    QHash<QString, QString> map;
    if (data.size() <= 8 || !data.startsWith(QByteArrayView(signature, 8))) return map;
    const qint64 size = data.size();
    qint64 pos = 8;
    while (pos + 8 <= size) {
        // Held in 64 bits, so adding a length near 2^32 to the position can't overflow.
        const qint64 length = readBE32(data.constData() + pos);
        // A chunk takes 12 bytes besides its body: 4 for the length, 4 for the type and 4 for the
        // checksum. One that runs past the data ends the walk, and the texts found so far are
        // kept.
        if (pos + 12 + length > size) break;
        const QByteArray type = data.mid(pos + 4, 4);
        const QByteArrayView body(data.constData() + pos + 8, length);
        // Moves on before the body is looked at, so each continue below goes to the next chunk
        // instead of reading this one again. The body is a view into data and stays valid.
        pos += 12 + length;
        if (type == "tEXt") {
            const qsizetype zero = body.indexOf('\0');
            // Skips a chunk with no separator or with an empty keyword.
            if (zero <= 0) continue;
            map.insert(QString::fromLatin1(body.first(zero)), QString::fromLatin1(body.sliced(zero + 1)));
        } else if (type == "iTXt") {
            const qsizetype zero = body.indexOf('\0');
            // The two bytes after the keyword's zero, the compression flag and method, must exist
            // before they are read or stepped over.
            if (zero < 0 || body.size() - zero - 1 < 2) continue;
            const std::optional<QString> keyword = utf8(body.first(zero));
            const char compressed = body[zero + 1];
            qsizetype at = zero + 3;
            for (int field = 0; field < 2; ++field) { // language tag, then translated keyword
                // With its closing zero missing a field is not skipped, and the text then starts
                // at that field.
                const qsizetype end = body.indexOf('\0', at);
                if (end >= 0) at = end + 1;
            }
            // Compressed text is left out, not inflated.
            if (compressed != 0 || !keyword || keyword->isEmpty()) continue;
            // Text that is not valid UTF-8 is stored as an empty string, which the parsers then
            // turn down.
            map.insert(*keyword, utf8(body.sliced(std::min(at, body.size()))).value_or(QString()));
        } else if (type == "IEND") {
            break;
        }
    }
    return map;
}

// The first source that yields something wins, and the order matters: "parameters" before "prompt"
// before "Comment" before "Description". When none does, the result is an empty GenInfo.
GenInfo generationInfo(const QString& path) {
    if (pathExtension(path).toLower() == u"png") {
        if (const std::optional<RegularFile> file = RegularFile::open(path)) {
            const QHash<QString, QString> chunks = pngTextChunks(file->readHead(file->size()));
            // The keyword alone proves little, so the text must look like a parameter block too;
            // otherwise the search goes on.
            if (auto it = chunks.find(QStringLiteral("parameters"));
                it != chunks.end() && GenMetadata::isParameterBlock(*it))
                return parseA1111(*it);
            if (auto it = chunks.find(QStringLiteral("prompt")); it != chunks.end())
                if (auto info = parseComfy(*it)) return *info;
            if (auto it = chunks.find(QStringLiteral("Comment")); it != chunks.end()) {
                if (auto info = parseNovelAI(*it)) return *info;
                if (auto info = parseComfy(*it)) return *info;
            }
            if (auto it = chunks.find(QStringLiteral("Description")); it != chunks.end()) {
                const qsizetype n = characterCount(*it);
                // Takes 4 to 3999 characters. parseDescription accepts any text, so this length
                // check is its only filter.
                if (n > 3 && n <= 3999) return parseDescription(*it);
            }
        }
    }
    // Reached for every other format, and for a PNG whose chunks gave nothing.
    if (const std::optional<ImageSource> source = ImageSource::open(path)) {
        const ImageProperties props = source->properties(0);
        if (props.exif && props.exif->userComment && GenMetadata::isParameterBlock(*props.exif->userComment))
            return parseA1111(*props.exif->userComment);
    }
    return {};
}

} // namespace ImportService
} // namespace ostrel
