/*
 * Measures how deeply a property list nests from its raw bytes, parses it with libplist only if
 * that succeeds, and edits markup resources in place in the parsed tree. Both public entry points,
 * sanitizedWebArchive and unpack, run readPlist and then Fixer::fixArchive from depth 0; the first
 * serialises the edited tree again, the second copies its resources into Qt types. The Fixer's
 * flags carry the outcome, and `refused` has to be tested before the tree is used. Nodes handed
 * between the helpers are borrowed from the root, which PlistPtr frees, so whatever is returned
 * must be a copy.
 */
#include "offlineweb/WebArchive.h"

#include "offlineweb/WebSanitizer.h"

#include <QStringDecoder>

#include <plist/plist.h>

#include <cstring>
#include <memory>

namespace ostrel::WebArchive {

namespace {

using PlistPtr = std::unique_ptr<void, decltype(&plist_free)>;

// Shifts in one byte at a time, so the bytes 01 02 give 0x0102, which is 258. The caller checks
// that `size` bytes are readable and that `size` is at most 8, beyond which the high bytes would
// be lost.
uint64_t readBigEndian(const unsigned char* p, int size) {
    uint64_t value = 0;
    for (int k = 0; k < size; ++k)
        value = (value << 8) | p[k];
    return value;
}

// Depth of a binary property list: a walk over the object table with a stack of our own. Objects
// may be shared (or form cycles), so the walk also stops after a bounded number of visits.
std::optional<int> binaryDepth(QByteArrayView bytes, int limit) {
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    const auto size = static_cast<uint64_t>(bytes.size());
    // The 8-byte header and the 32-byte trailer must both fit, otherwise the trailer pointer below
    // would start before the data.
    if (size < 8 + 32) return std::nullopt;
    const unsigned char* trailer = data + size - 32;
    const int offsetSize = trailer[6];
    const int refSize = trailer[7];
    const uint64_t objectCount = readBigEndian(trailer + 8, 8);
    const uint64_t top = readBigEndian(trailer + 16, 8);
    const uint64_t tableOffset = readBigEndian(trailer + 24, 8);
    // Dividing the space left avoids the overflow that multiplying a forged object count could
    // cause. With size 100, tableOffset 50 and offsetSize 1 there is room for 100 - 32 - 50 = 18
    // objects. Once this passes, every entry offsetOf reads lies before the trailer.
    if (offsetSize < 1 || offsetSize > 8 || refSize < 1 || refSize > 8 || objectCount == 0 || top >= objectCount ||
        tableOffset < 8 || tableOffset >= size - 32 ||
        objectCount > (size - 32 - tableOffset) / static_cast<uint64_t>(offsetSize))
        return std::nullopt;
    const auto offsetOf = [&](uint64_t object) -> std::optional<uint64_t> {
        const uint64_t offset = readBigEndian(data + tableOffset + object * offsetSize, offsetSize);
        // Objects live between the header and the offset table; an offset outside that range would
        // make the walk read other structures as an object.
        if (offset < 8 || offset >= tableOffset) return std::nullopt;
        return offset;
    };

    struct Pending {
        uint64_t object;
        int depth;
    };
    std::vector<Pending> stack{{top, 1}};
    uint64_t visits = 0;
    // Scales with the file so that ordinary sharing passes: 10 objects allow 100040 visits. The
    // product cannot wrap, because objectCount was bounded by the file size above.
    const uint64_t maxVisits = 4 * objectCount + 100000;
    int deepest = 0;
    while (!stack.empty()) {
        const Pending next = stack.back();
        stack.pop_back();
        if (++visits > maxVisits) return std::nullopt;
        const auto offset = offsetOf(next.object);
        if (!offset) return std::nullopt;
        const unsigned char marker = data[*offset];
        const int type = marker >> 4;
        // Only arrays (0xA), sets (0xC) and dictionaries (0xD) add a level. Scalars are skipped
        // before the limit test, so one directly inside a container at the limit is still
        // accepted. A cycle of containers grows deeper on each turn and ends at that test.
        if (type != 0xA && type != 0xC && type != 0xD) continue;
        if (next.depth > limit) return std::nullopt;
        deepest = std::max(deepest, next.depth);
        uint64_t count = marker & 0x0F;
        uint64_t at = *offset + 1;
        // A low nibble of 15 means the count follows as an integer object. For AF 10 14 the width
        // is 1 << 0 = 1 and the count is 0x14 = 20, with the references starting after those three
        // bytes.
        if (count == 0x0F) {
            if (at >= tableOffset || (data[at] >> 4) != 0x1) return std::nullopt;
            const int width = 1 << (data[at] & 0x0F);
            if (width > 8 || at + 1 + width > tableOffset) return std::nullopt;
            count = readBigEndian(data + at + 1, width);
            at += 1 + width;
        }
        // A dictionary stores a key reference and a value reference for each entry, hence twice
        // the count.
        const uint64_t refs = type == 0xD ? 2 * count : count;
        // Testing `count` first rules out a doubled value that wrapped around. `at` never exceeds
        // tableOffset here, so the subtraction cannot underflow.
        if (count > tableOffset || refs > (tableOffset - at) / static_cast<uint64_t>(refSize))
            return std::nullopt;
        for (uint64_t k = 0; k < refs; ++k) {
            const uint64_t child = readBigEndian(data + at + k * refSize, refSize);
            if (child >= objectCount) return std::nullopt;
            stack.push_back({child, next.depth + 1});
        }
    }
    return deepest;
}

bool startsWithAt(QByteArrayView bytes, qsizetype at, const char* word) {
    const auto length = static_cast<qsizetype>(std::strlen(word));
    return at + length <= bytes.size() && std::memcmp(bytes.data() + at, word, static_cast<size_t>(length)) == 0;
}

// Depth of an XML property list by its container tags.
std::optional<int> xmlDepth(QByteArrayView bytes, int limit) {
    int depth = 0;
    int deepest = 0;
    // Looks at each '<' without parsing the XML. For <dict><array><dict/></array></dict> the depth
    // goes 1, 2, is left alone by the self-closing tag, and returns to 0, so the answer is 2.
    for (qsizetype at = bytes.indexOf('<'); at >= 0; at = bytes.indexOf('<', at + 1)) {
        const bool closing = startsWithAt(bytes, at + 1, "/");
        const qsizetype name = at + (closing ? 2 : 1);
        qsizetype after = -1;
        if (startsWithAt(bytes, name, "dict"))
            after = name + 4;
        else if (startsWithAt(bytes, name, "array"))
            after = name + 5;
        if (after < 0 || after >= bytes.size()) continue;
        const char end = bytes[after];
        // The name must end here, so a longer one such as <dictionary> is not counted as a dict.
        if (end != '>' && end != '/' && end != ' ' && end != '\t' && end != '\n' && end != '\r') continue;
        if (closing) {
            // Clamped so that a stray closing tag cannot push the depth negative and make later
            // openings count for less.
            depth = std::max(0, depth - 1);
        } else if (end != '/') {
            if (++depth > limit) return std::nullopt;
            deepest = std::max(deepest, depth);
        }
    }
    return deepest;
}

// Answers an empty pointer on any failure, so callers test it before use. The size test is needed
// because libplist takes a 32-bit length, and a larger size would be cut down by the cast.
PlistPtr readPlist(QByteArrayView bytes) {
    PlistPtr none(nullptr, &plist_free);
    if (bytes.isEmpty() || bytes.size() > std::numeric_limits<uint32_t>::max()) return none;
    if (!plistDepth(bytes)) return none;
    plist_t root = nullptr;
    plist_from_memory(bytes.data(), static_cast<uint32_t>(bytes.size()), &root);
    return PlistPtr(root, &plist_free);
}

// Copies the bytes, so the result stays valid after the node is overwritten or the tree is freed.
// Callers check that the node holds data first.
QByteArray dataOf(plist_t node) {
    uint64_t length = 0;
    const char* data = plist_get_data_ptr(node, &length);
    return data ? QByteArray(data, static_cast<qsizetype>(length)) : QByteArray();
}

// A missing key or a node of another type gives an empty string, so callers can pass a lookup
// result straight in.
QString stringOf(plist_t node) {
    if (!node || plist_get_node_type(node) != PLIST_STRING) return {};
    uint64_t length = 0;
    const char* text = plist_get_string_ptr(node, &length);
    return text ? QString::fromUtf8(text, static_cast<qsizetype>(length)) : QString();
}

// The dictionary takes ownership of the new node and frees the one it replaces, so a node fetched
// earlier for the same key must not be used afterwards.
void setString(plist_t dict, const char* key, const QString& value) {
    plist_dict_set_item(dict, key, plist_new_string(value.toUtf8().constData()));
}

struct Fixer {
    bool changed = false;
    bool refused = false;

    // Needs an existing WebResourceData node, which fixResource has checked. MIME type and
    // encoding change along with the data, or the page would be interpreted by the old resource's
    // rules.
    void replaceByUnavailable(plist_t resource) {
        const SanitizedContent page = WebSanitizer::unavailable();
        plist_set_data_val(plist_dict_get_item(resource, "WebResourceData"), page.data.constData(),
                           static_cast<uint64_t>(page.data.size()));
        setString(resource, "WebResourceMIMEType", page.mime);
        setString(resource, "WebResourceTextEncodingName", page.encoding);
        changed = true;
    }

    void fixResource(plist_t resource) {
        plist_t dataNode = plist_dict_get_item(resource, "WebResourceData");
        plist_t mimeNode = plist_dict_get_item(resource, "WebResourceMIMEType");
        if (!dataNode || plist_get_node_type(dataNode) != PLIST_DATA || !mimeNode ||
            plist_get_node_type(mimeNode) != PLIST_STRING)
            return;
        const QString mime = stringOf(mimeNode).toLower();
        // Substring tests also catch types such as application/xhtml+xml and image/svg+xml; a type
        // like image/png is left untouched.
        if (!mime.contains(u"html") && !mime.contains(u"svg") && !mime.contains(u"xml")) return;
        const QByteArray data = dataOf(dataNode);
        // XML parsers expand entities a document declares itself, which can produce markup; HTML
        // parsers do not. Anything but the exact type text/html therefore gets the check.
        const bool entityCheck = mime != u"text/html";

        // Text the engine decodes as UTF-16 is scanned as UTF-16: as bytes its markup is invisible.
        const bool littleEndian = data.startsWith("\xFF\xFE");
        if (littleEndian || data.startsWith("\xFE\xFF")) {
            auto decoder = QStringDecoder(littleEndian ? QStringDecoder::Utf16LE : QStringDecoder::Utf16BE,
                                          QStringDecoder::Flag::Stateless);
            const QString text = decoder.decode(QByteArrayView(data).sliced(2));
            const std::u16string_view units(reinterpret_cast<const char16_t*>(text.utf16()),
                                            static_cast<size_t>(text.size()));
            if (entityCheck && ResourceHints::markupEntityUnits(units)) return replaceByUnavailable(resource);
            const auto rewritten = ResourceHints::neutralizeUnits(units);
            if (!rewritten) return;
            // The text is stored back as UTF-8 without its byte order mark, so the encoding name
            // must change with it. When nothing was rewritten, the original UTF-16 bytes and name
            // stay.
            const QByteArray utf8 =
                QString::fromUtf16(rewritten->data(), static_cast<qsizetype>(rewritten->size())).toUtf8();
            plist_set_data_val(dataNode, utf8.constData(), static_cast<uint64_t>(utf8.size()));
            setString(resource, "WebResourceTextEncodingName", QStringLiteral("utf-8"));
            changed = true;
            return;
        }
        if (entityCheck && (WebSanitizer::looksLikeUtf16WithoutMark(data) || ResourceHints::hasMarkupEntity(data)))
            return replaceByUnavailable(resource);
        const auto rewritten = ResourceHints::neutralize(data);
        if (!rewritten) return;
        plist_set_data_val(dataNode, rewritten->constData(), static_cast<uint64_t>(rewritten->size()));
        changed = true;
    }

    void fixArchive(plist_t archive, int depth) {
        // The root is depth 0, so with a maximum of 16 the levels 0 to 15 are examined and an
        // archive at level 16 sets `refused`. Siblings are still walked, but the callers discard
        // the whole tree.
        if (depth >= maxArchiveLevels) {
            // Deeper subframes would be shown unexamined.
            refused = true;
            return;
        }
        plist_t main = plist_dict_get_item(archive, "WebMainResource");
        if (main && plist_get_node_type(main) == PLIST_DICT) fixResource(main);
        forEachDict(plist_dict_get_item(archive, "WebSubresources"), [&](plist_t item) { fixResource(item); });
        forEachDict(plist_dict_get_item(archive, "WebSubframeArchives"),
                    [&](plist_t item) { fixArchive(item, depth + 1); });
    }

    template <typename Fn>
    static void forEachDict(plist_t list, Fn&& fn) {
        if (!list || plist_get_node_type(list) != PLIST_ARRAY) return;
        const uint32_t count = plist_array_get_size(list);
        for (uint32_t k = 0; k < count; ++k) {
            plist_t item = plist_array_get_item(list, k);
            if (item && plist_get_node_type(item) == PLIST_DICT) fn(item);
        }
    }
};

Resource resourceOf(plist_t dict) {
    Resource resource;
    resource.url = stringOf(plist_dict_get_item(dict, "WebResourceURL"));
    plist_t data = plist_dict_get_item(dict, "WebResourceData");
    if (data && plist_get_node_type(data) == PLIST_DATA) resource.data = dataOf(data);
    resource.mime = stringOf(plist_dict_get_item(dict, "WebResourceMIMEType"));
    resource.encoding = stringOf(plist_dict_get_item(dict, "WebResourceTextEncodingName"));
    return resource;
}

// Appends an archive's subresources first, then for each subframe its main resource followed by
// that subframe's own contents. The root's main resource is not included; unpack stores it
// separately. The depth bound matches fixArchive, so only levels it has visited are copied out.
void collect(plist_t archive, int depth, std::vector<Resource>& out) {
    Fixer::forEachDict(plist_dict_get_item(archive, "WebSubresources"),
                       [&](plist_t item) { out.push_back(resourceOf(item)); });
    if (depth + 1 >= maxArchiveLevels) return;
    Fixer::forEachDict(plist_dict_get_item(archive, "WebSubframeArchives"), [&](plist_t item) {
        plist_t main = plist_dict_get_item(item, "WebMainResource");
        if (main && plist_get_node_type(main) == PLIST_DICT) out.push_back(resourceOf(main));
        collect(item, depth + 1, out);
    });
}

} // namespace

std::optional<int> plistDepth(QByteArrayView bytes, int limit) {
    if (bytes.startsWith("bplist00")) return binaryDepth(bytes, limit);
    return xmlDepth(bytes, limit);
}

Rewrite sanitizedWebArchive(QByteArrayView bytes) {
    PlistPtr root = readPlist(bytes);
    if (!root || plist_get_node_type(root.get()) != PLIST_DICT) return {std::nullopt, true};
    Fixer fixer;
    fixer.fixArchive(root.get(), 0);
    // Tested before `changed`, since an archive can have had resources rewritten and still be
    // refused for a deeper subframe.
    if (fixer.refused) return {std::nullopt, true};
    if (!fixer.changed) return {};
    char* out = nullptr;
    uint32_t length = 0;
    plist_to_bin(root.get(), &out, &length);
    if (!out) return {std::nullopt, true};
    // libplist allocated the buffer, so it is copied into Qt's memory and then released with
    // libplist's own function.
    QByteArray written(out, static_cast<qsizetype>(length));
    plist_to_bin_free(out);
    return {std::move(written), false};
}

std::optional<Unpacked> unpack(QByteArrayView bytes) {
    PlistPtr root = readPlist(bytes);
    if (!root || plist_get_node_type(root.get()) != PLIST_DICT) return std::nullopt;
    Fixer fixer;
    // `changed` does not matter here: the resources are read from the tree after fixing, whether
    // or not an edit was made.
    fixer.fixArchive(root.get(), 0);
    if (fixer.refused) return std::nullopt;
    plist_t main = plist_dict_get_item(root.get(), "WebMainResource");
    if (!main || plist_get_node_type(main) != PLIST_DICT) return std::nullopt;
    Unpacked unpacked;
    unpacked.main = resourceOf(main);
    if (unpacked.main.mime.isEmpty()) unpacked.main.mime = QStringLiteral("text/html");
    collect(root.get(), 0, unpacked.subresources);
    return unpacked;
}

} // namespace ostrel::WebArchive
