#include "import/GenMetadata.h"
#include "import/ImageSource.h"
#include "import/ImportService.h"

#include <QFile>
#include <QJsonArray>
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

const QRegularExpression& settingsStart() {
    static const QRegularExpression re(QStringLiteral("^Steps:[ \\t]*\\d+,[ \\t]*Sampler:"));
    return re;
}

bool startsWithSettings(const QString& text) {
    return settingsStart().match(text).hasMatch();
}

// Characters as a reader counts them (grapheme clusters).
qsizetype characterCount(const QString& text) {
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype count = 0;
    while (finder.toNextBoundary() != -1)
        ++count;
    return count;
}

std::optional<QString> utf8(QByteArrayView bytes) {
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(bytes);
    if (decoder.hasError()) return std::nullopt;
    return text;
}

quint32 readBE32(const char* p) {
    const auto* u = reinterpret_cast<const uchar*>(p);
    return (quint32(u[0]) << 24) | (quint32(u[1]) << 16) | (quint32(u[2]) << 8) | quint32(u[3]);
}

// A JSON string unchanged, a number as its decimal text; anything else is no value.
std::optional<QString> valueText(const QJsonValue& value) {
    if (value.isString()) return value.toString();
    if (!value.isDouble()) return std::nullopt;
    const QVariant variant = value.toVariant();
    if (variant.typeId() == QMetaType::LongLong) return QString::number(variant.toLongLong());
    const double d = value.toDouble();
    if (std::isfinite(d) && d == std::trunc(d) && std::fabs(d) < 1.9e19) return QString::asprintf("%.0f", d);
    return QString::number(d, 'g', QLocale::FloatingPointShortest);
}

void setParam(QHash<QString, QString>& params, const QString& name, const QJsonObject& inputs,
              const QString& key) {
    if (auto value = valueText(inputs.value(key))) params.insert(name, *value);
}

} // namespace

bool GenMetadata::isParameterBlock(const QString& text) {
    return text.contains(QStringLiteral("\nSteps:")) || startsWithSettings(text);
}

QString GenMetadata::a1111Positive(const QString& text) {
    if (text.startsWith(negativeMarker) || startsWithSettings(text)) return {};
    qsizetype end = text.size();
    for (const QString& marker : {QStringLiteral("\nNegative prompt:"), QStringLiteral("\nSteps:")}) {
        const qsizetype at = text.indexOf(marker);
        if (at >= 0) end = std::min(end, at);
    }
    return text.left(end).trimmed();
}

QString GenMetadata::a1111Negative(const QString& text) {
    if (startsWithSettings(text)) return {};
    const qsizetype marker = text.indexOf(negativeMarker);
    if (marker < 0) return {};
    const qsizetype start = marker + negativeMarker.size();
    qsizetype end = text.indexOf(QStringLiteral("\nSteps:"), start);
    if (end < 0) end = text.size();
    return text.mid(start, end - start).trimmed();
}

namespace ImportService {

std::optional<QString> regexCapture(const QString& text, const QString& pattern) {
    const QRegularExpression re(pattern, QRegularExpression::CaseInsensitiveOption);
    if (!re.isValid()) return std::nullopt;
    const QRegularExpressionMatch match = re.match(text);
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

GenInfo parseA1111(const QString& text) {
    GenInfo info;
    info.tool = QStringLiteral("Automatic1111");
    info.prompt = GenMetadata::a1111Positive(text);
    info.negative = GenMetadata::a1111Negative(text);
    QString settings;
    if (startsWithSettings(text)) {
        settings = text;
    } else if (const qsizetype at = text.indexOf(QStringLiteral("\nSteps:")); at >= 0) {
        settings = text.mid(at);
    }
    info.model = regexCapture(settings, QStringLiteral("Model:\\s*([^,\\n]+)")).value_or(QString());
    static const std::pair<const char*, const char*> table[] = {
        {"Steps", "Steps:\\s*(\\d+)"},      {"Sampler", "Sampler:\\s*([^,\\n]+)"},
        {"CFG", "CFG scale:\\s*([\\d.]+)"}, {"Seed", "Seed:\\s*(\\d+)"},
        {"Size", "Size:\\s*(\\d+x\\d+)"},
    };
    for (const auto& [name, pattern] : table)
        if (auto value = regexCapture(settings, QString::fromLatin1(pattern)))
            info.params.insert(QString::fromLatin1(name), *value);
    return info;
}

std::optional<GenInfo> parseComfy(const QString& text) {
    const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8());
    if (!doc.isObject()) return std::nullopt;
    const QJsonObject graph = doc.object();
    QStringList texts;
    QString model;
    QHash<QString, QString> params;
    for (auto it = graph.begin(); it != graph.end(); ++it) {
        if (!it.value().isObject()) continue;
        const QJsonObject node = it.value().toObject();
        const QString cls =
            node.value(u"class_type").isString() ? node.value(u"class_type").toString() : QString();
        const bool hasInputs = node.value(u"inputs").isObject();
        const QJsonObject inputs = node.value(u"inputs").toObject();
        if (cls.contains(u"CLIPTextEncode") && hasInputs && inputs.value(u"text").isString()) {
            const QString prompt = inputs.value(u"text").toString();
            const bool blank =
                std::all_of(prompt.begin(), prompt.end(), [](QChar c) { return c == u' ' || c == u'\t'; });
            if (!blank) texts << prompt;
        }
        if (model.isEmpty() && (cls.contains(u"CheckpointLoader") || cls.contains(u"UNETLoader")) &&
            hasInputs) {
            std::optional<QString> name = valueText(inputs.value(u"ckpt_name"));
            if (!name) name = valueText(inputs.value(u"unet_name"));
            if (name) model = name->mid(name->lastIndexOf(u'/') + 1);
        }
        if ((cls.contains(u"KSampler") || cls.contains(u"SamplerCustom")) && hasInputs) {
            if (auto seed = valueText(inputs.value(u"seed")))
                params.insert(QStringLiteral("Seed"), *seed);
            else
                setParam(params, QStringLiteral("Seed"), inputs, QStringLiteral("noise_seed"));
            setParam(params, QStringLiteral("Steps"), inputs, QStringLiteral("steps"));
            setParam(params, QStringLiteral("CFG"), inputs, QStringLiteral("cfg"));
            setParam(params, QStringLiteral("Sampler"), inputs, QStringLiteral("sampler_name"));
        }
    }
    std::vector<std::pair<qsizetype, QString>> sorted;
    for (const QString& t : texts)
        sorted.emplace_back(characterCount(t), t);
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

std::optional<GenInfo> parseNovelAI(const QString& text) {
    const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8());
    if (!doc.isObject()) return std::nullopt;
    const QJsonObject comment = doc.object();
    if (!comment.value(u"prompt").isString()) return std::nullopt;
    GenInfo info;
    info.prompt = comment.value(u"prompt").toString().trimmed();
    if (comment.value(u"uc").isString()) info.negative = comment.value(u"uc").toString().trimmed();
    info.tool = QStringLiteral("NovelAI");
    setParam(info.params, QStringLiteral("Steps"), comment, QStringLiteral("steps"));
    setParam(info.params, QStringLiteral("Sampler"), comment, QStringLiteral("sampler"));
    setParam(info.params, QStringLiteral("Seed"), comment, QStringLiteral("seed"));
    setParam(info.params, QStringLiteral("CFG"), comment, QStringLiteral("scale"));
    return info;
}

GenInfo parseDescription(const QString& text) {
    static const QRegularExpression jobId(QStringLiteral(
        "\\s*Job ID:\\s*[0-9A-Fa-f]{8}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{12}\\s*$"));
    static const QRegularExpression flags(
        QStringLiteral("(^|\\s)--(ar|aspect)\\s+\\d+:\\d+(\\s|$)|(^|\\s)--(v|version)\\s+\\d+(\\.\\d+)?(\\s|$"
                       ")|(^|\\s)--niji(\\s+\\d+)?"
                       "(\\s|$)|(^|\\s)--style\\s+(raw|cute|expressive|original|scenic|4[abc]|\\d+)(\\s|$)"));
    GenInfo info;
    if (const QRegularExpressionMatch match = jobId.match(text); match.hasMatch()) {
        QString rest = text;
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

QString genParamsJSON(const QHash<QString, QString>& params) {
    if (params.isEmpty()) return {};
    QJsonObject object;
    for (auto it = params.begin(); it != params.end(); ++it)
        object.insert(it.key(), it.value());
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

QHash<QString, QString> pngTextChunks(const QByteArray& data) {
    static const char signature[] = "\x89PNG\r\n\x1a\n";
    QHash<QString, QString> map;
    if (data.size() <= 8 || !data.startsWith(QByteArrayView(signature, 8))) return map;
    const qint64 size = data.size();
    qint64 pos = 8;
    while (pos + 8 <= size) {
        const qint64 length = readBE32(data.constData() + pos);
        if (pos + 12 + length > size) break;
        const QByteArray type = data.mid(pos + 4, 4);
        const QByteArrayView body(data.constData() + pos + 8, length);
        pos += 12 + length;
        if (type == "tEXt") {
            const qsizetype zero = body.indexOf('\0');
            if (zero <= 0) continue;
            map.insert(QString::fromLatin1(body.first(zero)), QString::fromLatin1(body.sliced(zero + 1)));
        } else if (type == "iTXt") {
            const qsizetype zero = body.indexOf('\0');
            if (zero < 0 || body.size() - zero - 1 < 2) continue;
            const std::optional<QString> keyword = utf8(body.first(zero));
            const char compressed = body[zero + 1];
            qsizetype at = zero + 3;
            for (int field = 0; field < 2; ++field) { // language tag, then translated keyword
                const qsizetype end = body.indexOf('\0', at);
                if (end >= 0) at = end + 1;
            }
            if (compressed != 0 || !keyword || keyword->isEmpty()) continue;
            map.insert(*keyword, utf8(body.sliced(std::min(at, body.size()))).value_or(QString()));
        } else if (type == "IEND") {
            break;
        }
    }
    return map;
}

GenInfo generationInfo(const QString& path) {
    if (pathExtension(path).toLower() == u"png") {
        QFile file(path);
        if (file.open(QIODevice::ReadOnly)) {
            const QHash<QString, QString> chunks = pngTextChunks(file.readAll());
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
                if (n > 3 && n <= 3999) return parseDescription(*it);
            }
        }
    }
    if (const std::optional<ImageSource> source = ImageSource::open(path)) {
        const ImageProperties props = source->properties(0);
        if (props.exif && props.exif->userComment && GenMetadata::isParameterBlock(*props.exif->userComment))
            return parseA1111(*props.exif->userComment);
    }
    return {};
}

} // namespace ImportService
} // namespace ostrel
