#include "store/SearchIndex.h"

#include "platform/Stripes.h"
#include "store/CaseFold.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace ostrel {

namespace {

// A byte UTF-8 never holds; it ends every field so no match spans two.
constexpr char separator = char(0xFF);

// Finds a UTF-8 needle in UTF-8 text. A byte match of whole encoded characters is a character match:
// UTF-8 lead bytes never occur inside a character. A needle of two bytes or more is looked for by the
// two of its bytes that are rarest in the index's text, at their offsets, sixteen starting places at
// a time, and compared whole where both are found: the C library's memmem met a candidate every few
// bytes for a needle that starts with a common letter ("café"), and a scan held up by candidates no
// longer keeps pace with the memory it reads. One byte is found by memchr (vectorised).
class Finder {
public:
    Finder(const QString& needle, const std::array<uint32_t, 256>& byteCounts) : needle_(needle.toUtf8()) {
        const auto count = [&](size_t at) { return byteCounts[uchar(needle_[qsizetype(at)])]; };
        const size_t size = size_t(needle_.size());
        for (size_t i = 1; i < size; ++i)
            if (count(i) < count(rare_)) rare_ = i;
        second_ = rare_ == 0 ? 1 : 0;
        for (size_t i = 0; i < size; ++i)
            if (i != rare_ && count(i) < count(second_)) second_ = i;
    }

    // The first match at or after `from` that ends by `end`, or `end`.
    const char* find(const char* from, const char* end) const {
        const size_t size = size_t(needle_.size());
        if (from >= end || size_t(end - from) < size) return end;
        const char* needle = needle_.constData();
        if (size == 1) {
            const void* at = std::memchr(from, needle[0], size_t(end - from));
            return at ? static_cast<const char*>(at) : end;
        }
        const char* const last = end - size; // the last place a match can start
        const char* start = from;
#if defined(__SSE2__)
        const __m128i rare = _mm_set1_epi8(needle[rare_]), second = _mm_set1_epi8(needle[second_]);
        // Sixteen starting places; the bytes read lie within [from, end).
        for (; last - start >= 15; start += 16) {
            const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(start + rare_));
            const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(start + second_));
            auto both = unsigned(
                _mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(a, rare), _mm_cmpeq_epi8(b, second))));
            for (; both != 0; both &= both - 1) {
                const char* candidate = start + std::countr_zero(both);
                if (std::memcmp(candidate, needle, size) == 0) return candidate;
            }
        }
#endif
        for (; start <= last; ++start)
            if (start[rare_] == needle[rare_] && std::memcmp(start, needle, size) == 0) return start;
        return end;
    }

private:
    QByteArray needle_;
    size_t rare_ = 0;   // the offset of the needle's rarest byte
    size_t second_ = 0; // and of the next rarest, elsewhere in the needle
};

} // namespace

void SearchIndex::clear() {
    text_.clear();
    segmentStart_.clear();
    segmentHandle_.clear();
    handleSegment_.clear();
    deadBytes_ = 0;
    byteCounts_ = {};
    countedBytes_ = 0;
}

void SearchIndex::countBytes() {
    // A sample of some 64,000 bytes spread over the text tells which bytes are rare in this library.
    byteCounts_ = {};
    const size_t stride = std::max<size_t>(1, text_.size() / 65536);
    for (size_t at = 0; at < text_.size(); at += stride)
        byteCounts_[uchar(text_[at])] += 1;
    countedBytes_ = text_.size();
}

void SearchIndex::countBytesIfGrown() {
    if (text_.size() > 2 * countedBytes_ + 4096) countBytes();
}

void SearchIndex::assign(const std::vector<AssetPtr>& records, int threads) {
    clear();
    const size_t count = records.size();
    handleSegment_.resize(count);
    segmentStart_.resize(count);
    segmentHandle_.resize(count);
    // Each part folds its handles into a buffer of its own; the buffers are then laid end to end, so
    // the text stays in handle order whatever the number of parts.
    const size_t parts = std::clamp<size_t>(count / 5000, 1, size_t(std::max(1, threads)));
    std::vector<std::vector<char>> texts(parts);
    auto fold = [&](size_t part) {
        const size_t from = count * part / parts, to = count * (part + 1) / parts;
        std::vector<char>& text = texts[part];
        // About the folded size of a library where a third of the items carry a prompt; a part that
        // holds more grows. Measuring each part first read every record twice, and at a million items
        // each record is a read from memory the cache no longer holds.
        text.reserve((to - from) * 128);
        // Records and their texts lie apart in memory: each record is asked for sixteen handles ahead
        // and its texts eight ahead, so the reads overlap instead of each waiting in turn.
        constexpr size_t ahead = 8;
        for (size_t h = from; h < to; ++h) {
            if (h + 2 * ahead < to) __builtin_prefetch(records[h + 2 * ahead].get());
            if (h + ahead < to) {
                const Asset& next = *records[h + ahead];
                __builtin_prefetch(next.name.constData());
                next.prompt.prefetch();
                next.negPrompt.prefetch();
            }
            segmentStart_[h] = uint32_t(text.size()); // relative to the part until laid out
            appendField(text, records[h]->name);
            appendUtf8Field(text, records[h]->prompt);
            appendUtf8Field(text, records[h]->negPrompt);
        }
    };
    runStripes(parts, [&](size_t part, size_t) { fold(part); });
    size_t total = 0;
    for (const auto& text : texts)
        total += text.size();
    text_.reserve(total);
    for (size_t part = 0; part < parts; ++part) {
        const size_t from = count * part / parts, to = count * (part + 1) / parts;
        const auto base = uint32_t(text_.size());
        for (size_t h = from; h < to; ++h) {
            segmentStart_[h] += base;
            segmentHandle_[h] = int(h);
            handleSegment_[h] = uint32_t(h);
        }
        text_.insert(text_.end(), texts[part].begin(), texts[part].end());
        texts[part] = {};
    }
    countBytes();
}

void SearchIndex::update(int handle, const Asset& record) {
    if (handle < 0 || size_t(handle) >= handleSegment_.size()) return;
    const uint32_t old = handleSegment_[size_t(handle)];
    const uint32_t end = old + 1 < segmentStart_.size() ? segmentStart_[old + 1] : uint32_t(text_.size());
    deadBytes_ += end - segmentStart_[old];
    segmentHandle_[old] = -1;
    append(handle, record);
    if (deadBytes_ > text_.size() / 2) compact();
}

void SearchIndex::insert(const HandleShift& shift, const std::vector<AssetPtr>& records) {
    if (shift.count() == 0) return;
    std::vector<uint32_t> handleSegment(handleSegment_.size() + shift.count());
    for (size_t h = 0; h < handleSegment_.size(); ++h)
        handleSegment[size_t(shift(int(h)))] = handleSegment_[h];
    handleSegment_ = std::move(handleSegment);
    for (int& handle : segmentHandle_)
        if (handle >= 0) handle = shift(handle);
    for (size_t i = 0; i < shift.count(); ++i) {
        const int handle = shift.added(i);
        append(handle, *records[size_t(handle)]);
    }
}

void SearchIndex::remove(const HandleDrop& drop) {
    if (drop.count() == 0) return;
    for (int handle : drop.removed) {
        if (handle < 0 || size_t(handle) >= handleSegment_.size()) continue;
        const uint32_t segment = handleSegment_[size_t(handle)];
        const uint32_t end =
            segment + 1 < segmentStart_.size() ? segmentStart_[segment + 1] : uint32_t(text_.size());
        deadBytes_ += end - segmentStart_[segment];
        segmentHandle_[segment] = -1;
    }
    for (int& handle : segmentHandle_)
        if (handle >= 0) handle = drop(handle);
    drop.eraseFrom(handleSegment_);
    if (deadBytes_ > text_.size() / 2) compact();
}

void SearchIndex::append(int handle, const Asset& record) {
    handleSegment_[size_t(handle)] = uint32_t(segmentStart_.size());
    segmentStart_.push_back(uint32_t(text_.size()));
    segmentHandle_.push_back(handle);
    appendField(text_, record.name);
    appendUtf8Field(text_, record.prompt);
    appendUtf8Field(text_, record.negPrompt);
    countBytesIfGrown();
}

void SearchIndex::appendField(std::vector<char>& out, QStringView text) {
    CaseFold::appendFoldedUtf8(out, text);
    out.push_back(separator);
}

void SearchIndex::appendUtf8Field(std::vector<char>& out, const Utf8Text& text) {
    CaseFold::appendFoldedFromUtf8(out, text.utf8());
    out.push_back(separator);
}

void SearchIndex::compact() {
    std::vector<char> text;
    text.reserve(text_.size() - deadBytes_);
    std::vector<uint32_t> starts;
    std::vector<int> handles;
    starts.reserve(handleSegment_.size());
    handles.reserve(handleSegment_.size());
    for (size_t s = 0; s < segmentStart_.size(); ++s) {
        if (segmentHandle_[s] < 0) continue;
        const uint32_t end = s + 1 < segmentStart_.size() ? segmentStart_[s + 1] : uint32_t(text_.size());
        handleSegment_[size_t(segmentHandle_[s])] = uint32_t(starts.size());
        starts.push_back(uint32_t(text.size()));
        handles.push_back(segmentHandle_[s]);
        text.insert(text.end(), text_.begin() + segmentStart_[s], text_.begin() + end);
    }
    text_ = std::move(text);
    segmentStart_ = std::move(starts);
    segmentHandle_ = std::move(handles);
    deadBytes_ = 0;
}

bool SearchIndex::searchable(const QString& foldedNeedle) {
    return !foldedNeedle.isEmpty();
}

std::vector<int> SearchIndex::find(const QString& foldedNeedle, std::vector<char>& hits) const {
    std::vector<int> found;
    if (!searchable(foldedNeedle)) return found;
    const Finder finder(foldedNeedle, byteCounts_);
    const char* base = text_.data();
    const size_t segments = segmentStart_.size();
    if (segments == 0) return found;
    // Segment ranges scanned on threads of their own; each stripe's items are its own, so the stripes
    // write apart into `hits`. A few million bytes a stripe pay for a thread.
    const size_t stripes = std::clamp<size_t>(text_.size() / 2000000 + 1, 1, std::min<size_t>(8, segments));
    std::vector<std::vector<int>> parts(std::max<size_t>(1, stripes));
    runStripes(stripes, [&](size_t stripe, size_t all) {
        const size_t first = segments * stripe / all, last = segments * (stripe + 1) / all;
        if (first >= last) return;
        const char* end = last < segments ? base + segmentStart_[last] : base + text_.size();
        std::vector<int>& out = parts[stripe];
        size_t s = first;
        const char* at = base + segmentStart_[first];
        while ((at = finder.find(at, end)) != end) {
            const auto offset = uint32_t(at - base);
            // Matches come in text order: the segment holding this one is at or after the last.
            while (s + 1 < last && segmentStart_[s + 1] <= offset)
                ++s;
            const int handle = segmentHandle_[s];
            if (handle >= 0) {
                hits[size_t(handle)] = 1;
                out.push_back(handle);
            }
            at = s + 1 < segments ? base + segmentStart_[s + 1] : end;
            if (at >= end) break;
        }
    });
    found = joinStripes(parts);
    // Edited items sit at the end out of handle order.
    if (!std::is_sorted(found.begin(), found.end())) std::sort(found.begin(), found.end());
    return found;
}

std::vector<int> SearchIndex::findAmong(const QString& foldedNeedle, const std::vector<int>& candidates,
                                        std::vector<char>& hits, size_t candidatesPerStripe) const {
    std::vector<int> found;
    if (!searchable(foldedNeedle)) return found;
    const Finder finder(foldedNeedle, byteCounts_);
    const char* base = text_.data();
    const size_t count = candidates.size();
    // A short needle leaves most of the library as candidates, and typing it again (or the next letter)
    // tests them all: ranges of candidates run on threads of their own. In a large library each
    // candidate's text is a read from memory the cache no longer holds, so a hundred thousand
    // candidates on one thread took longer than scanning the whole text on eight (16 ms against 4 at
    // a million items). Below four ranges' worth, waking threads costs more than it saves. Each
    // candidate is a handle of its own, so the stripes write apart into `hits`.
    const size_t perStripe = std::max<size_t>(1, candidatesPerStripe);
    const size_t stripes = count < 4 * perStripe ? 1 : std::clamp<size_t>(count / perStripe + 1, 1, 8);
    std::vector<std::vector<int>> parts(stripes);
    runStripes(stripes, [&](size_t stripe, size_t all) {
        const size_t first = count * stripe / all, last = count * (stripe + 1) / all;
        std::vector<int>& out = parts[stripe];
        out.reserve(last - first);
        for (size_t i = first; i < last; ++i) {
            const int handle = candidates[i];
            if (handle < 0 || size_t(handle) >= handleSegment_.size()) continue;
            const uint32_t s = handleSegment_[size_t(handle)];
            const char* from = base + segmentStart_[s];
            const char* end =
                s + 1 < segmentStart_.size() ? base + segmentStart_[s + 1] : base + text_.size();
            if (finder.find(from, end) != end) {
                hits[size_t(handle)] = 1;
                out.push_back(handle);
            }
        }
    });
    return joinStripes(parts);
}

size_t SearchIndex::bytes() const {
    return text_.capacity() + segmentStart_.capacity() * sizeof(uint32_t) +
           segmentHandle_.capacity() * sizeof(int) + handleSegment_.capacity() * sizeof(uint32_t);
}

} // namespace ostrel
